// lumenard-bench-echo SOCKET ATTRIBUTE [--parse] [--plug ROOT [--plug-log LOG]] [--log LOG]:
// the bare reference server of the benchmark, serving until it is killed.
// --log LOG appends one log line per command to LOG, as the daemon does;
// --parse splits and dispatches every command before answering; --plug ROOT
// makes each add uevent write the plug's three attributes under ROOT, and
// with --plug-log also make lumenard's other accesses and log lines (to LOG).

#include <cstdio>
#include <cstring>
#include <string>

#include "EchoServer.h"

int main(int argc, char **argv) {
    EchoServer server;
    bool usage = argc < 3;
    for (int i = 3; i < argc && !usage; ++i) {
        if (strcmp(argv[i], "--parse") == 0)
            server.setParsing(true);
        else if (strcmp(argv[i], "--plug") == 0 && i + 1 < argc)
            server.setPlugRoot(argv[++i]);
        else if (strcmp(argv[i], "--plug-log") == 0 && i + 1 < argc)
            server.setPlugSameWork(argv[++i]);
        else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            server.setCommandLog(argv[++i]);
        else
            usage = true;
    }
    if (usage) {
        fprintf(stderr,
                "usage: %s SOCKET ATTRIBUTE [--parse] [--plug ROOT [--plug-log LOG]] [--log LOG]\n",
                argv[0]);
        return 2;
    }
    std::string err;
    if (!server.open(argv[1], argv[2], &err)) {
        fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
        return 1;
    }
    server.run();
    return 1;
}
