#!/usr/bin/env python3
"""Runs every tests/e2e/*.case.json through fsmrun and checks its output.

A case: {"args": [fsmrun arguments; paths relative to the repository root],
         "expect": [lines that must appear, in this order],
         "forbid": [lines that must not appear],
         "exit": expected exit code (default 0),
         "stderr": [texts that must appear in standard error]}
or {"steps": [such runs, in order]}, for state that must survive from one run to the next.
A case with "server": [backend-server arguments] starts the HTTP back-end on a free port first
(and stops it after the case); "{backend}" in an argument is its base URL.
Each case gets a fresh data folder, so devices start without stored state; "{tmp}" in an
argument (or an expected line) names a scratch folder shared by the steps of the case.
"""
import argparse, concurrent.futures, glob, json, os, subprocess, sys, tempfile


def start_server(fsmrun, root, args, tmp):
    server = os.path.join(os.path.dirname(os.path.abspath(fsmrun)), "backend-server")
    proc = subprocess.Popen([server, "--port", "0"] + [a.replace("{tmp}", tmp) for a in args], cwd=root,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()
    if "listening on " not in line:
        proc.kill()
        raise RuntimeError(f"backend-server did not start: {line}")
    return proc, line.split("listening on ", 1)[1].strip()


def run_case(fsmrun, root, path):
    case = json.load(open(path, encoding="utf-8"))
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        server, url = None, ""
        try:
            if "server" in case:
                server, url = start_server(fsmrun, root, case["server"], tmp)
            for i, step in enumerate(case.get("steps", [case])):
                for p in run_step(fsmrun, root, step, tmp, url):
                    problems.append(f"step {i + 1}: {p}" if "steps" in case else p)
        except RuntimeError as e:
            problems.append(str(e))
        finally:
            if server:
                server.terminate()
                server.wait(timeout=30)
    return problems


def run_step(fsmrun, root, case, tmp, backend=""):
    args = [a.replace("{tmp}", tmp).replace("{backend}", backend) for a in case["args"]]
    if args and args[0] == "run" and "--data" not in args:
        args += ["--data", os.path.join(tmp, "data")]
    try:
        proc = subprocess.run([fsmrun] + args, cwd=root, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return [f"timed out: {' '.join(args)}"]
    lines = proc.stdout.splitlines()
    problems = []
    if proc.returncode != case.get("exit", 0):
        problems.append(f"exit {proc.returncode}, expected {case.get('exit', 0)}")
    at = 0
    for want in case.get("expect", []):
        want = want.replace("{tmp}", tmp)
        while at < len(lines) and lines[at] != want:
            at += 1
        if at == len(lines):
            problems.append(f"missing (in order): {want}")
            break
        at += 1
    for bad in case.get("forbid", []):
        if bad in lines:
            problems.append(f"forbidden line present: {bad}")
    for text in case.get("stderr", []):
        if text not in proc.stderr:
            problems.append(f"standard error lacks: {text}")
    if problems:
        problems.append("--- stdout ---\n" + proc.stdout[-4000:] + "--- stderr ---\n" + proc.stderr[-2000:])
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsmrun", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("cases", nargs="*")
    a = ap.parse_args()
    cases = a.cases or sorted(glob.glob(os.path.join(a.root, "tests", "e2e", "*.case.json")))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda c: (c, run_case(a.fsmrun, a.root, c)), cases))
    for path, problems in results:
        name = os.path.basename(path)
        if problems:
            failed += 1
            print(f"FAIL {name}")
            for p in problems:
                print("  " + p)
        else:
            print(f"ok   {name}")
    print(f"{len(cases) - failed} of {len(cases)} end-to-end cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
