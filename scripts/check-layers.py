#!/usr/bin/env python3
"""Checks that every file includes only its own layer and the layers below it.

usage: check-layers.py [SOURCE_DIR]
The graph is the one CMakeLists.txt links by; a file that reaches upward fails the check with
the file, the line and the layer it may not use.
"""
import os
import re
import sys

# layer -> (folders under src/, layers it may use)
LAYERS = {
    "engine": (["korvel/engine"], []),
    "fsm": (["korvel/fsm"], ["engine"]),
    "backend": (["korvel/backend"], ["engine"]),
    "emulator": (["korvel/emulator"], ["backend", "engine"]),
    "net": (["korvel/net"], ["fsm", "engine"]),
    "devices": (["korvel/devices"], ["fsm", "engine"]),
    "mesh": (["korvel/mesh"], ["engine"]),
    "physics": (["korvel/physics"], ["mesh", "engine"]),
    "render": (["korvel/render"], ["mesh", "engine"]),
    "host": (["korvel/host"], ["emulator", "backend", "net", "devices", "fsm", "engine"]),
    "system": (["korvel/actions", "korvel/models", "korvel/network", "korvel/services", "korvel/content", "korvel/utilities", "korvel/pooling", "korvel/zones"], ["backend", "net", "devices", "physics", "render", "mesh", "fsm", "engine"]),
    "runner": (["korvel/runner"], ["catalogue", "system", "host", "emulator", "backend", "net", "devices", "physics", "render", "mesh", "fsm", "engine"]),
    "catalogue": (["korvel/catalogue"], ["system", "host", "emulator", "backend", "net", "devices", "physics", "render", "mesh", "fsm", "engine"]),
}


def layer_of(rel):
    for name, (dirs, _) in LAYERS.items():
        if any(rel == d or rel.startswith(d + "/") for d in dirs):
            return name
    return None


def main():
    root = os.path.join(sys.argv[1] if len(sys.argv) > 1 else ".", "src")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    faults = []
    for base, _, files in os.walk(root):
        for f in files:
            if not f.endswith((".hpp", ".cpp")):
                continue
            path = os.path.join(base, f)
            rel = os.path.relpath(path, root)
            mine = layer_of(rel)
            if mine is None:
                faults.append(f"{rel}: in no layer")
                continue
            allowed = {mine, *LAYERS[mine][1]}
            with open(path, encoding="utf-8") as src:
                for n, line in enumerate(src, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    target = layer_of(m.group(1))
                    if target is not None and target not in allowed:
                        faults.append(f"{rel}:{n}: the {mine} layer may not use {target} ({m.group(1)})")
    for f in faults:
        print(f)
    print(f"{len(faults)} layering faults")
    return 1 if faults else 0


sys.exit(main())
