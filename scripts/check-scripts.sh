#!/usr/bin/env bash
# Checks every shell script of the project with shellcheck (Debian's
# package), warnings and errors: each problem is printed as
# FILE:LINE:COLUMN: level: message [SCnnnn]. Build folders, version control
# and installed npm packages are left out.
#
#   bash scripts/check-scripts.sh [FILE...]
#
# Exit status: 0 clean, 1 a problem found, 77 shellcheck is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v shellcheck >/dev/null; then
  echo "check-scripts: shellcheck is not installed (run scripts/setup.sh)"
  exit 77
fi

if (($#)); then
  scripts=("$@")
else
  # Every *.sh, and every file without a suffix whose first line runs bash or sh.
  # One find and one awk over the whole tree: a process per file made this
  # check take most of a minute on a busy machine.
  prune=(\( -path './build*' -o -path ./.git -o -path ./dist -o -path ./out -o -name node_modules \) -prune)
  mapfile -t scripts < <(
    {
      find . "${prune[@]}" -o -type f -name '*.sh' -print
      find . "${prune[@]}" -o -type f ! -name '*.*' -exec \
        awk 'FNR == 1 { if (/^#!.*[\/ ](ba)?sh( |$)/) print FILENAME; nextfile }' {} +
    } | sort)
fi

if shellcheck --severity=warning --format=gcc "${scripts[@]}"; then
  echo "check-scripts: ${#scripts[@]} scripts, no warning"
else
  echo "check-scripts: the lines above need fixing (shellcheck --severity=warning)"
  exit 1
fi
