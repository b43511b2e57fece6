// lumenard-launch: does init's part for the daemon on a host. Creates the
// control socket (replacing only a stale one), listens on it, passes it in
// ANDROID_SOCKET_lumenard and execs the daemon. Its own messages go to
// standard error, never to the daemon's log.

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/UniqueFd.h"
#include "base/Version.h"
#include "framework/LocalSocket.h"
#include "sim/InitService.h"

namespace {

// Turns the options, and an init service file if one is given, into a socket path, mode, owner and
// group, then becomes the daemon through execvp. The arguments, the service file and whether the
// daemon can run are settled before a folder or socket is made. After that the order is fixed:
// parent folders, stale socket cleared, bind under a umask, lchown, listen, environment variable,
// exec. Once bind has succeeded, a failed lchown, listen or exec removes the socket again before
// main returns its status.
const char kProgram[] = "lumenard-launch";
// Serves twice: as the name looked up in the --rc file, and as the socket's name as long as that
// file gives no other.
const char kSocketName[] = "lumenard";

void usage(FILE *out) {
    fprintf(out,
            "usage: %s [--rc FILE] [--socket PATH] [--mode OCTAL] [--group NAME|GID] -- DAEMON "
            "[ARGS...]\n"
            "\n"
            "Creates the control socket of lumenard %s, passes its descriptor in\n"
            "ANDROID_SOCKET_%s and runs DAEMON with the environment.\n"
            "\n"
            "  --rc FILE       take the socket's name, type, mode, owner and group from\n"
            "                  the socket line of the file's 'service %s' block\n"
            "  --socket PATH   socket path (default $LUMENARD_ROOT/dev/socket/NAME)\n"
            "  --mode OCTAL    permission bits of the socket (default 0660; beats --rc)\n"
            "  --group NAME|GID  group owning the socket (beats --rc)\n"
            "  -h, --help      this text\n"
            "\n"
            "A socket left at PATH by a daemon that is gone is replaced; a live\n"
            "socket or any other file at PATH is an error. The arguments, and that\n"
            "DAEMON can be run, are checked before any folder or socket is made.\n"
            "\n"
            "Exit status: that of DAEMON once it runs; 1 socket error, 2 usage error,\n"
            "127 DAEMON cannot be run.\n",
            kProgram, kLumenardVersion, kSocketName, kSocketName);
}

// fmt must hold one %s, which arg fills. A finished message is passed as arg with the format "%s",
// so a percent sign in a path or user name is printed as it stands.
int usageError(const char *fmt, const char *arg) {
    fprintf(stderr, "%s: ", kProgram);
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\nTry '%s --help'.\n", kProgram);
    return 2;
}

// Takes the error as a value, so that a caller can save errno before a cleanup call such as unlink
// overwrites it. clearStaleSocket uses the message only and drops the returned status.
int fail(const char *what, const std::string &path, int err) {
    fprintf(stderr, "%s: %s %s: %s\n", kProgram, what, path.c_str(), strerror(err));
    return 1;
}

// Writes mode only on success. 660 and 0660 both give 6*64 + 6*8 + 0 = 432. 1777 passes the length
// test but gives 1023, above 0777 (511), so the set-id and sticky bits cannot be asked for.
bool parseMode(const char *text, mode_t *mode) {
    if (text[0] == '\0' || strlen(text) > 4) return false;
    unsigned value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '7') return false;
        value = value * 8 + static_cast<unsigned>(*p - '0');
    }
    if (value > 0777) return false;
    *mode = static_cast<mode_t>(value);
    return true;
}

// A GID of digits only (at most 2^31-1), or else a group name looked up.
bool parseGroup(const char *text, gid_t *gid) {
    // Without this test an empty text would count as numeric and yield group 0.
    if (text[0] == '\0') return false;
    // Any character but a digit, wherever it stands, makes the text a name.
    bool numeric = true;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') numeric = false;
    if (numeric) {
        unsigned long long value = 0;
        for (const char *p = text; *p != '\0'; ++p) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            // Tested after each digit, so value cannot overflow however long the text is:
            // 2147483647 passes, 2147483648 does not.
            if (value > 0x7fffffffULL) return false;
        }
        *gid = static_cast<gid_t>(value);
        return true;
    }
    const struct group *gr = getgrnam(text);
    if (gr == nullptr) return false;
    *gid = gr->gr_gid;
    return true;
}

// Digits get no special treatment here, unlike in parseGroup: the text is looked up as a user
// name.
bool parseUser(const char *text, uid_t *uid) {
    const struct passwd *pw = getpwnam(text);
    if (pw == nullptr) return false;
    *uid = pw->pw_uid;
    return true;
}

// Whether execvp could run name: a path (with a slash) to an executable
// file, or a name found so in PATH. Sets errno when not.
bool runnable(const char *name) {
    // Leaves the reason for a refusal in errno, which the search loop below reads: EISDIR for a
    // folder, EACCES for another non-regular file, otherwise what stat or access set.
    auto executableFile = [](const std::string &file) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) return false;
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
            return false;
        }
        return access(file.c_str(), X_OK) == 0;
    };
    if (name[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    if (strchr(name, '/') != nullptr) return executableFile(name);
    const char *pathVar = getenv("PATH");
    const std::string dirs = pathVar != nullptr ? pathVar : "/bin:/usr/bin";
    // A name found nowhere reports ENOENT. A match that cannot be run, say with EACCES, replaces
    // that, and later folders without the name do not hide it.
    int err = ENOENT;
    size_t start = 0;
    for (;;) {
        const size_t colon = dirs.find(':', start);
        // An empty piece of PATH stands for the current folder: /a::/b tries /a/name, ./name and
        // /b/name.
        const std::string dir =
            dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        if (executableFile((dir.empty() ? std::string(".") : dir) + "/" + name)) return true;
        if (errno != ENOENT && errno != ENOTDIR) err = errno;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    errno = err;
    return false;
}

// Creates the missing folders above path (mode 0755).
bool makeParents(const std::string &path) {
    // Starting at index 1 skips the root slash, and the part after the last slash is left for
    // bind: /a/b/s makes /a, then /a/b.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        // An existing entry of any kind passes here; if it is not a folder, a later step beneath
        // it fails.
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Leaves path free for a new socket: nothing there, or a socket nobody
// listens on (removed). Anything else is refused with a message.
bool clearStaleSocket(const std::string &path) {
    struct stat st;
    // lstat examines the entry itself, so a symbolic link at path is refused as not a socket, even
    // when it points to one.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        fail("cannot examine", path, errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        fprintf(stderr, "%s: %s exists and is not a socket; not touching it\n", kProgram,
                path.c_str());
        return false;
    }
    UniqueFd probe = LocalSocket::connectTo(path.c_str());
    if (probe.ok()) {
        fprintf(stderr, "%s: a daemon is already listening on %s\n", kProgram, path.c_str());
        return false;
    }
    // Only a refused connection is taken as a sign that nobody listens. Any other error, such as
    // EACCES, leaves that open, so the socket stays.
    if (errno != ECONNREFUSED) {
        fail("cannot probe the socket", path, errno);
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        fail("cannot remove the stale socket", path, errno);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string path;
    std::string rcFile;
    mode_t mode = 0660;
    bool haveMode = false;
    bool haveGroup = false;
    gid_t gid = 0;
    int i = 1;
    // Leaves i at DAEMON. Words after it belong to the daemon even when they look like options of
    // this tool. When an option is repeated, its last value wins.
    for (; i < argc; ++i) {
        const char *arg = argv[i];
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(arg, "--") == 0) {
            ++i;
            break;
        }
        if (strcmp(arg, "--socket") == 0 || strcmp(arg, "--mode") == 0 ||
            strcmp(arg, "--group") == 0 || strcmp(arg, "--rc") == 0) {
            if (i + 1 >= argc) return usageError("%s needs a value", arg);
            const char *value = argv[++i];
            if (strcmp(arg, "--rc") == 0) {
                if (value[0] == '\0') return usageError("%s", "--rc needs a non-empty path");
                rcFile = value;
            } else if (strcmp(arg, "--socket") == 0) {
                if (value[0] == '\0') return usageError("%s", "--socket needs a non-empty path");
                path = value;
            } else if (strcmp(arg, "--mode") == 0) {
                if (!parseMode(value, &mode))
                    return usageError("bad mode '%s' (octal, at most 0777)", value);
                haveMode = true;
            } else {
                if (!parseGroup(value, &gid)) return usageError("unknown group '%s'", value);
                haveGroup = true;
            }
            continue;
        }
        if (arg[0] == '-') return usageError("unknown option '%s'", arg);
        break;  // DAEMON without "--"
    }
    if (i >= argc) return usageError("%s", "no DAEMON given");

    // The init service file gives what the options do not.
    std::string socketName = kSocketName;
    bool haveOwner = false;
    uid_t uid = 0;
    // Runs after the whole option loop, so --mode and --group win whether they stand before or
    // after --rc. The owner can come from the file alone.
    if (!rcFile.empty()) {
        InitService::Socket socket;
        std::string error;
        if (!InitService::readSocketFromFile(rcFile, kSocketName, &socket, &error))
            return usageError("%s", (rcFile + ": " + error).c_str());
        socketName = socket.name;
        if (!haveMode) mode = socket.mode;
        if (!parseUser(socket.user.c_str(), &uid))
            return usageError("%s", (rcFile + ": unknown user '" + socket.user + "'").c_str());
        haveOwner = true;
        if (!haveGroup) {
            if (!parseGroup(socket.group.c_str(), &gid))
                return usageError(
                    "%s",
                    (rcFile + ": unknown group '" + socket.group + "' (give --group)").c_str());
            haveGroup = true;
        }
    }
    // Nothing is created for a daemon that cannot run.
    if (!runnable(argv[i])) {
        fprintf(stderr, "%s: cannot run %s: %s\n", kProgram, argv[i], strerror(errno));
        return 127;
    }
    // An empty path can only mean that --socket was not given, because an empty value is refused
    // above.
    if (path.empty()) path = LocalSocket::defaultPath(socketName.c_str());

    struct sockaddr_un addr;
    socklen_t addrLen;
    if (!LocalSocket::makeAddress(path.c_str(), &addr, &addrLen)) {
        fprintf(stderr, "%s: socket path %s is too long (%zu bytes, a socket address holds %zu)\n",
                kProgram, path.c_str(), path.size(), LocalSocket::maxPathLength());
        return 1;
    }
    if (!makeParents(path)) return fail("cannot create the folders of", path, errno);
    if (!clearStaleSocket(path)) return 1;

    // The descriptor must survive exec: no close-on-exec.
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM, 0));
    if (!sock.ok()) return fail("cannot create a socket for", path, errno);
    // The mode is set through the umask, so the socket never exists with wider rights.
    const mode_t oldMask = umask(static_cast<mode_t>(~mode & 0777));
    const int bound = bind(sock.get(), reinterpret_cast<struct sockaddr *>(&addr), addrLen);
    const int bindErr = errno;
    umask(oldMask);
    if (bound != 0) return fail("cannot bind", path, bindErr);
    // An ID of -1 tells lchown to leave that one alone, so --group without --rc changes just the
    // group. This comes before listen, so no client can connect while the socket still has the
    // launcher's own owner or group.
    if ((haveOwner || haveGroup) && lchown(path.c_str(), haveOwner ? uid : static_cast<uid_t>(-1),
                                           haveGroup ? gid : static_cast<gid_t>(-1)) != 0) {
        const int err = errno;
        unlink(path.c_str());
        return fail(haveOwner ? "cannot set the owner of" : "cannot set the group of", path, err);
    }
    // From here clients can connect and wait in the queue until the daemon accepts them.
    if (listen(sock.get(), SOMAXCONN) != 0) {
        const int err = errno;
        unlink(path.c_str());
        return fail("cannot listen on", path, err);
    }

    char fdText[16];
    snprintf(fdText, sizeof(fdText), "%d", sock.get());
    setenv(("ANDROID_SOCKET_" + socketName).c_str(), fdText, 1);
    // Returns only on failure, which the earlier runnable check cannot rule out, for example when
    // the file's format is not executable.
    execvp(argv[i], argv + i);
    const int err = errno;
    unlink(path.c_str());
    fprintf(stderr, "%s: cannot run %s: %s\n", kProgram, argv[i], strerror(err));
    return 127;
}
