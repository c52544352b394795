#!/usr/bin/env bash
# Faulty .gau files in the Windows module host under Wine: a null
# dereference is reported from inside the Windows process with the routine
# and callback it was in, an endless loop by the panel's deadline; the
# panel (gauge-run --gau) finishes and says so in its exit status (1, a failed check).
#
#   run-gau-faults.sh GAUGE_RUN MODULE_HOST_EXE FAULTY_DIR
#
# Exit status: 0 as expected, 1 otherwise, 77 nothing to run.
set -uo pipefail
(($# == 3)) || { echo "usage: run-gau-faults.sh GAUGE_RUN MODULE_HOST_EXE FAULTY_DIR" >&2; exit 2; }
run=$1 exe=$2 dir=$3
[[ -f $exe && -f $dir/null_dereference.gau ]] || { echo "run-gau-faults: nothing built: skipped" >&2; exit 77; }
status=0
check() {  # module, answer seconds, parts of the fault that ended its process
  local out rc line part
  out=$("$run" --gau --no-trace --answer-seconds "$2" "$dir/$1.gau" 2>/dev/null)
  rc=$?
  line=$(grep -F "FAULT $1: module process" <<<"$out")
  for part in "${@:3}"; do
    if [[ $rc != 1 ]] || ! grep -qF "$part" <<<"$line"; then
      echo "run-gau-faults: $1: expected exit status 1 and a fault with '$part', got status $rc:"
      echo "$out"
      status=1
      return
    fi
  done
  echo "run-gau-faults: $line"
}
check null_dereference 60 "module process ended: Windows exception 0x" "in update_routine, root/0 update_callback"
# The deadline only a hang can miss; the process is started and loaded
# under a deadline of its own.
check endless_loop 10 "module process did not answer within 10 s"
exit $status
