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
  mapfile -t scripts < <(
    find . \( -path './build*' -o -path ./.git -o -path ./dist -o -path ./out -o -name node_modules \) -prune \
      -o -type f -print | sort | while read -r file; do
        case ${file##*/} in
          *.sh) echo "$file" ;;
          *.*) ;;
          *) if head -c 64 "$file" | head -1 | grep -qE '^#!.*[/ ](ba)?sh( |$)'; then echo "$file"; fi ;;
        esac
      done)
fi

if shellcheck --severity=warning --format=gcc "${scripts[@]}"; then
  echo "check-scripts: ${#scripts[@]} scripts, no warning"
else
  echo "check-scripts: the lines above need fixing (shellcheck --severity=warning)"
  exit 1
fi
