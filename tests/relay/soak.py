#!/usr/bin/env python3
"""Soak: three devices in three fsmrun processes through one net-relay, on 127.0.0.1, each
through the fault simulator (25% loss and 250 ms latency both ways). Alice and bob play the
two-device demo (the fire event, the armed tank), carol joins later; every device greets the
others with a buffered call. Then the relay is killed and started again on the same port: every
device must report the lost connection, come back and be greeted again by the other two.

usage: soak.py --fsmrun FSMRUN --relay NET_RELAY --root SOURCE_DIR [--seed N]
Bounded: each phase has a deadline, the devices a frame limit; exit 0 when everything was seen.
"""
import argparse, os, signal, socket, subprocess, sys, tempfile, time

from programs import Output

FAULTS = "latency=250,loss=0.25"
FPS = 30
TIMEOUT_MS = 20000  # how long either end waits for a silent other: 25% loss must not look dead


class Process(Output):
    """A child started here, whose output lines are collected as they come."""

    def __init__(self, name, argv, cwd):
        super().__init__(subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True),
                         name)

    def tail(self, n=60):
        return super().tail(n)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_relay(relay, port, root):
    p = Process("relay", [relay, "--port", str(port), "--bind", "127.0.0.1", "--timeout-ms", str(TIMEOUT_MS)], root)
    deadline = time.time() + 10
    while time.time() < deadline and not p.count("listening on"):
        time.sleep(0.05)
    if not p.count("listening on"):
        raise RuntimeError("net-relay did not start:\n" + p.tail())
    return p


def wait_for(what, checks, seconds):
    """Waits until every (process, text, since, times) check holds; returns what is missing."""
    deadline = time.time() + seconds
    while True:
        missing = [f"{p.name}: {text!r}" for p, text, since, times in checks if p.count(text, since) < times]
        if not missing or time.time() > deadline:
            return [f"{what}: never saw {m}" for m in missing]
        time.sleep(0.2)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsmrun", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    port = free_udp_port()
    names = ["alice", "bob", "carol"]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        relay = start_relay(a.relay, port, a.root)
        devices = {}
        try:
            for i, name in enumerate(names):
                devices[name] = Process(name, [
                    a.fsmrun, "run", os.path.join("tests", "relay", f"soak_{name}.json"),
                    "--relay", f"127.0.0.1:{port}", "--net-faults", f"{FAULTS},seed={a.seed * 10 + i}",
                    "--relay-timeout", str(TIMEOUT_MS), "--fps", str(FPS), "--frames", str(FPS * 300),
                    "--data", os.path.join(tmp, "data")], a.root)
                # Alice makes the room (and, as its master client, acts for the tank), bob joins
                # it, carol comes later.
                problems += wait_for("joining", [(devices[name], f"{name} is in the arena", 0, 1)], 60)
                if problems:
                    raise RuntimeError("a device did not get into the room")
            al, bo, ca = (devices[n] for n in names)

            def greetings(since):
                return [(d, f"{d.name} heard hello from {o}", since, 1) for d in (al, bo, ca) for o in names if o != d.name]

            problems += wait_for("playing", [
                (bo, "bob's RPC_Fast got RPC/Fire with 'bang'", 0, 1),
                (bo, "bob sees hp 42 and tint RGBA(0.5, 0.25, 1.0, 1.0)", 0, 1),
                (ca, "carol sees hp 42 and tint RGBA(0.5, 0.25, 1.0, 1.0)", 0, 1),
            ] + greetings(0), 90)

            if not problems:
                relay.stop(signal.SIGKILL)
                killed = time.time()
                time.sleep(3)
                relay = start_relay(a.relay, port, a.root)
                problems += wait_for("after the relay was killed", [
                    check for d in (al, bo, ca) for check in [
                        (d, "Fsm Net proxy:OnConnectionFail DisconnectByClientTimeout", killed, 1),
                        (d, f"{d.name} lost the relay", killed, 1),
                        (d, f"{d.name} is back on the relay", killed, 1),
                        (d, f"{d.name} is in the arena", killed, 1)]
                ] + greetings(killed), 120)
                # Reliable calls arrive once: nobody was greeted twice by the same device per session.
                for d in (al, bo, ca):
                    for o in names:
                        if o != d.name and d.count(f"{d.name} heard hello from {o}") > 2:
                            problems.append(f"{d.name} was greeted by {o} more than once a session")
        except RuntimeError as e:
            problems.append(str(e))
        finally:
            for d in devices.values():
                d.stop()
            code = relay.stop(signal.SIGTERM)
            if code != 0:
                problems.append(f"net-relay ended with {code} on SIGTERM")
            if problems:
                for p in list(devices.values()) + [relay]:
                    problems.append(f"--- {p.name} ---\n{p.tail()}")
    for p in problems:
        print(p)
    print("soak passed" if not problems else "soak FAILED")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
