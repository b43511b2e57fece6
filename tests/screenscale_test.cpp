/*
 * Runs ScreenScaleManager against a temporary tree of framebuffer nodes and a property store, so
 * that start-up and overscan changes can be checked without a display. Each test builds a Device
 * first, because the manager's constructor already looks up the nodes and restores the stored
 * values, and then inspects what the constructor or a later SSMCtrl call left behind. Results are
 * read from the stored properties, the manager's own fields, the recorded I/O events and the
 * captured log. The fixture swaps the process-wide file backend and the SIGCHLD handler for the
 * length of a test and puts both back afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "base/FileSystem.h"
#include "picture/ScreenScaleManager.h"
#include "platform/Log.h"
#include "sim/FaultyFiles.h"
#include "support/TestEnv.h"

namespace {

constexpr char kMain[] = "persist.sys.overscan.main";
constexpr char kAux[] = "persist.sys.overscan.aux";
constexpr char kTag[] = "ScreenScaleManager";

// One framebuffer of the fixture: its lcdcid content (nullptr: none) and
// whether it has a scale node.
struct Fb {
    int n;
    const char *lcdcid;
    bool scale;
};

// The path as the device names it, without the fixture's root: fbPath(2, "scale") is
// /sys/class/graphics/fb2/scale. An empty attr gives the folder itself with a trailing slash,
// which is how the Device constructor makes the folders.
std::string fbPath(int n, const char *attr) {
    return "/sys/class/graphics/fb" + std::to_string(n) + "/" + attr;
}

// A fixture tree of framebuffers under a fresh root, with the property store
// at $ROOT/data/property.
class Device {
  public:
    // The folder is made first, even for a framebuffer with neither file, since both files are
    // written into it. A missing lcdcid and a missing scale node are separate cases: the first
    // ends the search for framebuffers, the second skips the restore of one display.
    explicit Device(const std::vector<Fb> &fbs) {
        for (const auto &fb : fbs) {
            makeDirs(host(fbPath(fb.n, "")));
            if (fb.lcdcid != nullptr) writeFile(host(fbPath(fb.n, "lcdcid")), fb.lcdcid);
            if (fb.scale) writeFile(host(fbPath(fb.n, "scale")), "");
        }
    }
    // Plain joining is enough because the paths passed in start with a slash.
    std::string host(const std::string &path) const { return root.path() + path; }
    // A null value stands for an unset property, which prop() reports as "<unset>"; the tables
    // below rely on both.
    void setProp(const char *name, const char *value) { storeProperty(root.path(), name, value); }
    std::string prop(const char *name) const { return storedProperty(root.path(), name); }

  private:
    // Must stay ahead of rootEnv: members are initialised in the order they are declared, and
    // rootEnv's initialiser reads root.path().
    TempDir root;
    ScopedEnv rootEnv{"LUMENARD_ROOT", root.path().c_str()};
    ScopedEnv propEnv{"LUMENARD_PROPERTIES", nullptr};
};

// Atomic because the signal handler can interrupt a thread at any point, including in the middle
// of another access to the counter.
std::atomic<int> gChildrenEnded{0};
void countChild(int) {
    gChildrenEnded.fetch_add(1);
}

// The file calls go through a backend over the kernel's that counts them, so
// the flush after an overscan change shows as a sync call made in this
// process (and stops there: the fixture's files need no flush to a disk).
// A child process would end with a SIGCHLD: the fixture counts them, and
// none may come.
class ScreenScaleTest : public ::testing::Test {
  protected:
    // Lives as long as the fixture object, while the backend pointer set from it is process-wide;
    // TearDown has to withdraw that pointer before this member is destroyed.
    FaultyFiles files{FileSystem::kernel()};
    struct sigaction previous {};

    long syncs() const { return files.count(FaultyFiles::kSync); }
    // The counter is cleared before the handler goes in, so a count left by an earlier test cannot
    // fail this one. The old SIGCHLD action is kept in previous for TearDown.
    void SetUp() override {
        gChildrenEnded = 0;
        struct sigaction sa {};
        sa.sa_handler = countChild;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGCHLD, &sa, &previous);
        FileSystem::setBackend(&files);
    }
    // The backend and the signal action are put back before the check, so a failed expectation
    // still leaves the process as the next test needs it.
    void TearDown() override {
        FileSystem::setBackend(nullptr);
        sigaction(SIGCHLD, &previous, nullptr);
        EXPECT_EQ(gChildrenEnded.load(), 0) << "a child process was started";
    }
};

// The property text when nothing was stored: 100 for each of the four edges.
const std::string k100 = "overscan 100,100,100,100";

// One display's values as left, top, right, bottom (the property's order).
std::vector<int> values(const ScreenScaleManager::Overscan &o) {
    return {o.mLeft, o.mTop, o.mRight, o.mBottom};
}
// Turns the C arrays of the case table into vectors, so that EXPECT_EQ compares the contents and
// prints them on a mismatch; arrays would be compared as pointers.
std::vector<int> values(const int (&v)[4]) {
    return {v[0], v[1], v[2], v[3]};
}

// Covers the constructor alone. It reads the lcdcid numbers from fb0 upwards, takes fb0 for the
// main display and the first framebuffer with a different number for the auxiliary one, then
// handles main before auxiliary. That order matters, because the auxiliary values start from the
// main ones.
TEST_F(ScreenScaleTest, StartupFindsNodesAndRestoresProperties) {
    struct Case {
        const char *name;
        std::vector<Fb> fbs;
        const char *mainProp;  // nullptr: unset
        const char *auxProp;
        const char *wantMainNode;
        // Empty when no framebuffer has a number different from fb0's.
        const char *wantAuxNode;
        // One pass for each lcdcid found in a row from fb0, plus the pass that finds none and ends
        // the search. fb0 to fb2 give 4, and a missing lcdcid on fb0 gives 1 even when fb1 has
        // one.
        int wantPasses;  // "i is %d" lines
        // The exact order of events: the lcdcid reads, then for each display its scale node
        // followed by the property written back. A display without a scale node adds neither of
        // the last two.
        std::vector<std::string> wantTrace;
        std::string wantMainProp;
        std::string wantAuxProp;
        int wantMain[4];  // left, top, right, bottom
        int wantAux[4];   // the main values when the auxiliary pass is skipped
    };
    const std::string lcd0 = "R " + fbPath(0, "lcdcid"), lcd1 = "R " + fbPath(1, "lcdcid"),
                      lcd2 = "R " + fbPath(2, "lcdcid");
    const std::string scale0 = "B " + fbPath(0, "scale"), scale1 = "B " + fbPath(1, "scale"),
                      scale2 = "B " + fbPath(2, "scale");
    const std::string pMain = std::string("P ") + kMain + "=",
                      pAux = std::string("P ") + kAux + "=";
    // In the row with "overscan 80,70;60,50" the main values are 90 each. Parsing takes 80 and 70,
    // stops at the semicolon, and right and bottom keep the main display's 90, so 80,70,90,90 is
    // stored. When the main pass was skipped, the fields of mMain stay 0 but the auxiliary text is
    // parsed over 100 each, so "80,70" becomes 80,70,100,100.
    const Case cases[] = {
        {"lowest framebuffer of each display",
         {{0, "0\n", true}, {1, "0\n", true}, {2, "1\n", true}},
         nullptr,
         nullptr,
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb2/scale",
         4,
         {lcd0, lcd1, lcd2, scale0, pMain + k100, scale2, pAux + k100},
         k100,
         k100,
         {100, 100, 100, 100},
         {100, 100, 100, 100}},
        {"only equality with fb0's number counts",
         {{0, "1\n", true}, {1, "0\n", true}},
         "overscan 90,90,90,90",
         "overscan 95,95,95,95",
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb1/scale",
         3,
         {lcd0, lcd1, scale0, pMain + "overscan 90,90,90,90", scale1,
          pAux + "overscan 95,95,95,95"},
         "overscan 90,90,90,90",
         "overscan 95,95,95,95",
         {90, 90, 90, 90},
         {95, 95, 95, 95}},
        {"a line without digits is number 0",
         {{0, "0\n", true}, {1, "none\n", true}},
         nullptr,
         nullptr,
         "/sys/class/graphics/fb0/scale",
         "",
         3,
         {lcd0, lcd1, scale0, pMain + k100},
         k100,
         "<unset>",
         {100, 100, 100, 100},
         {100, 100, 100, 100}},
        {"only fb0: the auxiliary property is never touched",
         {{0, "0\n", true}},
         nullptr,
         "overscan 5,5,5,5",
         "/sys/class/graphics/fb0/scale",
         "",
         2,
         {lcd0, scale0, pMain + k100},
         k100,
         "overscan 5,5,5,5",
         {100, 100, 100, 100},
         {100, 100, 100, 100}},
        {"no lcdcid at all: fb0 by default",
         {{0, nullptr, true}, {1, "1\n", true}},
         "overscan 1,2,3,4",
         nullptr,
         "/sys/class/graphics/fb0/scale",
         "",
         1,
         {scale0, pMain + "overscan 1,2,3,4"},
         "overscan 1,2,3,4",
         "<unset>",
         {1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"an unset auxiliary property takes the main values",
         {{0, "0", true}, {1, "1", true}},
         "overscan 90,90,90,90",
         nullptr,
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb1/scale",
         3,
         {lcd0, lcd1, scale0, pMain + "overscan 90,90,90,90", scale1,
          pAux + "overscan 90,90,90,90"},
         "overscan 90,90,90,90",
         "overscan 90,90,90,90",
         {90, 90, 90, 90},
         {90, 90, 90, 90}},
        {"the auxiliary text is parsed over the main values",
         {{0, "0", true}, {1, "1", true}},
         "overscan 90,90,90,90",
         "overscan 80,70;60,50",
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb1/scale",
         3,
         {lcd0, lcd1, scale0, pMain + "overscan 90,90,90,90", scale1,
          pAux + "overscan 80,70,90,90"},
         "overscan 90,90,90,90",
         "overscan 80,70,90,90",
         {90, 90, 90, 90},
         {80, 70, 90, 90}},
        {"missing main scale node: main property untouched",
         {{0, "0", false}, {1, "1", true}},
         "overscan 1,2,3,4",
         nullptr,
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb1/scale",
         3,
         {lcd0, lcd1, scale1, pAux + k100},
         "overscan 1,2,3,4",
         k100,
         {0, 0, 0, 0},
         {100, 100, 100, 100}},
        {"missing main scale node: the auxiliary text is parsed over 100 each",
         {{0, "0", false}, {1, "1", true}},
         "overscan 1,2,3,4",
         "overscan 80,70",
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb1/scale",
         3,
         {lcd0, lcd1, scale1, pAux + "overscan 80,70,100,100"},
         "overscan 1,2,3,4",
         "overscan 80,70,100,100",
         {0, 0, 0, 0},
         {80, 70, 100, 100}},
        {"missing auxiliary scale node: auxiliary property untouched",
         {{0, "0", true}, {1, "1", false}},
         nullptr,
         "overscan 1,2,3,4",
         "/sys/class/graphics/fb0/scale",
         "/sys/class/graphics/fb1/scale",
         3,
         {lcd0, lcd1, scale0, pMain + k100},
         k100,
         "overscan 1,2,3,4",
         {100, 100, 100, 100},
         {100, 100, 100, 100}},
        {"no scale node at all: the values stay 0",
         {{0, "0", false}},
         "overscan 1,2,3,4",
         nullptr,
         "/sys/class/graphics/fb0/scale",
         "",
         2,
         {lcd0},
         "overscan 1,2,3,4",
         "<unset>",
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev(c.fbs);
        dev.setProp(kMain, c.mainProp);
        dev.setProp(kAux, c.auxProp);
        // Recording starts after the tree and the properties are written and before the manager
        // exists, so the trace and the log hold the start-up work alone.
        IoRecorder rec;
        LogCapture logs;

        ScreenScaleManager ssm;

        // The node names carry no fixture root, although the files were reached below it. A node
        // is named even if its scale file is missing.
        EXPECT_STREQ(ssm.MainDisplaySysNode, c.wantMainNode);
        EXPECT_STREQ(ssm.AuxDisplaySysNode, c.wantAuxNode);
        EXPECT_EQ(rec.texts(), c.wantTrace);
        EXPECT_EQ(dev.prop(kMain), c.wantMainProp);
        EXPECT_EQ(dev.prop(kAux), c.wantAuxProp);
        EXPECT_EQ(values(ssm.mMain), values(c.wantMain));
        EXPECT_EQ(values(ssm.mAux), values(c.wantAux));

        // The log is compared whole, so an extra line or a changed order fails as well: the
        // numbered passes first, then the two node lines, the second with nothing after "is " when
        // there is no auxiliary display.
        std::vector<std::string> wantLogs;
        for (int i = 0; i < c.wantPasses; ++i) wantLogs.push_back("i is " + std::to_string(i));
        wantLogs.push_back(std::string("MainDisplaySysNode is ") + c.wantMainNode);
        wantLogs.push_back(std::string("AuxDisplaySysNode is ") + c.wantAuxNode);
        EXPECT_EQ(logs.messages(), wantLogs);
        for (const auto &e : logs.entries()) {
            EXPECT_EQ(e.tag, kTag);
            EXPECT_EQ(e.prio, ANDROID_LOG_DEBUG);
        }
    }
}

// The constructor writes the parsed values back, so the rewritten property shows what was parsed.
// White space before a number is skipped, but white space before a comma or before the word itself
// is a mismatch: "overscan 1 ,2,3,4" yields 1 and leaves the other three at 100. A stored 0 turns
// into 100, whereas -5 is kept, and numbers outside the range of int end at its limits.
TEST_F(ScreenScaleTest, PropertyTextParsesLikeScanfAndStopsAtFirstMismatch) {
    const struct {
        const char *stored;
        const char *rewritten;
    } cases[] = {
        {"overscan 90,95,0,100", "overscan 90,95,100,100"},
        {"overscan1,2,3,4", "overscan 1,2,3,4"},
        {"overscan \t -5, +7,\n8,  9 and more", "overscan -5,7,8,9"},
        {"overscan 7", "overscan 7,100,100,100"},
        {"overscan 1 ,2,3,4", "overscan 1,100,100,100"},
        {"overscan 1;2,3,4", "overscan 1,100,100,100"},
        {"overscan 1,2,-,4", "overscan 1,2,100,100"},
        {"overscan 1,2,3,x4", "overscan 1,2,3,100"},
        {"Overscan 1,2,3,4", "overscan 100,100,100,100"},
        {" overscan 1,2,3,4", "overscan 100,100,100,100"},
        {"", "overscan 100,100,100,100"},
        {"overscan 99999999999,-99999999999,2147483647,-2147483648",
         "overscan 2147483647,-2147483648,2147483647,-2147483648"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        // fb0 alone, so there is no auxiliary display and the main values are parsed over the
        // default of 100 each.
        Device dev({{0, "0\n", true}});
        dev.setProp(kMain, c.stored);
        ScreenScaleManager ssm;
        EXPECT_EQ(dev.prop(kMain), c.rewritten);
    }
}

TEST_F(ScreenScaleTest, SSMCtrlSetsTheSelectedEdgesAndSyncs) {
    // After start-up the main values are left 10, top 20, right 30, bottom 40,
    // the auxiliary ones 50, 60, 70, 80.
    const struct {
        // 0 selects the main display; the other values tried here, 7 and -1 included, select the
        // auxiliary one.
        int display;
        // 0 sets left and right, 1 top and bottom, 2 left, 3 right, 4 top, 5 bottom and 6 all four
        // edges. Other values change no edge, yet the node, the property and the flush still
        // follow as for a real change.
        int direction;
        // Stored as given, without a range check: 0 and INT_MIN both reach the property unchanged.
        int rate;
        const char *property;
        const char *want;
    } cases[] = {
        {0, -1, 7, kMain, "overscan 10,20,30,40"},
        {0, 0, 7, kMain, "overscan 7,20,7,40"},
        {0, 1, 7, kMain, "overscan 10,7,30,7"},
        {0, 2, 7, kMain, "overscan 7,20,30,40"},
        {1, 2, 7, kAux, "overscan 7,60,70,80"},
        {1, 3, 7, kAux, "overscan 50,60,7,80"},
        {7, 4, 7, kAux, "overscan 50,7,70,80"},
        {-1, 5, 7, kAux, "overscan 50,60,70,7"},
        {1, 0, 7, kAux, "overscan 7,60,7,80"},
        {1, 1, 7, kAux, "overscan 50,7,70,7"},
        {1, 6, 7, kAux, "overscan 7,7,7,7"},
        {0, 6, 7, kMain, "overscan 7,7,7,7"},
        {0, 7, 7, kMain, "overscan 10,20,30,40"},
        {1, 9, 7, kAux, "overscan 50,60,70,80"},
        {0, 0, 0, kMain, "overscan 0,20,0,40"},
        {0, 6, INT_MIN, kMain, "overscan -2147483648,-2147483648,-2147483648,-2147483648"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.display) + " " + std::to_string(c.direction));
        // A new tree and manager for each row, so that a row starts from the same eight values and
        // not from the result of the row before it.
        Device dev({{0, "0\n", true}, {1, "1\n", true}});
        dev.setProp(kMain, "overscan 10,20,30,40");
        dev.setProp(kAux, "overscan 50,60,70,80");
        ScreenScaleManager ssm;
        files.arm({});
        // Starts after the constructor, whose own scale and property events would otherwise come
        // first in the trace.
        IoRecorder rec;
        LogCapture logs;

        ssm.SSMCtrl(c.display, c.direction, c.rate);

        const std::string node = c.display == 0 ? fbPath(0, "scale") : fbPath(1, "scale");
        // The flush has to come last, since a sync made before the property is written would not
        // cover it. The "C sync" event has no child process behind it, which TearDown confirms
        // through the SIGCHLD count.
        EXPECT_EQ(rec.texts(),
                  (std::vector<std::string>{
                      "B " + node, std::string("P ") + c.property + "=" + c.want, "C sync"}));
        EXPECT_EQ(dev.prop(c.property), c.want);
        // The other display keeps its property and its values.
        if (c.display == 0) {
            EXPECT_EQ(dev.prop(kAux), "overscan 50,60,70,80");
            EXPECT_EQ(values(ssm.mAux), (std::vector<int>{50, 60, 70, 80}));
        } else {
            EXPECT_EQ(dev.prop(kMain), "overscan 10,20,30,40");
            EXPECT_EQ(values(ssm.mMain), (std::vector<int>{10, 20, 30, 40}));
        }
        // One flush, made by the call itself: no program is run for it.
        EXPECT_EQ(syncs(), 1);
        // Logged with the arguments as they came in, before the display is resolved, so display 7
        // appears as 7 although the auxiliary one is changed.
        const std::string first = "[SSMCtrl] display " + std::to_string(c.display) +
                                  ", direction " + std::to_string(c.direction) + " rate " +
                                  std::to_string(c.rate) + "\n";
        EXPECT_EQ(logs.messages(), (std::vector<std::string>{first, "sync property scale\n"}));
        EXPECT_EQ(logs.count(ANDROID_LOG_DEBUG, kTag, "sync property scale\n"), 1);
    }
}

// Each display reads, changes and writes only its own four values; a change
// of one edge never carries the other display's remaining edges over.
TEST_F(ScreenScaleTest, EachDisplayKeepsItsOwnOverscan) {
    // The expected texts are both properties after the step, so a step also states what must not
    // have moved.
    struct Step {
        int display;
        int direction;
        int rate;
        const char *wantMain;
        const char *wantAux;
    };
    struct Case {
        const char *name;
        const char *mainProp;  // nullptr: unset
        const char *auxProp;
        std::vector<Step> steps;
    };
    // In the second case the unset auxiliary property is filled with 90 each at start-up. Setting
    // all main edges to 50 leaves it at 90, and a later change of its left edge to 10 gives
    // 10,90,90,90 and not 10,50,50,50. The steps with directions -1 and 9 check that a call
    // without an edge rewrites the same values.
    const Case cases[] = {
        {"both set: one edge of the main display, then all of the auxiliary one",
         "overscan 90,90,90,90",
         "overscan 95,95,95,95",
         {{0, 2, 80, "overscan 80,90,90,90", "overscan 95,95,95,95"},
          {1, 6, 70, "overscan 80,90,90,90", "overscan 70,70,70,70"},
          {0, 3, 60, "overscan 80,90,60,90", "overscan 70,70,70,70"},
          {1, 4, 10, "overscan 80,90,60,90", "overscan 70,10,70,70"}}},
        {"auxiliary unset: it starts from the main values and goes its own way",
         "overscan 90,90,90,90",
         nullptr,
         {{0, 6, 50, "overscan 50,50,50,50", "overscan 90,90,90,90"},
          {1, 2, 10, "overscan 50,50,50,50", "overscan 10,90,90,90"},
          {0, -1, 0, "overscan 50,50,50,50", "overscan 10,90,90,90"}}},
        {"both unset: 100 each, then apart",
         nullptr,
         nullptr,
         {{1, 0, 80, "overscan 100,100,100,100", "overscan 80,100,80,100"},
          {0, 1, 90, "overscan 100,90,100,90", "overscan 80,100,80,100"},
          {7, 9, 1, "overscan 100,90,100,90", "overscan 80,100,80,100"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device dev({{0, "0\n", true}, {1, "1\n", true}});
        dev.setProp(kMain, c.mainProp);
        dev.setProp(kAux, c.auxProp);
        // One manager serves all steps of a case, so the changes add up and a value leaking from
        // one display to the other would show in a later step.
        ScreenScaleManager ssm;
        for (const auto &step : c.steps) {
            SCOPED_TRACE(std::to_string(step.display) + " " + std::to_string(step.direction) + " " +
                         std::to_string(step.rate));
            // A fresh recorder for each step, so the count of property writes below belongs to
            // this call alone.
            IoRecorder rec;
            ssm.SSMCtrl(step.display, step.direction, step.rate);
            EXPECT_EQ(dev.prop(kMain), step.wantMain);
            EXPECT_EQ(dev.prop(kAux), step.wantAux);
            // Only the selected display's property is written.
            EXPECT_EQ(rec.properties().size(), 1u);
            // rfind with position 0 can match only at the start, which makes this a test that the
            // recorded write begins with the selected property's name.
            EXPECT_EQ(rec.properties().at(0).rfind(step.display == 0 ? kMain : kAux, 0), 0u);
        }
    }
}

// A zero is replaced on reading and not on writing. Direction 0 with rate 0 turns 10,20,30,40 into
// 0,20,0,40, which is stored that way; the next constructor reads it and writes back
// 100,20,100,40.
TEST_F(ScreenScaleTest, RateZeroIsStoredAndTheNextStartupMakesIt100) {
    Device dev({{0, "0\n", true}});
    dev.setProp(kMain, "overscan 10,20,30,40");
    {
        // The first manager is gone before the second is made, so the values can pass between them
        // only through the property.
        ScreenScaleManager ssm;
        ssm.SSMCtrl(0, 0, 0);
        EXPECT_EQ(ssm.mMain.mLeft, 0);
        EXPECT_EQ(ssm.mMain.mRight, 0);
    }
    EXPECT_EQ(dev.prop(kMain), "overscan 0,20,0,40");
    ScreenScaleManager again;
    EXPECT_EQ(dev.prop(kMain), "overscan 100,20,100,40");
}

// With fb0 alone the auxiliary display has no node, and SSMCtrl gives up after its first log line:
// no field, property or file changes and no flush is made. The auxiliary fields read 100 and not
// the stored 5 because start-up gave them the main values without reading that property.
TEST_F(ScreenScaleTest, SSMCtrlWithoutScaleNodeOnlyLogsItsFirstLine) {
    Device dev({{0, "0\n", true}});
    dev.setProp(kAux, "overscan 5,5,5,5");
    ScreenScaleManager ssm;
    files.arm({});
    IoRecorder rec;
    LogCapture logs;

    ssm.SSMCtrl(1, 6, 50);

    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"[SSMCtrl] display 1, direction 6 rate 50\n"});
    EXPECT_TRUE(rec.events().empty());
    EXPECT_EQ(syncs(), 0);
    EXPECT_EQ(values(ssm.mMain), (std::vector<int>{100, 100, 100, 100}));
    EXPECT_EQ(values(ssm.mAux), (std::vector<int>{100, 100, 100, 100}));
    EXPECT_EQ(dev.prop(kAux), "overscan 5,5,5,5");
}

}  // namespace
