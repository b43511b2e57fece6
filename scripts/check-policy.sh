#!/usr/bin/env bash
# Compiles lumenard's SELinux policy (android/sepolicy/) against the stand-in
# base (android/sepolicy/standin/) with m4 and checkpolicy, which checks the
# base's neverallow rules; then shows that each neverallow refuses a rule
# breaking it; checks the contexts files' types; then asks sesearch, for
# every row of the access table (docs/device.md), for the allow rules the row names,
# and for every rule of the daemon's domain whether a row needs it; last,
# shows that query refusing a missing and a needless rule. Any failure ends
# it non-zero.
# Usage: scripts/check-policy.sh [OUT_DIR]   (default build/sepolicy)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/sepolicy}
mkdir -p "$out"
pol=android/sepolicy
base=$pol/standin

# The order a policy.conf takes: classes, initial SIDs, permissions, MLS,
# types and rules, roles and users, SID contexts, file system labelling.
policy_conf() {
  m4 --fatal-warnings "$base/te_macros" \
    "$base/security_classes" "$base/initial_sids" "$base/access_vectors" "$base/mls" \
    "$base/platform.te" "$pol/lumenard.te" "$@" "$base/neverallow.te" \
    "$base/roles_users" "$base/initial_sid_contexts" "$base/fs_use" \
    "$base/genfs_contexts" "$pol/genfs_contexts"
}

echo "-- compile (checkpolicy $(checkpolicy -V | cut -d' ' -f1))"
policy_conf >"$out/policy.conf"
checkpolicy -M -c 30 -o "$out/policy.30" "$out/policy.conf"

echo "-- each neverallow refuses a rule that breaks it"
probes=(
  "allow lumenard system_data_file:file write;"
  "allow lumenard sysfs:file write;"
  "allow lumenard system_file:dir add_name;"
  "allow lumenard system_block_device:blk_file read;"
  "allow lumenard block_device:blk_file getattr;"
  "allow lumenard null_device:chr_file write;"
  "allow lumenard lumenard_cache_file:file execute;"
  "allow lumenard default_prop:property_service set;"
)
failed=0
for probe in "${probes[@]}"; do
  printf '%s\n' "$probe" >"$out/probe.te"
  policy_conf "$out/probe.te" >"$out/probe.conf"
  if checkpolicy -M -c 30 -o "$out/probe.30" "$out/probe.conf" >"$out/probe.log" 2>&1; then
    echo "FAIL: the policy compiles with \"$probe\": no neverallow refuses it"
    failed=1
  elif ! grep -q neverallow "$out/probe.log"; then
    echo "FAIL: \"$probe\" was refused, but not by a neverallow:"
    cat "$out/probe.log"
    failed=1
  else
    echo "refused: $probe"
  fi
done
rm -f "$out/probe.te" "$out/probe.conf" "$out/probe.30" "$out/probe.log"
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

echo "-- the query refuses a rule that no row of the table needs"
printf '%s\n' "allow lumenard sysfs:file read;" >"$out/probe.te"
policy_conf "$out/probe.te" >"$out/probe.conf"
checkpolicy -M -c 30 -o "$out/probe.30" "$out/probe.conf" >/dev/null
expect_refusal docs/device.md "$out/probe.30" "the policy allows lumenard sysfs:file { read }, which no row of the table needs"
rm -f "$out/probe-table.md" "$out/probe.log" "$out/probe.te" "$out/probe.conf" "$out/probe.30"
echo "policy checks passed"
