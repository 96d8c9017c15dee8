#!/usr/bin/env python3
"""Realtime across hosts: net-relay on one host of a test network, one fsmrun device on each of
the others, every device link 40 ms ± 10 ms one way with 2% loss and 1% reordering (the relay's
own link is clean). Every device joins one room and sends CALLS numbered reliable calls to the
others (buffered, so a late joiner gets them too); every receiver must see each sender's calls
exactly once and in order. Between the two batches one device's link is cut for 5 s and
restored: the room must survive, and the cut device must still get everything sent while it was
away (and the others what it sent). One-way delivery times are measured on the first batch, and
beside them plain ENet's round trip from a device host to the relay's host (enet_ping), which
crosses the same two device links. Every device also drives a networked car synchronised
Unreliable that moves every frame: its copies must never go back to an older position, and the
share of updates that reach them must be the two crossings' delivery rate.

usage: relay_case.py --fsmrun FSMRUN --relay NET_RELAY --ping ENET_PING [--devices N] [--calls K] [--seed S]
                     [--json OUT] [--logs DIR]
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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay"))
import netsim  # noqa: E402
from programs import Output  # noqa: E402

FPS = 30
PORT = 7777
PING_PORT = 7778
CYCLE = FPS // 10  # frames per serialisation cycle (the client's 10 a second)


def mark(name, label):
    """Actions that log where this device's own car is: its frame count, and when."""
    return [{"type": "GetProperty", "gameObject": {"var": "car"}, "component": "Transform", "property": "position",
             "storeValue": {"var": "pos"}},
            {"type": "FormatString", "format": name + " " + label + " at {0}", "variables": [{"var": "pos"}],
             "storeResult": {"var": "line"}},
            {"type": "Log", "text": {"var": "line"}}]


def car_prefab(name):
    """A networked car synchronised Unreliable: the owner's moves FPS units a second along x (one a
    frame), so its x is the owner's frame count since it was made and every update carries a new
    position; its y is the owner's number, so a receiver knows whose it is. On every other device
    the copy logs each new position it takes, read once a frame."""
    return {"name": "Car", "components": [
        {"type": "NetworkView", "observed": [{"type": "Transform"}], "synchronization": "Unreliable"},
        {"type": "PoolPlayer", "Speed": FPS, "range": 1e7},
        {"type": "Fsm", "name": "Watch",
         "variables": [{"name": "mine", "type": "bool"}, {"name": "pos", "type": "vector3"},
                       {"name": "last", "type": "vector3"}, {"name": "line", "type": "string"}],
         "startState": "Start",
         "states": [
             {"name": "Start", "actions": [
                 {"type": "GetProperty", "gameObject": "self", "component": "NetworkView", "property": "isMine",
                  "storeValue": {"var": "mine"}},
                 {"type": "BoolTest", "boolVariable": {"var": "mine"}, "isTrue": "MINE", "isFalse": "COPY"}],
              "transitions": {"MINE": "Mine", "COPY": "Look"}},
             {"name": "Mine"},
             {"name": "Look", "actions": [
                 {"type": "GetProperty", "gameObject": "self", "component": "Transform", "property": "position",
                  "storeValue": {"var": "pos"}},
                 {"type": "Compare", "left": {"var": "pos"}, "right": {"var": "last"}, "equal": "SAME",
                  "notEqual": "MOVED"}],
              "transitions": {"SAME": "Hold", "MOVED": "Moved"}},
             {"name": "Moved", "actions": [
                 {"type": "SetValue", "variable": {"var": "last"}, "value": {"var": "pos"}},
                 {"type": "FormatString", "format": name + " sees {0}", "variables": [{"var": "pos"}],
                  "storeResult": {"var": "line"}},
                 {"type": "Log", "text": {"var": "line"}},
                 {"type": "NextFrameEvent", "sendEvent": "NEXT"}],
              "transitions": {"NEXT": "Look"}},
             {"name": "Hold", "actions": [{"type": "NextFrameEvent", "sendEvent": "NEXT"}],
              "transitions": {"NEXT": "Look"}}]}]}


def device_document(name, number, players, calls):
    """A device: into the room, where it makes its car; after 3 s (everyone is in by then) a first
    batch of calls, one every 50 ms; 3 s later a second batch; logs every call it hears, and
    where its car is at the start and end of the first batch."""
    states = [
        {"name": "Connect", "actions": [{"type": "NetConnect", "gameVersion": "netsim-1", "userId": name, "nickName": name}],
         "transitions": {"NET / CONNECTED TO MASTER": "Join"}},
        {"name": "Join", "actions": [{"type": "NetJoinOrCreateRoom", "roomName": "arena", "maxPlayers": players}],
         "transitions": {"NET / JOINED ROOM": "InRoom"}},
        {"name": "InRoom", "actions": [
            {"type": "NetInstantiate", "prefabName": "Car", "position": [0, number, 0], "storeObject": {"var": "car"}},
            {"type": "Log", "text": f"{name} is in the arena"}, {"type": "Wait", "time": 3.0}],
         "transitions": {"FINISHED": "Send1"}},
    ]
    for i in range(1, 2 * calls + 1):
        last = "Pause" if i == calls else "Sent" if i == 2 * calls else f"Send{i + 1}"
        states.append({"name": f"Send{i}", "actions": (mark(name, "starts") if i == 1 else []) + [
            {"type": "NetViewRpcBroadcastFsmEventByName", "netTargets": "OthersBuffered", "eventTarget": "broadcastAll",
             "remoteEvent": "RPC/Seq", "stringData": f"{name}:{i}"},
            {"type": "Log", "text": f"{name} sent {name}:{i}"},
            {"type": "Wait", "time": 0.05}],
            "transitions": {"FINISHED": last}})
    states.append({"name": "Pause", "actions": mark(name, "pauses") + [
        {"type": "Log", "text": f"{name} paused"}, {"type": "Wait", "time": 3.0}],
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
        {"name": "Game", "components": [{"type": "Fsm", "name": "Game",
            "variables": [{"name": "car", "type": "gameObject"}, {"name": "pos", "type": "vector3"},
                          {"name": "line", "type": "string"}],
            "startState": "Connect", "states": states}]}],
        "prefabs": [car_prefab(name)],
        "input": [{"frame": 1, "axes": {"Horizontal": 1}}]}


def device_output(proc, name):
    """A device's output; the car positions it logs (ten a second from every other device) are
    kept apart, so that waiting on the other lines stays cheap."""
    return Output(proc, name, aside=lambda line: " sees (" in line)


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
    ap.add_argument("--ping", required=True, help="the enet_ping program (plain ENet, the yardstick)")
    ap.add_argument("--devices", type=int, default=4)
    ap.add_argument("--calls", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json")
    ap.add_argument("--logs", help="a folder to write every program's output to, one file each")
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
        ping_server = Output(net.popen(1, [a.ping, "server", "--bind", net.address(1), "--port", str(PING_PORT),
                                           "--seconds", "300"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True), "ping server")
        relay_cpu0 = cpu_seconds(relay_proc.pid)
        outputs = []
        for host, name in enumerate(names, start=2):
            doc = os.path.join(tmp, f"{name}.json")
            with open(doc, "w") as f:
                json.dump(device_document(name, host, n, k), f)
            p = net.popen(host, [a.fsmrun, "run", doc, "--relay", f"{net.address(1)}:{PORT}", "--fps", str(FPS),
                                 "--frames", str(FPS * 120), "--relay-timeout", "15000", "--data",
                                 os.path.join(tmp, "data")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            outputs.append(device_output(p, name))
        started = time.time()
        missing = wait_for(outputs, "{name} is in the arena", 60)
        if missing:
            problems.append("never in the room: " + " ".join(missing))
        all_in = time.time()
        # Plain ENet over the same two crossings as a delivery through the relay: from a device
        # host (not the one whose link is cut) to the relay's host and back, while the first
        # batch runs.
        ping_host = 3 if n >= 2 else 2
        ping = None
        if not problems:
            ping = Output(net.popen(ping_host, [a.ping, "client", "--connect", f"{net.address(1)}:{PING_PORT}",
                                                "--count", "200", "--rate", "20"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True), "ping")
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
        updates = check_updates(outputs, names, all_in, device_link, problems)
        anchor = ping_figures(ping, problems, device_link) if ping else {}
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
                       **updates, **anchor,
                       "seconds": round(time.time() - started, 1),
                       "links": "devices 40±10 ms one way, 2% loss, 1% reordering; relay clean",
                       "cut": f"{cut_name}'s link cut for 5 s mid-run"}
            if anchor:
                figures["one_way_p50_over_enet_rtt_p50"] = round(figures["one_way_p50_ms"] / anchor["enet_rtt_p50_ms"], 2)
                figures["one_way_p99_over_enet_rtt_p99"] = round(figures["one_way_p99_ms"] / anchor["enet_rtt_p99_ms"], 2)
            print(json.dumps(figures))
        if a.logs:
            os.makedirs(a.logs, exist_ok=True)
            for o in outputs + [relay, ping_server] + ([ping] if ping else []):
                with open(os.path.join(a.logs, o.name.replace(" ", "-") + ".log"), "w") as f:
                    for t, line in sorted(o.snapshot() + o.seen):
                        f.write(f"{t:.3f} {line}\n")
        if problems:
            for o in outputs + [relay, ping_server] + ([ping] if ping else []):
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


def positions(line, marker):
    """(x, y) of a logged position "(x, y, z)" after marker, or None."""
    at = line.find(marker)
    if at < 0:
        return None
    try:
        x, y, _ = line[at + len(marker):].strip().strip("()").split(",")
        return float(x), float(y)
    except ValueError:
        return None


def check_updates(outputs, names, all_in, link, problems):
    """The unreliable view updates: no receiver's copy of a car ever goes back, and the share of
    a sender's updates that reach a receiver is the two crossings' delivery rate. Counted for
    each sender over its own frames from a second after everyone was in the room until it
    paused (before the link cut): a car's x is its owner's frame count, and the owner sends
    every CYCLE frames, so the updates sent in that span are known exactly."""
    window, grid = {}, {}
    for o in outputs:
        marks = {}
        for t, line in o.snapshot():
            for label in ("starts", "pauses"):
                p = positions(line, f"{o.name} {label} at ")
                if p:
                    marks[label] = (t, p[0])
        if len(marks) == 2:
            (t0, x0), (_, x1) = marks["starts"], marks["pauses"]
            window[o.name] = (max(1.0, x0 - FPS * (t0 - (all_in + 1.0))), x1)
    sent = received = 0
    pairs, worst = 0, None
    for o in outputs:
        seen = {}
        for line in o.aside_lines():
            p = positions(line, f"{o.name} sees ")
            if p and p[0] > 0:  # x 0 is where the car was made, not an update
                seen.setdefault(f"dev{int(round(p[1]))}", []).append(round(p[0]))
        for sender, xs in seen.items():
            back = [(a, b) for a, b in zip(xs, xs[1:]) if b <= a]
            if back:
                problems.append(f"{o.name}'s copy of {sender}'s car went back from x {back[0][0]} to {back[0][1]}")
            grid.setdefault(sender, xs[0] % CYCLE)
            off = [x for x in xs if x % CYCLE != grid[sender]]
            if off:
                problems.append(f"{o.name} saw {sender}'s car at x {off[0]}, off its owner's cycle")
        for sender in names:
            if sender == o.name or sender not in window:
                continue
            lo, hi = window[sender]
            g = grid.get(sender, 0)
            expected = sum(1 for x in range(int(lo), int(hi) + 1) if x % CYCLE == g and lo <= x <= hi)
            got = sum(1 for x in set(seen.get(sender, [])) if lo <= x <= hi)
            sent, received, pairs = sent + expected, received + got, pairs + 1
            share = got / expected if expected else 1.0
            if worst is None or share < worst[0]:
                worst = (share, f"{o.name} from {sender}")
    missing = [nm for nm in names if nm not in window]
    if missing:
        problems.append("no car positions logged by " + " ".join(missing))
    if not sent:
        problems.append("no unreliable updates were counted")
        return {}
    rate = received / sent
    # Two crossings, each losing its share. A loss on the sender's link takes the update from
    # every receiver at once, so the spread allowed is that of a binomial count with those
    # losses counted once per receiver, four standard deviations (at least 2.5 points) each way.
    p1 = p2 = link.loss
    receivers = max(1, len(names) - 1)
    variance = (sent / receivers) * p1 * (1 - p1) * receivers ** 2 + sent * (1 - p1) * p2 * (1 - p2)
    expected_rate = (1 - p1) * (1 - p2)
    allowed = max(0.025, 4 * variance ** 0.5 / sent)
    if abs(rate - expected_rate) > allowed:
        problems.append(f"unreliable updates arrived at {rate:.1%} (sent {sent}, received {received}); "
                        f"the links deliver {expected_rate:.1%} (± {allowed:.1%} allowed)")
    return {"updates_sent": sent, "updates_received": received, "update_delivery": round(rate, 4),
            "update_delivery_links": round(expected_rate, 4), "update_delivery_allowed": round(allowed, 4),
            "update_pairs": pairs,
            "worst_pair_delivery": round(worst[0], 3) if worst else None}


def ping_figures(ping, problems, link):
    """Plain ENet's round trip from a device host to the relay's host: every ping back, and the
    round trip within what the two crossings' delay and jitter allow."""
    deadline = time.time() + 30
    while ping.proc.poll() is None and time.time() < deadline:
        time.sleep(0.1)
    result = None
    for _, line in ping.snapshot():
        if line.startswith("{"):
            try:
                result = json.loads(line)
            except ValueError:
                pass
    if not result or "error" in result or result.get("received") != result.get("sent"):
        problems.append(f"plain ENet's ping did not come back whole: {result}")
        return {}
    low, high = 2 * (link.delay - link.jitter), 2 * (link.delay + link.jitter)
    if not low <= result["rtt_p50_ms"] <= high:
        problems.append(f"plain ENet's round trip p50 {result['rtt_p50_ms']} ms is outside the links' {low:.0f}–{high:.0f} ms")
    return {"enet_pings": result["received"], "enet_rtt_p50_ms": result["rtt_p50_ms"],
            "enet_rtt_p99_ms": result["rtt_p99_ms"]}


def cpu_seconds(pid):
    """User and system time of a process so far."""
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


if __name__ == "__main__":
    sys.exit(main())
