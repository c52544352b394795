#!/usr/bin/env bash
# Every test: the native suites (with the Windows-loader suite under Wine and
# the workbench's browser test), a short seeded fuzzing campaign, and the
# native suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Warnings are errors here (native, Windows and sanitize builds alike); the
# setting stays in the build folders' caches until configured with
# -DGAUGE_WERROR=OFF.
cmake --preset native -DGAUGE_WERROR=ON >/dev/null
cmake --build --preset native
ctest --preset native

if [[ -f scripts/fuzz-short.sh ]]; then
  bash scripts/fuzz-short.sh
fi

cmake --preset sanitize -DGAUGE_WERROR=ON >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
