#!/usr/bin/env bash
# The shipped .gau files flown as the workbench flies them with --gau: each
# in the Windows module host (gauge-module-host.exe) under Wine, behind the
# panel on Linux. Every scenario of tests/scenarios runs through
# `gauge-run --gau` and through `gauge-run` with the native twins in-process;
# the traces must be equal line by line.
#
#   run-gau-isolated.sh GAUGE_RUN MODULE_HOST_EXE SCENARIO_DIR WORK_DIR
#
# Exit status: 0 equal, 1 different or failed, 77 nothing to compare (no
# Windows module host or .gau built).
set -uo pipefail
(($# == 4)) || { echo "usage: run-gau-isolated.sh GAUGE_RUN MODULE_HOST_EXE SCENARIO_DIR WORK_DIR" >&2; exit 2; }
run=$1 exe=$2 scenarios=$3 work=$4
mkdir -p "$work"
if [[ ! -f $exe ]]; then
  echo "run-gau-isolated: no Windows module host ($exe): skipped" >&2
  exit 77
fi
status=0
count=0
progress='^gauge-run: .*: [0-9]+ of [0-9]+ commands, simulated time '
while IFS= read -r scn; do
  name=$(basename "$(dirname "$scn")")__$(basename "$scn" .scn)
  # Without the progress lines a run longer than 2 s prints (under Wine and
  # qemu most are): how far it got is no part of what it did.
  "$run" "$scn" 2>&1 | grep -Ev "$progress" >"$work/$name.native"
  "$run" --gau "$scn" 2>&1 | grep -Ev "$progress" >"$work/$name.gau"
  if ! cmp -s "$work/$name.native" "$work/$name.gau"; then
    echo "DIFFERENT: $scn (native in-process against .gau under Wine)"
    diff "$work/$name.native" "$work/$name.gau" | head -20
    status=1
  fi
  count=$((count + 1))
done < <(find "$scenarios" -name '*.scn' | sort)
echo "run-gau-isolated: $count scenarios compared"
exit $status
