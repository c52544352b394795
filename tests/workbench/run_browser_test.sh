#!/bin/sh
# Runs one of the page's end-to-end tests: run_browser_test.sh TEST.mjs ARGS...
# (browser_test.mjs, layout_browser_test.mjs: see the head of each).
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
test=$1
shift
exec node "$here/$test" "$@"
