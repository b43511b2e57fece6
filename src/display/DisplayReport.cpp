#include "display/DisplayReport.h"

#include <cstdio>
#include <cstring>

#include "base/TextUtil.h"
#include "display/DisplayConfig.h"
#include "display/DisplayManager.h"
#include "io/AttrFile.h"

namespace {

// A report text: the longest is a saved line of 255 characters, every one a
// newline shown as two, with its words around it.
constexpr size_t kTextMax = 1024;
// What is read of a `modes` attribute at most.
constexpr size_t kModesReadMax = 64 * 1024;

// Forms "<node path>/<attr>"; false when it would not fit.
bool attrPath(char *out, size_t size, const DisplayNode &node, const char *attr) {
    const int n = snprintf(out, size, "%s/%s", node.path, attr);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The first line of an attribute, newline dropped; false when it cannot be opened.
bool readFirstLine(const char *path, char *out, size_t size) {
    if (AttrFile::firstLine(path, out, size, nullptr) < 0) return false;
    TextUtil::cutAtNewline(out);
    return true;
}

// The number at the start of an attribute; false when it cannot be opened
// or read (a folder opens, and fails its read).
bool readNumber(const char *path, int *out) {
    char line[kDisplayPathMax] = {};
    AttrFile file(path, AttrFile::Read);
    if (!file.isOpen()) return false;
    file.readLine(line, sizeof(line));
    if (file.readError() != 0) return false;
    *out = TextUtil::leadingInt(line);
    return true;
}

// Every non-empty line of the attribute, each without its newline.
void readLines(const char *path, std::vector<std::string> *lines) {
    AttrFile file(path, AttrFile::Read);
    if (!file.isOpen()) return;
    std::string current;
    size_t total = 0;
    char chunk[512];
    while (total < kModesReadMax) {
        const ssize_t n = file.read(chunk, sizeof(chunk));
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                current += chunk[i];
            } else if (!current.empty()) {
                lines->push_back(current);
                current.clear();
            }
        }
    }
    if (!current.empty()) lines->push_back(current);
}

// Shows a value of the report (see TextUtil::showValue).
struct Shown {
    explicit Shown(const char *value) { TextUtil::showValue(text, sizeof(text), value); }
    char text[kTextMax / 2];
};

}  // namespace

DisplayReport::DisplayReport(DisplayManager &manager) {
    // The daemon's state and the driver's, as one moment between the steps
    // of the other threads.
    manager.readState([this, &manager](const DisplayNode *mainList, const DisplayNode *auxList) {
        for (const DisplayNode *node = mainList; node != nullptr; node = node->next)
            readIface(0, *node);
        for (const DisplayNode *node = auxList; node != nullptr; node = node->next)
            readIface(1, *node);
        // Trials change under the guard only: the same moment.
        mTrialCount = manager.runningTrials(mTrials);
    });

    mSavedFound =
        DisplayConfig::forEachLine([this](const char *line) { mSavedLines.emplace_back(line); });
    mRecord = BaseParameter::peek(mRecordHdmi, mRecordTv, sizeof(mRecordHdmi), &mRecordBytes);
    DisplayManager::sinkAudio(mAudio);
}

void DisplayReport::readIface(int display, const DisplayNode &node) {
    Iface iface;
    iface.display = display;
    iface.node = node;
    iface.node.next = nullptr;
    char path[kDisplayPathMax];
    if (attrPath(path, sizeof(path), node, "enable"))
        iface.enableRead = readNumber(path, &iface.driverEnable);
    if (attrPath(path, sizeof(path), node, "connect"))
        iface.connectRead = readNumber(path, &iface.driverConnect);
    if (attrPath(path, sizeof(path), node, "mode"))
        iface.modeRead = readFirstLine(path, iface.driverMode, sizeof(iface.driverMode));
    if (attrPath(path, sizeof(path), node, "modes")) readLines(path, &iface.modes);
    mIfaces.push_back(std::move(iface));
}

const DisplayReport::Iface *DisplayReport::find(int display, int type) const {
    for (const Iface &iface : mIfaces)
        if (iface.display == display && iface.node.type == type) return &iface;
    return nullptr;
}

void DisplayReport::facts(const Sink &emit) const {
    char text[kTextMax];
    for (const Iface &iface : mIfaces) {
        // An enable attribute that cannot be read shows "-", as a mode does.
        char enable[16] = "-";
        if (iface.enableRead) TextUtil::format(enable, sizeof(enable), "%d", iface.node.enable);
        TextUtil::format(text, sizeof(text), "iface %d %s enable %s connect %d mode %s modes %zu",
                         iface.display, DisplayManager::ifaceListName(iface.node.type), enable,
                         iface.node.connect, Shown(iface.node.mode).text, iface.modes.size());
        // A mode written in place of the chosen one (the sink lacks it).
        if (strncmp(iface.node.chosen, iface.node.mode, kModeMax) != 0) {
            const size_t len = strlen(text);
            TextUtil::format(text + len, sizeof(text) - len, " chosen %s",
                             Shown(iface.node.chosen).text);
        }
        emit(text);
    }
    if (!mSavedFound) {
        emit("saved display.cfg missing");
    } else {
        for (const std::string &line : mSavedLines) {
            TextUtil::format(text, sizeof(text), "saved display.cfg %s", Shown(line.c_str()).text);
            emit(text);
        }
    }
    switch (mRecord) {
        case BaseParameter::kMissing:
            emit("bootrecord missing");
            break;
        case BaseParameter::kShort:
            TextUtil::format(text, sizeof(text), "bootrecord short %lld", mRecordBytes);
            emit(text);
            break;
        case BaseParameter::kRead:
            TextUtil::format(text, sizeof(text), "bootrecord hdmi %s tv %s",
                             Shown(mRecordHdmi).text, Shown(mRecordTv).text);
            emit(text);
            break;
    }
}

int DisplayReport::trials(ModeTrial::Snapshot out[ModeTrial::kDisplays]) const {
    for (int i = 0; i < mTrialCount; ++i) out[i] = mTrials[i];
    return mTrialCount;
}

void DisplayReport::audio(const Sink &emit) const {
    char text[kTextMax];
    TextUtil::format(text, sizeof(text), "audio %s", Shown(mAudio).text);
    emit(text);
}

int DisplayReport::problems(const Sink &emit) const {
    int found = 0;
    char text[kTextMax];
    auto report = [&] {
        emit(text);
        ++found;
    };

    for (const Iface &iface : mIfaces) {
        const char *name = DisplayManager::ifaceListName(iface.node.type);
        if (iface.enableRead && iface.driverEnable != iface.node.enable) {
            TextUtil::format(text, sizeof(text), "%d %s enable differs: driver %d, daemon %d",
                             iface.display, name, iface.driverEnable, iface.node.enable);
            report();
        }
        // TV and YPbPr report no sink: their connect state is the saved choice.
        const bool reportsSink = iface.node.type != IFACE_TV && iface.node.type != IFACE_YPBPR;
        if (reportsSink && iface.connectRead && iface.driverConnect != iface.node.connect) {
            TextUtil::format(text, sizeof(text), "%d %s connect differs: driver %d, daemon %d",
                             iface.display, name, iface.driverConnect, iface.node.connect);
            report();
        }
        if (iface.modeRead && strcmp(iface.driverMode, iface.node.mode) != 0) {
            TextUtil::format(text, sizeof(text), "%d %s mode differs: driver %s, daemon %s",
                             iface.display, name, Shown(iface.driverMode).text,
                             Shown(iface.node.mode).text);
            report();
        }
    }

    // A trial the screen does not show: its mode was overwritten behind it.
    for (int i = 0; i < mTrialCount; ++i) {
        const ModeTrial::Snapshot &t = mTrials[i];
        const Iface *iface = find(t.display, DisplayManager::ifaceNameToType(t.iface));
        if (iface == nullptr || !iface->modeRead || strcmp(iface->driverMode, t.mode) == 0)
            continue;
        TextUtil::format(text, sizeof(text), "%d %s trial mode %s differs: driver %s", t.display,
                         Shown(t.iface).text, Shown(t.mode).text, Shown(iface->driverMode).text);
        report();
    }

    // The file's lines as start-up reads them: up to the first malformed one.
    for (const std::string &line : mSavedLines) {
        const DisplayConfig::Fields fields = DisplayConfig::parseLine(line.c_str());
        if (fields.stage != DisplayConfig::kComplete) break;
        found += savedLineProblems(line.c_str(), emit);
    }

    for (int display : {0, 1}) {
        bool any = false;
        bool on = false;
        for (const Iface &iface : mIfaces) {
            if (iface.display != display) continue;
            any = true;
            if (iface.node.enable == 1) on = true;
        }
        if (any && !on) {
            TextUtil::format(text, sizeof(text), "%d no interface enabled", display);
            report();
        }
    }
    return found;
}

int DisplayReport::savedLineProblems(const char *line, const Sink &emit) const {
    const DisplayConfig::Fields fields = DisplayConfig::parseLine(line);
    const int display = fields.display == 0 ? 0 : 1;
    const Iface *iface = find(display, fields.type);
    // A line for an interface the display lacks is skipped at start-up.
    if (iface == nullptr) return 0;
    char mode[kModeMax];
    DisplayConfig::lineMode(line, fields, mode);
    if (mode[0] == '\0') return 0;

    int found = 0;
    char text[kTextMax];
    bool listed = false;
    for (const std::string &m : iface->modes)
        if (m == mode) listed = true;
    if (!listed) {
        TextUtil::format(text, sizeof(text), "%d %s saved mode %s is not in modes", display,
                         DisplayManager::ifaceListName(iface->node.type), Shown(mode).text);
        emit(text);
        ++found;
    }

    // The boot loader's record wins at start-up for display 0's HDMI and TV.
    if (display != 0 || mRecord != BaseParameter::kRead) return found;
    const char *recorded = nullptr;
    const char *which = nullptr;
    if (fields.type == IFACE_HDMI) {
        recorded = mRecordHdmi;
        which = "hdmi";
    } else if (fields.type == IFACE_TV) {
        recorded = mRecordTv;
        which = "tv";
    }
    if (recorded != nullptr && recorded[0] != '\0' && strcmp(recorded, mode) != 0) {
        TextUtil::format(text, sizeof(text), "bootrecord %s %s differs from display.cfg %s", which,
                         Shown(recorded).text, Shown(mode).text);
        emit(text);
        ++found;
    }
    return found;
}
