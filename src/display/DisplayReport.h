#pragma once
// One look at the whole display state, for the state report: what the
// daemon believes (copies of its nodes) and what the driver's attributes say
// now, both taken in one brief hold of the manager's lock; the saved
// configuration and the boot parameter record as stored; and the problems
// between them. Taking the look only reads: nothing is written.

#include <functional>
#include <string>
#include <vector>

#include "display/BaseParameter.h"
#include "display/DisplayNode.h"
#include "display/ModeTrial.h"
#include "platform/Properties.h"

class DisplayManager;

class DisplayReport {
  public:
    // Receives one text of the report (no newline, words separated by one blank).
    using Sink = std::function<void(const char *text)>;

    // Takes the look.
    explicit DisplayReport(DisplayManager &manager);

    // "iface ..." per interface (display 0 first, each list in order), then
    // "saved display.cfg ..." per line of the file (or "... missing"), then
    // one "bootrecord ..." line.
    void facts(const Sink &emit) const;
    // "audio VALUE": the sink audio property.
    void audio(const Sink &emit) const;
    // One text per problem found (without a leading word), in a fixed order:
    // each interface's driver-versus-daemon differences, saved modes missing
    // from modes, the boot record against the file, displays with nothing on.
    // Returns how many were emitted.
    // Running trials whose mode the driver does not show come right after
    // the differences of the interfaces.
    int problems(const Sink &emit) const;
    // The trials running at the moment of the look, display 0 first, into
    // out; their count.
    int trials(ModeTrial::Snapshot out[ModeTrial::kDisplays]) const;

  private:
    ModeTrial::Snapshot mTrials[ModeTrial::kDisplays];
    int mTrialCount = 0;
    // One interface: the daemon's copy and the driver's attributes now.
    struct Iface {
        int display = 0;  // 0 main, 1 auxiliary (its list)
        DisplayNode node{};
        bool enableRead = false;  // the attribute could be read
        int driverEnable = 0;
        bool connectRead = false;
        int driverConnect = 0;
        bool modeRead = false;
        char driverMode[kDisplayPathMax] = {};  // first line, newline dropped
        std::vector<std::string> modes;         // non-empty lines of `modes`
    };

    void readIface(int display, const DisplayNode &node);
    // The first interface of a display of the given type, or null.
    const Iface *find(int display, int type) const;
    // Emits the problems of one complete saved line.
    int savedLineProblems(const char *line, const Sink &emit) const;

    std::vector<Iface> mIfaces;
    bool mSavedFound = false;
    std::vector<std::string> mSavedLines;  // as read, newlines kept
    BaseParameter::Found mRecord = BaseParameter::kMissing;
    long long mRecordBytes = 0;
    char mRecordHdmi[BaseParameter::kModeTextMax] = {};
    char mRecordTv[BaseParameter::kModeTextMax] = {};
    char mAudio[PROPERTY_VALUE_MAX] = {};
};
