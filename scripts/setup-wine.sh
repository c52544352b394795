#!/usr/bin/env bash
# Makes this machine able to run the 32-bit Windows builds: the .gau modules
# and the Windows host program, under Wine.
#
# Debian's 32-bit Wine loader is a 32-bit Linux program; where the kernel
# cannot start those, qemu-i386-static runs it through binfmt_misc. Every
# step checks first and does nothing when it is already done, so a second run
# prints nothing and changes nothing. Needs root for the steps it takes.
set -euo pipefail

log() { echo "setup-wine: $*"; }

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# 1. Packages.
missing=()
pkg_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}
for pkg in wine wine32:i386 wine64 qemu-user-static; do
  pkg_installed "$pkg" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture"
    as_root dpkg --add-architecture i386
  fi
  log "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# 2. Can this kernel start a 32-bit i386 Linux program? The Wine loader is one;
#    if it starts (even only to complain about missing arguments), nothing
#    more is needed.
i386_runs() {
  local out
  out=$(/usr/lib/wine/wine --version 2>&1) && return 0
  # "Exec format error" means the kernel refused the program.
  ! grep -q 'Exec format error' <<<"$out"
}

if ! i386_runs; then
  binfmt=/proc/sys/fs/binfmt_misc
  if [[ ! -e $binfmt/register ]]; then
    log "mounting binfmt_misc"
    as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [[ ! -e $binfmt/qemu-i386 ]]; then
    log "registering qemu-i386-static for i386 programs"
    # F: the interpreter is opened now, so it also works inside chroots and
    # containers that do not have it at that path.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      as_root tee "$binfmt/register" >/dev/null
  fi
  if ! i386_runs; then
    log "error: 32-bit i386 programs still do not start (binfmt_misc: $(cd "$binfmt" 2>&1 && echo *))" >&2
    exit 1
  fi
fi
