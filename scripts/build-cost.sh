#!/usr/bin/env bash
# Measures what a full release build costs: the peak memory and time of the heaviest translation
# unit, and the CPU time of every compile and link step together.
#   [JOBS=N] scripts/build-cost.sh [SOURCE_DIR] [BUILD_DIR]
# On a shared machine, measure the tree to compare with in the same window (CPU time grows with
# the machine's load).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "${1:-$here/..}" && pwd)"
build="${2:-$src/build/cost}"
rm -rf "$build"
mkdir -p "$build"
log="$build/cost.log"
: >"$log"
launcher="$build/measure.sh"
cat >"$launcher" <<LAUNCH
#!/usr/bin/env bash
# One line per step: peak kB, user s, system s, wall s, the output file.
out=\$(printf '%s\n' "\$@" | grep -A1 -x -- '-o' | tail -n1)
exec /usr/bin/time -a -o "$log" -f "%M %U %S %e \$out" "\$@"
LAUNCH
chmod +x "$launcher"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_CXX_LINKER_LAUNCHER="$launcher" >/dev/null
start=$(date +%s.%N)
cmake --build "$build" -j"${JOBS:-$(nproc)}" >/dev/null
end=$(date +%s.%N)
awk -v wall="$(echo "$end - $start" | bc)" '
  { cpu += $2 + $3; n++; if ($1 > peak) { peak = $1; peakfile = $5; peaktime = $4 } }
  END {
    printf "steps: %d\n", n
    printf "heaviest unit: %s, %.0f MB peak, %.1f s\n", peakfile, peak / 1024, peaktime
    printf "build CPU time: %.1f min (wall %.1f min on %d jobs)\n", cpu / 60, wall / 60, '"${JOBS:-$(nproc)}"'
  }' "$log"
sort -rn "$log" | head -5 | awk '{ printf "  %6.0f MB %6.1f s  %s\n", $1 / 1024, $4, $5 }'
