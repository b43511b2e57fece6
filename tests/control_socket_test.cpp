// Taking the control socket from the environment as init passes it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "framework/FrameworkListener.h"
#include "framework/LocalSocket.h"
#include "support/TestClient.h"
#include "support/TestEnv.h"

namespace {

// Each bad value goes into the variable in turn, and a fresh listener must refuse it with -1 and
// ENOENT, whatever the reason it is unusable.
TEST(ControlSocketTest, StartFailsWithEnoentUnlessGivenAListeningLocalStreamSocket) {
    TempDir dir;
    writeFile(dir / "file", "x");
    UniqueFd file(open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd unbound(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd datagram(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    UniqueFd tcp(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the kernel picks a free one and the bind cannot clash with another
    // service.
    struct sockaddr_in loopback = {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(tcp.get(), reinterpret_cast<sockaddr *>(&loopback), sizeof(loopback)), 0);
    ASSERT_EQ(listen(tcp.get(), 1), 0);

    // The last four name open descriptors: a regular file, a stream socket that never listens, a
    // datagram socket and a TCP listener.
    const std::string values[] = {
        "",  // unset below
        "abc",
        "-1",
        "3x",
        "99999999999",
        "1000",  // not open
        std::to_string(file.get()),
        std::to_string(unbound.get()),
        std::to_string(datagram.get()),
        std::to_string(tcp.get()),  // listening, but not a local socket
    };
    for (const auto &value : values) {
        ScopedEnv env("ANDROID_SOCKET_lumenard", value.empty() ? nullptr : value.c_str());
        FrameworkListener listener("lumenard", true);
        // Cleared so that an ENOENT left by the previous round cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(listener.startListener(), -1) << value;
        EXPECT_EQ(errno, ENOENT) << value;
    }
}

TEST(ControlSocketTest, TakesTheListeningSocketAndMarksItCloseOnExec) {
    TempDir dir;
    const std::string path = dir / "sock";
    UniqueFd sock = LocalSocket::listenAt(path.c_str(), true);
    ASSERT_TRUE(sock.ok());
    // The flag must be off beforehand, or finding it set after the start would prove nothing.
    ASSERT_EQ(fcntl(sock.get(), F_GETFD) & FD_CLOEXEC, 0);
    const std::string fd = std::to_string(sock.get());
    ScopedEnv env("ANDROID_SOCKET_lumenard", fd.c_str());

    FrameworkListener listener("lumenard", true);
    ASSERT_EQ(listener.startListener(), 0);
    sock.release();  // the listener owns it now
    EXPECT_NE(fcntl(std::stoi(fd), F_GETFD) & FD_CLOEXEC, 0);
    // No command is registered on this listener, so a well-formed request draws the 500 reply,
    // carrying its sequence number 3.
    TestClient c(path);
    EXPECT_EQ(c.command(3, "interface list 0"),
              std::vector<std::string>{"500 3 Command not recognized"});
    // A second start while running is refused, and the stop after it still succeeds.
    EXPECT_EQ(listener.startListener(), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(listener.stopListener(), 0);
}

}  // namespace
