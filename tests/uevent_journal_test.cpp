// The uevent intake's journal: counts, the ring of the last accepted events,
// and what a listener records into it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/NetlinkEvent.h"
#include "netlink/UeventJournal.h"
#include "sim/UeventSender.h"
#include "support/NetlinkSocket.h"
#include "support/RecordingListener.h"
#include "support/TestEnv.h"
#include "support/WaitUntil.h"

namespace {

// Records one event built from the pairs at time atMs.
void record(UeventJournal &journal, const std::string &action,
            const std::vector<std::string> &pairs, long long atMs) {
    static NetlinkEvent evt;
    const std::string msg = UeventSender::build(action, "/devices/virtual/display/hdmi0", pairs);
    ASSERT_TRUE(evt.decode(msg.data(), msg.size(), NetlinkEvent::kFormatText));
    journal.accepted(evt, atMs);
}

TEST(UeventJournal, KeepsTheLastSixteenOldestFirst) {
    UeventJournal journal;
    UeventJournal::Entry out[UeventJournal::kKept];
    EXPECT_EQ(journal.recent(out), 0);

    for (int i = 0; i < 20; ++i)
        record(journal, "add",
               {"SUBSYSTEM=display", "INTERFACE=HDMI", "SCREEN=" + std::to_string(i)}, 100 + i);
    record(journal, "change", {"SUBSYSTEM=display"}, 500);
    record(journal, "remove", {"SUBSYSTEM=display", "INTERFACE=" + std::string(100, 'i')}, 600);
    journal.dropped("malformed");

    EXPECT_EQ(journal.acceptedCount(), 22u);
    EXPECT_EQ(journal.droppedCount(), 1u);
    ASSERT_EQ(journal.recent(out), 16);
    // 22 taken: the first six have left the ring.
    EXPECT_EQ(out[0].atMs, 106);
    EXPECT_STREQ(out[0].screen, "6");
    EXPECT_STREQ(out[0].action, "add");
    EXPECT_STREQ(out[0].subsystem, "display");
    EXPECT_STREQ(out[0].iface, "HDMI");
    for (int i = 1; i < 16; ++i) EXPECT_LT(out[i - 1].atMs, out[i].atMs);
    // Missing keys are empty; a long value is cut to its field.
    EXPECT_STREQ(out[14].action, "change");
    EXPECT_STREQ(out[14].iface, "");
    EXPECT_STREQ(out[14].screen, "");
    EXPECT_EQ(std::string(out[15].iface), std::string(UeventJournal::kFieldMax - 1, 'i'));
}

// Messages of the subsystems the daemon ignores are counted among the
// accepted ones and as other, and never push display events out of the ring;
// taking one ends a run of drops as any accepted message does.
TEST(UeventJournal, AForeignFloodIsCountedNotKept) {
    UeventJournal journal;
    for (int i = 0; i < 3; ++i)
        record(journal, "add",
               {"SUBSYSTEM=display", "INTERFACE=HDMI", "SCREEN=" + std::to_string(i)}, 10 + i);
    journal.dropped("malformed");
    const char *subsystems[] = {"SUBSYSTEM=net", "SUBSYSTEM=block", "SUBSYSTEM=displayport",
                                "SUBSYSTEM="};
    for (int i = 0; i < 100; ++i) record(journal, "change", {subsystems[i % 4]}, 100 + i);
    record(journal, "add", {"DEVTYPE=none"}, 300);  // no SUBSYSTEM at all

    EXPECT_EQ(journal.acceptedCount(), 104u);
    EXPECT_EQ(journal.otherCount(), 101u);
    const char *reason = nullptr;
    EXPECT_EQ(journal.dropsSinceAccepted(&reason), 0u);
    UeventJournal::Entry out[UeventJournal::kKept];
    ASSERT_EQ(journal.recent(out), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].atMs, 10 + i);
        EXPECT_STREQ(out[i].subsystem, "display");
        EXPECT_STREQ(out[i].screen, std::to_string(i).c_str());
    }
}

TEST(UeventJournal, RecordingAndReadingOnTwoThreads) {
    UeventJournal journal;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) record(journal, "change", {"SUBSYSTEM=display"}, i);
        done = true;
    });
    UeventJournal::Entry out[UeventJournal::kKept];
    bool ordered = true;
    while (!done) {
        const int n = journal.recent(out);
        for (int i = 1; i < n; ++i) ordered = ordered && out[i - 1].atMs + 1 == out[i].atMs;
    }
    writer.join();
    EXPECT_TRUE(ordered) << "a reader saw a ring half written";
    ASSERT_EQ(journal.recent(out), 16);
    EXPECT_EQ(out[15].atMs, 4999);
    EXPECT_EQ(journal.acceptedCount(), 5000u);
}

TEST(UeventJournal, ListenerRecordsWhatItTakesAndDrops) {
    ScopedEnv env("LUMENARD_UEVENT_ALLOW_ROOT", "1");
    NetlinkSocket sock(0, 0);
    ASSERT_TRUE(sock.ok()) << sock.error();
    UeventJournal journal;
    RecordingListener listener(sock.fd(), NetlinkEvent::kFormatText);
    listener.setJournal(&journal);
    ASSERT_EQ(listener.startListener(), 0);

    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;
    const ucred nobody{getpid(), 65534, 65534};
    const std::string good =
        UeventSender::build("remove", "/devices/virtual/display/hdmi0",
                            {"SUBSYSTEM=display", "INTERFACE=HDMI", "SCREEN=1"});
    const std::string malformed = "no header at all";
    const char *reason = nullptr;
    // Nothing came yet: no run of drops.
    EXPECT_EQ(journal.dropsSinceAccepted(&reason), 0u);
    EXPECT_EQ(reason, nullptr);

    // Two drops before anything was taken: both count, the last one's reason shows.
    ASSERT_TRUE(sender.send(good.data(), good.size(), sock.port(), 0, &nobody, &err)) << err;
    ASSERT_TRUE(sender.send(malformed.data(), malformed.size(), sock.port(), 0, nullptr, &err))
        << err;
    ASSERT_TRUE(waitUntil([&] { return journal.droppedCount() == 2; }));
    EXPECT_EQ(journal.dropsSinceAccepted(&reason), 2u);
    EXPECT_STREQ(reason, "malformed");

    // A message taken ends the run.
    ASSERT_TRUE(sender.sendTo(sock.port(), good, &err)) << err;
    ASSERT_TRUE(listener.waitForEvents(1));
    EXPECT_EQ(journal.dropsSinceAccepted(&reason), 0u);
    EXPECT_EQ(reason, nullptr);

    // A drop after it starts a new run of its own.
    ASSERT_TRUE(sender.send(good.data(), good.size(), sock.port(), 0, &nobody, &err)) << err;
    ASSERT_TRUE(waitUntil([&] { return journal.droppedCount() == 3; }));
    listener.stopListener();
    EXPECT_EQ(journal.dropsSinceAccepted(&reason), 1u);
    EXPECT_STREQ(reason, "sender not trusted");
    EXPECT_EQ(journal.acceptedCount(), 1u);
    UeventJournal::Entry out[UeventJournal::kKept];
    ASSERT_EQ(journal.recent(out), 1);
    EXPECT_STREQ(out[0].action, "remove");
    EXPECT_STREQ(out[0].subsystem, "display");
    EXPECT_STREQ(out[0].iface, "HDMI");
    EXPECT_STREQ(out[0].screen, "1");
}

}  // namespace
