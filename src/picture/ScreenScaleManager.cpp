/*
 * Sorts the framebuffers into a main and an auxiliary display, then keeps four edge values per
 * display in memory and in a property. Construction finds the node paths first, since restoring a
 * display depends on its node opening. After that, SSMCtrl changes the values in memory, formats
 * them and stores the text, putting the old values back when the store fails. The scale nodes are
 * only opened and closed; the values themselves go to the properties alone.
 */
#include "picture/ScreenScaleManager.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/DecimalText.h"
#include "base/FileSystem.h"
#include "base/TextUtil.h"
#include "io/AttrFile.h"
#include "platform/Log.h"
#include "platform/Properties.h"

namespace {

constexpr char kTag[] = "ScreenScaleManager";
constexpr char kMainProperty[] = "persist.sys.overscan.main";
constexpr char kAuxProperty[] = "persist.sys.overscan.aux";

// The scale node is only a presence test: opened for reading and writing and
// closed again without any transfer.
bool nodePresent(const char *node, AttrFile &file) {
    // An empty path means that findSysNodes met no framebuffer for that display, so there is
    // nothing to open.
    if (node[0] == '\0') return false;
    file = AttrFile(node, AttrFile::ReadWrite);
    return file.isOpen();
}

// One "%d" conversion as the scanf family makes it (DecimalText::scanInt).
bool scanInt(const char *&p, int &out) {
    return DecimalText::scanInt(&p, &out);
}

}  // namespace

// The main display must be restored before the copy into mAux. With "overscan 90,90,95,95" stored
// for main and nothing for auxiliary, both end with those four values. The copy stays in mAux even
// when the auxiliary node does not open, but no property is written then.
ScreenScaleManager::ScreenScaleManager() {
    findSysNodes();
    restore(MainDisplaySysNode, kMainProperty, mMain);
    mAux = mMain;
    restore(AuxDisplaySysNode, kAuxProperty, mAux);
}

void ScreenScaleManager::findSysNodes() {
    memset(MainDisplaySysNode, 0, sizeof(MainDisplaySysNode));
    memset(AuxDisplaySysNode, 0, sizeof(AuxDisplaySysNode));
    int mainId = -1;
    // The scan has no upper bound: it ends at the first index whose lcdcid does not open, so
    // framebuffers after a gap in the numbering are not seen.
    for (unsigned int i = 0;; ++i) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "i is %d", static_cast<int>(i));
        char path[64];
        snprintf(path, sizeof(path), "/sys/class/graphics/fb%u/lcdcid", i);
        AttrFile file(path, AttrFile::Read);
        if (!file.isOpen()) break;
        char line[64] = {};
        file.readLine(line, sizeof(line));
        file.close();
        const int id = TextUtil::leadingInt(line);

        // The first non-negative id becomes the main display's, and a framebuffer with another id
        // is auxiliary. Ids 0, 0, 1 make fb0 and fb1 main and fb2 auxiliary. A negative id leaves
        // mainId unset, so the next framebuffer counts as main too.
        bool main = true;
        if (mainId < 0)
            mainId = id;
        else
            main = id == mainId;
        char *node = main ? MainDisplaySysNode : AuxDisplaySysNode;
        // The first framebuffer of each display wins; later ones with the same id do not replace
        // its path.
        if (node[0] == '\0')
            snprintf(node, sizeof(MainDisplaySysNode), "/sys/class/graphics/fb%u/scale", i);
    }
    // This fallback means the main path is never empty, even with no lcdcid at all; whether the
    // node exists shows when it is opened.
    if (MainDisplaySysNode[0] == '\0')
        TextUtil::copy(MainDisplaySysNode, sizeof(MainDisplaySysNode),
                       "/sys/class/graphics/fb0/scale");
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "MainDisplaySysNode is %s", MainDisplaySysNode);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "AuxDisplaySysNode is %s", AuxDisplaySysNode);
}

void ScreenScaleManager::restore(const char *node, const char *property, Overscan &values) {
    AttrFile file;
    if (!nodePresent(node, file)) return;
    char value[PROPERTY_VALUE_MAX] = {};
    // An unset or empty property leaves values as the caller prepared them: zeros for main, the
    // main display's values for auxiliary.
    if (property_get(property, value, nullptr) > 0) parse(value, values);
    // Zero stands for "not set" here and becomes 100, so an unset main property is written back as
    // "overscan 100,100,100,100". A zero stored through SSMCtrl also comes back as 100 at the next
    // start.
    for (int *v : {&values.mLeft, &values.mTop, &values.mRight, &values.mBottom})
        if (*v == 0) *v = 100;
    char text[PROPERTY_VALUE_MAX];
    format(text, sizeof(text), values);
    file.close();
    property_set(property, text);
}

bool ScreenScaleManager::SSMCtrl(int display, int direction, int rate) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "[%s] display %d, direction %d rate %d\n",
                        "SSMCtrl", display, direction, rate);
    AttrFile file;
    if (!nodePresent(display == 0 ? MainDisplaySysNode : AuxDisplaySysNode, file)) return true;
    Overscan &v = display == 0 ? mMain : mAux;
    // Kept so that a refused store can undo the change and memory never differs from the property
    // on that account.
    const Overscan before = v;
    switch (direction) {
        case 0:
            v.mLeft = v.mRight = rate;
            break;
        case 1:
            v.mTop = v.mBottom = rate;
            break;
        case 2:
            v.mLeft = rate;
            break;
        case 3:
            v.mRight = rate;
            break;
        case 4:
            v.mTop = rate;
            break;
        case 5:
            v.mBottom = rate;
            break;
        case 6:
            v.mLeft = v.mRight = v.mTop = v.mBottom = rate;
            break;
        // An unknown direction changes no edge, yet the property is still rewritten and synced
        // below.
        default:
            break;
    }
    char text[PROPERTY_VALUE_MAX];
    format(text, sizeof(text), v);
    file.close();
    const char *property = display == 0 ? kMainProperty : kAuxProperty;
    if (property_set(property, text) != 0) {
        // The property keeps what it held, and so do the values it mirrors.
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[%s] cannot store %s \"%s\": %s", "SSMCtrl",
                            property, text, strerror(errno));
        v = before;
        return false;
    }
    // The new value is flushed to storage in the daemon itself: no shell, no
    // child process.
    FileSystem::sync();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "sync property scale\n");
    return true;
}

// A partial match keeps what was read before it: "overscan 90,80" sets left and top only, and
// right and bottom keep their earlier values.
void ScreenScaleManager::parse(const char *text, Overscan &values) {
    static constexpr char kWord[] = "overscan";
    if (strncmp(text, kWord, sizeof(kWord) - 1) != 0) return;
    const char *p = text + sizeof(kWord) - 1;
    // The blank after the word matches any amount of white space, none included.
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    // The text order is left, top, right, bottom, which differs from the order of the struct's
    // members; format must use the same order.
    int *const fields[] = {&values.mLeft, &values.mTop, &values.mRight, &values.mBottom};
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != ',') return;
        if (!scanInt(p, *fields[i])) return;
    }
}

// The longest text is 56 characters (9 for the word and blank, four numbers of up to 11, three
// commas), so a PROPERTY_VALUE_MAX buffer cannot cut it.
void ScreenScaleManager::format(char *out, unsigned long size, const Overscan &values) {
    memset(out, 0, size);
    snprintf(out, size, "overscan %d,%d,%d,%d", values.mLeft, values.mTop, values.mRight,
             values.mBottom);
}

int ScreenScaleManager::storedOverscan(int display, char *value) {
    return property_get(display == 0 ? kMainProperty : kAuxProperty, value, nullptr);
}
