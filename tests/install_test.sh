#!/usr/bin/env bash
# cmake --install into a fresh prefix: exactly the four programs, the four man
# pages and the completion land there, each the file the build or the source
# folder holds.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
want="bin/lumenard-launch
bin/lumenard-sim
bin/lumenctl
sbin/lumenard
share/bash-completion/completions/lumenctl
share/man/man1/lumenard-launch.1
share/man/man1/lumenard-sim.1
share/man/man1/lumenctl.1
share/man/man8/lumenard.8"
got=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
echo "installed:"
echo "$got" | sed 's/^/  /'
failures=0
if [ "$got" != "$want" ]; then
  echo "FAIL the installed files differ from the list:"
  diff <(echo "$want") <(echo "$got")
  failures=$((failures + 1))
fi
for program in bin/lumenard-launch bin/lumenard-sim bin/lumenctl sbin/lumenard; do
  [ -x "$prefix/$program" ] || { echo "FAIL $program is not executable"; failures=$((failures + 1)); continue; }
  cmp -s "$prefix/$program" "$build/$(basename "$program")" || { echo "FAIL $program is not the build's"; failures=$((failures + 1)); }
done
for page in man1/lumenard-launch.1 man1/lumenard-sim.1 man1/lumenctl.1 man8/lumenard.8; do
  cmp -s "$prefix/share/man/$page" "$src/man/$(basename "$page")" || { echo "FAIL $page is not man/'s"; failures=$((failures + 1)); }
done
cmp -s "$prefix/share/bash-completion/completions/lumenctl" "$src/completion/lumenctl" ||
  { echo "FAIL the completion is not completion/lumenctl"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || exit 1
echo "install checks passed"
