#!/usr/bin/env bash
# Builds the asan preset (address and undefined-behaviour sanitizers) and runs every test
# under it: unit cases, end-to-end cases and the fuzz corpora's replays. Undefined behaviour
# fails the test that meets it. KORVEL_JOBS sets the build's and the tests' parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(./scripts/jobs.sh)
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
# Left out here (the release suite runs them): the relay and test-network cases that run each device as its own
# process against one relay. e2e-relay's devices meet on the wall clock over a fixed number of
# frames, and the sanitizers' slower start of each process makes them miss each other now and
# then; relay-soak is the same kind of run, for over a minute. The relay and the client's
# networking still run under the sanitizers in-process (Relay.*, e2e.net_*).
ctest_skip='^(e2e-relay|relay-soak|netsim\..*)$'
# The graph layout library is built without frame pointers: the quick stack walk of an
# allocation stops inside it, and could not tell the edges that library keeps (lsan.supp names
# its passes) from a layout we forget to free. The tests that lay out graphs run apart, with the
# full walk, which is too slow for the rest. A test elsewhere that lays out graphs shows up as a
# leak with a one-frame stack in the library: add it here.
layout='^(GraphTest\.|GraphCommand\.|Coverage\.Pictures|browser$)'
ctest --preset asan -j"$jobs" -E "$ctest_skip|$layout"
ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0 ctest --preset asan -j"$jobs" -R "$layout"
