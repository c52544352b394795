#!/usr/bin/env bash
# The Windows-loader equivalence suite.
#
# The shipped .gau files run in the Windows host (gauge-run.exe, under Wine)
# and their native twins in the native host (gauge-run); every scenario of
# tests/scenarios runs through both and the traces must be equal line by
# line. Before that, the Windows loader's view of every module (gau_probe.exe:
# LoadLibrary, GetProcAddress, the BITMAP and version resources through the
# Windows API) must equal the file's view (gau-probe-native, gauge-inspect's
# PE reader).
#
# Starting a Windows program costs seconds here (Wine's 32-bit loader runs
# under qemu; see scripts/wine-run.sh), so everything Windows-side is ONE
# Windows process: gau_probe.exe probes the modules, then runs all the
# scenarios with gauge-run's own code, which is compiled into it
# (tests/wine/win32-probe.cmake).
#
# Exit status: 0 equal, 1 different or failed, 77 nothing to compare (no
# .gau built).
set -uo pipefail

usage() { echo "usage: run-equivalence.sh --wine-run S --prefix DIR --gau-dir DIR --probe-exe EXE --probe-native EXE --native-run EXE --native-modules DIR --scenarios DIR --work DIR" >&2; exit 2; }
while (($#)); do
  case $1 in
    --wine-run) wine_run=$2 ;;
    --prefix) prefix=$2 ;;
    --gau-dir) gau_dir=$2 ;;
    --probe-exe) probe_exe=$2 ;;
    --probe-native) probe_native=$2 ;;
    --native-run) native_run=$2 ;;
    --native-modules) native_modules=$2 ;;
    --scenarios) scenarios=$2 ;;
    --work) work=$2 ;;
    *) usage ;;
  esac
  shift 2 || usage
done
for v in wine_run prefix gau_dir probe_exe probe_native native_run native_modules scenarios work; do
  [[ -n ${!v:-} ]] || usage
done

start=$(date +%s)
finish() {
  echo "wine suite: $1 in $(($(date +%s) - start)) s"
  exit "$2"
}

# Windows paths for Wine: drive Z: is the Unix root.
winpath() { echo "Z:$(readlink -f "$1")"; }

mapfile -t gaus < <(find "$gau_dir" -maxdepth 1 -name '*.gau' 2>/dev/null | sort)
if ((${#gaus[@]} == 0)); then
  echo "no .gau files in $gau_dir: the Windows build is off or has not run"
  finish "skipped" 77
fi
mapfile -t scns < <(find "$scenarios" -name '*.scn' 2>/dev/null | sort)

rm -rf "$work"
mkdir -p "$work/native" "$work/windows"
echo "modules: ${#gaus[@]}; scenarios: ${#scns[@]}"

# Native side.
"$probe_native" "${gaus[@]}" >"$work/native/probe.txt" || { cat "$work/native/probe.txt"; finish "failed (native probe)" 1; }
run_scenarios=0
if ((${#scns[@]})) && [[ -x $native_run ]]; then
  run_scenarios=1
  "$native_run" --modules "$native_modules" --out-dir "$work/native" "${scns[@]}" >"$work/native/gauge-run.log" 2>&1
  echo "native gauge-run exit status $?"
elif ((${#scns[@]})); then
  echo "note: gauge-run is not built: comparing the loader probe only"
fi

# Windows side: one Wine process.
win_args=(--out "$(winpath "$work/windows")/probe.txt")
for g in "${gaus[@]}"; do win_args+=("$(winpath "$g")"); done
if ((run_scenarios)); then
  win_args+=(--then --modules "$(winpath "$gau_dir")" --out-dir "$(winpath "$work/windows")")
  for s in "${scns[@]}"; do win_args+=("$(winpath "$s")"); done
fi
wine_start=$(date +%s)
bash "$wine_run" "$prefix" "$probe_exe" "${win_args[@]}" >"$work/windows/gauge-run.log" 2>&1
echo "Windows side (one Wine process) exit status $?, $(($(date +%s) - wine_start)) s"

# Compare, line by line, ignoring only Windows line ends.
failures=0
compare() {  # name native windows
  if [[ ! -f $3 ]]; then
    echo "MISSING $1: the Windows side wrote no $(basename "$3")"
    failures=$((failures + 1))
    return
  fi
  if ! diff -u --label "native/$1" --label "windows/$1" <(tr -d '\r' <"$2") <(tr -d '\r' <"$3") >"$work/$1.diff"; then
    echo "DIFFERENT $1:"
    head -n 60 "$work/$1.diff"
    failures=$((failures + 1))
  else
    echo "same $1"
  fi
}
compare probe.txt "$work/native/probe.txt" "$work/windows/probe.txt"
if ((run_scenarios)); then
  for t in "$work"/native/*.trace; do
    [[ -e $t ]] || continue
    compare "$(basename "$t")" "$t" "$work/windows/$(basename "$t")"
  done
  n_native=$(find "$work/native" -name '*.trace' | wc -l)
  if ((n_native != ${#scns[@]})); then
    echo "native gauge-run wrote $n_native traces for ${#scns[@]} scenarios"
    failures=$((failures + 1))
  fi
fi
if ((failures)); then
  echo "--- Windows side output (last lines) ---"
  tail -n 20 "$work/windows/gauge-run.log"
  finish "$failures difference(s)" 1
fi
finish "all equal" 0
