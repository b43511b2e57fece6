#pragma once
// Turns display uevents into hot-plug reactions of the DisplayManager and
// change events into broadcasts; every other subsystem is ignored.

#include "platform/NetlinkListener.h"

class NetlinkManager;

class NetlinkHandler : public NetlinkListener {
public:
    NetlinkHandler(NetlinkManager *manager, int listenerSocket, int format);
    ~NetlinkHandler() override;

    void handleEvent(NetlinkEvent *evt) override;

protected:
    void handleIfaceAdded(const char *iface, const char *screen);
    void handleIfaceRemoved(const char *iface, const char *screen);
    void notifyInterfaceChanged(const char *trigger);

private:
    NetlinkManager *mManager;
};
