#!/usr/bin/env python3
"""Checks the installed headers: each quoted include names a header installed beside them, and
each bracketed one a standard header or a header of a dependency the package finds.

usage: check_headers.py PREFIX
"""
import os
import re
import sys

# Bracketed includes that are not the standard library's: the dependencies' own headers.
DEPENDENCIES = ("nlohmann/", "sys/")


def main():
    include = os.path.join(sys.argv[1], "include")
    pattern = re.compile(r'^\s*#\s*include\s+([<"])([^>"]+)[>"]')
    faults, count = [], 0
    for base, _, files in os.walk(os.path.join(include, "korvel")):
        for f in sorted(files):
            path = os.path.join(base, f)
            rel = os.path.relpath(path, include)
            count += 1
            with open(path, encoding="utf-8") as src:
                for n, line in enumerate(src, 1):
                    m = pattern.match(line)
                    if not m:
                        continue
                    kind, name = m.groups()
                    if kind == '"':
                        if not name.startswith("korvel/") or not os.path.isfile(os.path.join(include, name)):
                            faults.append(f"{rel}:{n}: includes {name}, which is not installed")
                    elif ("/" in name or name.endswith(".h")) and not name.startswith(DEPENDENCIES):
                        faults.append(f"{rel}:{n}: includes <{name}>, which no dependency of the package provides")
    if count == 0:
        faults.append(f"no headers under {include}/korvel")
    for f in faults:
        print(f)
    print(f"{count} installed headers, {len(faults)} faults")
    return 1 if faults else 0


sys.exit(main())
