#!/usr/bin/env bash
# Every test: the native suites (with the Windows-loader suite under Wine and
# the workbench's browser test), a short seeded fuzzing campaign, and the
# native suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

if [[ -f scripts/fuzz-short.sh ]]; then
  bash scripts/fuzz-short.sh
fi

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
