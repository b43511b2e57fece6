/*
 * Turns picture settings into short text commands for one sysfs node and stores each accepted
 * value in a persistent property. A setter checks the range, makes sure "open" was attempted,
 * opens the node afresh and writes one command. Member and property change only after the write
 * succeeds, so the same call can be repeated after a failure. The constructor replays stored
 * values through these setters. Nothing here locks, so calls on one object must not overlap.
 */
#include "picture/BcshManger.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/TextUtil.h"
#include "io/AttrFile.h"
#include "platform/Log.h"
#include "platform/Properties.h"

namespace {

constexpr char kTag[] = "BcshManager";
constexpr char kNode[] = "/sys/class/graphics/fb0/bcsh";
constexpr char kBrightnessProperty[] = "persist.sys.bcsh.brightness";
constexpr char kContrastProperty[] = "persist.sys.bcsh.contrast";
constexpr char kSaturationProperty[] = "persist.sys.bcsh.saturation";
constexpr char kHueProperty[] = "persist.sys.bcsh.hue";

// The upper bound of contrast and saturation, compared in double precision.
constexpr double kFactorMax = 1.992;

// Contrast and saturation factors: 0 to 1.992. A value that is not a number
// lies in no range and is refused with the others.
bool factorInRange(float value) {
    // The float nearest to 1.992 lies just below the double, so 1.992f is accepted.
    return value >= 0.0f && static_cast<double>(value) <= kFactorMax;
}

// Sends one text to the open node in a single write, without newline or NUL;
// false (logged with the reason) when the driver did not take it.
bool send(AttrFile &node, const char *text) {
    const bool ok = node.write(text, strlen(text));
    if (!ok)
        __android_log_print(ANDROID_LOG_ERROR, kTag, "write of \"%s\" to %s failed: %s", text,
                            kNode, strerror(errno));
    // An opened node serves a single command, which is why each setter opens its own.
    node.close();
    return ok;
}

// The node opened for writing; a failed open is logged with the reason.
bool openNode(AttrFile &node) {
    node = AttrFile(kNode, AttrFile::Write);
    if (!node.isOpen())
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot open %s for writing: %s", kNode,
                            strerror(node.error()));
    return node.isOpen();
}

void setFloatProperty(const char *name, float value) {
    char text[PROPERTY_VALUE_MAX] = {};
    // Six decimals are kept, so 1.5 is stored as "1.500000"; this is the text the constructor
    // parses at the next start.
    snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    property_set(name, text);
}

// The driver's integer form of a factor: nearest, halfway cases away from zero.
int driverInt(float scaled) {
    // For the largest factor, 1.992 * 256 = 509.952 becomes 510.
    return static_cast<int>(std::lround(scaled));
}

}  // namespace

BcshManger::BcshManger()
    : mBrightness(0), mContrast(1.0f), mSaturation(1.0f), mHue(0.0f), mEnabled(false) {
    // An unset property has length 0 and leaves the default in place without touching the node. A
    // stored value out of range is refused by its setter, with the same effect.
    char value[PROPERTY_VALUE_MAX] = {};
    if (property_get(kBrightnessProperty, value, nullptr) > 0)
        setBrightness(0, TextUtil::leadingInt(value));
    memset(value, 0, sizeof(value));
    // Contrast comes before saturation, whose command depends on it. Stored values of 1.5 and 1.2
    // send "contrast 384", then "sat_con 384" for the default saturation, and finally "sat_con
    // 461".
    if (property_get(kContrastProperty, value, nullptr) > 0)
        setContrast(0, TextUtil::leadingFloat(value));
    memset(value, 0, sizeof(value));
    if (property_get(kSaturationProperty, value, nullptr) > 0)
        setSaturation(0, TextUtil::leadingFloat(value));
    memset(value, 0, sizeof(value));
    if (property_get(kHueProperty, value, nullptr) > 0) setHue(0, TextUtil::leadingFloat(value));
}

void BcshManger::enableBcsh() {
    // Keeps "open" to one attempt per object, ahead of the first setting command.
    if (mEnabled) return;
    AttrFile node(kNode, AttrFile::Write);
    if (node.isOpen()) send(node, "open");
    mEnabled = true;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Enable BCSH");
}

// The display number only appears in the log; every display goes through the same node.
int BcshManger::setBrightness(int display, int brightness) {
    if (brightness < -32 || brightness > 31) return kOutOfRange;
    // Compared with the last value accepted, or with the default of 0 at first, so setting 0 on a
    // new object writes nothing.
    if (brightness == mBrightness) return 0;
    enableBcsh();
    AttrFile node;
    if (!openNode(node)) return -1;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s %d %d",
                        "int BcshManger::setBrightness(int, int)", display, brightness);
    char text[256] = {};
    // The driver's value is offset by 128: -32 is sent as 96, 0 as 128 and 31 as 159.
    snprintf(text, sizeof(text), "brightness %d", brightness + 128);
    if (!send(node, text)) return -1;
    mBrightness = brightness;
    char prop[PROPERTY_VALUE_MAX] = {};
    snprintf(prop, sizeof(prop), "%d", brightness);
    property_set(kBrightnessProperty, prop);
    return 0;
}

int BcshManger::setContrast(int display, float contrast) {
    if (!factorInRange(contrast)) return kOutOfRange;
    if (contrast == mContrast) return 0;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s %d %f",
                        "int BcshManger::setContrast(int, float)", display,
                        static_cast<double>(contrast));
    enableBcsh();
    AttrFile node;
    if (!openNode(node)) return -1;
    // A factor of 1.0 corresponds to 256, so 0.5 is sent as 128.
    const float scaled = contrast * 256.0f;
    char text[256] = {};
    snprintf(text, sizeof(text), "contrast %d", driverInt(scaled));
    if (!send(node, text)) return -1;
    mContrast = contrast;
    setFloatProperty(kContrastProperty, contrast);
    // The driver's saturation value is relative to the contrast: follow it.
    setSaturation(display, mSaturation);
    return 0;
}

int BcshManger::setSaturation(int display, float saturation) {
    if (!factorInRange(saturation)) return kOutOfRange;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s %d %f mContrast %f",
                        "int BcshManger::setSaturation(int, float)", display,
                        static_cast<double>(saturation), static_cast<double>(mContrast));
    enableBcsh();
    AttrFile node;
    if (!openNode(node)) return -1;
    // Saturation 1.5 with contrast 0.5 gives 0.75, sent as 192. With both at 1.992 the command
    // carries 1016.
    const float product = saturation * mContrast;
    const float scaled = product * 256.0f;
    char text[256] = {};
    snprintf(text, sizeof(text), "sat_con %d", driverInt(scaled));
    if (!send(node, text)) return -1;
    // The test comes after the write, unlike in the other setters: setContrast passes the
    // unchanged saturation to have the product sent again. Returning earlier would leave the
    // driver with the old contrast's product; here only the property write is saved.
    if (saturation == mSaturation) return 0;
    mSaturation = saturation;
    setFloatProperty(kSaturationProperty, saturation);
    return 0;
}

int BcshManger::setHue(int display, float hue) {
    // Written so that a value that is not a number fails the range test too.
    if (!(hue >= -30.0f && hue <= 30.0f)) return kOutOfRange;
    if (hue == mHue) return 0;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s %d %f", "int BcshManger::setHue(int, float)",
                        display, static_cast<double>(hue));
    enableBcsh();
    AttrFile node;
    if (!openNode(node)) return -1;
    const double angle = static_cast<double>(hue) * 3.1415926 / 180;
    // The casts cut toward zero, and a negative hue has 256 added to its sine. Hue 30 sends "hue
    // 127 221", hue -30 sends "hue 129 221" and hue 0 sends "hue 0 256".
    int sinPart = static_cast<int>(std::sin(angle) * 256);
    if (hue < 0) sinPart += 256;
    const int cosPart = static_cast<int>(std::cos(angle) * 256);
    char text[256] = {};
    snprintf(text, sizeof(text), "hue %d %d", sinPart, cosPart);
    if (!send(node, text)) return -1;
    mHue = hue;
    setFloatProperty(kHueProperty, hue);
    return 0;
}

// Reads the property, not the member, so a setting that was never stored returns 0 although the
// object holds a default. The value buffer needs PROPERTY_VALUE_MAX bytes.
int BcshManger::storedValue(Setting setting, char *value) {
    const char *property = kHueProperty;
    switch (setting) {
        case kBrightness:
            property = kBrightnessProperty;
            break;
        case kContrast:
            property = kContrastProperty;
            break;
        case kSaturation:
            property = kSaturationProperty;
            break;
        case kHue:
            break;
    }
    return property_get(property, value, nullptr);
}
