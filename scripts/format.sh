#!/usr/bin/env bash
# Formats the C++ sources (*.cpp, *.h) with clang-format and the tree's
# .clang-format (Debian's clang-format 14), in place; with --check, changes
# nothing and lists every file that is not formatted.
#
#   bash scripts/format.sh [--check] [FILE...]
#
# Without files: every C++ source of the tree (build folders, version
# control and installed npm packages left out).
# Exit status: 0 formatted (or, with --check, nothing to change), 1 a file
# is not formatted (--check), 2 bad usage, 77 clang-format is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
elif [[ ${1:-} == -* ]]; then
  echo "usage: format.sh [--check] [FILE...]" >&2
  exit 2
fi

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is not installed (run scripts/setup.sh)"
  exit 77
fi

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(
    find . \( -path './build*' -o -path ./.git -o -path ./dist -o -path ./out -o -name node_modules \) -prune \
      -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi

if ((check)); then
  # One run over every file: clang-format names each place it would change.
  status=0
  output=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
  mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)
  if ((status != 0 && ${#unformatted[@]} == 0)); then
    echo "$output"
    echo "format: clang-format failed"
    exit 2
  fi
  if ((${#unformatted[@]})); then
    printf '%s\n' "${unformatted[@]}"
    echo "format: ${#unformatted[@]} of ${#files[@]} files are not formatted (bash scripts/format.sh formats them)"
    exit 1
  fi
  echo "format: ${#files[@]} files, all formatted"
else
  clang-format -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
fi
