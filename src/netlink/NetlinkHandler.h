#pragma once
// Turns display uevents into hot-plug reactions of the DisplayManager and
// change events into broadcasts; every other subsystem is ignored.
//
// A reaction pauses (0.5 s after a plug, up to 0.3 s of polls after an
// unplug), and a loose cable sends plugs and unplugs faster than that. So a
// plug or unplug taken from the socket is not reacted to at once: it waits
// as its display's pending event until the messages waiting in the socket
// have all been taken. A later plug or unplug of the same display takes its
// place (the earlier one is superseded: logged and counted), and the
// reaction then runs once, for the last one, as if it alone had come. The
// pending events of the two displays run in the order of their arrival.
// While an unplug's reaction polls the sink, the socket is looked at before
// each poll: a later plug or unplug of the same display (the first pending)
// ends the polls, the unplug counts as superseded, and the reaction goes on
// as that event's, so a cable still bouncing costs no extra reaction.
// Change events are never held back.

#include <cstddef>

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
    // Reacts to the pending plug or unplug that arrived first.
    bool runDeferred() override;

    void handleIfaceAdded(const char *iface, const char *screen);
    void handleIfaceRemoved(const char *iface, const char *screen);
    void notifyInterfaceChanged(const char *trigger);

  private:
    // The last plug or unplug of a display not yet reacted to.
    struct Pending {
        static constexpr size_t kTextMax = 256;  // the reaction's message keeps 254 characters
        static constexpr size_t kScreenMax = 8;  // enough to tell "1" from anything else
        bool waiting = false;
        bool added = false;            // add, else remove
        unsigned long long order = 0;  // arrival among the pending events
        bool hasIface = false;
        bool hasScreen = false;
        char iface[kTextMax] = {};
        char screen[kScreenMax] = {};
    };
    static constexpr int kDisplays = 2;

    // The command listener that broadcasts reach clients through, if any.
    SocketListener *broadcaster() const;
    // Holds or sends the broadcasts (and log lines) of the running batch.
    void holdOutput();
    void releaseOutput();
    // Makes the event the display's pending one, superseding the one before.
    void defer(bool added, const char *iface, const char *screen);
    // The reaction to one plug or unplug, and to the events folded into it.
    void react(bool added, const char *iface, const char *screen);
    // Asked between an unplug's polls: takes what waits in the socket (when
    // the reaction runs as deferred work) and tells whether the display's
    // pending event is the next one due.
    bool laterEventWaiting(int display);

    NetlinkManager *mManager;
    bool mInBatch = false;     // handleEvent runs within a batch of the listener
    bool mInDeferred = false;  // a reaction runs as deferred work: the socket may be looked at
    bool mFolded = false;      // the last unplug's polls ended for a later event
    Pending mPending[kDisplays];
    unsigned long long mArrivals = 0;  // plugs and unplugs deferred so far
};
