#!/bin/bash
# The crash-state checker in CI: a bounded, even sample of every clean
# workload's crash states must show no violation, and each planted fault
# must be reported with the state that shows it. The full enumeration is
# tools/crash-check/crash-states without --max-states (docs/hardening.md).
set -u
source_dir=$1
build_dir=$2
check="$source_dir/tools/crash-check/crash-states --build $build_dir"
failed=0

out=$($check --workload burst --workload batch --workload settings --workload midnight --max-states 150 2>&1)
status=$?
echo "$out"
if [ "$status" -ne 0 ]; then
  echo "FAIL: the workloads' crash states show violations (exit $status)"
  failed=1
fi

# The installer's swap in full: every state, after the next start's
# recovery, holds one whole release.
out=$($check --workload update 2>&1)
status=$?
echo "$out"
if [ "$status" -ne 0 ]; then
  echo "FAIL: the update's crash states show violations (exit $status)"
  failed=1
fi

# fault | workload | what the checker must say
while IFS='|' read -r plant workload expected; do
  out=$($check --workload "$workload" --plant "$plant" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || ! grep -qF "$expected" <<<"$out" || ! grep -q "state: cut after call" <<<"$out"; then
    echo "$out"
    echo "FAIL: planted $plant in $workload not reported as \"$expected\" (exit $status)"
    failed=1
  else
    echo "planted $plant in $workload: reported"
    grep -m1 -A1 "^VIOLATION" <<<"$out"
  fi
done <<'TABLE'
no-folder-sync|settings|cdset.ini is neither the settings last saved nor the ones being saved
no-fdatasync|midnight|history: acknowledged event lost
rename-before-sync|settings|cdset.ini is neither the settings last saved nor the ones being saved: b''
TABLE
exit $failed
