#!/usr/bin/env bash
# Measures what a full release build costs: the peak memory and time of the heaviest translation
# unit, and the CPU time of every compile and link step together, split by what is built
# (library, apps, tests, benchmarks, fuzz harnesses, precompiled headers, links), and the CPU per
# registered action or component type.
#   [JOBS=N] [BASE=OTHER_BUILD_DIR] [CMAKE_ARGS="-DX=Y ..."] scripts/build-cost.sh [SOURCE_DIR] [BUILD_DIR]
# CMAKE_ARGS adds configuration options (e.g. -DKORVEL_UNITY=OFF, to measure the build without
# batching); the measured build is otherwise the tree's release preset (its compiler and
# options; a plain release build for a tree without presets).
# BASE names the build directory of an earlier run of this script (another tree, measured in the
# same window): the report then adds the CPU of the units both trees compile (matched by source
# path), so a grown tree can be compared on the sources it shares with the other.
# On a shared machine, measure the tree to compare with in the same window (CPU time grows with
# the machine's load).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "${1:-$here/..}" && pwd)"
build="$(realpath -m "${2:-$src/build/cost}")"
jobs="${JOBS:-$(nproc)}"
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
launchers=(-DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_LINKER_LAUNCHER="$launcher")
if grep -qs '"name": "release"' "$src/CMakePresets.json"; then
  (cd "$src" && cmake --preset release -B "$build" "${launchers[@]}" ${CMAKE_ARGS:-} >/dev/null)
else
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release "${launchers[@]}" ${CMAKE_ARGS:-} >/dev/null
fi
start=$(date +%s.%N)
cmake --build "$build" -j"$jobs" >/dev/null
end=$(date +%s.%N)
echo "$end - $start" | bc >"$build/wall.txt"
# The number of registered types, for the cost per type (none when fsmrun cannot list them).
"$build/fsmrun" actions --json 2>/dev/null | python3 -c '
import json, sys
d = json.load(sys.stdin)
print(len(d.get("actions", [])) + len(d.get("components", [])))' >"$build/types.txt" 2>/dev/null || : >"$build/types.txt"

python3 - "$build" "$jobs" "${BASE:-}" <<'REPORT'
import os, re, sys

def read(build):
    steps = []
    for line in open(os.path.join(build, "cost.log")):
        f = line.split()
        if len(f) < 5 or not f[0].isdigit():  # e.g. time's note on a step that failed
            continue
        steps.append({"kb": int(f[0]), "cpu": float(f[1]) + float(f[2]), "wall": float(f[3]), "out": f[4]})
    types = open(os.path.join(build, "types.txt")).read().strip()
    return steps, int(types) if types else 0

def source(out):
    # CMakeFiles/<target>.dir/<source>.o -> <source>; None for links and precompiled headers
    if not out.endswith(".o") or ".dir/" not in out:
        return None
    return out.split(".dir/", 1)[1][:-2]

def home(build):
    # The source tree a build directory was configured from.
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    return re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M).group(1).rstrip("/") + "/"

def members(build, out):
    # The sources of a unity batch (CMakeFiles/<target>.dir/Unity/unity_N_cxx.cxx.o), relative
    # to the source tree, or None for an ordinary unit.
    if "/Unity/unity_" not in out:
        return None
    root = home(build)
    found = re.findall(r'^#include "([^"]+)"', open(os.path.join(build, out[:-2])).read(), re.M)
    return [f[len(root):] if f.startswith(root) else f for f in found]

def per_source(build, steps):
    # CPU per source file. A unity batch's CPU is shared among its sources in proportion to
    # their size, so that trees built with and without batches compare on the sources they share.
    cpu = {}
    root = home(build)
    for s in steps:
        m = members(build, s["out"])
        if m is None:
            src = source(s["out"])
            if src:
                cpu[src] = cpu.get(src, 0) + s["cpu"]
            continue
        sizes = [os.path.getsize(root + f) if os.path.exists(root + f) else 1 for f in m]
        for f, size in zip(m, sizes):
            cpu[f] = cpu.get(f, 0) + s["cpu"] * size / sum(sizes)
    return cpu

def group(out):
    s = source(out)
    if s is None:
        return "precompiled headers" if out.endswith((".gch", ".pch")) else "links"
    m = members(build, out)
    if m:
        s = m[0]
    top = s.split("/", 1)[0]
    # generated/: the inspector page, compiled into fsmrun
    return {"src": "library", "apps": "apps", "generated": "apps", "tests": "tests", "bench": "benchmarks",
            "fuzz": "fuzz"}.get(top, "other")

build, jobs, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
steps, types = read(build)
wall = float(open(os.path.join(build, "wall.txt")).read())
cpu = sum(s["cpu"] for s in steps)
peak = max(steps, key=lambda s: s["kb"])
batches = [s for s in steps if members(build, s["out"])]
print(f"steps: {len(steps)}" + (f" ({len(batches)} unity batches of {sum(len(members(build, s['out'])) for s in batches)} sources)" if batches else ""))
print(f"heaviest unit: {peak['out']}, {peak['kb'] / 1024:.0f} MB peak, {peak['wall']:.1f} s")
print(f"build CPU time: {cpu / 60:.1f} min (wall {wall / 60:.1f} min on {jobs} jobs)")
for s in sorted(steps, key=lambda s: -s["kb"])[:5]:
    print(f"  {s['kb'] / 1024:6.0f} MB {s['wall']:6.1f} s  {s['out']}")
groups = {}
for s in steps:
    g = groups.setdefault(group(s["out"]), [0, 0.0])
    g[0] += 1
    g[1] += s["cpu"]
print("by part:")
for name, (n, c) in sorted(groups.items(), key=lambda kv: -kv[1][1]):
    print(f"  {name:20s} {n:4d} steps {c / 60:6.2f} min {100 * c / cpu:5.1f} %")
if types:
    print(f"registered types: {types}, {cpu / types:.2f} CPU-s per type")
if base:
    bsteps, btypes = read(base)
    bcpu = sum(s["cpu"] for s in bsteps)
    mine = per_source(build, steps)
    theirs = per_source(base, bsteps)
    both = sorted(set(mine) & set(theirs))
    m = sum(mine[k] for k in both)
    t = sum(theirs[k] for k in both)
    print(f"against {base}: build CPU {bcpu / 60:.1f} min, ratio {cpu / bcpu:.2f}")
    print(f"  sources in both trees: {len(both)}, CPU {m / 60:.1f} min here, {t / 60:.1f} min there, ratio {m / t:.2f}")
    print(f"  sources only here: {len(set(mine) - set(theirs))} ({sum(v for k, v in mine.items() if k not in theirs) / 60:.1f} min);"
          f" only there: {len(set(theirs) - set(mine))} ({sum(v for k, v in theirs.items() if k not in mine) / 60:.1f} min)")
    if types and btypes:
        print(f"  CPU per type: {cpu / types:.2f} s here ({types} types), {bcpu / btypes:.2f} s there ({btypes} types),"
              f" ratio {(cpu / types) / (bcpu / btypes):.2f}")
REPORT
