// lumenard-bench: measures lumenard against a bare reference server on the
// same machine and prints one row per figure; exits 1 when a target is missed.

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "BenchOptions.h"
#include "BenchSuite.h"
#include "ResultTable.h"

namespace {

// The folder of this program: the daemon, its launcher and the reference
// programs are built next to it.
std::string binDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string path(buf);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv) {
    BenchOptions options;
    std::string err;
    if (!options.parse(argc, argv, &err)) {
        fprintf(stderr, "%s: %s\n", argv[0], err.c_str());
        BenchOptions::usage(stderr, argv[0]);
        return 2;
    }
    if (options.help) {
        BenchOptions::usage(stdout, argv[0]);
        return 0;
    }
    BenchSuite suite(options, binDir());
    if (!suite.setUp(&err)) {
        fprintf(stderr, "%s: set-up failed: %s\n", argv[0], err.c_str());
        return 2;
    }
    ResultTable table;
    suite.run(&table);
    table.print();
    const int missed = table.missed();
    if (missed > 0) fprintf(stderr, "%s: %d target(s) missed\n", argv[0], missed);
    return missed > 0 ? 1 : 0;
}
