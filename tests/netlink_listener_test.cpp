// The listener on real NETLINK_KOBJECT_UEVENT sockets: who may send, what is
// dropped and how often that is logged. Every test runs in a process of its
// own; those that multicast first move into a network namespace of their own
// so that no other listener on the host sees their messages.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/NetlinkListener.h"
#include "platform/Log.h"
#include "sim/UeventSender.h"
#include "support/NetlinkSocket.h"
#include "support/RecordingListener.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

namespace {

// As a mask this is 0x100000, the groups value that the drop line shows for the multicast case.
constexpr uint32_t kTestGroup = 1u << 20;  // a multicast group nothing else uses

// The marker travels as an ordinary parameter, so a test can recognise its own message and check
// the order of several.
std::string displayEvent(const std::string &marker) {
    return UeventSender::build("add", "/devices/virtual/display/hdmi0",
                               {"SUBSYSTEM=display", "INTERFACE=HDMI", "MARKER=" + marker});
}

// Warning lines of the listener about dropped messages.
std::vector<std::string> dropLines(const LogCapture &log) {
    // Only the prefix "Dropped " is compared, so refusals of a sender and of malformed content are
    // both collected.
    std::vector<std::string> out;
    for (const auto &e : log.entries())
        if (e.tag == "LumenarD" && e.prio == ANDROID_LOG_WARN &&
            e.msg.compare(0, 8, "Dropped ") == 0)
            out.push_back(e.msg);
    return out;
}

TEST(NetlinkListener, OnlyTrustedSendersAreHeard) {
    // A private network namespace keeps the multicast case to this process.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
    LogCapture log;
    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;
    // The kernel checks credentials attached to a message: the pid is the real one, and claiming a
    // foreign uid takes privilege, so this test has to run as root, as unshare() above already
    // demands.
    const ucred nobody{getpid(), 65534, 65534};

    // The setting opens exactly one way in, unicast from uid 0. Another uid stays refused with it,
    // and so does multicast even from root.
    enum How { RootUnicast, OtherUid, RootMulticast };
    struct Case {
        const char *what;
        const char *allowRoot;  // LUMENARD_UEVENT_ALLOW_ROOT, null: unset
        How how;
        bool accepted;
    } cases[] = {
        {"root unicast without the setting", nullptr, RootUnicast, false},
        {"root unicast with the setting", "1", RootUnicast, true},
        {"root unicast with another setting", "yes", RootUnicast, false},
        {"other uid with the setting", "1", OtherUid, false},
        {"other uid without the setting", nullptr, OtherUid, false},
        {"root multicast with the setting", "1", RootMulticast, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Set before the listener is constructed and started, so the case's value is in place
        // whichever of the two reads it. Socket and listener are made anew for each case.
        ScopedEnv env("LUMENARD_UEVENT_ALLOW_ROOT", c.allowRoot);
        NetlinkSocket sock(0, c.how == RootMulticast ? kTestGroup : 0);
        ASSERT_TRUE(sock.ok()) << sock.error();
        RecordingListener listener(sock.fd(), NetlinkEvent::kFormatText);
        ASSERT_EQ(listener.startListener(), 0) << strerror(errno);

        const std::string marker = std::to_string(++n);
        const std::string msg = displayEvent(marker);
        // Without explicit credentials the message carries the sender's own uid, which is the 0 in
        // the expected line.
        const ucred *creds = c.how == OtherUid ? &nobody : nullptr;
        // A multicast is addressed by group with port 0, a unicast by the socket's own port with
        // no group.
        const uint32_t port = c.how == RootMulticast ? 0 : sock.port();
        const uint32_t groups = c.how == RootMulticast ? kTestGroup : 0;
        ASSERT_TRUE(sender.send(msg.data(), msg.size(), port, groups, creds, &err)) << err;

        char want[160];
        snprintf(want, sizeof(want),
                 "Dropped netlink message from port %u (uid %u, groups 0x%x): sender not trusted",
                 sender.port(), c.how == OtherUid ? 65534u : 0u, groups);
        if (c.accepted) {
            ASSERT_TRUE(listener.waitForEvents(1)) << c.what;
            const auto events = listener.events();
            ASSERT_EQ(events.size(), 1u) << c.what;
            EXPECT_EQ(events[0].param("MARKER"), marker) << c.what;
            EXPECT_EQ(events[0].subsystem, "display") << c.what;
        } else {
            // The drop line shows that the message was read and refused. Checking for an empty
            // event list without waiting for it would also pass when the message had merely not
            // arrived yet.
            EXPECT_TRUE(waitUntil([&] {
                return log.count(ANDROID_LOG_WARN, "LumenarD", want) == 1;
            })) << c.what
                << ": no line " << want;
            EXPECT_TRUE(listener.events().empty()) << c.what;
        }
        // Stopped before the log is cleared, so no late line of this case can be counted in the
        // next one.
        listener.stopListener();
        log.clear();
    }
}

TEST(NetlinkListener, KernelUeventIsHeardWithoutTheSetting) {
    ScopedEnv env("LUMENARD_UEVENT_ALLOW_ROOT", nullptr);
    NetlinkSocket sock(0, 1);  // the kernel's uevent group
    ASSERT_TRUE(sock.ok()) << sock.error();
    RecordingListener listener(sock.fd(), NetlinkEvent::kFormatText);
    ASSERT_EQ(listener.startListener(), 0);

    // A synthetic uevent: the kernel itself sends it, tagged with our UUID.
    char uuid[40];
    // The pid fills the first 8 hex digits and the low 48 bits of the clock the last 12, which
    // keeps runs apart. The result has the 8-4-4-4-12 shape the kernel requires, 36 characters and
    // a NUL, and fits the 40 bytes.
    snprintf(uuid, sizeof(uuid), "%08x-0000-4000-8000-%012llx", static_cast<unsigned>(getpid()),
             static_cast<unsigned long long>(
                 std::chrono::steady_clock::now().time_since_epoch().count() & 0xffffffffffffULL));
    // Writing an action and a UUID to a uevent file makes the kernel send that event with the UUID
    // in its SYNTH_UUID parameter.
    const std::string trigger = std::string("change ") + uuid;
    const int fd = open("/sys/class/net/lo/uevent", O_WRONLY | O_CLOEXEC);
    const bool sent = fd >= 0 && write(fd, trigger.data(), trigger.size()) ==
                                     static_cast<ssize_t>(trigger.size());
    if (fd >= 0) close(fd);
    // Sysfs may be read-only, in a container for example. That says nothing about the listener, so
    // the test is skipped rather than failed.
    if (!sent) GTEST_SKIP() << "cannot trigger a kernel uevent here: " << strerror(errno);

    // Other kernel events may arrive on the same group at any time, so the whole list is searched
    // for the UUID instead of taking the first event.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &e : listener.events())
            if (e.param("SYNTH_UUID") == uuid) return true;
        return false;
    }));
    for (const auto &e : listener.events()) {
        if (e.param("SYNTH_UUID") != uuid) continue;
        EXPECT_EQ(e.action, NetlinkEvent::NlActionChange);
        EXPECT_EQ(e.subsystem, "net");
    }
}

TEST(NetlinkListener, MalformedBurstIsSurvivedAndLoggedAtMostOnceASecond) {
    ScopedEnv env("LUMENARD_UEVENT_ALLOW_ROOT", "1");
    LogCapture log;
    NetlinkSocket sock(0, 0);
    ASSERT_TRUE(sock.ok()) << sock.error();
    RecordingListener listener(sock.fd(), NetlinkEvent::kFormatText);
    ASSERT_EQ(listener.startListener(), 0);
    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;

    const std::string valid = displayEvent("x");
    // The second string is built with its length, 22, because construction from the pointer alone
    // would end at the first NUL. Each entry is sent by size(), so the first really goes out
    // without a terminator.
    const std::string junk[] = {
        "add@/devices/virtual/display/hdmi0",                 // no NUL
        std::string("add\0SUBSYSTEM=display\0", 22),          // no '@'
        valid.substr(0, valid.size() - 1),                    // truncated
        std::string(NetlinkEvent::kMaxMessage, 'x'),          // 64 KiB of junk
        std::string(NetlinkEvent::kMaxMessage + 4000, '\0'),  // longer than taken
    };
    // Taken before the first send, so the measured time covers every moment at which a drop could
    // have been logged.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round)
        for (const auto &j : junk)
            ASSERT_TRUE(sender.send(j.data(), j.size(), sock.port(), 0, nullptr, &err)) << err;
    // Messages are handled in order: once the valid one is seen, the burst was read.
    ASSERT_TRUE(sender.sendTo(sock.port(), valid, &err)) << err;
    ASSERT_TRUE(listener.waitForEvents(1));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto events = listener.events();
    ASSERT_EQ(events.size(), 1u);  // nothing of the junk got through
    EXPECT_EQ(events[0].param("MARKER"), "x");
    const auto lines = dropLines(log);
    ASSERT_GE(lines.size(), 1u);
    // One line at once and one more per full second: a burst read within 0.4 s may log 1 line, one
    // that took 2.3 s up to 3, although 100 messages were dropped.
    EXPECT_LE(lines.size(), 1 + static_cast<size_t>(elapsed));
    // The first drop is logged without delay, and it is the first junk string: 34 characters with
    // no NUL.
    EXPECT_EQ(lines[0], "Dropped malformed netlink message of 34 bytes: no NUL after the header");
}

// Records where each batch began and ended, counted in events handled.
class BatchRecorder : public RecordingListener {
  public:
    using RecordingListener::RecordingListener;
    // Stops the listener while this class's members still exist. Left to the base destructor, that
    // would be too late: a batch still running could call the hooks below after mBatches and its
    // lock were gone.
    ~BatchRecorder() override { stopListener(); }
    std::vector<std::pair<size_t, size_t>> batches() const {
        std::lock_guard<std::mutex> lock(mBatchLock);
        // Returns a copy made under the lock, so a test can examine it while the listener goes on
        // appending.
        return mBatches;
    }

  protected:
    void onBatchBegin() override {
        std::lock_guard<std::mutex> lock(mBatchLock);
        // SIZE_MAX marks a batch that has begun but not ended; onBatchEnd() replaces it.
        mBatches.emplace_back(events().size(), SIZE_MAX);
    }
    void onBatchEnd() override {
        std::lock_guard<std::mutex> lock(mBatchLock);
        // Needs an onBatchBegin() before it, since back() on an empty vector is undefined.
        mBatches.back().second = events().size();
    }

  private:
    // Mutable so that the const batches() can take it too. It guards mBatches, which the hooks
    // change while a test polls.
    mutable std::mutex mBatchLock;
    std::vector<std::pair<size_t, size_t>> mBatches;
};

TEST(NetlinkListener, WaitingMessagesAreTakenInBatchesInOrder) {
    ScopedEnv env("LUMENARD_UEVENT_ALLOW_ROOT", "1");
    NetlinkSocket sock(0, 0);
    ASSERT_TRUE(sock.ok()) << sock.error();
    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;
    // All waiting before the listener starts: they make full batches and a rest.
    const size_t count = NetlinkListener::kBatchMax * 2 + 5;
    // The messages queue up in the socket's receive buffer. Sent after the start instead, they
    // could be picked up in smaller groups and the batch limits would depend on timing.
    for (size_t i = 0; i < count; ++i)
        ASSERT_TRUE(sender.sendTo(sock.port(), displayEvent(std::to_string(i)), &err)) << err;
    BatchRecorder listener(sock.fd(), NetlinkEvent::kFormatText);
    ASSERT_EQ(listener.startListener(), 0);
    ASSERT_TRUE(listener.waitForEvents(count));
    // The last event is counted before its batch has ended, so the end of the last pair may still
    // be SIZE_MAX when waitForEvents() returns.
    ASSERT_TRUE(waitUntil([&] {
        const auto b = listener.batches();
        return !b.empty() && b.back().second == count;
    }));
    const size_t full = NetlinkListener::kBatchMax;
    using Batches = std::vector<std::pair<size_t, size_t>>;
    // Each batch begins where the previous one ended. If kBatchMax were 16, the 37 messages would
    // give {0,16}, {16,32} and {32,37}: the rest is delivered without waiting for a full batch.
    EXPECT_EQ(listener.batches(), (Batches{{0, full}, {full, 2 * full}, {2 * full, count}}));
    const auto events = listener.events();
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(events[i].param("MARKER"), std::to_string(i));

    // One message later: a batch of its own, and the listener still stops.
    ASSERT_TRUE(sender.sendTo(sock.port(), displayEvent("last"), &err)) << err;
    ASSERT_TRUE(listener.waitForEvents(count + 1));
    // Until the fourth batch has ended, not only begun.
    ASSERT_TRUE(waitUntil([&] {
        const auto b = listener.batches();
        return b.size() == 4 && b.back().second != SIZE_MAX;
    }));
    EXPECT_EQ(listener.batches().back(), std::make_pair(count, count + 1));
    EXPECT_EQ(listener.stopListener(), 0);
}

TEST(NetlinkListener, BinarySocketDecodesToNet) {
    ScopedEnv env("LUMENARD_UEVENT_ALLOW_ROOT", "1");
    NetlinkSocket sock(0, 0);
    ASSERT_TRUE(sock.ok()) << sock.error();
    // The format given here, not the kind of socket, decides how the bytes are decoded: the socket
    // is the same kind as in the text tests.
    RecordingListener listener(sock.fd(), NetlinkEvent::kFormatBinary);
    ASSERT_EQ(listener.startListener(), 0);
    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;

    nlmsghdr h{};
    // A bare header of 16 bytes without payload is the smallest message that is still valid.
    h.nlmsg_len = sizeof(h);
    h.nlmsg_type = RTM_NEWLINK;
    ASSERT_TRUE(sender.send(&h, sizeof(h), sock.port(), 0, nullptr, &err)) << err;
    ASSERT_TRUE(listener.waitForEvents(1));
    const auto e = listener.events()[0];
    EXPECT_EQ(e.subsystem, "net");
    EXPECT_TRUE(e.params.empty());
}

TEST(NetlinkListener, StartFailsWithErrnoOnAClosedSocket) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(fd, 0);
    // Only the number is left. The kernel answers EBADF for it as long as nothing else in the
    // process opens a descriptor that takes it over before the start.
    close(fd);
    RecordingListener listener(fd, NetlinkEvent::kFormatText);
    errno = 0;
    EXPECT_NE(listener.startListener(), 0);
    EXPECT_EQ(errno, EBADF);
    // Cleared again so that the EINVAL below must come from the stop and not from the failed
    // start. Stopping a listener that never got running is an error of its own.
    errno = 0;
    EXPECT_NE(listener.stopListener(), 0);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
