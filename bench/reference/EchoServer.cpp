/*
 * Answers NUL-terminated text commands on a Unix stream socket and reacts to uevents on a netlink
 * socket, in one thread around one poll loop. open() must succeed before run(), which returns only
 * when poll fails for a reason other than EINTR. Client bytes go from onReadable to handleCommand,
 * which appends a reply to the client's out queue, and flush sends as much of that queue as the
 * socket takes. A change uevent puts a broadcast into the same queues, and an add uevent can
 * trigger attribute writes under mPlugRoot.
 */
#include "EchoServer.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Must stay an array: broadcast() sends sizeof bytes, which includes the NUL that ends the frame.
const char kBroadcast[] = "600 Iface changed triggered by TRIGGER";
// lumenard's uevent socket buffer (SO_RCVBUFFORCE), so that a storm overruns both alike.
constexpr int kUeventBuffer = 65536;
// Counts the command word too: the blank that would open a 27th word ends parsing with "Command
// too long".
constexpr size_t kMaxWords = 26;

// Write-only, truncating, never creating: as a driver attribute is written.
void writeAttr(const std::string &path, const char *text) {
    OwnedFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.valid() && write(fd.get(), text, strlen(text)) < 0) return;
}

// An optional sign and decimal digits within int32; false otherwise.
bool parseSeq(std::string_view text, int *seq) {
    size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // Rejects an empty text and a lone sign, which also makes the later look at text[0] valid.
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Tested after each digit, so v cannot overflow on a long input. 2147483648 passes here
        // because -2147483648 is valid; without the minus sign the check after the loop refuses
        // it.
        if (v > 2147483648LL) return false;
    }
    if (text[0] == '-') v = -v;
    if (v > 2147483647LL) return false;
    *seq = static_cast<int>(v);
    return true;
}

}  // namespace

bool EchoServer::open(const std::string &socketPath, const std::string &attrPath,
                      std::string *err) {
    mAttrPath = attrPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its NUL must both fit, so a path exactly as long as sun_path is refused.
    if (socketPath.size() >= sizeof(addr.sun_path)) {
        *err = "socket path too long";
        return false;
    }
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind fails on a path that already exists, even when no server listens there any more.
    unlink(socketPath.c_str());
    mListen.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!mListen.valid() ||
        bind(mListen.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(mListen.get(), SOMAXCONN) != 0) {
        *err = std::string("listen: ") + strerror(errno);
        return false;
    }
    mUevent.reset(
        socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    sockaddr_nl nl{};
    nl.nl_family = AF_NETLINK;
    // Binding to the process id as port id lets a sender that knows only the pid reach this
    // socket.
    nl.nl_pid = static_cast<__u32>(getpid());
    // SO_RCVBUFFORCE needs CAP_NET_ADMIN, so without that privilege open() fails here.
    if (!mUevent.valid() ||
        setsockopt(mUevent.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kUeventBuffer,
                   sizeof(kUeventBuffer)) != 0 ||
        bind(mUevent.get(), reinterpret_cast<const sockaddr *>(&nl), sizeof(nl)) != 0) {
        *err = std::string("uevent socket: ") + strerror(errno);
        return false;
    }
    return true;
}

// Slot 0 of fds is the listener, slot 1 the uevent socket, and client i sits in slot i + 2. Each
// round serves clients, drops the finished ones, handles uevents and accepts last, so mClients
// keeps matching fds while the slots are read. A client accepted in a round gets no broadcast from
// that round.
void EchoServer::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({mListen.get(), POLLIN, 0});
        fds.push_back({mUevent.get(), POLLIN, 0});
        for (const auto &c : mClients) {
            // A client with replies still queued is not read from until they are written.
            const short events = c->outPos < c->out.size() ? POLLOUT : POLLIN;
            fds.push_back({c->fd.get(), events, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Clients accepted or removed below change mClients; walk what was polled.
        std::vector<bool> keep(mClients.size(), true);
        for (size_t i = 0; i < mClients.size(); ++i) {
            const short re = fds[i + 2].revents;
            if (!re) continue;
            Client &c = *mClients[i];
            // POLLOUT was requested only for clients with queued replies. Hang-ups and errors go
            // to onReadable, where recv reports the end or the failure.
            if (re & POLLOUT)
                keep[i] = flush(c);
            else if (re & (POLLIN | POLLHUP | POLLERR))
                keep[i] = onReadable(c);
        }
        // Moves the kept clients forward in their old order; the resize then destroys what is left
        // over.
        size_t w = 0;
        for (size_t i = 0; i < mClients.size(); ++i) {
            if (keep[i]) mClients[w++] = std::move(mClients[i]);
        }
        mClients.resize(w);
        if (fds[1].revents & POLLIN) {
            char msg[4096];
            // Drains the socket until recv has nothing more, so a burst of events is handled in
            // one round.
            for (;;) {
                const ssize_t n = recv(mUevent.get(), msg, sizeof(msg), MSG_DONTWAIT);
                if (n > 0) {
                    onUevent(msg, static_cast<size_t>(n));
                } else if (n < 0 && errno == ENOBUFS) {
                    continue;  // the kernel dropped some: read on
                } else {
                    break;
                }
            }
        }
        if (fds[0].revents & POLLIN) acceptClients();
    }
}

void EchoServer::acceptClients() {
    // The listener is non-blocking, so accept4 fails once no connection is waiting and the loop
    // ends.
    for (;;) {
        const int fd = accept4(mListen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto c = std::make_unique<Client>();
        c->fd.reset(fd);
        mClients.push_back(std::move(c));
    }
}

// Makes one recv and handles every complete command in it, keeping an unfinished tail in
// client.in. Returns false when the client should be dropped: the peer closed, or recv or flush
// failed for good.
bool EchoServer::onReadable(Client &client) {
    char buf[65536];
    const ssize_t n = recv(client.fd.get(), buf, sizeof(buf), 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    std::string_view data(buf, static_cast<size_t>(n));
    for (;;) {
        const size_t nul = data.find('\0');
        if (nul == std::string_view::npos) break;
        // With nothing left over, the command is used straight from the buffer without a copy.
        // Otherwise its first part waits in client.in: "0 utils sw" followed by "itch" and a NUL
        // is joined to "0 utils switch".
        if (client.in.empty()) {
            handleCommand(client, data.substr(0, nul));
        } else {
            client.in.append(data.substr(0, nul));
            const std::string command = std::move(client.in);
            client.in.clear();
            handleCommand(client, command);
        }
        data.remove_prefix(nul + 1);
    }
    client.in.append(data);
    // Replies to all commands of this read go out together, with one send when the socket has
    // room.
    return flush(client);
}

void EchoServer::onUevent(const char *msg, size_t len) {
    // The header ends at the first NUL; strnlen keeps the search inside the message if there is
    // none.
    const std::string_view header(msg, strnlen(msg, len));
    if (header.substr(0, 7) == "change@") {
        broadcast();
    } else if (header.substr(0, 4) == "add@" && !mPlugRoot.empty()) {
        plugWrites();
    }
}

void EchoServer::logLine(const char *text) {
    // Opened at the first line and kept open. A failed open is tried again with the next line.
    if (!mLog.valid())
        mLog.reset(::open(mLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    char line[256];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // n is the length of the full line, even if it had to be cut, and is used as the write size.
    // So text must stay short: the 127 characters handleCommand can pass give less than 180 bytes.
    const int n =
        snprintf(line, sizeof(line), "%02d-%02d %02d:%02d:%02d.%03d %5d %5d D bench: %s\n",
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<int>(now.tv_nsec / 1000000), static_cast<int>(getpid()),
                 static_cast<int>(getpid()), text);
    if (mLog.valid() && n > 0 && write(mLog.get(), line, static_cast<size_t>(n)) < 0) return;
}

// Mixes the attribute reads and writes of a plug with log lines, switching tv0 off before hdmi0
// gets its mode and is enabled. The text that is read is not used.
void EchoServer::plugSameWork() {
    const std::string display = mPlugRoot + "/sys/class/display/";
    char buf[512];
    auto readAttr = [&](const std::string &path) {
        OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid() && read(fd.get(), buf, sizeof(buf)) < 0) buf[0] = '\0';
    };
    logLine("iface id HDMI screen is 0");
    logLine("[setHDMIEnable] display 0");
    readAttr(display + "hdmi0/connect");
    logLine("[readConnect] connect of HDMI");
    writeAttr(display + "tv0/enable", "0");
    writeAttr(mPlugRoot + "/sys/class/leds/tv/brightness", "0");
    logLine("[operateIfaceEnable] TV enable 0");
    readAttr(display + "hdmi0/modes");
    writeAttr(display + "hdmi0/mode", "1920x1080p-60\n");
    logLine("[operateIfaceMode] HDMI mode 1920x1080p-60");
    writeAttr(display + "hdmi0/enable", "1");
    writeAttr(mPlugRoot + "/sys/class/leds/hdmi/brightness", "1");
}

// With mPlugLog set, the longer sequence replaces the three plain writes instead of adding to
// them.
void EchoServer::plugWrites() {
    if (!mPlugLog.empty()) {
        plugSameWork();
        return;
    }
    const std::string display = mPlugRoot + "/sys/class/display/";
    writeAttr(display + "tv0/enable", "0");
    writeAttr(display + "hdmi0/mode", "1920x1080p-60\n");
    writeAttr(display + "hdmi0/enable", "1");
}

// Splits and checks a command, then queues exactly one reply "code seq text" with its NUL. For
// example "7 utils switch" gives "200 7 true", while "x utils switch" gives code 500 with sequence
// number 0.
void EchoServer::handleParsed(Client &client, std::string_view command) {
    const size_t blank = command.find(' ');
    int seq = 0;
    char reply[512];
    if (!parseSeq(command.substr(0, blank), &seq)) {
        snprintf(reply, sizeof(reply), "%d %d %s", 500, 0, "Invalid sequence number");
        client.out.append(reply, strlen(reply) + 1);
        return;
    }
    // Words split on blanks, quotes dropped, \" and \\ unescaped.
    char words[4097];
    const char *argv[kMaxWords + 1] = {};
    size_t argc = 0;
    const char *error = nullptr;
    // No output is longer than its input, so 4096 characters and the last NUL fit in words. A
    // longer command, or one without a blank, keeps argc at 0 and is answered as not recognized.
    if (blank != std::string_view::npos && command.size() <= 4096) {
        char *out = words;
        argv[argc++] = out;
        bool quoted = false;
        for (size_t i = blank + 1; i < command.size() && error == nullptr; ++i) {
            const char c = command[i];
            if (c == '\\') {
                // A backslash must be followed by a quote or another backslash, inside quotes as
                // well as outside. Anything else, including the end of the command, stops the
                // parsing.
                if (i + 1 == command.size() || (command[i + 1] != '"' && command[i + 1] != '\\'))
                    error = "Unsupported escape sequence";
                else
                    *out++ = command[++i];
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                *out++ = '\0';
                // Each unquoted blank opens a new word, so two blanks in a row produce an empty
                // word between them.
                if (argc == kMaxWords)
                    error = "Command too long";
                else
                    argv[argc++] = out;
            } else {
                *out++ = c;
            }
        }
        if (error == nullptr && quoted) error = "Unclosed quotes error";
        *out = '\0';
    }
    int code = 500;
    const char *text = error != nullptr ? error : "Command not recognized";
    // The command word, then its sub-command, looked up as a dispatcher does.
    static const char *const kCommands[] = {"interface", "mode", "utils"};
    // Declared outside the loop because text may point into it until the reply is formatted.
    char modeLine[256];
    if (error == nullptr && argc > 0) {
        for (const char *name : kCommands) {
            if (strcmp(argv[0], name) != 0) continue;
            if (argc >= 2 && strcmp(argv[1], "switch") == 0) {
                code = 200;
                text = "true";
            } else if (argc >= 2 && strcmp(argv[0], "mode") == 0 && strcmp(argv[1], "get") == 0) {
                // The mode attribute's first line, read afresh.
                ssize_t len = -1;
                OwnedFd attr(::open(mAttrPath.c_str(), O_RDONLY | O_CLOEXEC));
                if (attr.valid()) len = read(attr.get(), modeLine, sizeof(modeLine) - 1);
                // An attribute that cannot be read still gets code 200, with an empty text.
                if (len < 0) len = 0;
                modeLine[len] = '\0';
                modeLine[strcspn(modeLine, "\n")] = '\0';
                code = 200;
                text = modeLine;
            } else {
                text = "Unkown command";
            }
            break;
        }
    }
    snprintf(reply, sizeof(reply), "%d %d %s", code, seq, text);
    client.out.append(reply, strlen(reply) + 1);
}

void EchoServer::handleCommand(Client &client, std::string_view command) {
    if (command.empty()) return;
    if (mLogCommands) {
        // The daemon's one line per command: its second word.
        const size_t first = command.find(' ');
        // Skips the sequence number and the command word: for "0 mode get" rest is "mode get" and
        // sub is "get". With fewer words sub stays empty.
        const std::string_view rest =
            first == std::string_view::npos ? std::string_view() : command.substr(first + 1);
        const size_t second = rest.find(' ');
        const std::string_view sub =
            second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
        char text[128];
        snprintf(
            text, sizeof(text), ":ModeCmd::runCommand argv[1] = %.*s",
            static_cast<int>(sub.find(' ') == std::string_view::npos ? sub.size() : sub.find(' ')),
            sub.data());
        logLine(text);
    }
    if (mParsing) {
        handleParsed(client, command);
        return;
    }
    // Without parsing, the sequence number is echoed as text and not checked. "5 mode get" is
    // answered with "200 5 " and the attribute's first line; a command other than mode gets
    // "true".
    const size_t blank = command.find(' ');
    const std::string_view seq = command.substr(0, blank);
    const std::string_view words =
        blank == std::string_view::npos ? std::string_view() : command.substr(blank + 1);
    client.out.append("200 ");
    client.out.append(seq);
    client.out.push_back(' ');
    if (words.substr(0, 5) == "mode ") {
        char line[256];
        ssize_t len = -1;
        OwnedFd attr(::open(mAttrPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (attr.valid()) len = read(attr.get(), line, sizeof(line) - 1);
        if (len < 0) len = 0;
        line[len] = '\0';
        client.out.append(line, strcspn(line, "\n"));
    } else {
        client.out.append("true");
    }
    client.out.push_back('\0');
}

void EchoServer::broadcast() {
    for (auto &c : mClients) {
        c->out.append(kBroadcast, sizeof(kBroadcast));
        // The result is not needed here: unsent bytes stay queued, so the next round polls this
        // client for POLLOUT and run() drops it if flush fails again.
        flush(*c);
    }
}

// Sends from outPos until the queue is empty or the socket is full. True means the client stays,
// possibly with bytes left for a later POLLOUT; false means the connection failed.
bool EchoServer::flush(Client &client) {
    while (client.outPos < client.out.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the server.
        const ssize_t n = send(client.fd.get(), client.out.data() + client.outPos,
                               client.out.size() - client.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.outPos += static_cast<size_t>(n);
    }
    // Reset together, since outPos is an offset into out and would otherwise skip the start of the
    // next reply.
    client.out.clear();
    client.outPos = 0;
    return true;
}
