#!/usr/bin/env bash
# A short, seeded fuzzing run for CI: builds the fuzz targets with clang,
# replays the committed seed corpora and the inputs of past findings, then
# fuzzes every target from its seeds (-seed=1) for a fixed number of runs.
# Exits non-zero on the first finding; the input that found it is left in
# build/fuzz/findings/short/TARGET/.
#
# A count of runs, not a time: every machine, fast or loaded, tries as many
# inputs from the same seed, so a slow machine does not fuzz less. (The
# inputs are not exactly the same run to run: libFuzzer's choices also
# follow what it measures.) The counts below take a few seconds each here
# (about a minute for all);
# FUZZ_SHORT_RUNS sets one count for every target. One input may take 60 s
# before it counts as a hang: the slowest take well under a second.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}

# Runs per target: the module targets with the sprite pictures run slowest.
runs_for() {
  if [[ -n ${FUZZ_SHORT_RUNS:-} ]]; then echo "$FUZZ_SHORT_RUNS"; return; fi
  case $1 in
    fine_altimeter | rmi) echo 800 ;;
    dual_dme | tachometer | radio_altimeter | metric_altimeter) echo 4000 ;;
    scenario) echo 8000 ;;
    gau_file) echo 6000 ;;  # larger inputs, the crafted files among its seeds
    bitmap) echo 200000 ;;
    layout) echo 20000 ;;
    http) echo 5000 ;;  # a request path with a workbench behind it: about 200 a second
    *) echo 1000 ;;
  esac
}

bash scripts/fuzz.sh build
bash scripts/fuzz.sh replay

export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=10}
status=0
for target in $(bash scripts/fuzz.sh list); do
  findings=$BUILD/findings/short/$target
  work=$BUILD/short-corpus/$target
  rm -rf "$work"
  mkdir -p "$findings" "$work"
  mapfile -t seeds < <(bash scripts/fuzz.sh inputs "$target")
  mapfile -t options < <(bash scripts/fuzz.sh options "$target")
  log=$BUILD/logs/short-$target.log
  mkdir -p "$(dirname "$log")"
  if "$BUILD/tests/fuzz/fuzz_$target" -seed=1 -runs="$(runs_for "$target")" -timeout=60 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 "${options[@]}" \
      "$work" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz-short: $target: ${runs:-?} runs, no finding"
  else
    echo "fuzz-short: $target: FINDING (log $log, input in $findings)"
    grep -E 'FINDING|ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -20 || true
    status=1
  fi
done
if ((status == 0)); then
  echo "fuzz-short: every target ran without a finding"
fi
exit $status
