// Crash safety end to end: the daemon is killed with SIGKILL at a random
// moment while a client keeps changing and saving settings, a hundred times on
// the same root. After every kill the saved configuration, the boot record
// and every property hold one whole version: the last one acknowledged, or the
// one whose request was cut short, never a part or an older one. Each round
// starts the daemon again on what the last one left, stale temporary files
// included.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/RunningDaemon.h"

namespace {

constexpr int kRounds = 100;
constexpr int kMaxKillDelayMs = 50;

const std::vector<std::string> kHdmiModes = {"1920x1080p-60", "1280x720p-60", "720x576p-50"};
const std::vector<std::string> kTvModes = {"720x576i-50", "720x480i-60"};
const std::vector<float> kHues = {-30.0f, -12.5f, 0.0f, 7.0f, 30.0f};
const char kHueProperty[] = "persist.sys.bcsh.hue";

std::string hueText(float hue) {
    char text[64];
    snprintf(text, sizeof(text), "%f", static_cast<double>(hue));
    return text;
}

// What the daemon holds for the two interfaces of the set-top box, as far as
// the client knows it (unset: not known since the daemon started).
struct Choice {
    std::optional<int> hdmiEnable, tvEnable;
    std::optional<std::string> hdmiMode, tvMode;
};

// A saved configuration parsed: HDMI's line, then TV's.
struct SavedLines {
    int hdmiEnable = -1, tvEnable = -1;
    std::string hdmiMode, tvMode;
};

// Parses the whole file; false unless it is exactly the two well-formed lines.
bool parseConfig(const std::string &content, SavedLines *out) {
    static const std::regex kForm(
        "display=0,iface=4,enable=([01]),mode=([^\n]*)\n"
        "display=0,iface=1,enable=([01]),mode=([^\n]*)\n");
    std::smatch m;
    if (!std::regex_match(content, m, kForm)) return false;
    out->hdmiEnable = std::stoi(m[1]);
    out->hdmiMode = m[2];
    out->tvEnable = std::stoi(m[3]);
    out->tvMode = m[4];
    return true;
}

bool listed(const std::vector<std::string> &modes, const std::string &mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// A version the client may have saved with what it knew: every known field
// as known, every other one a value the loop (or the device) can give it.
bool couldBeSaved(const SavedLines &s, const Choice &c) {
    return (!c.hdmiEnable || *c.hdmiEnable == s.hdmiEnable) &&
           (!c.tvEnable || *c.tvEnable == s.tvEnable) &&
           (c.hdmiMode ? *c.hdmiMode == s.hdmiMode : listed(kHdmiModes, s.hdmiMode)) &&
           (c.tvMode ? *c.tvMode == s.tvMode : listed(kTvModes, s.tvMode));
}

int32_t field(const std::string &record, int i) {
    const auto *b = reinterpret_cast<const unsigned char *>(record.data()) + 4 * i;
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// The HDMI and TV mode texts of a boot record ("" for a half of zeros).
void recordModes(const std::string &record, std::string *hdmi, std::string *tv) {
    char text[64];
    snprintf(text, sizeof(text), "%dx%dp-%d", field(record, 0), field(record, 1), field(record, 4));
    *hdmi = field(record, 0) == 0 ? "" : text;
    snprintf(text, sizeof(text), "%dx%di-%d", field(record, 6), field(record, 7),
             field(record, 10));
    *tv = field(record, 6) == 0 ? "" : text;
}

std::optional<std::string> readIfPresent(const std::string &path) {
    if (!fileExists(path)) return std::nullopt;
    return readFile(path);
}

class CrashSafetyEndToEnd : public ::testing::Test {
  protected:
    std::string cfgPath() const { return daemon.root() + "/cache/display.cfg"; }
    std::string recordPath() const { return daemon.root() + EmulatedDevice::kBootPartition; }
    std::string propertyDir() const { return daemon.root() + "/data/property"; }

    RunningDaemon daemon{"stb"};
};

TEST_F(CrashSafetyEndToEnd, KilledAnywhereTheSavedSettingsStayWhole) {
    // What an earlier crash between writing and renaming leaves behind.
    writeFile(daemon.root() + "/cache/display.cfg.tmp.Q1w2E3", "display=0,iface=4,ena");
    writeFile(propertyDir() + "/persist.sys.bcsh.hue.tmp.R4t5Y6", "-1");

    std::mt19937 rng(20240601);
    // The versions acknowledged last: nothing saved yet, a record of zeros.
    std::optional<std::string> savedCfg;
    std::string savedRecord = readFile(recordPath());
    std::optional<std::string> savedHue;
    int savesAcknowledged = 0;
    int seq = 0;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(daemon.start()) << daemon.log();
        TestClient client = daemon.connect();
        ASSERT_TRUE(client.connected());

        Choice known;
        float hue = savedHue ? std::stof(*savedHue) : 0.0f;  // the daemon's, restored
        std::string inFlight;
        float inFlightHue = 0.0f;
        const pid_t pid = daemon.pid();
        const int delayMs = static_cast<int>(rng() % (kMaxKillDelayMs + 1));
        // Joined when it goes, also when a check fails in the loop.
        std::jthread killer([pid, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            kill(pid, SIGKILL);
        });

        for (;;) {
            std::string line;
            std::optional<int> *enable = nullptr;
            std::optional<std::string> *mode = nullptr;
            int enableValue = 0;
            std::string modeValue;
            float hueValue = 0.0f;
            const int pick = static_cast<int>(rng() % 9);
            if (pick < 3) {
                line = "utils save";
            } else if (pick < 5) {
                hueValue = kHues[rng() % kHues.size()];
                line = "utils hue 0 " + hueText(hueValue);
            } else if (pick == 5) {
                modeValue = kHdmiModes[rng() % kHdmiModes.size()];
                line = "mode set 0 HDMI " + modeValue;
                mode = &known.hdmiMode;
            } else if (pick == 6) {
                modeValue = kTvModes[rng() % kTvModes.size()];
                line = "mode set 0 TV " + modeValue;
                mode = &known.tvMode;
            } else {
                enableValue = static_cast<int>(rng() % 2);
                line = std::string("interface set 0 ") + (pick == 7 ? "HDMI" : "TV") +
                       (enableValue != 0 ? " true" : " false");
                enable = pick == 7 ? &known.hdmiEnable : &known.tvEnable;
            }
            const std::vector<std::string> reply = client.command(++seq, line);
            if (reply.empty() || reply.back().rfind("200 ", 0) != 0) {
                // The daemon died before it answered: the request may or may not have been done.
                ASSERT_TRUE(reply.empty()) << reply.back();
                inFlight = line;
                inFlightHue = hueValue;
                break;
            }
            if (mode != nullptr) *mode = modeValue;
            if (enable != nullptr) *enable = enableValue;
            if (line.rfind("utils hue", 0) == 0 && hueValue != hue) {
                hue = hueValue;
                savedHue = hueText(hueValue);
            }
            if (line == "utils save") {
                // Acknowledged: the file and the record hold exactly what the daemon held.
                savedCfg = readIfPresent(cfgPath());
                savedRecord = readFile(recordPath());
                SavedLines s;
                ASSERT_TRUE(savedCfg && parseConfig(*savedCfg, &s)) << savedCfg.value_or("(none)");
                ASSERT_TRUE(couldBeSaved(s, known)) << *savedCfg;
                std::string hdmi, tv;
                recordModes(savedRecord, &hdmi, &tv);
                EXPECT_EQ(hdmi, s.hdmiMode);
                EXPECT_EQ(tv, s.tvMode);
                known = {s.hdmiEnable, s.tvEnable, s.hdmiMode, s.tvMode};
                ++savesAcknowledged;
            }
        }
        killer.join();
        daemon.stop();

        // The configuration: the version acknowledged last, or the one cut short.
        const std::optional<std::string> cfg = readIfPresent(cfgPath());
        if (cfg != savedCfg) {
            SavedLines s;
            ASSERT_EQ(inFlight, "utils save") << "changed without a save: " << cfg.value_or("");
            ASSERT_TRUE(cfg && parseConfig(*cfg, &s)) << cfg.value_or("(none)");
            ASSERT_TRUE(couldBeSaved(s, known)) << *cfg;
        }
        const std::string record = readFile(recordPath());
        ASSERT_EQ(record.size(), 48u);
        if (record != savedRecord) {
            ASSERT_EQ(inFlight, "utils save");
            std::string hdmi, tv;
            recordModes(record, &hdmi, &tv);
            EXPECT_TRUE(known.hdmiMode ? hdmi == *known.hdmiMode : listed(kHdmiModes, hdmi))
                << hdmi;
            EXPECT_TRUE(known.tvMode ? tv == *known.tvMode : listed(kTvModes, tv)) << tv;
        }
        // What the cut-short request left is the version from now on.
        savedCfg = cfg;
        savedRecord = record;

        // Every property whole: the value acknowledged last, or the one cut short.
        for (const auto &entry : std::filesystem::directory_iterator(propertyDir())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp.") != std::string::npos) continue;  // never a property
            const std::string value = readFile(entry.path().string());
            if (name == kHueProperty) {
                const bool cut =
                    inFlight.rfind("utils hue", 0) == 0 && value == hueText(inFlightHue);
                ASSERT_TRUE(value == savedHue || cut) << value;
                savedHue = value;
            } else if (name == "persist.sys.overscan.main") {
                ASSERT_EQ(value, "overscan 100,100,100,100");
            } else if (name == "media.sink.audio") {
                ASSERT_TRUE(value == "" || value == "PCM 2ch 48kHz\n") << value;
            } else {
                ADD_FAILURE() << "unexpected property " << name << " = " << value;
            }
        }
        ASSERT_EQ(fileExists(propertyDir() + "/" + kHueProperty), savedHue.has_value());
    }
    // The loop did save, many times over (about one save a round on a quiet
    // host; an emulated ARM on a loaded machine gets through fewer commands
    // before its kill, so the bound leaves room for that).
    EXPECT_GT(savesAcknowledged, kRounds / 2);
}

}  // namespace
