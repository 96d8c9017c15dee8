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
With --coverage FILE, every run also records its state coverage; the merged table goes to FILE
and to the output.
Each case gets a fresh data folder, so devices start without stored state; "{tmp}" in an
argument (or an expected line) names a scratch folder shared by the steps of the case.

Every run is recorded (--record) and then replayed (fsmrun replay, with no back-end and no
network); the replay must print the same lines and write the same dump, byte for byte. The runs
listed in NOT_REPLAYED stop before their first frame, so they leave nothing to replay.

With --relay NET_RELAY the networking cases (net_*.case.json) run through a relay instead: each
device in its own fsmrun process against one net-relay, started one after another (each once
the relay has seen the one before connect), and each device's lines are checked in the order
the case gives them for that device.
"""
import argparse, concurrent.futures, glob, hashlib, json, os, queue, shutil, subprocess, sys, tempfile, threading, time


# Case file -> (steps counted from 1, or None for all of them; why they are not replayed).
NOT_REPLAYED = {
    "document_error.case.json": (None, "the document is refused before any frame runs"),
    "document_depth.case.json": (None, "the document is refused before any frame runs"),
    "document_event_type.case.json": (None, "the document is refused before any frame runs"),
    "relay_options.case.json": ([2, 3, 4], "bad network options stop the run before any frame"),
}


# Cases whose lines name a device's data folder: a replay keeps the devices' data in a scratch
# folder of its own (it must not touch their real data), so the two folders compare as one.
DATA_FOLDER_IN_LINES = {"screenshot.case.json", "screenshot_missing_camera.case.json"}


def replayed(path, step):
    steps, _ = NOT_REPLAYED.get(os.path.basename(path), ([], ""))
    return steps is not None and step not in steps


def with_recording(args, tmp, name):
    """Adds --record (and --dump, when the run has none) to a run's arguments."""
    record = os.path.join(tmp, f"{name}.recording.json")
    args = args + ["--record", record]
    if "--dump" in args:
        dump = args[args.index("--dump") + 1]
    else:
        dump = os.path.join(tmp, f"{name}.dump.json")
        args += ["--dump", dump]
    return args, record, dump


def check_replay(fsmrun, root, record, dump, stdout, data_root=None):
    """Replays a recorded run; its lines and dump must be the run's, byte for byte (with
    data_root, a run's data folder, and the replay's taken for the same)."""
    if not os.path.exists(record):
        return ["the run wrote no recording"]
    again = dump + ".replay"
    try:
        proc = subprocess.run([fsmrun, "replay", record, "--dump", again], cwd=root, capture_output=True, text=True,
                              timeout=300)
    except subprocess.TimeoutExpired:
        return ["replay timed out"]
    problems = []
    if proc.returncode != 0:
        problems.append(f"replay: exit {proc.returncode}: {proc.stderr[-2000:]}")
    replayed_stdout = proc.stdout
    if data_root:
        marker = "the devices' stored data is replayed in "
        scratch = next((l.split(marker, 1)[1] for l in proc.stderr.splitlines() if marker in l), None)
        if scratch:
            stdout = stdout.replace(data_root, "{data}")
            replayed_stdout = replayed_stdout.replace(scratch, "{data}")
    if replayed_stdout != stdout:
        ran, replay = stdout.splitlines(), replayed_stdout.splitlines()
        at = next((i for i, (a, b) in enumerate(zip(ran, replay)) if a != b), min(len(ran), len(replay)))
        problems.append(f"replay: its lines differ from line {at + 1}: run "
                        f"{ran[at] if at < len(ran) else '(ended)'!r}, replay {replay[at] if at < len(replay) else '(ended)'!r}")
    if os.path.exists(dump) and (not os.path.exists(again) or open(dump, "rb").read() != open(again, "rb").read()):
        problems.append("replay: its dump differs from the run's")
    return problems


def start_server(fsmrun, root, args, tmp):
    server = os.path.join(os.path.dirname(os.path.abspath(fsmrun)), "backend-server")
    proc = subprocess.Popen([server, "--port", "0"] + [a.replace("{tmp}", tmp) for a in args], cwd=root,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()
    if "listening on " not in line:
        proc.kill()
        raise RuntimeError(f"backend-server did not start: {line}")
    return proc, line.split("listening on ", 1)[1].strip()


def on_postgres(args, tmp, key):
    """With KORVEL_E2E_PG (a postgresql:// URL), the back-end's --db (or its memory) becomes a schema
    of its own there: one per case and --db value, so steps sharing a file share the schema."""
    pg = os.environ.get("KORVEL_E2E_PG")
    if not pg:
        return args
    at = args.index("--db") + 1 if "--db" in args else None
    schema = "e2e_" + hashlib.sha1(f"{tmp} {args[at] if at else key}".encode()).hexdigest()[:16]
    subprocess.run(["psql", pg, "-qXc", f"CREATE SCHEMA IF NOT EXISTS {schema}"], check=True, capture_output=True)
    db = pg + ("&" if "?" in pg else "?") + "options=-c%20search_path%3D" + schema
    return args[:at] + [db] + args[at + 1:] if at else args + ["--db", db]


def run_case(fsmrun, root, path, covdir=None):
    case = json.load(open(path, encoding="utf-8"))
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        server, url = None, ""
        try:
            if "server" in case:
                server, url = start_server(fsmrun, root, on_postgres(case["server"], tmp, "server"), tmp)
            for i, step in enumerate(case.get("steps", [case])):
                cov = covdir and os.path.join(covdir, f"{os.path.basename(path)}.{i}.json")
                if step["args"][:1] == ["run"] and "--backend" not in step["args"]:
                    step = dict(step, args=on_postgres(step["args"], tmp, f"step {i}"))
                replay = f"step{i + 1}" if replayed(path, i + 1) else None
                data_in_lines = os.path.basename(path) in DATA_FOLDER_IN_LINES
                for p in run_step(fsmrun, root, step, tmp, url, cov, replay, data_in_lines):
                    problems.append(f"step {i + 1}: {p}" if "steps" in case else p)
        except RuntimeError as e:
            problems.append(str(e))
        finally:
            if server:
                server.terminate()
                server.wait(timeout=30)
    return problems


def run_step(fsmrun, root, case, tmp, backend="", coverage=None, replay=None, data_in_lines=False):
    args = [a.replace("{tmp}", tmp).replace("{backend}", backend) for a in case["args"]]
    if args and args[0] == "run" and "--data" not in args:
        args += ["--data", os.path.join(tmp, "data")]
    if coverage and args and args[0] == "run" and "--coverage" not in args:
        args += ["--coverage", coverage]
    record = None
    if replay and args and args[0] == "run":
        args, record, dump = with_recording(args, tmp, replay)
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
    if record and not problems:
        data_root = args[args.index("--data") + 1] if data_in_lines else None
        problems += check_replay(fsmrun, root, record, dump, proc.stdout, data_root)
    if problems:
        problems.append("--- stdout ---\n" + proc.stdout[-4000:] + "--- stderr ---\n" + proc.stderr[-2000:])
    return problems


def run_relay_case(fsmrun, relay, root, path):
    """One networking case, each device in its own process, through one relay."""
    case = json.load(open(path, encoding="utf-8"))
    args = case["args"]
    scenes, common, i = [args[1]], [], 2
    while i < len(args):
        if args[i] == "--device":
            scenes.append(args[i + 1])
            i += 2
        else:
            common.append(args[i])
            i += 1
    names = [json.load(open(os.path.join(root, s), encoding="utf-8"))["name"] for s in scenes]
    with tempfile.TemporaryDirectory() as tmp:
        server = subprocess.Popen([relay, "--port", "0", "--bind", "127.0.0.1"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        lines = queue.Queue()
        first = server.stdout.readline()
        if "listening on " not in first:
            server.kill()
            return [f"net-relay did not start: {first}"]
        port = first.rsplit(":", 1)[1].strip()
        threading.Thread(target=lambda: [lines.put(l) for l in server.stdout], daemon=True).start()
        devices, recorded = [], []
        try:
            for k, scene in enumerate(scenes):
                args, record, dump = with_recording(
                    ["run", scene] + common + ["--relay", f"127.0.0.1:{port}", "--data", os.path.join(tmp, "data")],
                    tmp, f"device{k + 1}")
                recorded.append((record, dump))
                devices.append(subprocess.Popen([fsmrun] + args, cwd=root, stdout=subprocess.PIPE,
                                                stderr=subprocess.PIPE, text=True))
                # The next device starts once this one has reached the relay, so that they meet in
                # the order the case runs them in one process.
                deadline = time.time() + 5
                while time.time() < deadline:
                    try:
                        if " connected from " in lines.get(timeout=0.1):
                            break
                    except queue.Empty:
                        pass
                # Its join follows within a few frames, well before the next process is up.
                time.sleep(0.05)
            outputs = [d.communicate(timeout=300) for d in devices]
        except subprocess.TimeoutExpired:
            return ["timed out"]
        finally:
            for d in devices:
                if d.poll() is None:
                    d.kill()
            server.terminate()
            server.wait(timeout=30)
        # Each device's process replays on its own, with no relay.
        replay_problems = []
        for name, (record, dump), (out, err) in zip(names, recorded, outputs):
            replay_problems += [f"{name}: {p}" for p in check_replay(fsmrun, root, record, dump, out)]
    per_device, problems = [], list(replay_problems)
    for name, d, (out, err) in zip(names, devices, outputs):
        if d.returncode != case.get("exit", 0):
            problems.append(f"{name}: exit {d.returncode}, expected {case.get('exit', 0)}")
        per_device.append([f"{name} {l}" if l.startswith(("info: ", "warning: ", "error: ")) else l
                           for l in out.splitlines()])
    owner = 0
    wanted = [[] for _ in names]
    for want in case.get("expect", []):
        for k, name in enumerate(names):
            if want.startswith(name + " "):
                owner = k
        wanted[owner].append(want)
    for k, name in enumerate(names):
        at, got = 0, per_device[k]
        for want in wanted[k]:
            while at < len(got) and got[at] != want:
                at += 1
            if at == len(got):
                problems.append(f"missing (in order, on {name}): {want}")
                break
            at += 1
    everything = [l for got in per_device for l in got]
    for bad in case.get("forbid", []):
        if bad in everything:
            problems.append(f"forbidden line present: {bad}")
    if problems:
        for name, got, (out, err) in zip(names, per_device, outputs):
            problems.append(f"--- {name} stdout ---\n" + "\n".join(got)[-3000:] + f"\n--- {name} stderr ---\n" + err[-1000:])
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsmrun", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--coverage", help="write the merged state coverage of every run here")
    ap.add_argument("--relay", help="net-relay: run the networking cases through it, a process per device")
    ap.add_argument("cases", nargs="*")
    a = ap.parse_args()
    pattern = "net_*.case.json" if a.relay else "*.case.json"
    cases = a.cases or sorted(glob.glob(os.path.join(a.root, "tests", "e2e", pattern)))
    failed = 0
    covdir = tempfile.mkdtemp() if a.coverage else None
    if a.relay:
        run = lambda c: (c, run_relay_case(a.fsmrun, a.relay, a.root, c))
    else:
        run = lambda c: (c, run_case(a.fsmrun, a.root, c, covdir))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(run, cases))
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
    if covdir:
        failed += report_coverage(a.fsmrun, a.root, covdir, a.coverage)
    return 1 if failed else 0


def report_coverage(fsmrun, root, covdir, out):
    """Merges the runs' coverage files (runs that stopped on a document error write none)."""
    files = sorted(glob.glob(os.path.join(covdir, "*.json")))
    try:
        proc = subprocess.run([fsmrun, "coverage"] + files, cwd=root, capture_output=True, text=True, timeout=300)
    finally:
        shutil.rmtree(covdir, ignore_errors=True)
    table = f"State coverage of the end-to-end runs ({len(files)} runs):\n" + proc.stdout
    with open(out, "w", encoding="utf-8") as f:
        f.write(table)
    print(table, end="")
    if proc.returncode != 0:
        print(f"FAIL coverage: exit {proc.returncode}\n{proc.stderr}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
