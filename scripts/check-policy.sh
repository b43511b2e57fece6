#!/usr/bin/env bash
# Compiles lumenard's SELinux policy (android/sepolicy/) against the stand-in
# base (android/sepolicy/standin/) with m4 and checkpolicy, which checks the
# base's neverallow rules; then shows that each neverallow of the daemon's
# refuses a rule breaking it, and that the stand-ins of the platform's rules
# refuse each mistake they are there for (the policy with one of its fixes
# undone: a second label of the LED class folder, a property type without
# an owner, a domain outside the core domains, a core domain's data files
# that are not core data); checks the contexts files' types; then asks
# sesearch, for every row of the access table (docs/device.md), for the allow rules
# the row names, and for every rule of the daemon's domain whether a row
# needs it; last, shows that query refusing a missing, a needless and a
# restated rule, and a row claiming a rule of the base as its own. Any
# failure ends it non-zero.
# Usage: scripts/check-policy.sh [OUT_DIR]   (default build/sepolicy)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/sepolicy}
mkdir -p "$out"
pol=android/sepolicy
base=$pol/standin

# policy_conf POLICY_DIR [FILE.te...]: the policy.conf of the daemon's policy
# in POLICY_DIR (with more rules after its own) on the stand-in base, in the
# order a policy.conf takes: classes, initial SIDs, permissions, MLS, types
# and rules, roles and users, SID contexts, file system labelling. m4 -s
# marks each file's lines, so a refusal names the file and line it is about.
policy_conf() {
  local dir=$1
  shift
  m4 -s --fatal-warnings "$base/te_macros" \
    "$base/security_classes" "$base/initial_sids" "$base/access_vectors" "$base/mls" \
    "$base/platform.te" "$dir/lumenard.te" "$@" "$base/neverallow.te" "$base/platform_neverallow.te" \
    "$base/roles_users" "$base/initial_sid_contexts" "$base/fs_use" \
    "$base/genfs_contexts" "$dir/genfs_contexts"
}

echo "-- compile (checkpolicy $(checkpolicy -V | cut -d' ' -f1))"
policy_conf "$pol" >"$out/policy.conf"
checkpolicy -M -c 30 -o "$out/policy.30" "$out/policy.conf"

failed=0
# refused WHAT EXPECT: the compile of $out/probe.conf must fail, and its
# messages must match the extended regular expression EXPECT.
refused() {
  if checkpolicy -M -c 30 -o "$out/probe.30" "$out/probe.conf" >"$out/probe.log" 2>&1; then
    echo "FAIL: the policy compiles with $1"
    failed=1
  elif ! grep -Eq -- "$2" "$out/probe.log"; then
    echo "FAIL: $1 was refused, but not as expected ($2):"
    cat "$out/probe.log"
    failed=1
  else
    echo "refused: $1"
    grep -E -- "$2" "$out/probe.log" | head -1 | sed 's/^/  /'
  fi
}
# A neverallow of FILE refusing the compile.
by() { echo "neverallow on line [0-9]+ of $base/$1 "; }

echo "-- each neverallow of the daemon's refuses a rule that breaks it"
probes=(
  "allow lumenard system_data_file:file write;"
  "allow lumenard sysfs:file write;"
  "allow lumenard system_file:dir add_name;"
  "allow lumenard system_block_device:blk_file read;"
  "allow lumenard block_device:blk_file getattr;"
  "allow lumenard kmem_device:chr_file write;"
  "allow lumenard lumenard_cache_file:file execute;"
  "allow lumenard default_prop:property_service set;"
)
for probe in "${probes[@]}"; do
  printf '%s\n' "$probe" >"$out/probe.te"
  policy_conf "$pol" "$out/probe.te" >"$out/probe.conf"
  refused "\"$probe\"" "$(by neverallow.te)"
done

# mistake WHAT FILE FROM TO EXPECT: the daemon's policy with FROM in FILE
# put back to TO, a mistake the platform's base refuses, must be refused as
# EXPECT.
mistake() {
  local what=$1
  shift
  rm -rf "$out/mistake"
  cp -r "$pol" "$out/mistake"
  FROM=$2 TO=$3 python3 - "$out/mistake/$1" <<'PY' || { failed=1; return; }
import os, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
if text.count(os.environ["FROM"]) != 1:
    sys.exit("FAIL: %s does not hold %r once: the probe no longer fits the policy" % (path, os.environ["FROM"]))
open(path, "w", encoding="utf-8").write(text.replace(os.environ["FROM"], os.environ["TO"]))
PY
  policy_conf "$out/mistake" >"$out/probe.conf"
  refused "$what ($1)" "$4"
}
echo "-- the platform's rules in the stand-in base refuse each mistake they exist for"
# The LED class folder is the platform's; a second label for it stops the build.
mistake "a second label of /class/leds" genfs_contexts "genfscon sysfs /class/graphics  u:object_r:sysfs_lumenard_display:s0" \
  "genfscon sysfs /class/graphics  u:object_r:sysfs_lumenard_display:s0
genfscon sysfs /class/leds      u:object_r:sysfs_lumenard_led:s0" \
  "duplicate entry for genfs entry \(sysfs, /class/leds\)"
# A property type without an owner.
mistake "a property type without an owner" lumenard.te "system_internal_prop(lumenard_prop)" "type lumenard_prop, property_type;" \
  "$(by platform_neverallow.te).*violated by allow lumenard lumenard_prop:"
# A system daemon outside the core domains: a vendor domain entered from a
# system executable.
mistake "a domain that is not a core domain" lumenard.te "type lumenard, domain, coredomain;" "type lumenard, domain;" \
  "$(by platform_neverallow.te).*violated by allow lumenard lumenard_exec:file"
# Files a core domain creates among data files that are not the system's.
mistake "data files of a core domain that are not core data" lumenard.te "type lumenard_cache_file, file_type, data_file_type, core_data_file_type;" \
  "type lumenard_cache_file, file_type, data_file_type;" \
  "$(by platform_neverallow.te).*violated by allow lumenard lumenard_cache_file:file"
rm -rf "$out/mistake" "$out/probe.te" "$out/probe.conf" "$out/probe.30" "$out/probe.log"
[ "$failed" -eq 0 ]

echo "-- the contexts files name types of the policy"
python3 scripts/access_table.py contexts "$out/policy.30" "$pol/file_contexts" "$pol/property_contexts" "$pol/genfs_contexts"

echo "-- an allow rule for every row of the access table (sesearch)"
python3 scripts/access_table.py policy docs/device.md "$out/policy.30"

echo "-- the query refuses a row whose rule the policy lacks"
cat >"$out/probe-table.md" <<'TABLE'
### What the daemon touches

| name | kind | operations | when | allowed by | reached |
| --- | --- | --- | --- | --- | --- |
| `/cache/display.cfg` | file | read | start-up | `lumenard_cache_file:file { read execute }` | tested |
TABLE
# expect_refusal TABLE POLICY TEXT: the query must fail and say TEXT.
expect_refusal() {
  if python3 scripts/access_table.py policy "$1" "$2" >"$out/probe.log" 2>&1; then
    echo "FAIL: the query passed where it must say: $3"
    exit 1
  fi
  grep -F "$3" "$out/probe.log" | sed 's/^FAIL /refused as it must: /' || {
    echo "FAIL: the query failed without saying: $3"
    cat "$out/probe.log"
    exit 1
  }
}
expect_refusal "$out/probe-table.md" "$out/policy.30" "no allow rule lumenard lumenard_cache_file:file { execute }"

echo "-- the query refuses a row naming as its own a rule that only the base grants"
cat >"$out/probe-table.md" <<'TABLE'
### What the daemon touches

| name | kind | operations | when | allowed by | reached |
| --- | --- | --- | --- | --- | --- |
| `/dev/null` | file | read | start-up | `null_device:chr_file { open read }` | tested |
TABLE
expect_refusal "$out/probe-table.md" "$out/policy.30" \
  "no allow rule lumenard null_device:chr_file { open read } (the base grants it every domain: mark it (base))"

# probe_policy RULE: the policy with RULE added, compiled to $out/probe.30.
probe_policy() {
  printf '%s\n' "$1" >"$out/probe.te"
  policy_conf "$pol" "$out/probe.te" >"$out/probe.conf"
  checkpolicy -M -c 30 -o "$out/probe.30" "$out/probe.conf" >/dev/null
}
echo "-- the query refuses a rule that no row of the table needs"
probe_policy "allow lumenard sysfs:file read;"
expect_refusal docs/device.md "$out/probe.30" "the policy allows lumenard sysfs:file { read }, which no row of the table needs"
echo "-- the query refuses a rule that restates what the base grants every domain"
probe_policy "allow lumenard null_device:chr_file { open read };"
expect_refusal docs/device.md "$out/probe.30" \
  "the policy restates lumenard null_device:chr_file { open read }, which the base grants every domain"
rm -f "$out/probe-table.md" "$out/probe.log" "$out/probe.te" "$out/probe.conf" "$out/probe.30"
echo "policy checks passed"
