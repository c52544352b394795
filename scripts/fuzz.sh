#!/usr/bin/env bash
# The fuzz targets: a clang build tree of their own (build/fuzz, or
# $FUZZ_BUILD_DIR) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and the commands to run them.
#
#   scripts/fuzz.sh build                     configure and build every target
#   scripts/fuzz.sh list                      the targets
#   scripts/fuzz.sh run TARGET [SECONDS] [JOBS] [libFuzzer options...]
#                                             a campaign on one target
#   scripts/fuzz.sh replay                    seed corpora and past findings, once
#
# A campaign grows its corpus in build/fuzz/corpus/TARGET (starting from the
# committed seeds in tests/fuzz/corpus/TARGET and the inputs of past findings
# in tests/fuzz/regressions/TARGET) and writes each input that finds
# something to build/fuzz/findings/TARGET/. See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
TARGETS=(dual_dme fine_altimeter rmi tachometer radio_altimeter metric_altimeter scenario gau_file bitmap layout protocol)

# Small quarantine and no fill of large blocks: the host decodes bitmaps at
# every install, and the defaults make each run page in hundreds of MiB.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=10:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() {
  if [[ ! -f $BUILD/build.ninja ]]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DGAUGE_FUZZ=ON -DGAUGE_BUILD_WIN32=OFF >/dev/null
  fi
  cmake --build "$BUILD" --target "${TARGETS[@]/#/fuzz_}"
}

binary() {
  local bin=$BUILD/tests/fuzz/fuzz_$1
  [[ -x $bin ]] || { echo "fuzz.sh: no target '$1' (run 'scripts/fuzz.sh build'; targets: ${TARGETS[*]})" >&2; exit 2; }
  echo "$bin"
}

# Input folders of a target: the committed seeds and past findings.
inputs() {
  local dir
  for dir in "$ROOT/tests/fuzz/corpus/$1" "$ROOT/tests/fuzz/regressions/$1"; do
    [[ -d $dir ]] && echo "$dir"
  done
  return 0
}

run() {
  local target=$1 seconds=${2:-600} jobs=${3:-1}
  shift $(($# < 3 ? $# : 3))
  local bin; bin=$(binary "$target")
  local corpus=$BUILD/corpus/$target findings=$BUILD/findings/$target logs=$BUILD/logs/$target
  mkdir -p "$corpus" "$findings" "$logs"
  local -a options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/"
                    -print_final_stats=1)
  if ((jobs > 1)); then
    # One corpus shared by the workers; each writes its log to $logs.
    options+=(-jobs="$jobs" -workers="$jobs")
  fi
  cd "$logs"
  mapfile -t seeds < <(inputs "$target")
  "$bin" "${options[@]}" "$@" "$corpus" "${seeds[@]}"
}

replay() {
  ctest --test-dir "$BUILD" -L fuzz --output-on-failure
}

case ${1:-} in
  build) build ;;
  list) printf '%s\n' "${TARGETS[@]}" ;;
  run) shift; [[ $# -ge 1 ]] || { echo "usage: scripts/fuzz.sh run TARGET [SECONDS] [JOBS] [options...]" >&2; exit 2; }; run "$@" ;;
  replay) replay ;;
  *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
