#!/usr/bin/env bash
# Draws the README's pictures of the workbench (docs/workbench-*.png) with
# the built workbench in headless Chromium, so that they can be made again
# whenever the page changes. Needs scripts/setup-browser.sh once.
#   bash scripts/screenshots.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
cmake --preset native >/dev/null
cmake --build --preset native -j3 >/dev/null
node tests/workbench/screenshots.mjs build/native/tools/workbench/gauge-workbench build/native/modules "$out"
