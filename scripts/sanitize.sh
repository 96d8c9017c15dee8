#!/usr/bin/env bash
# Builds the asan preset (address and undefined-behaviour sanitizers) and runs every test
# under it: unit cases, end-to-end cases and the fuzz corpora's replays. Undefined behaviour
# fails the test that meets it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(./scripts/jobs.sh)
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
ctest --preset asan -j"$jobs"
