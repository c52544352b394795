#!/usr/bin/env bash
# Installs what the workbench's browser test needs: Debian's Chromium and
# node (apt), and the test's npm packages (npm ci in tests/workbench, which
# brings playwright-core only: no browser is downloaded). Idempotent and
# quiet: a second run prints nothing and changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# By command, not by package: a machine may have node from elsewhere, whose
# package already carries npm.
missing=()
[[ -x /usr/bin/chromium ]] || missing+=(chromium)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup-browser: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci again only when the lock file is newer than what it installed.
dir=tests/workbench
stamp=$dir/node_modules/.package-lock.json
if [[ ! -f $stamp || $dir/package-lock.json -nt $stamp ]]; then
  echo "setup-browser: npm ci in $dir"
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
