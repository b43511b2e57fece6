#pragma once
// Turns display uevents into hot-plug reactions of the DisplayManager and
// change events into broadcasts; every other subsystem is ignored.

#include "framework/NetlinkListener.h"

class NetlinkManager;
class SocketListener;

class NetlinkHandler : public NetlinkListener {
public:
    NetlinkHandler(NetlinkManager *manager, int listenerSocket, int format);
    ~NetlinkHandler() override;

    void handleEvent(NetlinkEvent *evt) override;

protected:
    // A burst of change events leaves as one write per client, not one each.
    void onBatchBegin() override;
    void onBatchEnd() override;

    void handleIfaceAdded(const char *iface, const char *screen);
    void handleIfaceRemoved(const char *iface, const char *screen);
    void notifyInterfaceChanged(const char *trigger);

private:
    // The command listener that broadcasts reach clients through, if any.
    SocketListener *broadcaster() const;
    // Holds or sends the broadcasts (and log lines) of the running batch.
    void holdOutput();
    void releaseOutput();

    NetlinkManager *mManager;
    bool mInBatch = false;              // handleEvent runs within a batch of the listener
};
