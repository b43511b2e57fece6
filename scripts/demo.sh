#!/usr/bin/env bash
# Builds lumenard, creates an emulated "stb" device in a temporary folder,
# starts the daemon on it through the launcher, takes a short tour with
# lumenctl and leaves the daemon running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The same compiler choice as scripts/test.sh, so that it reuses this build folder.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
ninja -C build lumenard lumenard-launch lumenctl lumenard-sim | tail -n 1

root=$(mktemp -d /tmp/lumenard-demo-XXXXXX)
build/lumenard-sim create "$root" --profile stb
export LUMENARD_ROOT=$root
export LUMENARD_LOG=$root/lumenard.log
export LUMENARD_UEVENT_ALLOW_ROOT=1

# The launcher creates the control socket and execs the daemon, so $! is the daemon.
nohup build/lumenard-launch -- "$PWD/build/lumenard" </dev/null >"$root/launch.out" 2>&1 &
pid=$!
disown "$pid" 2>/dev/null || true
for _ in $(seq 100); do
  build/lumenctl utils switch >/dev/null 2>&1 && break
  sleep 0.05
done

ctl() {
  echo "\$ lumenctl $*"
  build/lumenctl "$@" || true
}
prop() { cat "$root/data/property/$1" 2>/dev/null; echo; }

echo "== lumenard $pid on an emulated set-top box in $root"
ctl interface list 0
ctl interface getcur 0
ctl mode list 0 HDMI
ctl mode get 0 TV
ctl mode set 0 HDMI 1280x720p-60
ctl mode get 0 HDMI
echo "== plugging an HDMI sink"
build/lumenard-sim plug "$root" HDMI --pid "$pid"
sleep 1
ctl interface getcur 0
echo "media.sink.audio = $(prop media.sink.audio)"
echo "enable: hdmi0=$(cat "$root/sys/class/display/hdmi0/enable") tv0=$(cat "$root/sys/class/display/tv0/enable")"
ctl utils save
echo "saved /cache/display.cfg:"
sed 's/^/    /' "$root/cache/display.cfg"

echo "== the daemon's state"
ctl status

cat <<INFO

lumenard keeps running (pid $pid). Go on from here with the settings of the
README's "One shell for the examples", pointed at this daemon
(man -l man/lumenctl.1 for the client; source completion/lumenctl to complete its words):
    export LUMENARD_ROOT=$root LUMENARD_LOG=$root/lumenard.log LUMENARD_UEVENT_ALLOW_ROOT=1
    export PATH=$PWD/build:\$PATH PID=$pid
    lumenctl help        # every command in short
    lumenctl status      # the daemon's state; exit 1 when it finds a problem
Broadcasts: start a monitor, then send a change event (plug and unplug are not broadcast):
    lumenctl monitor & sleep 1
    lumenard-sim change \$LUMENARD_ROOT --pid \$PID; sleep 1
    kill \$!
Try a mode on HDMI (y keeps it, anything else goes back), then unplug the sink (TV returns):
    lumenctl trial 0 HDMI 720x576p-50
    lumenard-sim unplug \$LUMENARD_ROOT HDMI --pid \$PID
docs/commands.md gives every command with its replies.
Its log: $root/lumenard.log
Stop it: kill $pid && rm -rf $root
INFO
