/*
 * Checks the string property store through property_get and property_set, and through the files
 * behind them, where a property's value is the content of a file named after it. Some files are
 * written directly, to bring in content the setter refuses. Each test gets a fixture with its own
 * temporary root, so no value carries over. The last test reads a property while a forked process
 * keeps rewriting it.
 */
#include "platform/Properties.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/TestEnv.h"

namespace {

class PropertiesTest : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse; rootEnv and store take their paths
    // from root, so it must come first.
    TempDir root;
    ScopedEnv rootEnv{"LUMENARD_ROOT", root.path().c_str()};
    ScopedEnv propEnv{"LUMENARD_PROPERTIES", nullptr};
    std::string store = root / "data/property";
};

TEST_F(PropertiesTest, UnsetEmptyAndDefault) {
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("persist.sys.bcsh.hue", value, nullptr), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(property_get("persist.sys.bcsh.hue", value, "dflt"), 4);
    EXPECT_STREQ(value, "dflt");

    // The store is created on the first write, mode 0700.
    ASSERT_EQ(property_set("persist.sys.bcsh.hue", ""), 0);
    struct stat st;
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fileExists(store + "/persist.sys.bcsh.hue"));
    // Set to empty is not unset: the default no longer applies.
    EXPECT_EQ(property_get("persist.sys.bcsh.hue", value, "dflt"), 0);
    EXPECT_STREQ(value, "");

    ASSERT_EQ(property_set("persist.sys.bcsh.hue", "1.500000"), 0);
    EXPECT_EQ(readFile(store + "/persist.sys.bcsh.hue"), "1.500000");
    EXPECT_EQ(property_get("persist.sys.bcsh.hue", value, "dflt"), 8);
    EXPECT_STREQ(value, "1.500000");
}

TEST_F(PropertiesTest, ValueLimitIs91Bytes) {
    char value[PROPERTY_VALUE_MAX];
    const std::string v91(91, 'x'), v92(92, 'y');
    ASSERT_EQ(property_set("p", v91.c_str()), 0);
    EXPECT_EQ(property_get("p", value, nullptr), 91);
    EXPECT_EQ(value, v91);
    EXPECT_EQ(property_set("p", v92.c_str()), -1);
    EXPECT_EQ(property_get("p", value, nullptr), 91);
    EXPECT_EQ(value, v91);
    // An over-long default or stored file is cut to the limit, never overrun.
    EXPECT_EQ(property_get("unset", value, std::string(200, 'd').c_str()), 91);
    // Writing the file directly goes round the setter's length check, so the getter has to cut the
    // value itself.
    writeFile(store + "/tampered", std::string(500, 't'));
    EXPECT_EQ(property_get("tampered", value, nullptr), 91);
}

TEST_F(PropertiesTest, UnsafeNamesRefused) {
    // This file lies beside the store folder, where "../secret" would lead: a followed path would
    // make property_get return 1, and a set would change the content to "v".
    writeFile(root / "data/secret", "s");
    for (const char *name :
         {"", "..", "../secret", "a/b", "a..b", "bad\nname", "caf\xc3\xa9", "."}) {
        EXPECT_EQ(property_set(name, "v"), -1) << name;
        char value[PROPERTY_VALUE_MAX];
        EXPECT_EQ(property_get(name, value, nullptr), 0) << name;
    }
    EXPECT_EQ(readFile(root / "data/secret"), "s");
}

TEST_F(PropertiesTest, StoreSettingOverridesRoot) {
    TempDir other;
    ScopedEnv env("LUMENARD_PROPERTIES", other.path().c_str());
    ASSERT_EQ(property_set("media.sink.audio", "PCM"), 0);
    EXPECT_EQ(readFile(other / "media.sink.audio"), "PCM");
    EXPECT_FALSE(fileExists(store));
}

TEST_F(PropertiesTest, KillDuringWritesLeavesAWholeValue) {
    // The lengths differ, so a cut-off value or a mix of the two equals neither string.
    const std::string a(80, 'a'), b(60, 'b');
    ASSERT_EQ(property_set("p", a.c_str()), 0);
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the rest of the test;
            // SIGKILL stops it at an arbitrary point of a write.
            for (;;) {
                property_set("p", b.c_str());
                property_set("p", a.c_str());
            }
        }
        // Read while the child writes: never half a value.
        for (int i = 0; i < 200; ++i) {
            char value[PROPERTY_VALUE_MAX];
            property_get("p", value, nullptr);
            ASSERT_TRUE(value == a || value == b) << value;
        }
        kill(child, SIGKILL);
        // Once the child is reaped no writer is left, so the next read sees what the interrupted
        // write left behind.
        waitpid(child, nullptr, 0);
        char value[PROPERTY_VALUE_MAX];
        property_get("p", value, nullptr);
        ASSERT_TRUE(value == a || value == b) << value;
    }
}

}  // namespace
