#!/usr/bin/env bash
# Every test: the native suites (with the Windows-loader suite under Wine and
# the workbench's browser test), a short seeded fuzzing campaign, and the
# native suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
#
# The fuzzing campaign runs beside the native suites, whose many waits
# (module processes, Wine, the browser) leave the processors idle; its
# output is kept in build/fuzz-short.log and printed whole after theirs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Warnings are errors here (native, Windows and sanitize builds alike); the
# setting stays in the build folders' caches until configured with
# -DGAUGE_WERROR=OFF.
cmake --preset native -DGAUGE_WERROR=ON >/dev/null
cmake --build --preset native

fuzz_log=build/fuzz-short.log
fuzz_pid=
if [[ -f scripts/fuzz-short.sh ]]; then
  # A process group of its own (setsid), so that all of it stops with
  # this script.
  setsid bash scripts/fuzz-short.sh >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
  trap 'kill -- "-$fuzz_pid" 2>/dev/null || true' EXIT
fi

native_status=0
ctest --preset native || native_status=$?

fuzz_status=0
if [[ -n $fuzz_pid ]]; then
  wait "$fuzz_pid" || fuzz_status=$?
  trap - EXIT
  echo "--- scripts/fuzz-short.sh (ran beside the native suites; exit status $fuzz_status)"
  cat "$fuzz_log"
fi
if ((native_status || fuzz_status)); then
  exit 1
fi

cmake --preset sanitize -DGAUGE_WERROR=ON >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
