#!/usr/bin/env bash
# How many compile jobs this machine can take: one per core, but no more than one per GB of
# memory (the heaviest translation units need about 0.7 GB; scripts/build-cost.sh measures them).
# KORVEL_JOBS overrides it (a shared machine, or measuring a smaller one).
if [ -n "${KORVEL_JOBS:-}" ]; then echo "$KORVEL_JOBS"; exit 0; fi
cores=$(nproc)
mem_kb=$(awk '/MemTotal/ {print $2}' /proc/meminfo)
by_mem=$(( mem_kb / (1024 * 1024) ))
[ "$by_mem" -lt 1 ] && by_mem=1
echo $(( cores < by_mem ? cores : by_mem ))
