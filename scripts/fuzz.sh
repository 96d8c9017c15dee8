#!/usr/bin/env bash
# Builds the fuzz preset and runs each harness for a while.
#
#   scripts/fuzz.sh [SECONDS] [HARNESS...]     (default: 60 s each, every harness)
#
# FUZZ_JOBS (default 1) harnesses run at once, each with one worker; the build takes BUILD_JOBS
# (default scripts/jobs.sh, which KORVEL_JOBS overrides). Each harness starts from
# its seed corpus (fuzz/corpus/NAME) plus what earlier runs found (build/fuzz/corpus/NAME,
# not committed) and the kept crash inputs (fuzz/regressions/NAME). A crash, leak, time-out or
# running out of memory is copied to fuzz/regressions/NAME/, where every test build replays it
# (ctest -R fuzz.NAME), and the script exits 1. The last lines of each run, with executions
# per second and coverage, are in build/fuzz/logs/NAME.log.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
seconds=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-1}

mkdir -p build/fuzz/logs
cmake --preset fuzz >/dev/null
# The compiler's output (clang's warnings) stays in build/fuzz/logs/build.log; each target built
# shows as a line, so a long first build is seen to move.
echo "building the fuzz harnesses (build/fuzz; the compiler's output in build/fuzz/logs/build.log)"
set +e
cmake --build --preset fuzz -j"${BUILD_JOBS:-$(./scripts/jobs.sh)}" 2>&1 | tee build/fuzz/logs/build.log |
  grep --line-buffered -E '^\[ *[0-9]+%\] Built target ' | sed -u 's/^/  /'
built=${PIPESTATUS[0]}
set -e
if [ "$built" -ne 0 ]; then
  tail -40 build/fuzz/logs/build.log
  exit 1
fi
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do
    name=$(basename "$f" .cpp)
    [ "$name" = replay_main ] || harnesses+=("$name")
  done
fi

run_one() {
  local name=$1
  local work=build/fuzz/corpus/$name artifacts=build/fuzz/artifacts/$name/
  mkdir -p "$work" "$artifacts" "fuzz/regressions/$name"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  # Leaks are reported at exit; -rss_limit_mb keeps one input from taking the machine.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp \
     "build/fuzz/fuzz_$name" "$work" "fuzz/corpus/$name" "fuzz/regressions/$name" "${dict[@]}" \
       -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$artifacts" >"build/fuzz/logs/$name.log" 2>&1; then
    local last
    last=$(grep -E "^#[0-9]+" "build/fuzz/logs/$name.log" | tail -1 || true)
    echo "ok    $name: $last"
  else
    for a in "$artifacts"*; do [ -f "$a" ] && cp "$a" "fuzz/regressions/$name/"; done
    echo "FAIL  $name: see build/fuzz/logs/$name.log; input kept in fuzz/regressions/$name/"
    return 1
  fi
}

status=0
running=0
for name in "${harnesses[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
