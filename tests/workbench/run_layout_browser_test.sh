#!/bin/sh
# Runs the laid-out panel's end-to-end test:
#   run_layout_browser_test.sh WORKBENCH MODULE_DIR LAYOUT SCREENSHOT
# Exit 77 (a skip for CTest) when node or Chromium is not installed.
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null 2>&1; then
  echo "SKIP: node is not installed (scripts/setup-browser.sh installs it)"
  exit 77
fi
if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "SKIP: no Chromium at ${CHROMIUM:-/usr/bin/chromium} (scripts/setup-browser.sh installs it)"
  exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core is missing in $here: run scripts/setup-browser.sh"
  exit 1
fi
exec node "$here/layout_browser_test.mjs" "$1" "$2" "$3" --screenshot "$4"
