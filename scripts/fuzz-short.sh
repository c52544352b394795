#!/usr/bin/env bash
# A short, seeded fuzzing run for CI: builds the fuzz targets with clang,
# replays the committed seed corpora and the inputs of past findings, then
# fuzzes every target for a few seconds from its seeds (-seed=1). Exits
# non-zero on the first finding; the input that found it is left in
# build/fuzz/findings/short/TARGET/.
#
# FUZZ_SHORT_SECONDS sets the seconds per target (default 7: about a minute
# for the ten targets).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
SECONDS_PER_TARGET=${FUZZ_SHORT_SECONDS:-7}

bash scripts/fuzz.sh build
bash scripts/fuzz.sh replay

export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=10}
status=0
for target in $(bash scripts/fuzz.sh list); do
  findings=$BUILD/findings/short/$target
  work=$BUILD/short-corpus/$target
  rm -rf "$work"
  mkdir -p "$findings" "$work"
  seeds=()
  for dir in tests/fuzz/corpus/$target tests/fuzz/regressions/$target; do
    [[ -d $dir ]] && seeds+=("$ROOT/$dir")
  done
  log=$BUILD/logs/short-$target.log
  mkdir -p "$(dirname "$log")"
  if "$BUILD/tests/fuzz/fuzz_$target" -seed=1 -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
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
