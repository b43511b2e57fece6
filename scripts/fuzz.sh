#!/usr/bin/env bash
# Long fuzzing: builds the fuzz targets (clang, libFuzzer) into build-fuzz and
# runs every target in parallel from its committed corpus for SECONDS each
# (default 600). Inputs that add coverage are merged back, minimised, into
# fuzz/corpus/NAME; findings go to fuzz/artifacts/. CI keeps its short run in
# scripts/test.sh.
#
#   scripts/fuzz.sh [SECONDS]
#
# FUZZ_RUNS     stop a target after this many executions (default: time only)
# FUZZ_PARALLEL targets run at the same time (default: all)
# FUZZ_WORKERS  libFuzzer workers per target (default 1)
# FUZZ_TARGETS  names to run instead of all, separated by blanks
# FUZZ_NO_MERGE 1: leave the committed corpus as it is
# FUZZ_BUILD    build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
runs=${FUZZ_RUNS:--1}
workers=${FUZZ_WORKERS:-1}
build=${FUZZ_BUILD:-build-fuzz}
scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DLUMENARD_FUZZ=ON >/dev/null
ninja -C "$build"

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  for t in "$build"/fuzz_*; do
    name=$(basename "$t")
    targets+=("${name#fuzz_}")
  done
fi
parallel=${FUZZ_PARALLEL:-${#targets[@]}}
logs=$(mktemp -d /tmp/lumenard-fuzz-logs.XXXXXX)
mkdir -p fuzz/artifacts
echo "fuzzing ${targets[*]} for ${seconds}s each (runs cap ${runs}, ${parallel} at a time); logs in $logs"

fuzz_one() {
  local name=$1 work status=0
  work=$(mktemp -d /tmp/lumenard-fuzz-"$name".XXXXXX)
  local start=$SECONDS
  local opts=(-max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix=fuzz/artifacts/)
  if [ "$workers" -gt 1 ]; then
    # The parent prints the executions of all its workers as "#N: cov: ...".
    opts+=(-fork="$workers")
  fi
  "$build/fuzz_$name" "${opts[@]}" "$work" "fuzz/corpus/$name" >"$logs/$name.log" 2>&1 || status=$?
  echo "$name: exit $status after $((SECONDS - start))s" >>"$logs/$name.log"
  if [ "$status" -eq 0 ] && [ "${FUZZ_NO_MERGE:-0}" != 1 ]; then
    "$build/fuzz_$name" -merge=1 "fuzz/corpus/$name" "$work" >"$logs/$name.merge.log" 2>&1 || status=$?
  fi
  rm -rf "$work"
  return "$status"
}

pids=()
names=()
failed=0
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  fuzz_one "$name" &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "-- ${names[$i]}: FAILED (log: $logs/${names[$i]}.log)"
    failed=1
  fi
done

# One line per target: executions and time as libFuzzer printed them.
for name in "${names[@]}"; do
  log=$logs/$name.log
  execs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -n 1)
  [ -n "$execs" ] || execs=$(grep -hoE '^#[0-9]+:' "$log" | tail -n 1 | tr -d '#:')
  took=$(grep -h "^$name: exit" "$log" | awk '{print $5}' | tr -d s)
  execs=${execs:-0}
  took=${took:-0}
  rate=$execs
  [ "$took" -gt 0 ] && rate=$((execs / took))
  entries=$(ls "fuzz/corpus/$name" | wc -l)
  echo "$name: $execs executions in ${took}s ($rate exec/s), $entries corpus entries"
done
[ "$failed" -eq 0 ] && echo "no findings"
exit "$failed"
