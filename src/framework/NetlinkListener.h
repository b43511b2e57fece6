#pragma once
// Listens on a bound netlink socket on a thread of its own: receives each
// message with the sender's credentials, keeps only those of a trusted
// sender, decodes them and passes each event to handleEvent.
//
// Trusted senders: the kernel (port id 0, uid 0). With
// LUMENARD_UEVENT_ALLOW_ROOT=1 in the environment when the listener starts,
// also a root process that unicasts to this socket's port id (an emulated
// driver); a multicast from a root process is never taken for the kernel's.
// Dropped and malformed messages are logged at most once a second.
//
// Once poll reports the socket readable, the messages already queued are
// taken one after another without polling in between, up to kBatchMax of
// them: a batch. onBatchBegin and onBatchEnd bracket each batch on the
// listener thread, so that a handler can send what the batch produced
// together instead of once per message. Batches follow one another until
// the socket is found empty (or kLookMax messages were taken); only then
// may the handler do work it put off while taking them (runDeferred), one
// piece at a time, the socket being emptied again before each piece, so
// that a piece of work always knows every message that was waiting.

#include <pthread.h>

#include <ctime>

#include "framework/IntakeRecorder.h"
#include "framework/NetlinkEvent.h"

class NetlinkListener {
  public:
    // socket: a bound netlink socket with SO_PASSCRED set, owned by the
    // caller; format: NetlinkEvent::kFormatText or kFormatBinary.
    NetlinkListener(int socket, int format);
    // Stops the thread if it still runs. A derived class whose handleEvent
    // may be running must call stopListener in its own destructor.
    virtual ~NetlinkListener();
    NetlinkListener(const NetlinkListener &) = delete;
    NetlinkListener &operator=(const NetlinkListener &) = delete;

    // Starts the listener thread: 0, or -1 with errno set.
    int startListener();
    // Ends the thread and waits for it (tests only; the daemon never stops a
    // listener): 0, or -1 with errno EINVAL when it was not running.
    int stopListener();
    // Tells journal of every message taken or dropped (journal outlives the
    // listener). Set before startListener.
    void setJournal(IntakeRecorder *journal) { mJournal = journal; }
    // The socket's name in the access trace ("netlink:15"). Set before startListener.
    void setSocketName(const char *name);

    // Messages taken from the socket at most in one batch.
    static constexpr int kBatchMax = 64;
    // Messages taken at most before deferred work runs, so that a sender
    // that never pauses cannot hold that work off for ever.
    static constexpr int kLookMax = 1024;

  protected:
    // Receives and handles one message; false when the socket failed for good.
    // Sets *empty when nothing was waiting (the socket would block).
    virtual bool onDataAvailable(int socket, bool *empty);
    // Called on the listener thread before the first and after the last
    // message of a batch (also when the batch ends because the socket failed).
    virtual void onBatchBegin() {}
    virtual void onBatchEnd() {}
    // Called on the listener thread for every decoded message; the event is
    // valid during the call only.
    virtual void handleEvent(NetlinkEvent *evt) = 0;
    // Called on the listener thread, outside any batch, once the waiting
    // messages have been taken: does one piece of the work handleEvent put
    // off and returns true, or returns false when none is left.
    virtual bool runDeferred() { return false; }
    // The journal set by setJournal, or null.
    IntakeRecorder *journal() const { return mJournal; }
    // Takes batches until the socket is empty or kLookMax messages were
    // taken; false when the socket failed for good. Also callable from
    // runDeferred, to learn what arrived while that work waited.
    bool takeWaiting();

  private:
    static void *threadStart(void *self);
    void runListener();
    // Takes up to kBatchMax waiting messages; false when the socket failed
    // for good. Sets *empty when the batch ended because none was left.
    bool takeBatch(bool *empty);
    // True when stopListener has asked the thread to end.
    bool stopRequested() const;
    bool senderTrusted(unsigned port, unsigned groups, unsigned uid) const;
    // Logs one line about a dropped message unless one was logged less than
    // a second ago; the lines skipped are counted into the next one.
    void dropped(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void closeWakePipe();

    const int mSocket;
    const int mFormat;
    IntakeRecorder *mJournal = nullptr;
    char mSocketName[24] = {};
    bool mAllowRoot = false;  // read from the environment by startListener
    bool mRunning = false;
    pthread_t mThread{};
    int mWakeRead = -1;  // the stop request: a byte written to mWakeWrite
    int mWakeWrite = -1;

    // Used on the listener thread only.
    char mBuffer[NetlinkEvent::kMaxMessage];
    NetlinkEvent mEvent;
    timespec mLastDropLog{};
    bool mDropLogged = false;
    unsigned mDropsUnlogged = 0;
};
