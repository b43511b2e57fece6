#include "framework/SocketListener.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/AccessTrace.h"
#include "base/ProcessClock.h"
#include "framework/SocketCalls.h"
#include "platform/ControlSocket.h"
#include "platform/Log.h"

namespace {

// Log tags of the components served: the command socket, the netlink sockets.
const char kCommandTag[] = "CommandListener";
const char kNetlinkTag[] = "LumenarD";
// New connections taken per round, so that a crowd connecting at once does
// not hold up the clients already served.
constexpr int kAcceptBurst = 64;
// How long accepting rests after a failure that a retry would only repeat.
constexpr long long kAcceptPauseMs = 100;
constexpr long long kWarningIntervalMs = 1000;

// The listener whose thread is the calling thread, if any.
thread_local const SocketListener *tServing = nullptr;
// The listener whose client list the calling thread holds while it sends to
// all clients: a queue that grows then is checked by that loop itself.
thread_local const SocketListener *tSendingToAll = nullptr;

bool isListeningLocalStream(int fd, const char *name) {
    AccessTrace::record("socket", "getopt", name);
    int value = 0;
    socklen_t len = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) != 0 || value == 0) return false;
    len = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &len) != 0 || value != SOCK_STREAM)
        return false;
    len = sizeof(value);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &len) != 0 || value != AF_UNIX) return false;
    return true;
}

}  // namespace

SocketListener::SocketListener(const char *socketName, bool listen)
    : mTag(listen ? kCommandTag : kNetlinkTag), mFromEnvironment(true), mListen(listen) {
    snprintf(mSocketName, sizeof(mSocketName), "%s", socketName != nullptr ? socketName : "");
}

SocketListener::SocketListener(int socketFd, bool listen)
    : mTag(listen ? kCommandTag : kNetlinkTag),
      mFromEnvironment(false),
      mListen(listen),
      mSock(socketFd) {}

SocketListener::~SocketListener() {
    if (mRunning) stopListener();
}

int SocketListener::controlSocket(const char *name) {
    const int fd = ControlSocket::descriptor(name);
    if (fd < 0 || !isListeningLocalStream(fd, name)) {
        errno = ENOENT;
        return -1;
    }
    return fd;
}

int SocketListener::startListener() {
    if (mRunning) {
        errno = EBUSY;
        return -1;
    }
    if (mFromEnvironment && !mOwnedSocket.ok()) {
        const int fd = controlSocket(mSocketName);
        if (fd < 0) return -1;
        mOwnedSocket.reset(fd);
        mSock = fd;
        // Ours from now on: no program the daemon runs inherits it.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (mSock < 0 || (mListen && !isListeningLocalStream(mSock, mSocketName))) {
        errno = ENOENT;
        return -1;
    }
    mWakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!mWakeFd.ok()) return -1;
    if (mListen) {
        const int flags = fcntl(mSock, F_GETFL);
        if (flags < 0 || fcntl(mSock, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
        AccessTrace::file("/dev/null", "read");
        mSpareFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    } else {
        std::lock_guard<std::mutex> lock(mClientsLock);
        mClients.push_back(std::make_shared<SocketClient>(mSock, false, false, this));
    }
    mStop.store(false);
    const int rc = pthread_create(&mThread, nullptr, threadStart, this);
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(mClientsLock);
        mClients.clear();
        errno = rc;
        return -1;
    }
    mRunning = true;
    return 0;
}

int SocketListener::stopListener() {
    if (!mRunning) {
        errno = EINVAL;
        return -1;
    }
    mStop.store(true);
    const uint64_t one = 1;
    if (write(mWakeFd.get(), &one, sizeof(one)) < 0) {
        // The counter cannot overflow here; the thread also checks mStop on every wake.
    }
    pthread_join(mThread, nullptr);
    mRunning = false;
    // Work set aside runs to its end while its clients still exist.
    mAsideQueue.stop();
    {
        std::lock_guard<std::mutex> lock(mClientsLock);
        mClients.clear();
    }
    mSpareFd.reset();
    mWakeFd.reset();
    return 0;
}

void SocketListener::sendBroadcast(int code, const char *msg, bool addErrno) {
    const int err = errno;
    if (!mListen) return;
    std::string text = std::to_string(code) + " " + (msg != nullptr ? msg : "");
    if (addErrno) {
        text += ": ";
        text += strerror(err);
    }
    std::lock_guard<std::mutex> lock(mClientsLock);
    if (mHolding && mHolder == std::this_thread::get_id()) {
        mHeld.append(text.c_str(), text.size() + 1);
        // A long burst goes out in pieces; nothing is held without bound.
        if (mHeld.size() >= kHeldMax) sendHeldLocked();
        return;
    }
    sendToAllLocked(text.c_str(), text.size() + 1);
}

void SocketListener::sendToAllLocked(const char *data, size_t len) {
    tSendingToAll = this;
    for (auto &c : mClients) {
        c->sendData(data, len);
        if (queuedTotal() > mQueueBudget) enforceQueueBudgetLocked();
    }
    tSendingToAll = nullptr;
}

void SocketListener::checkQueueBudget() {
    if (queuedTotal() <= mQueueBudget || tSendingToAll == this) return;
    std::lock_guard<std::mutex> lock(mClientsLock);
    tSendingToAll = this;
    enforceQueueBudgetLocked();
    tSendingToAll = nullptr;
}

void SocketListener::enforceQueueBudgetLocked() {
    const size_t total = queuedTotal();
    if (total <= mQueueBudget) return;
    // Each client with a queue, by when it last took bytes, looked at now.
    std::vector<std::pair<long long, SocketClient *>> order;
    for (auto &c : mClients) {
        const long long taken = c->lastTakenMs();
        if (taken >= 0) order.emplace_back(taken, c.get());
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : order) {
        const size_t now = queuedTotal();
        if (now <= mQueueBudget) break;
        entry.second->cutOffOverBudget(now, mQueueBudget);
    }
    // The listener thread drops the clients cut off.
    wake();
}

void SocketListener::holdBroadcasts() {
    if (!mListen) return;
    std::lock_guard<std::mutex> lock(mClientsLock);
    if (mHolding) return;  // one holder at a time; the others send as usual
    mHolding = true;
    mHolder = std::this_thread::get_id();
}

void SocketListener::releaseBroadcasts() {
    if (!mListen) return;
    std::lock_guard<std::mutex> lock(mClientsLock);
    if (!mHolding || mHolder != std::this_thread::get_id()) return;
    sendHeldLocked();
    mHolding = false;
}

void SocketListener::sendHeldLocked() {
    if (mHeld.empty()) return;
    sendToAllLocked(mHeld.data(), mHeld.size());
    mHeld.clear();
}

int SocketListener::clientCount() {
    if (!mListen) return 0;
    std::lock_guard<std::mutex> lock(mClientsLock);
    int count = 0;
    for (const auto &c : mClients)
        if (!c->isClosed()) ++count;
    return count;
}

void SocketListener::wake() {
    if (tServing == this || !mWakeFd.ok()) return;
    const uint64_t one = 1;
    if (write(mWakeFd.get(), &one, sizeof(one)) < 0) {
        // EAGAIN: the counter is already set, the thread will look anyway.
    }
}

void *SocketListener::threadStart(void *self) {
    static_cast<SocketListener *>(self)->runListener();
    return nullptr;
}

void SocketListener::runListener() {
    tServing = this;
    std::vector<struct pollfd> fds;
    while (!mStop.load()) {
        fds.clear();
        fds.push_back({mWakeFd.get(), POLLIN, 0});
        const long long acceptWaitMs = mAcceptResumeMs - ProcessClock::nowMs();
        const bool pollAccept = mListen && acceptWaitMs <= 0;
        if (pollAccept) fds.push_back({mSock, POLLIN, 0});
        const size_t base = fds.size();
        int timeout = -1;
        for (auto &c : mClients) {
            const size_t queued = c->queuedBytes();
            const bool reading =
                !c->endOfInput() && !c->isAside() && queued <= SocketClient::kBackPressureBytes;
            short events = 0;
            if (reading) events |= POLLIN;
            if (queued > 0) events |= POLLOUT;
            // Input held back while the queue was full can be taken now.
            if (reading && c->hasInput()) timeout = 0;
            // A client with a large queue is looked at again when it would
            // count as stalled, even if nothing else happens meanwhile.
            const long long stallWaitMs = c->msUntilStalled();
            if (stallWaitMs >= 0 && (timeout < 0 || stallWaitMs < timeout))
                timeout = static_cast<int>(stallWaitMs);
            fds.push_back({c->getSocket(), events, 0});
        }
        if (mListen && !pollAccept && (timeout < 0 || acceptWaitMs < timeout))
            timeout = static_cast<int>(acceptWaitMs);

        const int n = SocketCalls::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            __android_log_print(ANDROID_LOG_ERROR, mTag, "poll failed (%s)", strerror(errno));
            usleep(static_cast<useconds_t>(kAcceptPauseMs * 1000));
            continue;
        }
        if (fds[0].revents != 0) {
            uint64_t count;
            if (read(mWakeFd.get(), &count, sizeof(count)) < 0) {
                // EAGAIN: another read took the count already.
            }
        }
        if (mStop.load()) break;

        for (size_t i = 0; i < mClients.size(); ++i)
            serveClient(mClients[i].get(), fds[base + i].revents);
        if (pollAccept && (fds[1].revents & POLLIN) != 0) acceptClients();
        dropClosedClients();
    }
    tServing = nullptr;
}

void SocketListener::serveClient(SocketClient *c, short revents) {
    if (c->isClosed()) return;
    // A client's socket error ends it. A data socket reports its error on the
    // next read instead (a netlink socket that overran, for one), and goes on.
    if ((revents & POLLNVAL) != 0 || (mListen && (revents & POLLERR) != 0)) {
        c->close();
        return;
    }
    if ((revents & POLLOUT) != 0) {
        c->flush();
        if (c->isClosed()) return;
    }
    if (c->cutOffIfStalled()) return;
    if (c->isAside()) {
        // Its next commands wait for the work it set aside. A peer gone
        // meanwhile is let go; the work goes on and its reply goes nowhere.
        if ((revents & POLLHUP) != 0) c->close();
        return;
    }
    const bool canRead = !c->endOfInput() && !c->isBackPressured();
    if (canRead && ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 || c->hasInput())) {
        if (!onDataAvailable(c)) c->setEndOfInput();
    } else if ((revents & POLLHUP) != 0) {
        // Hung up while it was not read from: nothing it asked for can reach it.
        c->close();
        return;
    }
    // The peer has said all it had to say and has all its replies: done.
    if (c->endOfInput() && c->queuedBytes() == 0) c->close();
}

void SocketListener::acceptClients() {
    for (int i = 0; i < kAcceptBurst; ++i) {
        AccessTrace::record("socket", "accept", mSocketName);
        const int fd = accept4(mSock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 && inReserve(fd)) {
            warnRefusing("the last descriptors are kept for the daemon's own work");
            UniqueFd refused(fd);
            continue;
        }
        if (fd >= 0) {
            auto client = std::make_shared<SocketClient>(fd, true, mUseCmdNum, this);
            std::lock_guard<std::mutex> lock(mClientsLock);
            mClients.push_back(std::move(client));
            continue;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if (err == EMFILE || err == ENFILE) {
            if (!refuseClient()) return;
            continue;
        }
        __android_log_print(ANDROID_LOG_WARN, mTag, "Unable to accept a client (%s)",
                            strerror(err));
        pauseAccepting();
        return;
    }
}

bool SocketListener::inReserve(int fd) const {
    if (mDescriptorReserve <= 0) return false;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    // Descriptors are handed out lowest first: fd is the lowest one free.
    return static_cast<rlim_t>(fd) + static_cast<rlim_t>(mDescriptorReserve) >= limit.rlim_cur;
}

void SocketListener::warnRefusing(const char *why) {
    const long long now = ProcessClock::nowMs();
    if (now - mLastDescriptorWarning < kWarningIntervalMs) return;
    mLastDescriptorWarning = now;
    __android_log_print(ANDROID_LOG_WARN, mTag, "Out of descriptors (%s): refusing new clients",
                        why);
}

bool SocketListener::refuseClient() {
    warnRefusing(strerror(errno));
    bool refused = false;
    bool nonePending = false;
    if (mSpareFd.ok()) {
        // Give up the spare for a moment: it makes room to take the connection and end it.
        mSpareFd.reset();
        AccessTrace::record("socket", "accept", mSocketName);
        UniqueFd refusedFd(accept4(mSock, nullptr, nullptr, SOCK_CLOEXEC));
        refused = refusedFd.ok();
        nonePending = !refused && (errno == EAGAIN || errno == EWOULDBLOCK);
        refusedFd.reset();
    }
    AccessTrace::file("/dev/null", "read");
    mSpareFd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Without a spare, or when even that did not help, let clients leave first.
    if (!refused && !nonePending) pauseAccepting();
    return refused;
}

void SocketListener::pauseAccepting() {
    mAcceptResumeMs = ProcessClock::nowMs() + kAcceptPauseMs;
}

void SocketListener::dropClosedClients() {
    bool any = false;
    for (const auto &c : mClients) any = any || c->isClosed();
    if (!any) return;
    {
        std::lock_guard<std::mutex> lock(mClientsLock);
        std::erase_if(mClients,
                      [](const std::shared_ptr<SocketClient> &c) { return c->isClosed(); });
    }
    // Queues of clients cut off were freed in small blocks scattered over the
    // heap, which the allocator keeps unless asked: after a large drop the
    // free pages go back to the system, so a flood leaves no lasting cost.
    if (mReleasedBytes.load(std::memory_order_relaxed) >= kGiveBackBytes) {
        mReleasedBytes.store(0, std::memory_order_relaxed);
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }
}
