#!/usr/bin/env python3
"""The listing contract: what `fsmrun actions --json` says about every type.

usage:
  listing.py write FSMRUN            regenerate tests/contract/listing.json (review it in the diff)
  listing.py check FSMRUN [ROOT]     fail when the listing differs from the checked-in one, or when
                                     a type is registered as the other kind than the type list says

The checked-in listing is the contract with the game's data: type names, parameter names, kinds,
order, defaults and required flags, component fields. tests/contract/types.tsv lists every type of
the system (kind and name), built or not yet.
"""
import difflib
import json
import os
import subprocess
import sys


def listing(fsmrun):
    out = subprocess.run([fsmrun, "actions", "--json"], capture_output=True, text=True, check=True)
    data = json.loads(out.stdout)
    # Descriptions are help text, not part of the contract.
    for action in data["actions"]:
        for p in action["parameters"]:
            p.pop("description", None)
    data["actions"].sort(key=lambda a: a["name"])
    data["components"].sort(key=lambda c: c["name"])
    return json.dumps(data, indent=1, ensure_ascii=False, sort_keys=False) + "\n"


def types(root):
    kinds = {}
    with open(os.path.join(root, "tests", "contract", "types.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                kind, name = line.rstrip("\n").split("\t")
                kinds[name] = kind
    return kinds


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("write", "check"):
        print(__doc__)
        return 2
    fsmrun = sys.argv[2]
    root = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    path = os.path.join(root, "tests", "contract", "listing.json")
    now = listing(fsmrun)
    if sys.argv[1] == "write":
        with open(path, "w", encoding="utf-8") as f:
            f.write(now)
        print(f"wrote {path}")
        return 0
    faults = 0
    with open(path, encoding="utf-8") as f:
        kept = f.read()
    if kept != now:
        faults += 1
        sys.stdout.writelines(difflib.unified_diff(kept.splitlines(True), now.splitlines(True), "listing.json",
                                                   "fsmrun actions --json", n=2))
        print("the listing changed: if the change is meant, run scripts/listing.py write FSMRUN and review the diff")
    data = json.loads(now)
    known = types(root)
    registered = [("action", a["name"]) for a in data["actions"]] + [("component", c["name"]) for c in data["components"]]
    for kind, name in registered:
        if name in known and known[name] != kind:
            faults += 1
            print(f"{name} is registered as {kind}, the type list says {known[name]}")
    have = {name for _, name in registered}
    missing = sorted(n for n in known if n not in have)
    print(f"{len(known) - len(missing)} of {len(known)} types of the system registered")
    return 1 if faults else 0


sys.exit(main())
