#!/usr/bin/env bash
# The modules are reproducible: built twice, in two folders, from the sources
# in two places, they are equal byte for byte.
#
#   build-twice.sh --source DIR --work DIR --art DIR [--native]
#                  [--first-win32 DIR] [--first-native DIR]
#
# First build: the Windows modules from the tree itself, with the bitmaps a
# native build drew (--art), as the native build does. Second build: from a
# copy of the tree in another folder, the Windows build on its own, drawing
# its bitmaps itself, as the win32 preset and scripts/release.sh do. With
# --native, the native twins (NAME.so) are built the same two ways too.
# --first-win32 and --first-native name the modules folders of a build
# already made from the tree that way (the native build tree's own, so that
# the files the tests ran are the ones compared); that first build is then
# not made again.
# Exit status: 0 equal, 1 different or a build failed, 77 no mingw-w64.
set -uo pipefail

native=0
while (($#)); do
  case $1 in
    --source) source=$2; shift ;;
    --work) work=$2; shift ;;
    --art) art=$2; shift ;;
    --native) native=1 ;;
    --first-win32) first_win32=$2; shift ;;
    --first-native) first_native=$2; shift ;;
    *) echo "usage: build-twice.sh --source DIR --work DIR --art DIR [--native] [--first-win32 DIR] [--first-native DIR]" >&2
       exit 2 ;;
  esac
  shift
done
: "${source:?--source missing}" "${work:?--work missing}" "${art:?--art missing}"

if ! command -v i686-w64-mingw32-g++ >/dev/null; then
  echo "no i686-w64-mingw32-g++: the Windows modules cannot be built (run scripts/setup.sh)"
  exit 77
fi

source=$(cd "$source" && pwd)
rm -rf "$work"
copy=$work/elsewhere/a-copy-of-the-sources
mkdir -p "$copy"
# Everything but build folders, version control and installed npm packages.
tar -C "$source" -cf - --exclude='./build*' --exclude=./.git --exclude=./dist \
    --exclude=./out --exclude=node_modules . | tar -C "$copy" -xf - || {
  echo "could not copy the sources to $copy"; exit 1; }

targets=()
for dir in "$source"/gauges/*/; do
  [[ -f $dir/CMakeLists.txt ]] && targets+=("gauge_$(basename "$dir")")
done

# build NAME SOURCE-DIR BUILD-DIR [cmake options...]: configures and builds
# the module targets, the log in BUILD-DIR.log.
build() {
  local name=$1 src=$2 dir=$3
  shift 3
  echo "$name: building in $dir"
  if ! { cmake -S "$src" -B "$dir" -G Ninja "$@" &&
         cmake --build "$dir" --parallel 3 --target "${targets[@]}"; } >"$dir.log" 2>&1; then
    tail -30 "$dir.log"
    echo "$name: the build failed (log: $dir.log)"
    exit 1
  fi
}

if [[ -n ${first_win32:-} ]]; then
  echo "Windows, first: the modules in $first_win32"
else
  build "Windows, first" "$source" "$work/win32-first" \
    "-DCMAKE_TOOLCHAIN_FILE=$source/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release "-DGAUGE_ART_DIR=$art"
  first_win32=$work/win32-first/modules
fi
build "Windows, second" "$copy" "$work/elsewhere/win32 second" \
  "-DCMAKE_TOOLCHAIN_FILE=$copy/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release
pairs=("$first_win32" "$work/elsewhere/win32 second/modules" .gau)
if ((native)); then
  if [[ -n ${first_native:-} ]]; then
    echo "native, first: the modules in $first_native"
  else
    build "native, first" "$source" "$work/native-first" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAUGE_BUILD_WIN32=OFF
    first_native=$work/native-first/modules
  fi
  build "native, second" "$copy" "$work/elsewhere/native second" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAUGE_BUILD_WIN32=OFF
  pairs+=("$first_native" "$work/elsewhere/native second/modules" .so)
fi

status=0
for ((i = 0; i < ${#pairs[@]}; i += 3)); do
  first=${pairs[i]} second=${pairs[i + 1]} suffix=${pairs[i + 2]}
  count=0
  for file in "$first"/*"$suffix"; do
    [[ -f $file ]] || continue
    name=$(basename "$file")
    count=$((count + 1))
    if [[ ! -f $second/$name ]]; then
      echo "DIFFERENT $name: missing from the second build"; status=1
    elif cmp -s "$file" "$second/$name"; then
      echo "same      $(sha256sum "$file" | cut -d' ' -f1)  $name"
    else
      echo "DIFFERENT $name: $(cmp -l "$file" "$second/$name" 2>/dev/null | wc -l) bytes differ, the first at $(cmp "$file" "$second/$name" | sed 's/.*differ: //')"
      status=1
    fi
  done
  if ((count != ${#targets[@]})); then
    echo "DIFFERENT: the first build made $count $suffix files, not ${#targets[@]}"; status=1
  fi
done
if ((status == 0)); then echo "every module is the same in both builds"; fi
exit $status
