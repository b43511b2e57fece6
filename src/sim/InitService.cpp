/*
 * Finds the socket line in a named service block of an init configuration text and hands back its
 * name, type, mode and owners. The file variant reads everything into memory and passes it on to
 * the text variant, which goes line by line and remembers whether it is inside the wanted block.
 * The socket output counts only when the result is true, since an error further down can follow a
 * line already accepted.
 */
#include "sim/InitService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/UniqueFd.h"

namespace {

// The keywords of a service block that the launcher has no use for.
const char *const kIgnoredKeywords[] = {"class",     "user",     "group",    "capabilities",
                                        "seclabel",  "writepid", "disabled", "oneshot",
                                        "onrestart", "critical", "priority", "ioprio"};

// Runs of blanks and tabs count as one separator, so indentation does not matter and no word is
// empty.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

bool isIgnoredKeyword(const std::string &word) {
    for (const char *keyword : kIgnoredKeywords)
        if (word == keyword) return true;
    return false;
}

// Reads octal digits: "0660" goes through 0, 6, 54 and 432, which is 0660. Four digits can exceed
// the limit, so "1777" is refused by the range test, and mode is left unset.
bool parseMode(const std::string &text, mode_t *mode) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '7') return false;
        value = value * 8 + static_cast<unsigned>(c - '0');
    }
    if (value > 0777) return false;
    *mode = static_cast<mode_t>(value);
    return true;
}

std::string quoted(int lineNo, const std::string &line) {
    return "line " + std::to_string(lineNo) + ": '" + line + "'";
}

}  // namespace

bool InitService::readSocket(const std::string &text, const std::string &service, Socket *socket,
                             std::string *error) {
    std::istringstream in(text);
    bool inBlock = false;
    bool found = false;
    bool haveSocket = false;
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        // getline leaves the carriage return of a CRLF line in place; it is dropped here so that
        // it does not show up in the error texts.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        // A section starts at "service", "on" or "import" and runs to the next.
        if (w[0] == "service" || w[0] == "on" || w[0] == "import") {
            // A header needs a name and a program to open a block. Any other section header closes
            // the current one.
            inBlock = w[0] == "service" && w.size() >= 3 && w[1] == service;
            if (inBlock && found) {
                *error = "service " + service + " defined twice, " + quoted(lineNo, line);
                return false;
            }
            found = found || inBlock;
            continue;
        }
        // Lines of other blocks are not checked at all; within the wanted block an unknown keyword
        // is an error.
        if (!inBlock) continue;
        if (isIgnoredKeyword(w[0])) continue;
        if (w[0] != "socket") {
            *error = "not a service keyword, " + quoted(lineNo, line);
            return false;
        }
        // The scan runs on to the end of the text, so a second socket line is reported, not
        // ignored.
        if (haveSocket) {
            *error = "a second socket line, " + quoted(lineNo, line);
            return false;
        }
        Socket s;
        // The keyword and three required words make four, the three optional ones seven.
        if (w.size() < 4 || w.size() > 7) {
            *error =
                "socket NAME TYPE MODE [USER [GROUP [SECLABEL]]] expected, " + quoted(lineNo, line);
            return false;
        }
        s.name = w[1];
        // The name becomes a file name and part of a variable's name.
        if (s.name.find_first_of("/=") != std::string::npos) {
            *error = "bad socket name '" + s.name + "', " + quoted(lineNo, line);
            return false;
        }
        s.type = w[2];
        if (s.type != "stream") {
            *error = "socket type '" + s.type + "' is not supported (stream only), " +
                     quoted(lineNo, line);
            return false;
        }
        if (!parseMode(w[3], &s.mode)) {
            *error =
                "bad socket mode '" + w[3] + "' (octal, at most 0777), " + quoted(lineNo, line);
            return false;
        }
        // Omitted owners fall back to root. A seventh word is accepted but not stored.
        s.user = w.size() > 4 ? w[4] : "root";
        s.group = w.size() > 5 ? w[5] : "root";
        *socket = s;
        haveSocket = true;
    }
    // Kept apart from the next test so that the error tells a missing block from a block without a
    // socket.
    if (!found) {
        *error = "no 'service " + service + "' block";
        return false;
    }
    if (!haveSocket) {
        *error = "the 'service " + service + "' block has no socket line";
        return false;
    }
    return true;
}

bool InitService::readSocketFromFile(const std::string &path, const std::string &service,
                                     Socket *socket, std::string *error) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof(buf));
        // A read broken off by a signal is tried again; only a count of zero marks the end of the
        // file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + strerror(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return readSocket(text, service, socket, error);
}
