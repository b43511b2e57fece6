#include "EchoServer.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kBroadcast[] = "600 Iface changed triggered by TRIGGER";

}  // namespace

bool EchoServer::open(const std::string &socketPath, const std::string &attrPath,
                      std::string *err) {
    mAttrPath = attrPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(addr.sun_path)) {
        *err = "socket path too long";
        return false;
    }
    memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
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
    nl.nl_pid = static_cast<__u32>(getpid());
    if (!mUevent.valid() ||
        bind(mUevent.get(), reinterpret_cast<const sockaddr *>(&nl), sizeof(nl)) != 0) {
        *err = std::string("uevent socket: ") + strerror(errno);
        return false;
    }
    return true;
}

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
            if (re & POLLOUT)
                keep[i] = flush(c);
            else if (re & (POLLIN | POLLHUP | POLLERR))
                keep[i] = onReadable(c);
        }
        size_t w = 0;
        for (size_t i = 0; i < mClients.size(); ++i) {
            if (keep[i]) mClients[w++] = std::move(mClients[i]);
        }
        mClients.resize(w);
        if (fds[1].revents & POLLIN) {
            char msg[4096];
            bool any = false;
            while (recv(mUevent.get(), msg, sizeof(msg), MSG_DONTWAIT) > 0) any = true;
            if (any) broadcast();
        }
        if (fds[0].revents & POLLIN) acceptClients();
    }
}

void EchoServer::acceptClients() {
    for (;;) {
        const int fd = accept4(mListen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto c = std::make_unique<Client>();
        c->fd.reset(fd);
        mClients.push_back(std::move(c));
    }
}

bool EchoServer::onReadable(Client &client) {
    char buf[65536];
    const ssize_t n = recv(client.fd.get(), buf, sizeof(buf), 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    std::string_view data(buf, static_cast<size_t>(n));
    for (;;) {
        const size_t nul = data.find('\0');
        if (nul == std::string_view::npos) break;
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
    return flush(client);
}

void EchoServer::handleCommand(Client &client, std::string_view command) {
    if (command.empty()) return;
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
        flush(*c);
    }
}

bool EchoServer::flush(Client &client) {
    while (client.outPos < client.out.size()) {
        const ssize_t n = send(client.fd.get(), client.out.data() + client.outPos,
                               client.out.size() - client.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.outPos += static_cast<size_t>(n);
    }
    client.out.clear();
    client.outPos = 0;
    return true;
}
