#!/usr/bin/env bash
# wine-run.sh PREFIXDIR PROGRAM.exe [ARGS...]
#
# Runs a 32-bit Windows program under Wine with the prefix PREFIXDIR, which
# is created (wineboot) on first use. Wine's 32-bit loader runs under
# qemu-i386-static here (scripts/setup-wine.sh), which needs the guest
# address space reserved up front (QEMU_RESERVED_VA) or Wine cannot map its
# shared user data. Starting a Windows program still costs seconds, so
# callers put all their work into one run.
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
# How much guest address space qemu reserves decides how long every 32-bit
# Wine process takes to start. Debian ships no wine-preloader, so Wine's
# loader reserves everything above 0x7ffe0000 itself, in halves down to 64 KiB
# blocks, with MAP_FIXED_NOREPLACE, which qemu 7.2 takes as a mere hint: each
# try fails after qemu has searched its page map, tens of thousands of times.
# The time grows with the space above 2 GiB. hello.exe, warm prefix, CPU
# seconds of the Wine process: 0xffff0000 66 s (72 s wall), 0xc0000000 47 s,
# 0xa0000000 37 s, 0x90000000 21 s, 0x88000000 10 s, 0x81000000 2.3 s (3.7 s
# wall); at 0x80000000 Wine fails (its shared user data ends at 0x7fff0000,
# the guest stack needs room above it). Our Windows programs are not large-
# address aware and use far less than 2 GiB.
export QEMU_RESERVED_VA=0x81000000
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
