#!/usr/bin/env bash
# A game's project (examples/embedding) built against Korvel as a game gets it: installed to a
# prefix and found with find_package (the default), or from the source tree with
# add_subdirectory (--subdirectory) or FetchContent (--fetch); then its tests run.
#
# usage: consume.sh SOURCE_DIR BUILD_DIR WORK_DIR [--subdirectory|--fetch]
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 mode=${4:-}
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
# A sanitized build's libraries need the sanitizers' runtime in every program that links them;
# the packaging is the same as the release build's, which the release suite checks.
if grep -qE '^KORVEL_(SANITIZE|FUZZ):BOOL=ON' "$build_dir/CMakeCache.txt"; then
  echo "skipped: $build_dir is a sanitized build"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
# step LOG COMMAND…: the command's output goes to LOG, shown when it fails.
step() {
  local log=$1
  shift
  "$@" > "$work/$log" 2>&1 || { tail -50 "$work/$log"; echo "consume.sh: failed: $*" >&2; exit 1; }
}
case "$mode" in
  "")
    step install.log cmake --install "$build_dir" --prefix "$work/prefix"
    python3 "$source_dir/tests/package/check_headers.py" "$work/prefix"
    korvel=(-DCMAKE_PREFIX_PATH="$work/prefix") ;;
  --subdirectory) korvel=(-DKORVEL_SOURCE_DIR="$source_dir") ;;
  --fetch) korvel=(-DKORVEL_FETCH_FROM="$source_dir") ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
step configure.log cmake -S "$source_dir/examples/embedding" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$compiler" "${korvel[@]}"
step build.log cmake --build "$work/build" -j"$("$source_dir/scripts/jobs.sh")"
ctest --test-dir "$work/build" --output-on-failure
