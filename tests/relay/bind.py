#!/usr/bin/env python3
"""net-relay without --bind is not reachable from another host; with --bind 0.0.0.0 it is.

usage: bind.py --relay NET_RELAY

"Another host" is a network namespace of this test's own, joined to this one by a veth pair:
from inside it, a connection request goes to the relay's port on this side's veth address. A
relay on 127.0.0.1 must not answer; one on 0.0.0.0 must (which shows the request itself is
right). Needs root and iproute2; otherwise the test is skipped (exit 77) and says why.
"""
import argparse
import os
import shutil
import subprocess
import sys

from programs import start, verdict

SKIP = 77

# An ENet connection request (header with a send time, then CONNECT), as a device's first
# datagram is: whoever listens on the port answers it with a VERIFY_CONNECT.
PROBE = r"""
import socket, struct, sys
host, port = sys.argv[1], int(sys.argv[2])
header = struct.pack("!HH", 0x0FFF | 0x8000, 1)
connect = struct.pack("!BBHHBBIIIIIIIIII", 0x82, 0xFF, 1, 0, 0xFF, 0xFF, 1400, 32768, 2, 0, 0,
                      5000, 2, 2, 0x12345678, 0)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
for _ in range(4):
    s.sendto(header + connect, (host, port))
    try:
        s.recvfrom(2048)
        print("answered")
        sys.exit(0)
    except socket.timeout:
        pass
print("silent")
"""


def run(*cmd, check=True):
    return subprocess.run(cmd, capture_output=True, text=True, check=check)


def start_relay(relay, extra):
    p, m = start([relay, "--port", "0", *extra], r"listening on ([0-9.]+):(\d+)")
    return p, m.group(1), int(m.group(2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relay", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("skipped: creating a network namespace needs root (run the test as root to check the bind)")
        return SKIP
    if not shutil.which("ip"):
        print("skipped: iproute2's ip is missing (scripts/install-deps.sh installs it)")
        return SKIP

    tag = f"{os.getpid() % 100000}"
    ns, near, far = f"korvel-bind-{tag}", f"kvb{tag}a", f"kvb{tag}b"
    sub = f"10.213.{os.getpid() % 250}"
    here = f"{sub}.1"
    relays = []
    try:
        try:
            run("ip", "netns", "add", ns)
            run("ip", "link", "add", near, "type", "veth", "peer", "name", far, "netns", ns)
        except subprocess.CalledProcessError as e:
            print(f"skipped: cannot create a network namespace here: {e.stderr.strip()}")
            return SKIP
        run("ip", "addr", "add", f"{here}/30", "dev", near)
        run("ip", "link", "set", near, "up")
        run("ip", "netns", "exec", ns, "ip", "addr", "add", f"{sub}.2/30", "dev", far)
        run("ip", "netns", "exec", ns, "ip", "link", "set", far, "up")
        run("ip", "netns", "exec", ns, "ip", "link", "set", "lo", "up")

        def probe(port):
            r = run("ip", "netns", "exec", ns, sys.executable, "-c", PROBE, here, str(port), check=False)
            return r.stdout.strip()

        failures = []
        default, bound, port = start_relay(args.relay, [])
        relays.append(default)
        if bound != "127.0.0.1":
            failures.append(f"with no --bind the relay listens on {bound}, not 127.0.0.1")
        if probe(port) != "silent":
            failures.append(f"with no --bind the relay answered from {here}:{port}, a non-loopback address")
        everywhere, _, port = start_relay(args.relay, ["--bind", "0.0.0.0"])
        relays.append(everywhere)
        if probe(port) != "answered":
            failures.append(f"with --bind 0.0.0.0 the relay did not answer on {here}:{port}")
        return verdict(failures, "127.0.0.1 by default, not reachable from another host; 0.0.0.0 reachable when asked")
    finally:
        for p in relays:
            p.terminate()
            p.wait(timeout=10)
        run("ip", "link", "del", near, check=False)
        run("ip", "netns", "del", ns, check=False)


if __name__ == "__main__":
    sys.exit(main())
