#!/usr/bin/env bash
# Makes the release for panel builders: dist/gauges-VERSION.zip with the six
# .gau files, SHA256SUMS and README.txt (docs/release-readme.txt), VERSION
# being the project's one version number (the file VERSION).
#
#   bash scripts/release.sh
#
# The modules are built from a clean tree: the committed state of HEAD
# (git archive), never the files being edited, in a fresh folder, by the
# Windows build on its own (the win32 preset, which draws its own bitmaps).
# The build is reproducible, so the same commit gives the same checksums
# anywhere; the zip's entries carry the commit's time. Outside a git
# checkout the tree as it is gets built.
#
# Environment: JOBS (default: all cores), KEEP=1 keeps the build folder.
# Exit status: 0 done, 1 failed, with a line saying what failed. Whatever
# ends it, it leaves no temporary behind (the build folder stays only with
# KEEP=1 or when the build failed, for its log), and an old zip stays as it
# was unless the new one is whole.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
trap 'echo "release: failed: $BASH_COMMAND (line $LINENO, status $?)" >&2' ERR

version=$(head -1 VERSION)
if [[ ! $version =~ ^[0-9]+(\.[0-9]+)*$ ]]; then
  echo "release: VERSION holds '$version', not a version number" >&2
  exit 1
fi
jobs=${JOBS:-$(nproc)}
name=gauges-$version

work=$(mktemp -d "${TMPDIR:-/tmp}/gauge-release.XXXXXX")
partial=""  # the zip being written, until it is whole
cleanup() {
  [[ -z $partial ]] || rm -f "$partial"
  if [[ ${KEEP:-0} == 1 ]]; then echo "release: build kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
# Stopped part-way: clean up as on any exit, then end as the signal asks.
for sig in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "trap - $sig EXIT; cleanup; kill -s $sig \$\$" "$sig"
done

src=$work/src
mkdir -p "$src"
if git rev-parse --verify -q HEAD >/dev/null 2>&1; then
  commit=$(git rev-parse HEAD)
  epoch=$(git log -1 --format=%ct HEAD)
  if [[ -n $(git status --porcelain --untracked-files=no) ]]; then
    echo "release: note: the tree has changes that are not committed; they are not in the release"
  fi
  echo "release: $name from commit $commit"
  git archive --format=tar HEAD | tar -C "$src" -xf -
else
  commit="(not a git checkout)"
  epoch=$(date +%s)
  echo "release: $name from the tree as it is (not a git checkout)"
  tar -C "$root" -cf - --exclude='./build*' --exclude=./.git --exclude=./dist --exclude=./out \
      --exclude=node_modules . | tar -C "$src" -xf -
fi

targets=()
for dir in "$src"/gauges/*/; do
  [[ -f $dir/CMakeLists.txt ]] && targets+=("gauge_$(basename "$dir")")
done

echo "release: building the Windows modules (-j$jobs; log $work/build.log unless it succeeds)"
if ! (cd "$src" && cmake --preset win32 && cmake --build --preset win32 -j "$jobs" --target "${targets[@]}") \
    >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log"
  KEEP=1
  echo "release: the build failed" >&2
  exit 1
fi

stage=$work/$name
mkdir -p "$stage"
mapfile -t gaus < <(cd "$src/build/win32/modules" && printf '%s\n' *.gau | LC_ALL=C sort)
if ((${#gaus[@]} != ${#targets[@]})); then
  echo "release: the build made ${#gaus[@]} modules, not ${#targets[@]}" >&2
  exit 1
fi
for gau in "${gaus[@]}"; do
  install -m 644 "$src/build/win32/modules/$gau" "$stage/$gau"
done
(cd "$stage" && sha256sum "${gaus[@]}" >SHA256SUMS)
# Windows line ends: panel builders read it on Windows.
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" -e 's/$/\r/' \
  "$src/docs/release-readme.txt" >"$stage/README.txt"
chmod 644 "$stage/SHA256SUMS" "$stage/README.txt"

# Why the archive could not be written: the tool's words (cmake's are
# terse: "archive_write_header: unknown error") and the space left there.
why() {
  local free
  free=$(df -Pk "$root/dist" 2>/dev/null | awk 'NR == 2 { print $4 }')
  echo "$(tail -1 "$work/zip.log" 2>/dev/null)${free:+; $free KiB free in $root/dist}"
}

if ! mkdir -p "$root/dist"; then
  echo "release: cannot make the folder $root/dist" >&2
  exit 1
fi
zip=$root/dist/$name.zip
partial=$(mktemp "$root/dist/.$name.zip.XXXXXX")
# A fixed order and the commit's time (in UTC: a zip keeps local times), so
# that the archive changes only with its contents (and the user's id, which
# zip keeps).
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC')
if ! (cd "$work" && TZ=UTC cmake -E tar cf "$partial" --format=zip --mtime="$stamp" \
      "$name/README.txt" "$name/SHA256SUMS" "${gaus[@]/#/$name/}") >"$work/zip.log" 2>&1 ||
    ! sync "$partial" 2>>"$work/zip.log"; then
  echo "release: cannot write $zip ($(why)); the old zip, if there is one, is left as it was" >&2
  exit 1
fi
chmod 644 "$partial"
if ! mv -f "$partial" "$zip"; then
  echo "release: cannot put the archive in place as $zip; the old zip, if there is one, is left as it was" >&2
  exit 1
fi
partial=""

echo
cat "$stage/SHA256SUMS"
echo
echo "release: $zip ($(stat -c %s "$zip") bytes, SHA-256 $(sha256sum "$zip" | cut -d' ' -f1))"
