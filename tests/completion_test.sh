#!/usr/bin/env bash
# Drives the bash completion of lumenctl (completion/lumenctl) as bash does:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY read. First
# with no daemon (the daemon's words complete to nothing), then against a
# daemon on an emulated set-top box, whose interfaces and modes it must offer.
#   completion_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export PATH=$build:$PATH
# shellcheck source=../completion/lumenctl
source "$src/completion/lumenctl"
failures=0

# expect "WORDS ON THE LINE" "EXPECTED COMPLETIONS": the last word is the one
# being completed (empty after a trailing blank).
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _lumenctl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  want=$(printf '%s\n' $want | sort | xargs)
  if [ "$got" != "$want" ]; then
    echo "FAIL '$line': got [$got], want [$want]"
    failures=$((failures + 1))
  else
    echo "ok   '$line' -> [$got]"
  fi
}

echo "-- no daemon"
export LUMENARD_ROOT=$tmp/none
mkdir -p "$LUMENARD_ROOT"
expect "lumenctl " "interface mode utils dump monitor trial status help"
expect "lumenctl in" "interface"
expect "lumenctl --" "--socket --help --"
expect "lumenctl mode " "list get set try confirm revert get3dmodes get3dmode set3dmode"
expect "lumenctl mode s" "set set3dmode"
expect "lumenctl utils " "scaleset switchfb brightness contrast saturation hue save switch"
expect "lumenctl utils scaleset 0 " "0 1 2 3 4 5 6"
expect "lumenctl status " "--raw"
expect "lumenctl interface list " ""
expect "lumenctl mode list 0 " ""
expect "lumenctl mode set 0 HDMI " ""
expect "lumenctl trial " ""

echo "-- a daemon on an emulated set-top box"
export LUMENARD_ROOT=$tmp/box LUMENARD_LOG=$tmp/box.log
lumenard-sim create "$LUMENARD_ROOT" >/dev/null || exit 1
lumenard-launch -- lumenard </dev/null >"$tmp/launch.out" 2>&1 &
pid=$!
for _ in $(seq 100); do lumenctl utils switch >/dev/null 2>&1 && break; sleep 0.05; done
lumenctl utils switch >/dev/null || { echo "FAIL the daemon did not answer"; cat "$tmp/launch.out"; exit 1; }
hdmi_modes=$(grep -v '^$' "$LUMENARD_ROOT/sys/class/display/hdmi0/modes" | xargs)
tv_modes=$(grep -v '^$' "$LUMENARD_ROOT/sys/class/display/tv0/modes" | xargs)
[ -n "$hdmi_modes" ] && [ -n "$tv_modes" ] || { echo "FAIL the emulated tree has no modes"; exit 1; }
expect "lumenctl interface list " "0"
expect "lumenctl interface set 0 " "HDMI TV"
expect "lumenctl interface set 0 HDMI " "true false"
expect "lumenctl mode list 0 " "HDMI TV"
expect "lumenctl mode list 1 " ""
expect "lumenctl mode get3dmodes 0 " "HDMI"
expect "lumenctl mode set 0 HDMI " "$hdmi_modes"
expect "lumenctl mode set 0 HDMI 1280" "$(printf '%s\n' $hdmi_modes | grep '^1280' | xargs)"
expect "lumenctl mode try 0 TV " "$tv_modes"
expect "lumenctl trial " "0"
expect "lumenctl trial 0 " "HDMI TV"
expect "lumenctl trial 0 TV " "$tv_modes"
expect "lumenctl utils brightness " "0"
echo "-- the socket --socket names"
sock=$LUMENARD_ROOT/dev/socket/lumenard
LUMENARD_ROOT=$tmp/none expect "lumenctl --socket $sock mode list 0 " "HDMI TV"
expect "lumenctl --socket $tmp/none/sock mode list 0 " ""

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "completion checks passed"
