#!/usr/bin/env bash
# Builds the project for speed (Release) and runs the benchmarks: the host's
# update cycles, the frames of every instrument and of the whole panel, each
# against its floors, the whole panel drawn straight with cairo beside ours,
# and the peak memory of a whole-panel run. Then counts the instructions of
# an update cycle (callgrind) and checks the size of every Windows module
# against its bitmaps.
#
#   bash scripts/bench.sh [gauge-bench options...]
#
# Then, where Chromium is installed (scripts/setup-browser.sh), the
# workbench page's frame rate against a bare page making the same canvas
# calls (tests/workbench/page_floor_bench.mjs; PAGE_BENCH=0 skips it).
#
# Environment: BUILD_DIR (default build/perf), JOBS (default: all cores),
# CHART (default: the chart is not drawn; e.g. docs/frame-times.png),
# PAGE_BENCH (default 1), PAGE_SECONDS and PAGE_RUNS (default 8 and 3: the
# seconds sampled a run, and the runs of each page a view).
# Options go to gauge-bench, e.g. --frames 2000 or
# --benchmark_filter=panel --benchmark_repetitions=5.
# Exit status: 0 when every target is met, 1 when one is missed, 2 when the
# build fails or gauge-bench cannot write its results.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

build=${BUILD_DIR:-build/perf}
jobs=${JOBS:-$(nproc)}

# The logs go into the build folder, made first: a fresh clone has no build/.
mkdir -p "$build" || { echo "bench: cannot make $build" >&2; exit 2; }
log=$build/bench
echo "bench: configuring $build (Release)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >"$log-configure.log" 2>&1 || {
  cat "$log-configure.log"; echo "bench: configure failed" >&2; exit 2; }
echo "bench: building gauge-bench and the modules (-j$jobs)"
cmake --build "$build" -j "$jobs" --target gauge-bench >"$log-build.log" 2>&1 || {
  tail -40 "$log-build.log"; echo "bench: build failed" >&2; exit 2; }

args=("$@")
[[ -n ${CHART:-} ]] && args+=(--chart "$CHART")
"$build/tools/bench/gauge-bench" --benchmark_min_time=0.2 "${args[@]}"
status=$?
missed() { ((status == 2)) || status=1; }  # a write error (2) outranks a miss

# The update cycle in instructions: callgrind counts the same on a quiet
# machine and a loaded one, where timings move by 2x.
if command -v valgrind >/dev/null; then
  echo
  cycles=2000
  collected=$(valgrind --tool=callgrind --callgrind-out-file="$log-callgrind.out" --toggle-collect='*UpdateCycles*' \
    "$build/tools/bench/gauge-bench" --updates "$cycles" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  if [[ -n $collected ]]; then
    echo "Update of all six modules: $((collected / cycles)) instructions a cycle (callgrind, $cycles cycles)"
  else
    echo "bench: callgrind gave no count (see $log-callgrind.out)"
  fi
else
  echo "bench: no valgrind: the update cycle is not counted in instructions (run scripts/setup.sh)"
fi

# The shipped modules: each no larger than its bitmaps plus 16 KiB.
if command -v i686-w64-mingw32-g++ >/dev/null; then
  echo
  echo "bench: building the Windows modules"
  cmake --build "$build" -j "$jobs" --target win32 >"$log-win32.log" 2>&1 ||
    echo "bench: the Windows build reported errors (see $log-win32.log); checking the modules it made"
  echo
  echo "Windows modules (.gau) against their bitmaps (limit: bitmaps + 16384 bytes)"
  printf '  %-22s %9s %9s %9s  %s\n' module gau bitmaps overhead check
  for dir in gauges/*/; do
    instrument=$(basename "$dir")
    name=$(sed -n 's/^ *NAME \([^ )]*\).*/\1/p' "$dir/CMakeLists.txt" | head -1)
    gau="$build/win32/modules/$name.gau"
    [[ -f $gau ]] || { printf '  %-22s %9s\n' "$name" missing; missed; continue; }
    size=$(stat -c %s "$gau")
    bitmaps=$(cat "$build/art/$instrument"/*.bmp | wc -c)
    overhead=$((size - bitmaps))
    if ((overhead <= 16384)); then check=met; else check=MISSED; missed; fi
    printf '  %-22s %9d %9d %9d  %s\n' "$name" "$size" "$bitmaps" "$overhead" "$check"
  done
else
  echo "bench: no i686-w64-mingw32-g++: the .gau sizes are not checked (run scripts/setup.sh)"
fi

# The page against the browser's own floor: reported, never judged.
echo
browser_dir=tests/workbench
if [[ ${PAGE_BENCH:-1} == 0 ]]; then
  echo "bench: PAGE_BENCH=0: the page's frame rate is not measured"
elif ! command -v node >/dev/null || [[ ! -x ${CHROMIUM:-/usr/bin/chromium} ]] ||
     [[ ! -d $browser_dir/node_modules/playwright-core ]]; then
  echo "bench: no Chromium, node or playwright-core: the page's frame rate is not measured (run scripts/setup-browser.sh)"
elif ! cmake --build "$build" -j "$jobs" --target gauge-workbench gauge-module-host >"$log-workbench.log" 2>&1; then
  echo "bench: the workbench did not build (see $log-workbench.log): the page's frame rate is not measured"
else
  node "$browser_dir/page_floor_bench.mjs" "$build/tools/workbench/gauge-workbench" "$build/modules" \
    "${PAGE_SECONDS:-8}" "${PAGE_RUNS:-3}" || echo "bench: the page benchmark failed"
fi
exit $status
