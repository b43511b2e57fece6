// lumenard-bench-idle N: the smallest C++ program with N threads (the main
// one included), all asleep; the memory reference of the benchmark.

#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char **argv) {
    const int threads = argc > 1 ? atoi(argv[1]) : 1;
    std::vector<std::thread> others;
    for (int i = 1; i < threads; ++i)
        others.emplace_back([] {
            for (;;) pause();
        });
    for (;;) pause();
}
