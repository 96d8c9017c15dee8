#!/usr/bin/env python3
"""fsmrun test over a folder of cases, as a CI system runs it: one line per case, the summary,
the exit code, and JUnit XML that a standard XML parser reads with the right counts.

usage: test_command.py FSMRUN ROOT
"""
import json, os, subprocess, sys, tempfile
import xml.etree.ElementTree as ElementTree


def main():
    fsmrun, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    hello = os.path.join(root, "examples", "hello.json")
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        cases = os.path.join(tmp, "cases")
        os.makedirs(os.path.join(cases, "more"))

        def case(name, body):
            with open(os.path.join(cases, name), "w", encoding="utf-8") as f:
                json.dump(body, f)

        case("passes.case.json", {"scene": hello, "expect": ["info: booting", "info: heard GO"],
                                  "states": {"Game:Flow": "Done"}, "variables": {"Game:Flow.count": 0}})
        case("wrong_line.case.json", {"scene": hello, "expect": ["info: booting", "info: count is 7"]})
        case("wrong_state.case.json", {"scene": hello, "states": {"Game:Flow": "Boot"}})
        case("skipped.case.json", {"scene": hello, "skip": "not on this machine"})
        case("more/steps.case.json", {"steps": [
            {"scene": hello, "frames": 5, "options": ["--coverage", "{tmp}/cov.json"], "expect": ["info: booting"]},
            {"args": ["coverage", "{tmp}/cov.json"], "expect": ["covered: 25.0% of states and transitions"]}]})
        case("typo.case.json", {"scene": hello, "expcet": ["info: booting"]})
        with open(os.path.join(cases, "notes.txt"), "w") as f:
            f.write("not a case")
        junit = os.path.join(tmp, "report.xml")
        proc = subprocess.run([fsmrun, "test", "-j", "3", "--replay", "--junit", junit, cases], capture_output=True,
                              text=True, timeout=300)
        out = proc.stdout
        if proc.returncode != 1:
            problems.append(f"exit {proc.returncode}, expected 1 (cases failed)")
        for want in ["ok   passes (", "ok   steps (", "skip skipped: not on this machine",
                     "FAIL wrong_line (", "    expected: info: count is 7", "    actual:   info: count is 0  (line 2)",
                     "FAIL wrong_state (", "  state of Game:Flow: expected Boot, actual Done",
                     "FAIL typo (", "unknown key 'expcet' (did you mean 'expect'?)",
                     "2 of 5 cases passed, 3 failed, 1 skipped ("]:
            if want not in out:
                problems.append(f"the output lacks: {want}")
        if not out.rstrip().splitlines()[-1].startswith("2 of 5 cases passed"):
            problems.append("the output does not end on its summary")
        try:
            report = ElementTree.parse(junit).getroot()
            suite = report.find("testsuite")
            counts = {k: report.get(k) for k in ["tests", "failures", "errors", "skipped"]}
            if counts != {"tests": "6", "failures": "2", "errors": "1", "skipped": "1"}:
                problems.append(f"JUnit counts {counts}")
            if len(suite.findall("testcase")) != 6:
                problems.append("JUnit lists another number of cases")
            failure = [c for c in suite.findall("testcase") if c.get("name") == "wrong_line"][0].find("failure")
            if failure is None or "expected: info: count is 7" not in failure.text:
                problems.append("the JUnit failure lacks the expected line")
        except (ElementTree.ParseError, OSError, IndexError) as e:
            problems.append(f"the JUnit report does not read: {e}")
        # A path that names no case is a usage error.
        missing = subprocess.run([fsmrun, "test", os.path.join(tmp, "nowhere")], capture_output=True, text=True)
        if missing.returncode != 2 or "no such file or folder" not in missing.stderr:
            problems.append(f"a missing path: exit {missing.returncode}, {missing.stderr!r}")
    for p in problems:
        print("FAIL " + p)
    if problems:
        print("--- output ---\n" + out + proc.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
