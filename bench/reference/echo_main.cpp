// lumenard-bench-echo SOCKET ATTRIBUTE: the bare reference server of the
// benchmark, serving until it is killed.

#include <cstdio>
#include <string>

#include "EchoServer.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOCKET ATTRIBUTE\n", argv[0]);
        return 2;
    }
    EchoServer server;
    std::string err;
    if (!server.open(argv[1], argv[2], &err)) {
        fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
        return 1;
    }
    server.run();
    return 1;
}
