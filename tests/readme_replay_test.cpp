// The manual as a new user pastes it: the README's one block that sets up a
// shell, then every `console` example of one page in order, all in one bash;
// each page (README.md and every docs/*.md with such examples) in a fresh
// shell of its own. Each command's output must be the lines the page shows
// under it.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    int line;  // of the page, from 1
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

// The set-up block is the first `sh` block after the README's heading of the
// example shell. False (err set) when the README lacks it.
bool parseSetup(const std::string &readme, std::string *setup, size_t *end, std::string *err) {
    const Lines lines = splitLines(readme);
    size_t i = 0;
    while (i < lines.size() && lines[i] != "## One shell for the examples") ++i;
    while (i < lines.size() && lines[i] != "```sh") ++i;
    if (i == lines.size()) {
        *err = "no sh block after \"## One shell for the examples\"";
        return false;
    }
    for (++i; i < lines.size() && lines[i] != "```"; ++i) *setup += lines[i] + "\n";
    *end = i;
    return true;
}

// The steps are the commands of every `console` block of the page from line
// index `from` on. False (err set) when a block is not made of commands.
bool parseSteps(const std::string &text, size_t from, std::vector<Step> *steps, std::string *err) {
    const Lines lines = splitLines(text);
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i] != "```console") continue;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            if (lines[i].compare(0, 2, "$ ") == 0) {
                steps->push_back({static_cast<int>(i + 1), lines[i].substr(2), {}});
            } else if (steps->empty() || lines[i - 1] == "```console") {
                *err = "line " + std::to_string(i + 1) + ": output before a command";
                return false;
            } else {
                steps->back().expected.push_back(lines[i]);
            }
        }
    }
    return true;
}

// The pages whose examples are replayed, relative to the source folder:
// README.md, then each docs/*.md that holds a `console` block.
std::vector<std::string> pagesWithExamples() {
    std::vector<std::string> pages = {"README.md"};
    const std::string docs = std::string(LUMENARD_SOURCE_DIR) + "/docs";
    std::vector<std::string> found;
    if (DIR *dir = opendir(docs.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0 &&
                readFile(docs + "/" + name).find("\n```console\n") != std::string::npos)
                found.push_back("docs/" + name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    pages.insert(pages.end(), found.begin(), found.end());
    return pages;
}

// What may differ from run to run: the daemon's pid and uptime in `dump`
// and in the first line of `lumenctl status`.
std::string steady(const std::string &line) {
    static const std::regex pidUptime("^(112 )?lumenard (\\S+) pid [0-9]+ uptime [0-9]+$");
    return std::regex_replace(line, pidUptime, "$1lumenard $2 pid # uptime #");
}

// The host's kernel may send uevents of its own (another subsystem) at any
// time; the daemon takes them too. Their event lines are left out of a dump
// and of `lumenctl status`, and the count of accepted messages is then not
// compared.
void withoutHostEvents(Lines *actual, Lines *expected) {
    static const std::regex dumpEvent("^112 event [0-9]+ \\S+ (\\S+) .*$");
    static const std::regex statusEvent("^ +[0-9.]+ s ago  \\S+ (\\S+) .*$");
    static const std::regex accepted("(^112 uevents accepted|uevents: accepted) [0-9]+ ");
    static const std::string eventsHeading = "last events (action subsystem interface screen):";
    bool removed = false;
    std::erase_if(*actual, [&](const std::string &l) {
        std::smatch m;
        const bool host =
            (std::regex_match(l, m, dumpEvent) || std::regex_match(l, m, statusEvent)) &&
            m[1].str() != "display";
        removed = removed || host;
        return host;
    });
    if (!removed) return;
    // A status whose only events were the host's shows their heading alone.
    for (size_t i = 0; i < actual->size(); ++i)
        if ((*actual)[i] == eventsHeading && (i + 1 == actual->size() || (*actual)[i + 1].empty()))
            (*actual)[i] = eventsHeading + " none";
    for (Lines *lines : {actual, expected})
        for (std::string &l : *lines) l = std::regex_replace(l, accepted, "$1 # ");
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

class ManualReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(ManualReplay, EveryExampleRunsAsPastedAfterTheSetUpBlock) {
    const std::string page = GetParam();
    Replay replay;
    std::string err;
    size_t setupEnd = 0;
    const std::string readme = readFile(std::string(LUMENARD_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(parseSetup(readme, &replay.setup, &setupEnd, &err)) << err;
    const bool isReadme = page == "README.md";
    ASSERT_TRUE(
        parseSteps(isReadme ? readme : readFile(std::string(LUMENARD_SOURCE_DIR) + "/" + page),
                   isReadme ? setupEnd : 0, &replay.steps, &err))
        << page << ": " << err;
    ASSERT_FALSE(replay.steps.empty()) << page << ": no console example";

    TempDir tmp;
    const std::string work = tmp / "project";
    placePrograms(work);
    // The examples read the project's own files (tests/data/sinks/).
    ASSERT_EQ(
        symlink((std::string(LUMENARD_SOURCE_DIR) + "/tests").c_str(), (work + "/tests").c_str()),
        0);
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
    ASSERT_TRUE(
        shell.start({"/bin/bash", "--noprofile", "--norc", tmp / "replay.sh"},
                    {"TMPDIR=" + tmp.path(), "LUMENARD_ROOT", "LUMENARD_LOG", "LUMENARD_PROPERTIES",
                     "LUMENARD_UEVENT_ALLOW_ROOT", "ANDROID_SOCKET_lumenard"}));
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
        SCOPED_TRACE(page + ":" + std::to_string(step.line) + ": $ " + step.command);
        Lines actual, expected;
        for (const std::string &l : outputs[n]) actual.push_back(steady(l));
        for (const std::string &l : step.expected) expected.push_back(steady(l));
        withoutHostEvents(&actual, &expected);
        EXPECT_EQ(actual, expected) << "standard error of the shell:\n" << shell.err();
    }
}

// A test name per page: README_md, docs_commands_md, ...
std::string pageName(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualReplay, ::testing::ValuesIn(pagesWithExamples()), pageName);

}  // namespace
