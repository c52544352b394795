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
#   scripts/fuzz.sh nightly [SECONDS] [CORES] slices of the time (default one
#                                             hour, every core) to the targets
#                                             whose coverage grows, with a
#                                             table and the coverage of each
#   scripts/fuzz.sh keep TARGET               add to the committed seeds the few
#                                             working-corpus inputs that reach
#                                             new code (edges, not counts)
#
# A campaign grows its corpus in build/fuzz/corpus/TARGET (starting from the
# committed seeds in tests/fuzz/corpus/TARGET and the inputs of past findings
# in tests/fuzz/regressions/TARGET) and writes each input that finds
# something to build/fuzz/findings/TARGET/. FUZZ_BUILD_JOBS bounds the build's
# parallel jobs. See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
TARGETS=(dual_dme fine_altimeter rmi tachometer radio_altimeter metric_altimeter scenario gau_file bitmap layout protocol http)

# Small quarantine and no fill of large blocks: the host decodes bitmaps at
# every install, and the defaults make each run page in hundreds of MiB.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=10:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() {
  if [[ ! -f $BUILD/build.ninja ]]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DGAUGE_FUZZ=ON -DGAUGE_BUILD_WIN32=OFF >/dev/null
  fi
  cmake --build "$BUILD" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${TARGETS[@]/#/fuzz_}"
}

binary() {
  local bin=$BUILD/tests/fuzz/fuzz_$1
  [[ -x $bin ]] || { echo "fuzz.sh: no target '$1' (run 'scripts/fuzz.sh build'; targets: ${TARGETS[*]})" >&2; exit 2; }
  echo "$bin"
}

# Input folders of a target: the committed seeds and past findings, and for
# gau_file the crafted files that once made gauge-inspect stall, at a size
# the fuzzer takes (made from a committed seed by the tests' own script).
inputs() {
  local dir
  for dir in "$ROOT/tests/fuzz/corpus/$1" "$ROOT/tests/fuzz/regressions/$1"; do
    [[ -d $dir ]] && echo "$dir"
  done
  if [[ $1 == gau_file ]]; then
    dir=$BUILD/seeds/gau_file
    python3 "$ROOT/tests/gau_static/make_crafted.py" --small "$ROOT/tests/fuzz/corpus/gau_file/ZT.KV-001.gau" "$dir" &&
      echo "$dir"
  fi
  return 0
}

# Options a target needs beyond the defaults: a .gau worth reading (the
# crafted ones among them) is larger than libFuzzer's usual inputs.
target_options() {
  [[ $1 == gau_file ]] && echo "-max_len=262144"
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
  mapfile -t -O ${#options[@]} options < <(target_options "$target")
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

# Edges covered by a target's working corpus and seeds, as libFuzzer counts
# them when it loads them.
coverage() {
  local bin; bin=$(binary "$1")
  local -a seeds options
  mapfile -t seeds < <(inputs "$1")
  mapfile -t options < <(target_options "$1")
  mkdir -p "$BUILD/corpus/$1"
  "$bin" -runs=0 "${options[@]}" "$BUILD/corpus/$1" "${seeds[@]}" 2>&1 |
    sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -1
}

# The inputs of the working corpus that cover edges the committed seeds do
# not (-use_counters=0: hit counts do not count), copied into the seeds for a
# commit: a few dozen small files, where a plain merge would add hundreds.
keep() {
  local bin; bin=$(binary "$1")
  local -a options
  mapfile -t options < <(target_options "$1")
  mkdir -p "$ROOT/tests/fuzz/corpus/$1"
  "$bin" -merge=1 -use_counters=0 "${options[@]}" "$ROOT/tests/fuzz/corpus/$1" "$BUILD/corpus/$1" 2>&1 |
    grep 'MERGE-OUTER: .* new files' || true
}

# The nightly campaign: the time goes where coverage grows. Every target
# first gets one slice (a quarter of its even share) with every core; after
# that each slice goes to the target whose last slice found the most new
# edges per second, the one fuzzed least on a tie. A target whose last two
# slices found nothing has stopped growing and gets no more time, nor does
# one that found something (its findings want fixing first); when every
# target has stopped the campaign ends early. A slice's edges are those its
# workers report as they end (each reads the others' finds as it goes);
# the campaign's first and last figures are measured on the whole corpus.
# Prints, and writes to build/fuzz/nightly.txt, each target's slices,
# seconds, runs and edges before and after; build/fuzz/nightly-coverage.csv
# has each slice's edges, from which tests/fuzz/coverage_chart.py draws the
# chart of docs/fuzzing.md.
nightly() {
  local total=${1:-3600} cores=${2:-$(nproc)}
  build
  local count=${#TARGETS[@]}
  local slice=$((total / (count * 4)))
  ((slice >= 10)) || slice=10
  local summary=$BUILD/nightly.txt csv=$BUILD/nightly-coverage.csv
  local -A before edges seconds runs slices rate zeros state
  local target
  echo "campaign_seconds,target,target_seconds,edges,runs" >"$csv"
  echo "fuzz.sh: nightly: $total s on $cores cores, in slices of $slice s, to where coverage grows" >&2
  for target in "${TARGETS[@]}"; do
    before[$target]=$(coverage "$target")
    edges[$target]=${before[$target]:-0}
    seconds[$target]=0 runs[$target]=0 slices[$target]=0 rate[$target]=0 zeros[$target]=0
    state[$target]=growing
    echo "0,$target,0,${edges[$target]},0" >>"$csv"
  done
  local spent=0 status=0
  # One slice of $slice seconds for $1: its runs and its new edges.
  fuzz_slice() {
    local t=$1 logs=$BUILD/logs/$1
    mkdir -p "$logs"
    rm -f "$logs"/fuzz-*.log
    if ! (run "$t" "$slice" "$cores" >"$logs/nightly.log" 2>&1); then
      echo "fuzz.sh: $t: FINDING (logs in $logs, inputs in $BUILD/findings/$t)" >&2
      state[$t]=finding
      status=1
    fi
    local n after
    n=$(cat "$logs/nightly.log" "$logs"/fuzz-*.log 2>/dev/null |
      sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ n += $1 } END { print n + 0 }')
    after=$(cat "$logs/nightly.log" "$logs"/fuzz-*.log 2>/dev/null |
      sed -n 's/.*DONE *cov: \([0-9]*\).*/\1/p' | sort -n | tail -1)
    [[ -n $after ]] || after=$(coverage "$t")
    after=${after:-${edges[$t]}}
    local gained=$((after - edges[$t]))
    ((gained > 0)) || gained=0
    ((after > edges[$t])) && edges[$t]=$after
    runs[$t]=$((runs[$t] + n))
    seconds[$t]=$((seconds[$t] + slice))
    slices[$t]=$((slices[$t] + 1))
    rate[$t]=$((gained * 1000 / slice))  # new edges per 1000 s
    if ((gained == 0)); then zeros[$t]=$((zeros[$t] + 1)); else zeros[$t]=0; fi
    if [[ ${state[$t]} == growing ]] && ((zeros[$t] >= 2)); then state[$t]=stopped; fi
    spent=$((spent + slice))
    echo "$spent,$t,${seconds[$t]},${edges[$t]},${runs[$t]}" >>"$csv"
    printf 'fuzz.sh: %5d s  %-17s +%d edges (%d)\n' "$spent" "$t" "$gained" "${edges[$t]}" >&2
  }
  for target in "${TARGETS[@]}"; do
    ((spent + slice <= total)) || break
    fuzz_slice "$target"
  done
  while ((spent + slice <= total)); do
    local best="" t
    for t in "${TARGETS[@]}"; do
      [[ ${state[$t]} == growing ]] || continue
      if [[ -z $best ]] || ((rate[$t] > rate[$best])) ||
        ((rate[$t] == rate[$best] && seconds[$t] < seconds[$best])); then
        best=$t
      fi
    done
    if [[ -z $best ]]; then
      echo "fuzz.sh: every target has stopped growing, after $spent of $total s" >&2
      break
    fi
    fuzz_slice "$best"
  done
  printf '%-17s %6s %8s %12s %8s %10s %10s  %s\n' target slices seconds runs runs/s "cov before" "cov after" state |
    tee "$summary"
  for target in "${TARGETS[@]}"; do
    local per=0 final
    ((seconds[$target] > 0)) && per=$((runs[$target] / seconds[$target]))
    final=$(coverage "$target")
    printf '%-17s %6d %8d %12d %8d %10s %10s  %s\n' "$target" "${slices[$target]}" "${seconds[$target]}" \
      "${runs[$target]}" "$per" "${before[$target]:-?}" "${final:-?}" "${state[$target]}" | tee -a "$summary"
  done
  return $status
}

case ${1:-} in
  build) build ;;
  list) printf '%s\n' "${TARGETS[@]}" ;;
  run) shift; [[ $# -ge 1 ]] || { echo "usage: scripts/fuzz.sh run TARGET [SECONDS] [JOBS] [options...]" >&2; exit 2; }; run "$@" ;;
  replay) replay ;;
  nightly) shift; nightly "$@" ;;
  keep) [[ $# -eq 2 ]] || { echo "usage: scripts/fuzz.sh keep TARGET" >&2; exit 2; }; keep "$2" ;;
  # For scripts/fuzz-short.sh: a target's input folders and extra options.
  inputs) inputs "$2" ;;
  options) target_options "$2" ;;
  *) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
