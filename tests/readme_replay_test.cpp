// The README as a new user pastes it: its one block that sets up a shell,
// then every `console` example in order, all in one bash. Each command's
// output must be the lines the README shows under it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestEnv.h"

namespace {

using Lines = std::vector<std::string>;

// One pasted command and the output the README shows for it.
struct Step {
    int line;  // of the README, from 1
    std::string command;
    Lines expected;
};

struct Replay {
    std::string setup;  // the set-up block, as it stands
    std::vector<Step> steps;
};

Lines splitLines(const std::string &text) {
    Lines out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// The set-up block is the first `sh` block after the heading of the example
// shell; the steps come from every `console` block after it. False (err set)
// when the README lacks them or a block is not made of commands.
bool parseReadme(const std::string &text, Replay *out, std::string *err) {
    const Lines lines = splitLines(text);
    size_t i = 0;
    while (i < lines.size() && lines[i] != "## One shell for the examples") ++i;
    while (i < lines.size() && lines[i] != "```sh") ++i;
    if (i == lines.size()) {
        *err = "no sh block after \"## One shell for the examples\"";
        return false;
    }
    for (++i; i < lines.size() && lines[i] != "```"; ++i) out->setup += lines[i] + "\n";
    for (; i < lines.size(); ++i) {
        if (lines[i] != "```console") continue;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            if (lines[i].compare(0, 2, "$ ") == 0) {
                out->steps.push_back({static_cast<int>(i + 1), lines[i].substr(2), {}});
            } else if (out->steps.empty() || lines[i - 1] == "```console") {
                *err = "line " + std::to_string(i + 1) + ": output before a command";
                return false;
            } else {
                out->steps.back().expected.push_back(lines[i]);
            }
        }
    }
    if (out->steps.empty()) *err = "no console example after the set-up block";
    return !out->steps.empty();
}

// What may differ from run to run: the daemon's pid and uptime in `dump`.
std::string steady(const std::string &line) {
    static const std::regex pidUptime("^112 lumenard (\\S+) pid [0-9]+ uptime [0-9]+$");
    return std::regex_replace(line, pidUptime, "112 lumenard $1 pid # uptime #");
}

// The host's kernel may send uevents of its own (another subsystem) at any
// time; the daemon takes them too. Their event lines are left out of a dump
// and its count of accepted messages is then not compared.
void withoutHostEvents(Lines *actual, Lines *expected) {
    static const std::regex hostEvent("^112 event [0-9]+ \\S+ (\\S+) .*$");
    static const std::regex accepted("^112 uevents accepted [0-9]+ ");
    bool removed = false;
    std::erase_if(*actual, [&](const std::string &l) {
        std::smatch m;
        const bool host = std::regex_match(l, m, hostEvent) && m[1].str() != "display";
        removed = removed || host;
        return host;
    });
    if (!removed) return;
    for (Lines *lines : {actual, expected})
        for (std::string &l : *lines) l = std::regex_replace(l, accepted, "112 uevents accepted # ");
}

// Puts the programs of the build in dir/build, as the README's PATH names
// them: links, or in a cross build scripts that run them under the emulator.
void placePrograms(const std::string &dir) {
    makeDirs(dir + "/build");
    for (const char *name : {"lumenard", "lumenard-launch", "lumenctl", "lumenard-sim"}) {
        const std::string at = dir + "/build/" + name;
        const std::vector<std::string> command = programCommand(name);
        if (command.size() == 1) {
            ASSERT_EQ(symlink(command[0].c_str(), at.c_str()), 0) << at;
            continue;
        }
        std::string script = "#!/bin/sh\nexec";
        for (const std::string &word : command) script += " '" + word + "'";
        writeFile(at, script + " \"$@\"\n");
        ASSERT_EQ(chmod(at.c_str(), 0755), 0) << at;
    }
}

constexpr char kMark[] = "\036step ";

TEST(ReadmeReplay, EveryExampleRunsAsPastedAfterTheSetUpBlock) {
    Replay replay;
    std::string err;
    ASSERT_TRUE(parseReadme(readFile(std::string(LUMENARD_SOURCE_DIR) + "/README.md"), &replay, &err))
        << err;

    TempDir tmp;
    const std::string work = tmp / "project";
    placePrograms(work);
    const std::string pidFile = tmp / "daemon.pid";
    // The daemon goes with the shell, whatever ends it.
    std::string script = "cd '" + work + "' || exit 99\ntrap 'kill $PID 2>/dev/null' EXIT\n";
    script += replay.setup;
    script += "echo \"$PID\" > '" + pidFile + "'\n";
    for (size_t n = 0; n < replay.steps.size(); ++n) {
        script += "printf '" + std::string(kMark) + "%d\\n' " + std::to_string(n) + "\n";
        script += replay.steps[n].command + "\n";
    }
    script += "printf '" + std::string(kMark) + "end\\n'\n";
    writeFile(tmp / "replay.sh", script);

    ChildProcess shell;
    // A fresh shell as a new user has it: none of the daemon's settings, and
    // mktemp's folders under this test's own.
    ASSERT_TRUE(shell.start({"/bin/bash", "--noprofile", "--norc", tmp / "replay.sh"},
                            {"TMPDIR=" + tmp.path(), "LUMENARD_ROOT", "LUMENARD_LOG",
                             "LUMENARD_PROPERTIES", "LUMENARD_UEVENT_ALLOW_ROOT",
                             "ANDROID_SOCKET_lumenard"}));
    const bool finished = shell.wait(100000);
    if (!finished) {
        // The trap did not run: stop the daemon the shell started.
        const long pid = atol(readFile(pidFile).c_str());
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ASSERT_TRUE(finished) << shell.out() << shell.err();

    // The output of step n lies between its mark and the next one.
    std::vector<Lines> outputs(replay.steps.size());
    bool ended = false;
    int current = -1;
    for (const std::string &line : splitLines(shell.out())) {
        if (line.compare(0, sizeof(kMark) - 1, kMark) == 0) {
            const std::string which = line.substr(sizeof(kMark) - 1);
            ended = which == "end";
            current = ended ? -1 : std::stoi(which);
        } else if (current >= 0) {
            outputs[static_cast<size_t>(current)].push_back(line);
        }
    }
    ASSERT_TRUE(ended) << shell.out() << shell.err();
    // The programs' standard error is the shell's: a sanitizer's report lands there.
    EXPECT_EQ(shell.err().find("Sanitizer"), std::string::npos) << shell.err();
    EXPECT_EQ(shell.err().find("runtime error"), std::string::npos) << shell.err();
    for (size_t n = 0; n < replay.steps.size(); ++n) {
        const Step &step = replay.steps[n];
        SCOPED_TRACE("README.md:" + std::to_string(step.line) + ": $ " + step.command);
        Lines actual, expected;
        for (const std::string &l : outputs[n]) actual.push_back(steady(l));
        for (const std::string &l : step.expected) expected.push_back(steady(l));
        withoutHostEvents(&actual, &expected);
        EXPECT_EQ(actual, expected) << "standard error of the shell:\n" << shell.err();
    }
}

}  // namespace
