#!/usr/bin/env python3
"""Realtime across hosts: net-relay on one host of a test network, one fsmrun device on each of
the others, every device link 40 ms ± 10 ms one way with 2% loss and 1% reordering (the relay's
own link is clean). Every device joins one room and sends CALLS numbered reliable calls to the
others (buffered, so a late joiner gets them too); every receiver must see each sender's calls
exactly once and in order. Between the two batches one device's link is cut for 5 s and
restored: the room must survive, and the cut device must still get everything sent while it was
away (and the others what it sent). One-way delivery times are measured on the first batch.

usage: relay_case.py --fsmrun FSMRUN --relay NET_RELAY [--devices N] [--calls K] [--seed S] [--json OUT]
Exit 0 when everything held, 1 with the reasons, 77 (skipped) where namespaces cannot be made.
Bounded: every phase has a deadline; every device a frame limit.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import netsim  # noqa: E402

FPS = 30
PORT = 7777


def device_document(name, players, calls):
    """A device: into the room; after 3 s (everyone is in by then) a first batch of calls, one
    every 50 ms; 3 s later a second batch; logs every call it hears."""
    states = [
        {"name": "Connect", "actions": [{"type": "NetConnect", "gameVersion": "netsim-1", "userId": name, "nickName": name}],
         "transitions": {"NET / CONNECTED TO MASTER": "Join"}},
        {"name": "Join", "actions": [{"type": "NetJoinOrCreateRoom", "roomName": "arena", "maxPlayers": players}],
         "transitions": {"NET / JOINED ROOM": "InRoom"}},
        {"name": "InRoom", "actions": [{"type": "Log", "text": f"{name} is in the arena"}, {"type": "Wait", "time": 3.0}],
         "transitions": {"FINISHED": "Send1"}},
    ]
    for i in range(1, 2 * calls + 1):
        last = "Pause" if i == calls else "Sent" if i == 2 * calls else f"Send{i + 1}"
        states.append({"name": f"Send{i}", "actions": [
            {"type": "NetViewRpcBroadcastFsmEventByName", "netTargets": "OthersBuffered", "eventTarget": "broadcastAll",
             "remoteEvent": "RPC/Seq", "stringData": f"{name}:{i}"},
            {"type": "Log", "text": f"{name} sent {name}:{i}"},
            {"type": "Wait", "time": 0.05}],
            "transitions": {"FINISHED": last}})
    states.append({"name": "Pause", "actions": [{"type": "Log", "text": f"{name} paused"}, {"type": "Wait", "time": 3.0}],
                   "transitions": {"FINISHED": f"Send{calls + 1}"}})
    states.append({"name": "Sent", "actions": [{"type": "Log", "text": f"{name} sent all"}]})
    return {"name": name, "objects": [
        {"name": "Fsm Net Proxy", "components": [
            {"type": "NetworkView", "viewID": 1}, {"type": "FsmNetProxy"},
            {"type": "Fsm", "name": "Proxy", "startState": "Idle", "states": [{"name": "Idle"}]}]},
        {"name": "Ear", "components": [{"type": "Fsm", "name": "Ear",
            "variables": [{"name": "text", "type": "string"}, {"name": "line", "type": "string"}],
            "events": [{"name": "RPC/Seq", "global": True}],
            "startState": "Idle",
            "globalTransitions": {"RPC/Seq": "Heard"},
            "states": [{"name": "Idle"}, {"name": "Heard", "actions": [
                {"type": "GetEventData", "stringData": {"var": "text"}},
                {"type": "FormatString", "format": name + " got {0}", "variables": [{"var": "text"}],
                 "storeResult": {"var": "line"}},
                {"type": "Log", "text": {"var": "line"}}]}]}]},
        {"name": "Game", "components": [{"type": "Fsm", "name": "Game", "startState": "Connect", "states": states}]}]}


class Output:
    """A child's output lines with the time each arrived."""

    def __init__(self, proc, name):
        self.proc, self.name, self.lines, self.lock = proc, name, [], threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append((time.time(), line.rstrip("\n")))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def count(self, text):
        return sum(1 for _, l in self.snapshot() if text in l)

    def tail(self, n=40):
        return "\n".join(l for _, l in self.snapshot()[-n:])


def wait_for(outputs, text, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        missing = [o.name for o in outputs if not o.count(text.format(name=o.name))]
        if not missing:
            return []
        time.sleep(0.1)
    return missing


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsmrun", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--devices", type=int, default=4)
    ap.add_argument("--calls", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json")
    a = ap.parse_args()
    why = netsim.can_run()
    if why:
        print(f"relay case skipped: {why}")
        return 77
    n, k = a.devices, a.calls
    names = [f"dev{i}" for i in range(2, n + 2)]
    device_link = netsim.Link(delay=40, jitter=10, loss=0.02, reorder=0.01)
    problems, figures = [], {}
    with tempfile.TemporaryDirectory() as tmp, \
            netsim.Network(f"r{os.getpid() % 100000}", n + 1, device_link, {1: netsim.Link()}, seed=a.seed) as net:
        relay_proc = net.popen(1, [a.relay, "--port", str(PORT), "--bind", net.address(1), "--max-peers", str(n + 8)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        relay = Output(relay_proc, "relay")
        deadline = time.time() + 10
        while not relay.count("listening on") and time.time() < deadline:
            time.sleep(0.05)
        if not relay.count("listening on"):
            print("net-relay did not start:\n" + relay.tail())
            return 1
        relay_cpu0 = cpu_seconds(relay_proc.pid)
        outputs = []
        for host, name in enumerate(names, start=2):
            doc = os.path.join(tmp, f"{name}.json")
            with open(doc, "w") as f:
                json.dump(device_document(name, n, k), f)
            p = net.popen(host, [a.fsmrun, "run", doc, "--relay", f"{net.address(1)}:{PORT}", "--fps", str(FPS),
                                 "--frames", str(FPS * 120), "--relay-timeout", "15000", "--data",
                                 os.path.join(tmp, "data")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            outputs.append(Output(p, name))
        started = time.time()
        missing = wait_for(outputs, "{name} is in the arena", 60)
        if missing:
            problems.append("never in the room: " + " ".join(missing))
        # Once the first batch is out, a device's link is cut for 5 s: the second batch is sent
        # while it is away.
        cut_host, cut_name = 2, names[0]
        if not problems:
            missing = wait_for(outputs, "{name} paused", 60)
            if missing:
                problems.append("never sent the first batch: " + " ".join(missing))
        if not problems:
            net.cut(cut_host)
            cut_at = time.time()
            time.sleep(5)
            net.restore(cut_host)
        if not problems:
            missing = wait_for(outputs, "{name} sent all", 60)
            if missing:
                problems.append("never sent everything: " + " ".join(missing))
        # Everything sent is heard by everyone else, exactly once, in each sender's order.
        heard_all = time.time() + 60
        while not problems and time.time() < heard_all:
            if all(o.count(" got ") >= 2 * k * (n - 1) for o in outputs):
                break
            time.sleep(0.2)
        time.sleep(1.0)  # duplicates, if any, would show now
        sent_at = {}
        for o in outputs:
            for t, line in o.snapshot():
                if " sent dev" in line:
                    sent_at[line.split(" sent ", 1)[1].strip()] = t
        latencies = []
        for o in outputs:
            seen = {}
            for t, line in o.snapshot():
                if f"{o.name} got " not in line:
                    continue
                sender, _, number = line.split(f"{o.name} got ", 1)[1].strip().partition(":")
                seen.setdefault(sender, []).append(int(number))
                key = f"{sender}:{number}"
                if key in sent_at and int(number) <= k:  # the first batch: everyone in, no link cut
                    latencies.append((t - sent_at[key]) * 1000.0)
            for sender in names:
                if sender == o.name:
                    continue
                got = seen.get(sender, [])
                if got != list(range(1, 2 * k + 1)):
                    problems.append(f"{o.name} heard {sender}'s calls as {got[:12]}{'…' if len(got) > 12 else ''} "
                                    f"({len(got)} of {2 * k})")
        if relay_proc.poll() is not None:
            problems.append("net-relay ended during the run")
        relay_cpu = cpu_seconds(relay_proc.pid) - relay_cpu0
        messages = len(latencies)
        if latencies:
            latencies.sort()
            figures = {"devices": n, "calls": 2 * k, "measured": messages,
                       "one_way_p50_ms": round(statistics.median(latencies), 1),
                       "one_way_p99_ms": round(latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))], 1),
                       "relay_cpu_ms_per_delivered_call": round(relay_cpu * 1000.0 / (2 * k * n * (n - 1)), 3),
                       "seconds": round(time.time() - started, 1),
                       "links": "devices 40±10 ms one way, 2% loss, 1% reordering; relay clean",
                       "cut": f"{cut_name}'s link cut for 5 s mid-run"}
            print(json.dumps(figures))
        if problems:
            for o in outputs + [relay]:
                problems.append(f"--- {o.name} ---\n{o.tail()}")
    left = netsim.leftovers(f"r{os.getpid() % 100000}")
    if left:
        problems.append("outlived the run: " + " ".join(left))
    if a.json and figures:
        with open(a.json, "w") as f:
            json.dump(figures, f, indent=1)
    for p in problems:
        print(p)
    print("relay case " + ("FAILED" if problems else "passed"))
    return 1 if problems else 0


def cpu_seconds(pid):
    """User and system time of a process so far."""
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


if __name__ == "__main__":
    sys.exit(main())
