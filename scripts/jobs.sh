#!/usr/bin/env bash
# How many compile jobs this machine can take: one per core, but no more than one per 2 GB of
# memory (the heaviest translation units need well over 1 GB each).
cores=$(nproc)
mem_kb=$(awk '/MemTotal/ {print $2}' /proc/meminfo)
by_mem=$(( mem_kb / (2 * 1024 * 1024) ))
[ "$by_mem" -lt 1 ] && by_mem=1
echo $(( cores < by_mem ? cores : by_mem ))
