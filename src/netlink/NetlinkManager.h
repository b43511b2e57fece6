#pragma once
// Opens the daemon's netlink sockets (uevent, route, quota) and puts a
// NetlinkHandler on each; display uevents become hot-plug reactions and
// broadcasts to the command socket's clients.

#include "netlink/UeventJournal.h"

class DisplayManager;
class NetlinkHandler;
class SocketListener;

// The DisplayManager the uevent handler drives; recorded by getInstance.
extern DisplayManager *gUeventDisplayManager;

class NetlinkManager {
  public:
    // The single instance, created on the first call.
    static NetlinkManager *getInstance(DisplayManager *displayManager);
    virtual ~NetlinkManager();

    void setBroadcastListener(SocketListener *listener) { mBroadcastListener = listener; }
    SocketListener *getBroadcastListener() { return mBroadcastListener; }

    // What the uevent socket took and dropped; lives as long as the manager.
    const UeventJournal *ueventJournal() const { return &mUeventJournal; }

    // 0 when the uevent and route sockets are open and listened on; -1
    // otherwise, errno then holding the error of the step that failed.
    int start();
    // Stops and closes every socket; the daemon never calls it (tests do).
    int stop();

  private:
    NetlinkManager();
    NetlinkHandler *openSocket(int *fd, int protocol, unsigned groups, int format);
    void closeSocket(NetlinkHandler **handler, int *fd);

    SocketListener *mBroadcastListener = nullptr;
    NetlinkHandler *mUeventListener = nullptr;
    NetlinkHandler *mRouteListener = nullptr;
    NetlinkHandler *mQuotaListener = nullptr;  // null when the quota socket failed
    int mUeventFd = -1;
    int mRouteFd = -1;
    int mQuotaFd = -1;
    UeventJournal mUeventJournal;
};
