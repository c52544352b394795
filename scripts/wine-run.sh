#!/usr/bin/env bash
# wine-run.sh [--exec] PREFIXDIR PROGRAM.exe [ARGS...]
#
# Runs a 32-bit Windows program under Wine with the prefix PREFIXDIR, which
# is created (wineboot) on first use. With --exec this script becomes the
# Wine process (its standard handles and exit status are the program's, and
# it does not wait for the wineserver): for a panel that runs a module host
# process under Wine and talks to it on standard input and output. Wine's 32-bit loader runs under
# qemu-i386-static here (scripts/setup-wine.sh), which needs the guest
# address space reserved up front (QEMU_RESERVED_VA) or Wine cannot map its
# shared user data. Starting a Windows program still costs seconds, so
# callers put all their work into one run.
set -euo pipefail

exec_mode=0
if [[ ${1:-} == --exec ]]; then
  exec_mode=1
  shift
fi
if (($# < 2)); then
  echo "usage: wine-run.sh [--exec] PREFIXDIR PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
prefix=$1
shift

mkdir -p "$(dirname "$prefix")"
export WINEPREFIX
WINEPREFIX=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
# How much guest address space qemu reserves decides how long every 32-bit
# Wine process takes to start. Debian ships no wine-preloader, so Wine's
# loader reserves the space above 0x7ffe0000 itself, in halves down to 64 KiB
# blocks; under qemu 7.2 every try lands elsewhere and is undone (QEMU_STRACE:
# about 65,000 mmap/munmap pairs a process start, whatever the size below),
# and each try costs qemu a search that grows with the reserved space.
# hello.exe, prefix made, CPU seconds of the Wine process: 0xffff0000 66 s
# (72 s wall), 0xc0000000 47 s, 0xa0000000 37 s, 0x90000000 21 s, 0x88000000
# 10 s, 0x81000000 2.3 s (3.7 s wall); at 0x80000000 Wine does not start (its
# shared user data ends at 0x7fff0000 and the guest stack needs room above).
# Our Windows programs are not large-address aware and use far less than
# 2 GiB. With it, making a prefix went from 358-498 s to 37-51 s.
export QEMU_RESERVED_VA=0x81000000
# A 64-bit prefix (WoW64): Wine's own services (wineboot, services.exe,
# winedevice, ...) are then 64-bit programs that run natively and only our
# 32-bit program runs under qemu. Measured on two cores with the address space
# above: a 32-bit prefix (WINEARCH=win32) takes 78-82 s to make (64-bit: 37-51
# s) and 47-49 s to start hello.exe in (64-bit: 4.6-9.5 s), its services all
# emulated.
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing to install or prompt for. It does not change the
# time here (making a prefix on two cores: 37-51 s with it, 30-40 s without,
# 37-44 s with winemenubuilder.exe= added, all within the noise of this
# shared machine); kept so that no environment tries a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=

# A lock per prefix: two first runs at once must not both create it.
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  start=$(date +%s)
  echo "wine-run: creating the Wine prefix $WINEPREFIX (about a minute, once)" >&2
  # --init rather than --update: 37-51 s against 57-70 s on two cores.
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
  echo "wine-run: prefix ready in $(($(date +%s) - start)) s" >&2
fi
flock -u 9
if ((exec_mode)); then
  exec 9>&-
  exec wine "$@"
fi

status=0
wine "$@" || status=$?
# Leave no wineserver behind: the next run (or CTest) must not wait on it.
# Waiting for it to end by itself costs about 2 s; `wineserver -k` would take
# 0.8 s but kills Wine's services in the middle of whatever they do.
wineserver -w || true
exit $status
