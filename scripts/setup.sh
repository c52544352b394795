#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine (as root), and
# nothing that is already there: the toolchains, the libraries, Wine for the
# Windows modules, and Chromium with Playwright for the workbench's browser
# test. A second run prints nothing and changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

packages=(
  cmake ninja-build g++ pkg-config            # native build
  g++-mingw-w64-i686 binutils-mingw-w64-i686  # the 32-bit Windows modules
  libcairo2-dev libfontconfig-dev fontconfig fonts-liberation fonts-dejavu-core  # drawing
  libgtest-dev libgmock-dev libbenchmark-dev  # tests and benchmarks
  valgrind                                    # instruction counts (scripts/bench.sh)
  libcpp-httplib-dev nlohmann-json3-dev       # the workbench's server
  libdeflate-dev                              # PNG writing (the renderer's one writer)
  libseccomp-dev                              # the module processes' system-call filter
  clang libclang-rt-14-dev                    # fuzzing with libFuzzer
  shellcheck                                  # the scripts' check
  clang-format                                # the C++ layout (scripts/format.sh)
  node-typescript                             # the workbench page's check (tsc --checkJs)
)
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash scripts/setup-wine.sh
if [[ -f scripts/setup-browser.sh ]]; then
  bash scripts/setup-browser.sh
fi
