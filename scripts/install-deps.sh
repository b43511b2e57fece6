#!/usr/bin/env bash
# Installs what the build and the test suite need, where it is missing (Debian, as root).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v python3 >/dev/null || need+=(python3)
# The tools' JSON (status --json, field captures); header-only, the daemon does not use it.
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The benchmark slows the daemon's flushes from outside with strace.
command -v strace >/dev/null || need+=(strace)
# The build against the platform's log and C utility libraries.
[ -f /usr/include/android/android/log.h ] || need+=(android-liblog-dev)
[ -f /usr/include/android/cutils/sockets.h ] || need+=(android-libcutils-dev)
# The 32-bit ARM build: cross compiler, GoogleTest's sources, the emulator.
command -v arm-linux-gnueabihf-g++ >/dev/null || need+=(g++-arm-linux-gnueabihf)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v qemu-arm >/dev/null || need+=(qemu-user)
# The SELinux policy: m4 expands it, checkpolicy compiles it, setools queries it.
command -v m4 >/dev/null || need+=(m4)
command -v checkpolicy >/dev/null || need+=(checkpolicy)
command -v sesearch >/dev/null || need+=(setools)
# The format check (scripts/check-format.sh).
command -v clang-format >/dev/null || need+=(clang-format)
# The man pages: mandoc checks them (-T lint).
command -v mandoc >/dev/null || need+=(mandoc)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
