// The init service file as the launcher reads it: the socket line's fields,
// the keywords it passes over, and every line it refuses, quoted.

#include <gtest/gtest.h>

#include <string>

#include "sim/InitService.h"
#include "support/TestEnv.h"

namespace {

// The reader has to pick one block out of several sections. Unknown words under an "on" section
// are passed over, the socket of service "other" is not taken for lumenard's, and the last "on"
// line ends the block, so the odd text below it is not refused. The wanted socket line begins with
// a tab, ends in a carriage return and newline, and has one more argument after the group.
TEST(InitService, TakesTheSocketLineOfTheServiceBlock) {
    const std::string text =
        "# comment\n"
        "on boot\n"
        "    frobnicate everything\n"
        "service other /system/bin/other\n"
        "    socket other dgram 0600 root root\n"
        "\n"
        "service lumenard /system/bin/lumenard --flag\n"
        "    class main\n"
        "    user root\n"
        "    group root system\n"
        "    capabilities NET_ADMIN\n"
        "    seclabel u:r:lumenard:s0\n"
        "    writepid /dev/cpuset/system-background/tasks\n"
        "    disabled\n"
        "    oneshot\n"
        "    onrestart restart surfaceflinger\n"
        "    critical\n"
        "    priority -10\n"
        "    ioprio rt 4\n"
        "\tsocket lumenard stream 0640 root system u:object_r:lumenard_socket:s0\r\n"
        "    # a comment inside the block\n"
        "on property:sys.boot_completed=1\n"
        "    anything goes here\n";
    InitService::Socket s;
    std::string error;
    ASSERT_TRUE(InitService::readSocket(text, "lumenard", &s, &error)) << error;
    EXPECT_EQ(s.name, "lumenard");
    EXPECT_EQ(s.type, "stream");
    EXPECT_EQ(s.mode, 0640u);
    EXPECT_EQ(s.user, "root");
    EXPECT_EQ(s.group, "system");

    // Owner and group default to root, as init's do.
    ASSERT_TRUE(InitService::readSocket("service lumenard /x\n socket lumenard stream 600\n",
                                        "lumenard", &s, &error))
        << error;
    // The mode is read as octal even without a leading zero: "600" gives 0600, which is 384 in
    // decimal.
    EXPECT_EQ(s.mode, 0600u);
    // s still holds "system" as its group from the first call, so these two checks also show that
    // a default overwrites an old value.
    EXPECT_EQ(s.user, "root");
    EXPECT_EQ(s.group, "root");
}

TEST(InitService, RefusesWhatInitWouldNotTakeQuotingTheLine) {
    const std::string head = "service lumenard /system/bin/lumenard\n";
    const struct {
        std::string text;
        std::string quoted;  // in the message
    } cases[] = {
        {head + "    socket lumenard stream 0660 root system\n    restart_period 5\n",
         "line 3: '    restart_period 5'"},
        {head + "    socket lumenard dgram 0660 root system\n",
         "socket type 'dgram' is not supported"},
        {head + "    socket lumenard seqpacket 0660\n",
         "line 2: '    socket lumenard seqpacket 0660'"},
        {head + "    socket lumenard stream 0968\n", "bad socket mode '0968'"},
        {head + "    socket lumenard stream 01777\n", "bad socket mode '01777'"},
        {head + "    socket lumenard stream\n", "line 2: '    socket lumenard stream'"},
        {head + "    socket ../lumenard stream 0660\n", "bad socket name '../lumenard'"},
        {head + "    socket lumenard stream 0660\n    socket debug stream 0660\n",
         "a second socket line, line 3"},
        {head + "    class main\n", "has no socket line"},
        {"service other /x\n    socket other stream 0660\n", "no 'service lumenard' block"},
        {head + "    socket lumenard stream 0660\n" + head, "defined twice, line 3"},
    };
    // Socket and message are new for each case, so a message left by an earlier one cannot satisfy
    // the search.
    for (const auto &c : cases) {
        InitService::Socket s;
        std::string error;
        EXPECT_FALSE(InitService::readSocket(c.text, "lumenard", &s, &error)) << c.text;
        EXPECT_NE(error.find(c.quoted), std::string::npos) << error;
    }
}

TEST(InitService, ReadsTheShippedServiceFile) {
    InitService::Socket s;
    std::string error;
    ASSERT_TRUE(InitService::readSocketFromFile(
        std::string(LUMENARD_SOURCE_DIR) + "/android/lumenard.rc", "lumenard", &s, &error))
        << error;
    EXPECT_EQ(s.name, "lumenard");
    EXPECT_EQ(s.type, "stream");
    EXPECT_EQ(s.mode, 0660u);
    EXPECT_EQ(s.user, "root");
    EXPECT_EQ(s.group, "system");
    // The fields checked above do not include the program's path, so the raw text is searched for
    // it. The newline in the searched text also rules out arguments on the service line.
    const std::string text = readFile(std::string(LUMENARD_SOURCE_DIR) + "/android/lumenard.rc");
    EXPECT_NE(text.find("service lumenard /system/bin/lumenard\n"), std::string::npos) << text;

    EXPECT_FALSE(
        InitService::readSocketFromFile("/nonexistent/lumenard.rc", "lumenard", &s, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
