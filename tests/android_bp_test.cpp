// android/Android.bp and the CMake build stay in step: the platform build file
// lists exactly the daemon's shared and android sources that CMake compiles
// (device-sources.txt, written by the configure step), each of them exists,
// and it installs the init service file against the platform's libraries.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/TestEnv.h"

namespace {

const std::string kSourceDir = LUMENARD_SOURCE_DIR;

// The quoted strings of the list `key: [ ... ]` in a blueprint text.
std::set<std::string> listOf(const std::string &text, const std::string &key) {
    std::set<std::string> out;
    const size_t at = text.find(key + ": [");
    if (at == std::string::npos) return out;
    const size_t end = text.find(']', at);
    for (size_t q = text.find('"', at); q != std::string::npos && q < end;) {
        const size_t close = text.find('"', q + 1);
        if (close == std::string::npos) break;
        out.insert(text.substr(q + 1, close - q - 1));
        q = text.find('"', close + 1);
    }
    return out;
}

std::string joined(const std::set<std::string> &names) {
    std::string out;
    for (const auto &n : names) out += "  " + n + "\n";
    return out;
}

TEST(AndroidBp, ListsEverySourceTheDeviceBuildNeedsAndNothingElse) {
    const std::string bp = readFile(kSourceDir + "/android/Android.bp");
    ASSERT_FALSE(bp.empty());
    const std::set<std::string> listed = listOf(bp, "srcs");
    ASSERT_FALSE(listed.empty()) << bp;

    std::set<std::string> built;
    std::istringstream in(readFile(std::string(LUMENARD_BIN_DIR) + "/device-sources.txt"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) built.insert(line);
    ASSERT_FALSE(built.empty());

    std::set<std::string> missing, extra, absent;
    for (const auto &f : built)
        if (!listed.count(f)) missing.insert(f);
    for (const auto &f : listed) {
        if (!built.count(f)) extra.insert(f);
        if (!fileExists(kSourceDir + "/" + f)) absent.insert(f);
    }
    EXPECT_TRUE(missing.empty()) << "compiled by CMake, not in Android.bp:\n" << joined(missing);
    EXPECT_TRUE(extra.empty()) << "in Android.bp, not a device source of CMake:\n" << joined(extra);
    EXPECT_TRUE(absent.empty()) << "in Android.bp, no such file:\n" << joined(absent);

    EXPECT_EQ(listOf(bp, "shared_libs"), (std::set<std::string>{"liblog", "libcutils"}));
    const std::set<std::string> rc = listOf(bp, "init_rc");
    EXPECT_EQ(rc, std::set<std::string>{"android/lumenard.rc"});
    for (const auto &f : rc) EXPECT_TRUE(fileExists(kSourceDir + "/" + f)) << f;
}

}  // namespace
