/*
 * Sets up a temporary device tree for display tests and turns its results into short texts to
 * compare. The constructor points the environment at the tree, the add functions fill it through
 * EmulatedDevice, and the attribute helpers read and write the same files by their device paths.
 * The free functions need no fixture: they walk node lists or filter a recorded trace.
 */
#include "support/DisplayFixture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "display/DisplayManager.h"

// mDir is declared before the two environment guards, so its path exists when mRoot takes it, and
// the guards are destroyed before the folder is.
DisplayFixture::DisplayFixture()
    : mRoot("LUMENARD_ROOT", mDir.path().c_str()), mProperties("LUMENARD_PROPERTIES", nullptr) {
    makeDirs(mDir / "sys/class/display");
}

// A failed ASSERT returns from this helper only; the calling test is marked as failed but runs on.
void DisplayFixture::add(const EmulatedDevice::Interface &iface) {
    std::string err;
    ASSERT_TRUE(EmulatedDevice::writeInterface(root(), iface, &err)) << err;
}

void DisplayFixture::addBase() {
    std::string err;
    ASSERT_TRUE(EmulatedDevice::writeBase(root(), {0}, &err)) << err;
}

void DisplayFixture::addProfile(const std::string &name) {
    std::string err;
    ASSERT_TRUE(EmulatedDevice::create(root(), name, &err)) << err;
}

std::string DisplayFixture::attr(const std::string &entry, const std::string &name) const {
    return readFile(host("/sys/class/display/" + entry + "/" + name));
}

void DisplayFixture::setAttr(const std::string &entry, const std::string &name,
                             const std::string &content) {
    writeFile(host("/sys/class/display/" + entry + "/" + name), content);
}

void DisplayFixture::removeAttr(const std::string &entry, const std::string &name) {
    removeTree(host("/sys/class/display/" + entry + "/" + name));
}

EmulatedDevice::Interface makeIface(const std::string &entry, const std::string &type, int property,
                                    int connect, int enable, const std::string &mode,
                                    const std::vector<std::string> &modes) {
    EmulatedDevice::Interface i;
    i.entry = entry;
    i.type = type;
    i.property = property;
    i.name = entry;
    i.connect = connect;
    i.enable = enable;
    i.mode = mode;
    i.modes = modes;
    return i;
}

std::vector<std::string> describe(const DisplayNode *list) {
    std::vector<std::string> out;
    for (const DisplayNode *n = list; n != nullptr; n = n->next) {
        std::string path = n->path;
        const char *type = DisplayManager::ifaceTypeToName(n->type);
        char text[512];
        // Without a slash in the path, npos + 1 wraps to 0 and the whole path is shown. Text
        // beyond 511 characters is cut.
        snprintf(text, sizeof(text), "%s:%s c%d e%d %s", path.substr(path.rfind('/') + 1).c_str(),
                 type != nullptr ? type : "?", n->connect, n->enable, n->mode);
        out.push_back(text);
    }
    return out;
}

namespace {

std::string shorten(const std::string &path) {
    const std::string display = "/sys/class/display/";
    const std::string leds = "/sys/class/leds/";
    const std::string brightness = "/brightness";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (path.rfind(display, 0) == 0) return path.substr(display.size());
    // The size test keeps the name from being empty and the subtractions from wrapping:
    // "/sys/class/leds/hdmi/brightness" has 31 characters, less 16 and 11 leaves the 4 of "hdmi".
    if (path.rfind(leds, 0) == 0 && path.size() > leds.size() + brightness.size() &&
        path.compare(path.size() - brightness.size(), brightness.size(), brightness) == 0)
        return "led:" + path.substr(leds.size(), path.size() - leds.size() - brightness.size());
    return path;
}

}  // namespace

std::vector<std::string> shortTrace(const IoRecorder &rec, const std::string &after) {
    std::vector<std::string> out;
    bool counting = after.empty();
    for (const auto &e : rec.events()) {
        if (!counting) {
            // The matching event starts the count but is itself left out by the continue. A write
            // or property event on that path does not start it.
            counting = e.path == after && e.op != IoTrace::Write && e.op != IoTrace::Property;
            continue;
        }
        if (e.op == IoTrace::Write) out.push_back(shorten(e.path) + "=" + e.data);
        if (e.op == IoTrace::Property) out.push_back("prop:" + e.path + "=" + e.data);
        if (e.op == IoTrace::Command) out.push_back("cmd:" + e.path);
    }
    return out;
}

// The main list is searched first, so it wins if both hold the entry. The full path is compared,
// so "hdmi" does not find "hdmi0".
DisplayNode *findNode(const DisplayManager &dm, const std::string &entry) {
    for (DisplayNode *list : {dm.mMainDisplayList, dm.mAuxDisplayList})
        for (DisplayNode *n = list; n != nullptr; n = n->next)
            if (std::string(n->path) == "/sys/class/display/" + entry) return n;
    return nullptr;
}
