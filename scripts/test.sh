#!/usr/bin/env bash
# Checks the C++ files' format (.clang-format), then builds and runs every
# test: release (g++), the daemon against the platform's
# log and C utility libraries, a 32-bit ARM cross build under qemu-arm,
# AddressSanitizer+UBSan, ThreadSanitizer, then each fuzz target (clang,
# libFuzzer) for a bounded time from its seed corpus. After the release suite
# the SELinux policy is compiled and queried (scripts/check-policy.sh).
# FUZZ_SECONDS sets the time per fuzz target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  ninja -C "$dir"
}

run_suite() {
  local dir=$1
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 300)
}

echo "== format: every C++ file as .clang-format makes it"
scripts/check-format.sh

echo "== release build (g++)"
configure_and_build build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
run_suite build

echo "== SELinux policy: compiled against the stand-in base, one query per access table row"
scripts/check-policy.sh build/sepolicy

echo "== against the platform's liblog and libcutils (g++): end-to-end command and hot-plug tests"
# The real log library writes its own line format to standard error, so the
# end-to-end tests that do not read the log run on this build: commands,
# hot-plug, the init file, mode trials, dump, overscan and start-up audio.
configure_and_build build-android -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DLUMENARD_ANDROID_LIBS=ON -DLUMENARD_BENCH=OFF
(cd build-android && ctest -j "$jobs" --output-on-failure --timeout 300 --no-tests=error \
  -R '^(CommandsEndToEnd|HotplugEndToEnd|InitRcEndToEnd|ModeTrialEndToEnd|DumpEndToEnd|OverscanEndToEnd|StartupAudioEndToEnd)\.')

echo "== 32-bit ARM (arm-linux-gnueabihf cross build, run under qemu-arm)"
configure_and_build build-arm -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
  -DLUMENARD_BENCH=OFF
run_suite build-arm

echo "== AddressSanitizer + UndefinedBehaviorSanitizer (g++)"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DLUMENARD_SANITIZE=address,undefined -DLUMENARD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_suite build-asan

echo "== ThreadSanitizer (g++)"
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
  -DLUMENARD_SANITIZE=thread -DLUMENARD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite build-tsan

echo "== fuzz targets (clang, libFuzzer, ${fuzz_seconds}s each)"
configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DLUMENARD_FUZZ=ON
for target in build-fuzz/fuzz_*; do
  name=$(basename "$target")
  name=${name#fuzz_}
  work=$(mktemp -d)
  mkdir -p fuzz/artifacts
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix=fuzz/artifacts/ "$work" "fuzz/corpus/$name" 2>&1 | tail -n 12
  rm -rf "$work"
done
echo "all tests passed"
