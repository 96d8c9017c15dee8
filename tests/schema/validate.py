#!/usr/bin/env python3
"""Checks `fsmrun schema` with a real validator (python3-jsonschema): every example and
end-to-end document that `fsmrun check` accepts must validate, and every document in
tests/schema/broken/ must fail it.

usage: validate.py FSMRUN ROOT
Exits 77 (skipped) when the jsonschema module is missing.
"""
import glob, json, os, subprocess, sys

try:
    import jsonschema
except ImportError:
    print("skipped: no jsonschema module (Debian: python3-jsonschema)")
    sys.exit(77)


def main():
    fsmrun, root = sys.argv[1], sys.argv[2]
    schema = json.loads(subprocess.run([fsmrun, "schema"], capture_output=True, text=True, check=True).stdout)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    problems, valid, refused = [], 0, 0
    documents = sorted(glob.glob(os.path.join(root, "examples", "*.json")) +
                       glob.glob(os.path.join(root, "tests", "e2e", "docs", "*.json")))
    for path in documents:
        with open(path, encoding="utf-8") as f:
            try:
                doc = json.load(f)
            except ValueError:
                continue  # not JSON: a case of the loader's own
        if not isinstance(doc, dict) or not ("objects" in doc or "prefabs" in doc):
            continue  # title files and other inputs
        checked = subprocess.run([fsmrun, "check", path], cwd=root, capture_output=True, text=True)
        if checked.returncode != 0:
            continue  # a document the loader refuses or has findings for: the broken set's business
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
        if errors:
            e = errors[0]
            problems.append(f"{os.path.relpath(path, root)}: refused: /{'/'.join(map(str, e.absolute_path))}: {e.message[:300]}")
        else:
            valid += 1
    for path in sorted(glob.glob(os.path.join(root, "tests", "schema", "broken", "*.json"))):
        doc = json.load(open(path, encoding="utf-8"))
        if validator.is_valid(doc):
            problems.append(f"{os.path.relpath(path, root)}: a broken document passed the schema")
        else:
            refused += 1
        # The loader refuses them too (the schema says nothing the loader does not hold).
        checked = subprocess.run([fsmrun, "check", path], cwd=root, capture_output=True, text=True)
        if checked.returncode == 0:
            problems.append(f"{os.path.relpath(path, root)}: fsmrun check accepts it")
    for p in problems:
        print("FAIL " + p)
    print(f"{valid} documents valid, {refused} broken documents refused, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
