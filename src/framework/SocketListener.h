#pragma once
// Serves one socket on a thread of its own, with poll.
//
// In listening mode it accepts any number of clients on a listening stream
// socket and calls onDataAvailable when a client has input to take. A client
// whose outgoing queue holds more than SocketClient::kBackPressureBytes is
// not read from until the queue drains. A client that hangs up or fails is
// dropped, and so is one that takes nothing for SocketClient::kStallMs with
// more than SocketClient::kStallBytes queued (the poll wakes for that), or
// whose queue would pass SocketClient::kMaxQueuedBytes. The queues of all
// clients together are kept within a budget (kQueueBudgetBytes): past it, the
// client that has taken nothing for longest is cut off first, until the total
// is within again, so a reading client goes only when no idler is left. No
// timer serves this: it is looked at whenever a queue grows. Nothing a client does
// blocks the thread or other clients. Out of descriptors, one spare descriptor lets the thread
// refuse a new connection instead of spinning on it; a descriptor reserve
// keeps clients off the last descriptors of the open-file limit.
//
// Work a command sets aside (SocketClient::runAside) runs on one thread of
// the listener's own, one job after the other; the client that set it aside
// is not read from meanwhile (a hang-up still ends it), every other client is.
// Stopping the listener lets the work set aside run to its end first.
//
// In data mode the socket itself is the one peer (a netlink socket): each time
// it is readable, onDataAvailable reads and handles it.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "framework/AsideQueue.h"
#include "framework/SocketClient.h"

class SocketListener {
  public:
    // Listens on the control socket that init passed in ANDROID_SOCKET_<socketName>.
    SocketListener(const char *socketName, bool listen);
    // Serves socketFd, which stays the caller's: listen true accepts clients
    // on it (it must be a listening local stream socket), false reads it as data.
    SocketListener(int socketFd, bool listen);
    virtual ~SocketListener();
    SocketListener(const SocketListener &) = delete;
    SocketListener &operator=(const SocketListener &) = delete;

    // Starts the thread: 0 once it runs, else -1 with errno set (ENOENT when
    // the control socket is missing or is not a listening local stream socket).
    int startListener();
    // The control socket's name (empty for a listener given a descriptor).
    const char *socketName() const { return mSocketName; }
    // Stops and joins the thread and drops every client; 0, or -1 when not
    // running. No other thread may broadcast meanwhile. A derived class that
    // can be destroyed while running calls it in its own destructor, since the
    // thread calls onDataAvailable.
    int stopListener();
    // Sends "CODE TEXT" and a NUL, without sequence number, to every client.
    // Callable from any thread; never blocks on a client.
    void sendBroadcast(int code, const char *msg, bool addErrno);
    // From holdBroadcasts until releaseBroadcasts, the broadcasts the calling
    // thread sends are kept back, in order, and then sent to every client in
    // one write each (broadcasts of other threads go out as usual). The
    // uevent thread holds them over a burst of events; it releases them
    // before anything that may wait.
    void holdBroadcasts();
    void releaseBroadcasts();
    // Clients connected now and not yet closed (listening mode). Callable
    // from any thread, the listener's own included.
    int clientCount();

    // The bound on the sum of all clients' queues.
    static constexpr size_t kQueueBudgetBytes = 64 * 1024 * 1024;
    // Bytes queued now for all clients together.
    size_t queuedTotal() const { return mQueuedTotal.load(std::memory_order_acquire); }
    // Replaces the budget (tests use a small one); before clients connect.
    void setQueueBudget(size_t bytes) { mQueueBudget = bytes; }

    // The listening descriptor of ANDROID_SOCKET_<name>, or -1 with errno
    // ENOENT when it is unset, not a number or not a listening local stream socket.
    static int controlSocket(const char *name);

  protected:
    // Called on the listener thread when c has input to take. False: the
    // client sends nothing more (end of stream or a read error): it is dropped
    // once its queue is sent (data mode: the socket is no longer read).
    virtual bool onDataAvailable(SocketClient *c) = 0;
    // Whether replies of accepted clients carry the command's sequence number.
    void setUseCmdNum(bool useCmdNum) { mUseCmdNum = useCmdNum; }
    // Keeps the top count descriptors of the open-file limit free of clients:
    // a connection that would take one is refused, so that the work done for
    // the clients already served (files to read and write) still finds
    // descriptors. 0 (the default): clients may take every descriptor.
    void setDescriptorReserve(int count) { mDescriptorReserve = count; }

  private:
    friend class SocketClient;

    static void *threadStart(void *self);
    void runListener();
    void acceptClients();
    // Out of descriptors: takes one pending connection and ends it at once.
    // False when none was pending, or when even that failed (accepting then
    // rests a moment).
    bool refuseClient();
    // True when the accepted descriptor lies in the reserve.
    bool inReserve(int fd) const;
    // The warning of a refusal, at most once a second.
    void warnRefusing(const char *why);
    void pauseAccepting();
    void serveClient(SocketClient *c, short revents);
    void dropClosedClients();
    // Sends the held broadcasts to every client; mClientsLock is held.
    void sendHeldLocked();
    // Sends data to every client, keeping the queues within the budget;
    // mClientsLock is held.
    void sendToAllLocked(const char *data, size_t len);
    // A client's queue grew: past the budget, clients are cut off.
    void checkQueueBudget();
    // Cuts off clients, the one that has taken nothing for longest first,
    // until the queues are within the budget; mClientsLock is held.
    void enforceQueueBudgetLocked();
    // Held broadcasts are sent once they reach this many bytes.
    static constexpr size_t kHeldMax = 16 * 1024;
    // Makes the listener thread look at its clients again (no-op on that thread).
    void wake();

    const char *mTag;  // log tag of the component served
    char mSocketName[64] = {};
    bool mFromEnvironment;
    bool mListen;
    bool mUseCmdNum = false;
    int mDescriptorReserve = 0;
    UniqueFd mOwnedSocket;  // the control socket taken from the environment
    int mSock = -1;
    UniqueFd mWakeFd;               // eventfd: another thread queued data or stop was asked
    UniqueFd mSpareFd;              // kept free for refusing clients when descriptors run out
    long long mAcceptResumeMs = 0;  // monotonic time before which nothing is accepted
    long long mLastDescriptorWarning = -1000000;

    pthread_t mThread{};
    bool mRunning = false;
    std::atomic<bool> mStop{false};

    // Changed on the listener thread only, under mClientsLock; read there freely
    // and under the lock elsewhere.
    std::mutex mClientsLock;
    // Shared with the work a client set aside, which may outlive its place here.
    std::vector<std::shared_ptr<SocketClient>> mClients;
    // The sum of the clients' queues, kept by the clients themselves.
    std::atomic<size_t> mQueuedTotal{0};
    size_t mQueueBudget = kQueueBudgetBytes;
    // Queued bytes dropped with clients cut off since memory was last given back.
    std::atomic<size_t> mReleasedBytes{0};
    // Dropped queues past this make the listener give free memory back to the system.
    static constexpr size_t kGiveBackBytes = 1024 * 1024;
    // Broadcasts kept back for mHolder, under mClientsLock.
    bool mHolding = false;
    std::thread::id mHolder;
    std::string mHeld;
    // Runs the work clients set aside; drained before the clients are dropped.
    AsideQueue mAsideQueue;
};
