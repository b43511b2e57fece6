// Load end to end: eight clients pipeline thousands of mixed commands, valid
// and refused, in bursts, while a thousand display uevents arrive. Every
// command gets exactly its own reply, in order, and every client receives
// every broadcast. The device has one interface per display, so the hot-plug
// reactions return without their pauses and the run stays short.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/UeventSender.h"
#include "support/RunningDaemon.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kClients = 8;
constexpr int kCommandsPerClient = 5000;
constexpr int kAdds = 200;
constexpr int kRemoves = 200;
constexpr int kChanges = 600;
constexpr int kMaxBurst = 40;

// One command of the mix: the raw bytes before the NUL (without a sequence
// number when raw is set) and every reply it may get, "CODE TEXT" per line.
struct Request {
    std::string line;
    std::vector<Lines> replies;  // empty: no reply at all
    bool raw = false;            // line is sent as it is: no sequence number put before it
    bool seqZero = false;        // the reply carries 0 instead of the command's number
};

std::vector<Request> mix() {
    const Lines hdmiModes = {"111 1920x1080p-60", "111 1280x720p-60", "111 720x576p-50",
                             "111 720x480p-60", "200 Mode list completed"};
    std::string tooManyWords = "utils switch";
    for (int i = 0; i < 25; ++i) tooManyWords += " w";
    return {
        {"interface list 0", {{"110 HDMI", "200 Interface list completed"}}},
        {"interface list 1", {{"110 VGA", "200 Interface list completed"}}},
        {"interface getcur 0", {{"200 HDMI"}}},
        {"interface getcur 1", {{"200 VGA"}}},
        {"interface set 0 HDMI true", {{"200 Interface set completed"}}},
        {"interface set 1 VGA false", {{"200 Interface set completed"}}},
        {"interface set 1 VGA true", {{"200 Interface set completed"}}},
        {"interface switch 0", {{"200 Switch interface completed"}}},
        {"interface set 0 HDMI", {{"500 Missing argument"}}},
        {"interface", {{"500 Missing argument"}}},
        {"interface List 0", {{"500 Unkown command"}}},
        {"mode list 0 HDMI", {hdmiModes}},
        {"mode list 1 VGA", {{"111 1024x768p-60", "111 800x600p-60", "200 Mode list completed"}}},
        {"mode get 0 HDMI", {{"200 1920x1080p-60"}, {"200 1280x720p-60"}}},
        {"mode set 0 HDMI 1280x720p-60", {{"200 Mode set completed"}}},
        {"mode set 0 HDMI 1920x1080p-60", {{"200 Mode set completed"}}},
        {"mode set 1 VGA 640x480p-60", {{"501 Mode not supported"}}},
        {"mode get3dmodes 0 HDMI", {{"200 0,6,8"}}},
        {"mode get3dmode 0 HDMI", {{"200 -1"}}},
        {"mode get3dmode 0 TV", {{"501 Wrong HDMI iface"}}},
        {"mode get3dmodes 1 HDMI", {{"501 Missing iface"}}},
        {"mode set3dmode 0 TV 8", {{"400 Set 3D Mode failed"}}},
        {"mode frobnicate 0 HDMI", {{"500 Unkown command"}}},
        {"mode list 0", {{"500 Missing argument"}}},
        {"utils switch", {{"200 true"}}},
        {"utils hue 0 5", {{"200 set hue ok"}}},
        {"utils hue 0 -7.5", {{"200 set hue ok"}}},
        {"utils brightness 0 3", {{"200 set brightness ok"}}},
        {"utils brightness 0 99", {{"501 Value out of range"}}},
        {"utils contrast 0 1.25", {{"200 set contrast ok"}}},
        {"utils saturation 0 0.5", {{"200 set sta_con ok"}}},
        {"utils scaleset 0 7 90", {{"501 Unkown direction"}}},
        {"utils switchfb 0 1280 720", {{"400 switch fb failed"}}},
        {"utils Save", {{"500 Unkown command"}}},
        {"utils save now", {{"500 Missing argument"}}},
        {"display list 0", {{"500 Command not recognized"}}},
        {"mode get3dmodes \"0\" \"HDMI\"", {{"200 0,6,8"}}},
        {"interface list \"0", {{"500 Unclosed quotes error"}}},
        {"mode get 0 HD\\MI", {{"500 Unsupported escape sequence"}}},
        {tooManyWords, {{"500 Command too long"}}},
        {"utils switch " + std::string(5000, 'x'), {{"500 Command too long"}}},
        {"x1 utils switch", {{"500 Invalid sequence number"}}, true, true},
        {"", {}, true},
    };
}

// Rare in the mix: they sync the file systems.
std::vector<Request> slowOnes() {
    return {{"utils save", {{"200 set save ok"}}},
            {"utils scaleset 0 6 95", {{"200 Screen scale set ok"}}}};
}

struct Sent {
    int seq;
    const Request *request;
};

class StressEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // One interface per display: the stb's HDMI alone on display 0, a VGA on display 1.
        removeTree(daemon.root() + "/sys/class/display/tv0");
        std::vector<EmulatedDevice::Interface> dual;
        ASSERT_TRUE(EmulatedDevice::profile("dual", &dual));
        const auto vga =
            std::find_if(dual.begin(), dual.end(),
                         [](const EmulatedDevice::Interface &i) { return i.entry == "vga1"; });
        ASSERT_NE(vga, dual.end());
        std::string err;
        ASSERT_TRUE(EmulatedDevice::writeInterface(daemon.root(), *vga, &err)) << err;
        ASSERT_TRUE(daemon.start()) << daemon.log();
    }
    RunningDaemon daemon{"stb"};
};

// Runs one client: bursts of pipelined commands, each burst's replies read
// and checked in order. Returns the failures it met (empty: none).
// progress counts the commands answered, and those a failed client gives up,
// so that the events keep coming; answered only the former.
std::vector<std::string> runClient(RunningDaemon &daemon, int id, std::atomic<int> &ready,
                                   std::atomic<bool> &go, std::atomic<int> &progress,
                                   std::atomic<int> &answered, size_t *broadcasts) {
    std::vector<std::string> failures;
    TestClient client = daemon.connect();
    if (!client.connected() || client.command(1, "utils switch").empty()) {
        progress += kCommandsPerClient;
        ++ready;
        return {"client " + std::to_string(id) + " could not start"};
    }
    ++ready;
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::vector<Request> requests = mix();
    const std::vector<Request> slow = slowOnes();
    std::mt19937 rng(1000 + id);
    // Each slow command once, at a place of its own in the client's stream.
    std::vector<int> slowAt;
    for (size_t i = 0; i < slow.size(); ++i)
        slowAt.push_back(static_cast<int>(rng() % kCommandsPerClient));

    const int sign = id % 2 == 0 ? 1 : -1;
    int n = 0;
    while (n < kCommandsPerClient && failures.empty()) {
        const int burst = std::min(1 + static_cast<int>(rng() % kMaxBurst), kCommandsPerClient - n);
        std::string bytes;
        std::vector<Sent> sent;
        for (int i = 0; i < burst; ++i, ++n) {
            const Request *r = &requests[rng() % requests.size()];
            for (size_t s = 0; s < slow.size(); ++s)
                if (slowAt[s] == n) r = &slow[s];
            const int seq = sign * (id * 100000 + n + 2);
            bytes += r->raw ? r->line : std::to_string(seq) + " " + r->line;
            bytes.push_back('\0');
            if (!r->replies.empty()) sent.push_back({r->seqZero ? 0 : seq, r});
        }
        // The burst leaves in up to three pieces cut anywhere, mid-command included.
        const size_t cut1 = rng() % (bytes.size() + 1);
        const size_t cut2 = cut1 + rng() % (bytes.size() - cut1 + 1);
        if (!client.send(bytes.substr(0, cut1)) || !client.send(bytes.substr(cut1, cut2 - cut1)) ||
            !client.send(bytes.substr(cut2))) {
            failures.push_back("client " + std::to_string(id) + ": send failed");
            progress += burst;
            break;
        }
        for (const Sent &s : sent) {
            Lines got;
            bool seqOk = true;
            for (const WireMessage &m : client.readReply()) {
                seqOk = seqOk && m.seq == s.seq;
                got.push_back(std::to_string(m.code) + " " + m.text);
            }
            const auto &want = s.request->replies;
            if (!seqOk || std::find(want.begin(), want.end(), got) == want.end()) {
                std::string text = "client " + std::to_string(id) + " seq " +
                                   std::to_string(s.seq) + " [" + s.request->line.substr(0, 40) +
                                   "] got:";
                for (const auto &g : got) text += " <" + g + ">";
                if (!seqOk) text += " (wrong sequence number)";
                failures.push_back(text);
                break;
            }
        }
        if (!failures.empty()) progress += burst;
        answered += burst;
        progress += burst;
    }
    if (!failures.empty()) progress += kCommandsPerClient - n;

    // Every change event's broadcast, and nothing else, is still to come.
    while (failures.empty() && client.broadcasts().size() < static_cast<size_t>(kChanges)) {
        auto m = client.readMessage();
        if (!m || !m->broadcast) {
            failures.push_back("client " + std::to_string(id) + ": " +
                               std::to_string(client.broadcasts().size()) + " broadcasts, then " +
                               (m ? "<" + m->raw + ">" : std::string("nothing")));
            break;
        }
        client.broadcasts().push_back(*m);
    }
    for (const WireMessage &b : client.broadcasts())
        if (b.raw != "600 Iface changed triggered by TRIGGER") {
            failures.push_back("client " + std::to_string(id) + ": broadcast <" + b.raw + ">");
            break;
        }
    *broadcasts = client.broadcasts().size();
    return failures;
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(StressEndToEnd, EveryCommandAnsweredInOrderWhileUeventsArrive) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> progress{0};
    std::atomic<int> answered{0};
    std::vector<std::vector<std::string>> failures(kClients);
    std::vector<size_t> broadcasts(kClients, 0);
    UeventSender sender;
    std::string err;
    ASSERT_TRUE(sender.open(0, 0, &err)) << err;
    std::vector<std::thread> clients;
    for (int id = 0; id < kClients; ++id)
        clients.emplace_back([&, id] {
            failures[id] = runClient(daemon, id, ready, go, progress, answered, &broadcasts[id]);
        });
    // Every client is connected and served before the first event.
    const bool allReady = waitUntil([&] { return ready.load() == kClients; }, 60000);
    EXPECT_TRUE(allReady);

    std::vector<std::string> actions;
    actions.insert(actions.end(), kAdds, "add");
    actions.insert(actions.end(), kRemoves, "remove");
    actions.insert(actions.end(), kChanges, "change");
    std::shuffle(actions.begin(), actions.end(), std::mt19937(7));
    const char *const screens[] = {"SCREEN=0", "SCREEN=1", "SCREEN=2", nullptr};

    go = true;
    const int total = kClients * kCommandsPerClient;
    for (size_t i = 0; allReady && i < actions.size(); ++i) {
        // Spread over the run: one event per share of the commands answered.
        const int due = static_cast<int>(i * total / actions.size());
        waitUntil([&] { return progress.load() >= due; }, 60000);
        std::vector<std::string> pairs = {"SUBSYSTEM=display", "INTERFACE=HDMI",
                                          "SEQNUM=" + std::to_string(i + 1)};
        if (const char *screen = screens[i % 4]) pairs.push_back(screen);
        if (!sender.sendTo(static_cast<uint32_t>(daemon.pid()),
                           UeventSender::build(actions[i], "/devices/virtual/display/HDMI", pairs),
                           &err)) {
            ADD_FAILURE() << err;
            break;
        }
    }
    for (auto &t : clients) t.join();

    for (int id = 0; id < kClients; ++id) {
        for (const auto &f : failures[id]) ADD_FAILURE() << f;
        EXPECT_EQ(broadcasts[id], static_cast<size_t>(kChanges)) << "client " << id;
    }
    EXPECT_EQ(answered.load(), total);
    // Every add and remove was handled too (they come before the last broadcasts
    // or after): reacted to, or superseded by a later one of its display.
    EXPECT_TRUE(waitUntil([&] {
        const std::string log = daemon.log();
        return occurrences(log, "Send msg Iface added HDMI") +
                       occurrences(log, "Superseded add event for display ") ==
                   kAdds &&
               occurrences(log, "Send msg Iface removed HDMI") +
                       occurrences(log, "Superseded remove event for display ") ==
                   kRemoves;
    })) << "reactions: "
        << occurrences(daemon.log(), "Send msg Iface ")
        << ", superseded: " << occurrences(daemon.log(), "Superseded ");
    const std::string log = daemon.log();
    EXPECT_EQ(occurrences(log, "Disconnecting client"), 0u);
    EXPECT_EQ(occurrences(log, "Dropped netlink message"), 0u);
    EXPECT_TRUE(daemon.running());
}

}  // namespace
