#!/usr/bin/env bash
# wine-run.sh PREFIXDIR PROGRAM.exe [ARGS...]
#
# Runs a 32-bit Windows program under Wine with the prefix PREFIXDIR, which
# is created (wineboot) on first use. Wine's 32-bit loader runs under
# qemu-i386-static here (scripts/setup-wine.sh), which needs the whole 32-bit
# address space reserved up front or Wine cannot map its shared user data.
# Starting Wine is slow under emulation (about a minute a process, a few
# minutes to create a prefix), so callers put all their work into one run.
set -euo pipefail

if (($# < 2)); then
  echo "usage: wine-run.sh PREFIXDIR PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
prefix=$1
shift

mkdir -p "$(dirname "$prefix")"
export WINEPREFIX
WINEPREFIX=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export QEMU_RESERVED_VA=0xffff0000
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer prompts
export DISPLAY=

# A lock per prefix: two first runs at once must not both create it.
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  start=$(date +%s)
  echo "wine-run: creating the Wine prefix $WINEPREFIX (a few minutes, once)" >&2
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
  echo "wine-run: prefix ready in $(($(date +%s) - start)) s" >&2
fi
flock -u 9

status=0
wine "$@" || status=$?
# Leave no wineserver behind: the next run (or CTest) must not wait on it.
wineserver -w || true
exit $status
