#!/usr/bin/env python3
"""Checks that every file includes only its own layer and the layers below it.

usage: check-layers.py [SOURCE_DIR]
The graph is src/korvel/layers.txt, the file CMakeLists.txt builds and links the libraries by.
A file that reaches upward fails the check with the file, the line and the layer it may not
use; so does a source in no layer, a layer that uses one listed after it (which also rules out
cycles) and a folder named twice.
"""
import os
import re
import sys


def read_graph(path):
    """layer -> (folders under src/, layers it uses directly), in file order; and the faults."""
    layers, faults, owner = {}, [], {}
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 3 or not parts[0] or not parts[1]:
                faults.append(f"{path}:{n}: expected 'name | folders | uses'")
                continue
            name, dirs, uses = parts[0], parts[1].split(), parts[2].split()
            for u in uses:
                if u not in layers:
                    faults.append(f"{path}:{n}: {name} uses {u}, which is not listed before it")
            for d in dirs:
                if d in owner:
                    faults.append(f"{path}:{n}: folder {d} is already in {owner[d]}")
                owner[d] = name
            layers[name] = (["korvel/" + d for d in dirs], uses)
    return layers, faults


def reach(layers):
    """layer -> every layer it may use: itself and what it reaches through its uses."""
    out = {}
    for name, (_, uses) in layers.items():  # file order: the used layers come first
        r = {name}
        for u in uses:
            r |= out.get(u, {u})
        out[name] = r
    return out


def layer_of(layers, rel):
    # The longest folder wins, so a layer may sit inside another's folder.
    best, size = None, -1
    for name, (dirs, _) in layers.items():
        for d in dirs:
            if (rel == d or rel.startswith(d + "/")) and len(d) > size:
                best, size = name, len(d)
    return best


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "."
    root = os.path.join(source, "src")
    layers, faults = read_graph(os.path.join(root, "korvel", "layers.txt"))
    allowed = reach(layers)
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    for base, _, files in os.walk(root):
        for f in sorted(files):
            if not f.endswith((".hpp", ".cpp")):
                continue
            path = os.path.join(base, f)
            rel = os.path.relpath(path, root)
            mine = layer_of(layers, rel)
            if mine is None:
                faults.append(f"{rel}: in no layer")
                continue
            with open(path, encoding="utf-8") as src:
                for n, line in enumerate(src, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    target = layer_of(layers, m.group(1))
                    if target is not None and target not in allowed[mine]:
                        faults.append(f"{rel}:{n}: the {mine} layer may not use {target} ({m.group(1)})")
    for f in faults:
        print(f)
    print(f"{len(faults)} layering faults")
    return 1 if faults else 0


sys.exit(main())
