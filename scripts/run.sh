#!/usr/bin/env bash
# The main job: build the six modules for both targets, show them working in
# the emulated host, draw the panel, and start the workbench.
#   bash scripts/run.sh [--no-workbench] [--port N]
set -euo pipefail
cd "$(dirname "$0")/.."

workbench=1
port=8080
while (($#)); do
  case $1 in
    --no-workbench) workbench=0 ;;
    --port) port=$2; shift ;;
    *) echo "run: unknown option $1 (use --no-workbench, --port N)" >&2; exit 2 ;;
  esac
  shift
done

cmake --preset native >/dev/null
cmake --build --preset native

build=build/native
echo
echo "== The shipped modules: 32-bit Windows DLLs with their bitmaps and version resource"
for gau in "$build"/win32/modules/*.gau; do
  exports=$(i686-w64-mingw32-objdump -p "$gau" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | tr '\n' ' ')
  printf '  %-24s %7d bytes   exports: %s\n' "$(basename "$gau")" "$(stat -c %s "$gau")" "$exports"
done

echo
echo "== The metric altimeter at 1000 ft in the emulated host (trace of every call)"
"$build"/tools/gauge-run/gauge-run "$build"/modules/ZT.KV-001.so --set altitude=1000

echo
echo "== All six instruments through a short scenario (results only)"
"$build"/tools/gauge-run/gauge-run --no-trace --modules "$build"/modules scenarios/demo.scn || true
mkdir -p out
"$build"/tools/gauge-render/gauge-render --scenario scenarios/demo.scn --modules "$build"/modules --panel -o out/panel.png
echo "Panel picture: out/panel.png"

if ((workbench)); then
  echo
  echo "== The workbench (Ctrl-C to stop)"
  exec "$build"/tools/workbench/gauge-workbench --port "$port" --modules "$build"/modules
fi
