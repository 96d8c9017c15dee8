#!/usr/bin/env python3
"""A test network on one machine: hosts in network namespaces behind one router namespace, whose
links delay, jitter, reorder, duplicate and lose packets as asked, and can be cut and restored.

    netsim.py up NAME --hosts N [LINK OPTIONS] [--link HOST:LINK OPTIONS]...
    netsim.py exec NAME HOST -- CMD [ARG...]
    netsim.py cut NAME HOST | restore NAME HOST
    netsim.py show NAME
    netsim.py down NAME
    netsim.py selftest                      # measures the emulator against its own settings

Link options: --delay MS --jitter MS --loss P --reorder P --dup P --rate KBIT --seed N.

Host i (1..N) is the namespace "ks-NAME-i" with the address 10.201.i.2; the router is
"ks-NAME-r". Every packet between hosts passes the router's link emulator (a TUN device and this
program): it goes out through the sender's link and in through the receiver's, each adding its
delay (uniform within ± jitter), losing it with its loss, duplicating it with its dup, and holding
it back by a further delay with its reorder probability. A cut link drops everything on it.
Rates use the kernel's token bucket (tbf) on both ends of a link. Needs root; nothing it makes
outlives `down` (or the end of the `Network` context in Python, also after an exception or a
signal). See docs/netsim.md.
"""
import argparse
import fcntl
import heapq
import json
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

STATE_DIR = "/run/korvel-netsim"
TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000


class Link:
    """What one host's link does to a packet that crosses it."""

    def __init__(self, delay=0.0, jitter=0.0, loss=0.0, reorder=0.0, dup=0.0, rate=0):
        self.delay, self.jitter, self.loss, self.reorder, self.dup, self.rate = (
            float(delay), float(jitter), float(loss), float(reorder), float(dup), int(rate))
        for name, p in (("loss", self.loss), ("reorder", self.reorder), ("dup", self.dup)):
            if not 0.0 <= p <= 1.0:
                raise ValueError(f"{name} {p} is not a probability between 0 and 1")
        if self.delay < 0 or self.jitter < 0 or self.rate < 0:
            raise ValueError("delay, jitter and rate are not negative")

    def as_dict(self):
        return dict(delay=self.delay, jitter=self.jitter, loss=self.loss, reorder=self.reorder, dup=self.dup,
                    rate=self.rate)


def run(*argv, check=True, quiet=False):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {r.stderr.strip() or r.stdout.strip()}")
    return r.stdout


def can_run():
    """None when this machine can make test networks, else why not."""
    if os.geteuid() != 0:
        return "making network namespaces needs root"
    if not shutil.which("ip"):
        return "no 'ip' program (iproute2)"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    probe = f"ks-probe-{os.getpid()}"
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if r.returncode != 0:
        return "cannot make a network namespace: " + r.stderr.strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def leftovers(name):
    """What a network of this name left behind: its namespaces and its emulator processes."""
    found = [n for n in run("ip", "netns", "list").split() if n.startswith(f"ks-{name}-")]
    mark = f"korvel-netsim-{name}-"
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if mark in open(f"/proc/{pid}/cmdline").read():
                    found.append(f"process {pid}")
            except OSError:
                pass
    return found


class Network:
    """N hosts behind one router; use as a context manager, or up()/down()."""

    def __init__(self, name, hosts, link=None, links=None, seed=1):
        if not name.isalnum() or len(name) > 8:
            raise ValueError("a network's name is up to 8 letters and digits")
        if not 1 <= hosts <= 250:
            raise ValueError("a network has 1 to 250 hosts")
        self.name, self.hosts, self.seed = name, hosts, seed
        self.default = link or Link()
        self.links = dict(links or {})
        self.router = f"ks-{name}-r"
        self.dir = None
        self.emulator = None
        self.procs = []

    # ---- names ----
    def ns(self, host):
        return f"ks-{self.name}-{host}"

    @staticmethod
    def address(host):
        return f"10.201.{host}.2"

    def link(self, host):
        return self.links.get(host, self.default)

    # ---- life ----
    def __enter__(self):
        self.up()
        return self

    def __exit__(self, *exc):
        self.down()
        return False

    def up(self):
        self._old_handlers = {s: signal.signal(s, self._on_signal) for s in (signal.SIGTERM, signal.SIGHUP)}
        try:
            self._make()
        except BaseException:
            self.down()
            raise

    def _on_signal(self, signum, frame):
        self.down()
        raise SystemExit(128 + signum)

    def _make(self):
        self.dir = tempfile.mkdtemp(prefix=f"korvel-netsim-{self.name}-")
        run("ip", "netns", "add", self.router)
        rx = ["ip", "netns", "exec", self.router]
        run(*rx, "ip", "link", "set", "lo", "up")
        run(*rx, "sysctl", "-qw", "net.ipv4.ip_forward=1")
        run(*rx, "sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0")
        run(*rx, "sysctl", "-qw", "net.ipv4.conf.default.rp_filter=0")
        run(*rx, "ip", "tuntap", "add", "dev", "tun0", "mode", "tun")
        run(*rx, "ip", "link", "set", "tun0", "up")
        run(*rx, "ip", "route", "add", "default", "dev", "tun0", "table", "100")
        for h in range(1, self.hosts + 1):
            ns = self.ns(h)
            run("ip", "netns", "add", ns)
            hx = ["ip", "netns", "exec", ns]
            run(*hx, "ip", "link", "set", "lo", "up")
            run("ip", "link", "add", f"v{h}", "netns", self.router, "type", "veth", "peer", "name", "eth0", "netns", ns)
            run(*rx, "ip", "addr", "add", f"10.201.{h}.1/24", "dev", f"v{h}")
            run(*rx, "ip", "link", "set", f"v{h}", "up")
            run(*rx, "sysctl", "-qw", f"net.ipv4.conf.v{h}.rp_filter=0")
            # Everything a host sends goes through the emulator; what the emulator gives back
            # (arriving from tun0) is routed to its host as usual.
            run(*rx, "ip", "rule", "add", "iif", f"v{h}", "lookup", "100")
            run(*hx, "ip", "addr", "add", f"{self.address(h)}/24", "dev", "eth0")
            run(*hx, "ip", "link", "set", "eth0", "up")
            run(*hx, "ip", "route", "add", "default", "via", f"10.201.{h}.1")
            rate = self.link(h).rate
            if rate:
                for ex, dev in ((hx, "eth0"), (rx, f"v{h}")):
                    run(*ex, "tc", "qdisc", "add", "dev", dev, "root", "tbf", "rate", f"{rate}kbit",
                        "burst", "32kbit", "latency", "400ms")
        config = {"hosts": self.hosts, "seed": self.seed, "default": self.default.as_dict(),
                  "links": {str(h): l.as_dict() for h, l in self.links.items()},
                  "control": os.path.join(self.dir, "control")}
        with open(os.path.join(self.dir, "config.json"), "w") as f:
            json.dump(config, f)
        ready = os.path.join(self.dir, "ready")
        self.emulator = subprocess.Popen(
            ["ip", "netns", "exec", self.router, sys.executable, os.path.abspath(__file__), "_emulate",
             os.path.join(self.dir, "config.json"), ready], stdin=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(ready):
            if self.emulator.poll() is not None or time.time() > deadline:
                raise RuntimeError("the link emulator did not start")
            time.sleep(0.02)

    def down(self):
        """Stops everything started in the network and removes it; safe to call twice."""
        for p in self.procs:
            if p.poll() is None:
                p.kill()
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self.procs = []
        if self.emulator and self.emulator.poll() is None:
            self.emulator.terminate()
            try:
                self.emulator.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.emulator.kill()
                self.emulator.wait()
        self.emulator = None
        for ns in [self.ns(h) for h in range(1, self.hosts + 1)] + [self.router]:
            # Whatever still runs inside (a child's own children) goes with its namespace.
            pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (ProcessLookupError, ValueError):
                    pass
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
        for s, h in getattr(self, "_old_handlers", {}).items():
            signal.signal(s, h)
        self._old_handlers = {}

    # ---- use ----
    def popen(self, host, argv, **kw):
        """Starts a command on a host; it is stopped by down() at the latest."""
        p = subprocess.Popen(["ip", "netns", "exec", self.ns(host)] + list(argv), **kw)
        self.procs.append(p)
        return p

    def exec(self, host, argv, **kw):
        return subprocess.run(["ip", "netns", "exec", self.ns(host)] + list(argv), **kw)

    def _control(self, message):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.sendto(json.dumps(message).encode(), os.path.join(self.dir, "control"))
        finally:
            s.close()
        time.sleep(0.05)  # the emulator reads its control socket between packets

    def cut(self, host):
        self._control({"cut": host})

    def restore(self, host):
        self._control({"restore": host})


# ---- the link emulator (runs inside the router namespace) ----

def emulate(config_path, ready_path):
    config = json.load(open(config_path))
    rng = random.Random(config["seed"])
    default = Link(**config["default"])
    links = {int(h): Link(**l) for h, l in config["links"].items()}
    cut = set()
    tun = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", b"tun0", IFF_TUN | IFF_NO_PI))
    os.set_blocking(tun, False)
    control = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    control.bind(config["control"])
    control.setblocking(False)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    open(ready_path, "w").close()
    held = []  # (due, sequence, packet)
    seq = 0

    def link_of(address):
        # 10.201.H.x: host H's link; anything else crosses no emulated link
        if len(address) == 4 and address[0] == 10 and address[1] == 201:
            return address[2], links.get(address[2], default)
        return None, None

    def crossing(packet):
        """The delays the packet arrives after, one per copy (empty when it is lost)."""
        src, lsrc = link_of(packet[12:16])
        dst, ldst = link_of(packet[16:20])
        if src in cut or dst in cut:
            return []
        copies = [0.0]
        for l in (lsrc, ldst):
            if l is None:
                continue
            if l.dup and rng.random() < l.dup:
                copies.append(copies[0])
            out = []
            for base in copies:
                if l.loss and rng.random() < l.loss:
                    continue
                d = l.delay + (rng.uniform(-l.jitter, l.jitter) if l.jitter else 0.0)
                if l.reorder and rng.random() < l.reorder:
                    d += max(l.delay, 10.0)  # held back behind what follows
                out.append(base + max(d, 0.0))
            copies = out
        return copies

    while not stop:
        now = time.monotonic()
        while held and held[0][0] <= now:
            _, _, packet = heapq.heappop(held)
            try:
                os.write(tun, packet)
            except OSError:
                pass  # a full queue or an unroutable packet: lost, as on a wire
        timeout = max(0.0, held[0][0] - time.monotonic()) if held else 0.5
        try:
            readable, _, _ = select.select([tun, control], [], [], timeout)
        except InterruptedError:
            continue
        if control in readable:
            try:
                message = json.loads(control.recv(4096))
                if "cut" in message:
                    cut.add(int(message["cut"]))
                if "restore" in message:
                    cut.discard(int(message["restore"]))
            except (OSError, ValueError):
                pass
        if tun in readable:
            for _ in range(256):
                try:
                    packet = os.read(tun, 65536)
                except BlockingIOError:
                    break
                if len(packet) < 20 or packet[0] >> 4 != 4:
                    continue
                now = time.monotonic()
                for d in crossing(packet):
                    seq += 1
                    heapq.heappush(held, (now + d / 1000.0, seq, packet))
    os.close(tun)


# ---- the self-test: the emulator measured against its settings ----

ECHO = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 9000))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)
"""

PROBE = r"""
import json, socket, sys, time
target, count, gap = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.001)
sent, got, order = {}, {}, []
end = time.monotonic() + count * gap + 2.0
i = 0
while time.monotonic() < end:
    if i < count and time.monotonic() >= i * gap + (end - count * gap - 2.0):
        sent[i] = time.monotonic()
        s.sendto(str(i).encode(), (target, 9000))
        i += 1
    try:
        data, _ = s.recvfrom(2048)
        n = int(data)
        order.append(n)
        got.setdefault(n, []).append(time.monotonic())
    except socket.timeout:
        pass
rtts = [ (times[0] - sent[n]) * 1000.0 for n, times in got.items() ]
print(json.dumps({"sent": count, "got": len(got), "copies": sum(len(t) for t in got.values()),
                  "rtts": rtts, "order": order}))
"""


def measure(net, count=400, gap=0.005):
    """Round trips from host 1 to an echo on host 2: what the links really did."""
    net.popen(2, [sys.executable, "-c", ECHO], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    r = net.exec(1, [sys.executable, "-c", PROBE, Network.address(2), str(count), str(gap)],
                 capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("the probe failed: " + r.stderr)
    return json.loads(r.stdout)


def selftest():
    """Asks for settings and checks that packets see them, within a tolerance; exit 0 if so."""
    why = can_run()
    if why:
        print(f"netsim selftest skipped: {why}")
        return 77
    problems = []
    # Names of this process's own, so that self-tests running at once keep apart.
    names = [f"t{os.getpid() % 100000}{x}" for x in "abc"]
    # Delay and jitter: each of the four crossings adds 20 ± 5 ms, so a round trip is 80 ± 20.
    with Network(names[0], 2, Link(delay=20, jitter=5), seed=3) as net:
        m = measure(net)
        rtts = sorted(m["rtts"])
        median = rtts[len(rtts) // 2]
        print(f"delay 20±5 per crossing: {m['got']}/{m['sent']} back, round trip median {median:.1f} ms, "
              f"min {rtts[0]:.1f}, max {rtts[-1]:.1f}")
        if m["got"] != m["sent"]:
            problems.append(f"no loss was asked, yet {m['sent'] - m['got']} were lost")
        if not 76 <= median <= 90:
            problems.append(f"round-trip median {median:.1f} ms, asked 80")
        if rtts[0] < 59 or rtts[-1] > 110:
            problems.append(f"round trips {rtts[0]:.1f}..{rtts[-1]:.1f} ms outside 60..100 (+ scheduling)")
        if m["order"] == sorted(m["order"]):
            problems.append("jitter larger than the gap between packets reordered nothing")
    # Loss: 5% on each of the four crossings loses 1-0.95^4 = 18.5% of round trips.
    with Network(names[1], 2, Link(delay=1, loss=0.05, dup=0.0), seed=5) as net:
        m = measure(net, count=1000, gap=0.002)
        lost = 1 - m["got"] / m["sent"]
        print(f"loss 5% per crossing: {lost * 100:.1f}% of round trips lost (asked 18.5%)")
        if not 0.13 <= lost <= 0.24:
            problems.append(f"{lost * 100:.1f}% of round trips lost, asked 18.5%")
    # Duplication and a cut link.
    with Network(names[2], 2, Link(delay=1, dup=0.1), seed=7) as net:
        m = measure(net, count=500, gap=0.002)
        extra = m["copies"] / m["got"] - 1
        print(f"dup 10% per crossing: {extra * 100:.1f}% extra copies back (asked about 46%)")
        if not 0.3 <= extra <= 0.65:
            problems.append(f"{extra * 100:.1f}% extra copies, asked about 46%")
        net.cut(2)
        m = measure(net, count=50)
        print(f"cut: {m['got']}/{m['sent']} back")
        if m["got"]:
            problems.append(f"a cut link let {m['got']} round trips through")
        net.restore(2)
        m = measure(net, count=50)
        if m["got"] < 45:
            problems.append(f"a restored link let only {m['got']} of 50 through")
    left = [x for n in names for x in leftovers(n)]
    if left:
        problems.append("outlived their networks: " + " ".join(left))
    for p in problems:
        print("FAILED:", p)
    print("netsim selftest " + ("FAILED" if problems else "passed"))
    return 1 if problems else 0


# ---- command line ----

def add_link_options(ap):
    ap.add_argument("--delay", type=float, default=0.0, help="one-way delay of a link, ms")
    ap.add_argument("--jitter", type=float, default=0.0, help="± this many ms, uniform")
    ap.add_argument("--loss", type=float, default=0.0)
    ap.add_argument("--reorder", type=float, default=0.0)
    ap.add_argument("--dup", type=float, default=0.0)
    ap.add_argument("--rate", type=int, default=0, help="kbit/s, 0 for no limit")


def parse_link(text):
    """HOST:delay=40,jitter=10,loss=0.02"""
    host, _, rest = text.partition(":")
    values = dict(kv.split("=", 1) for kv in rest.split(",") if kv)
    return int(host), Link(**values)


def main(argv):
    if len(argv) >= 1 and argv[0] == "_emulate":
        emulate(argv[1], argv[2])
        return 0
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    up = sub.add_parser("up")
    up.add_argument("name")
    up.add_argument("--hosts", type=int, required=True)
    up.add_argument("--seed", type=int, default=1)
    up.add_argument("--link", action="append", default=[], type=parse_link)
    add_link_options(up)
    for c in ("down", "show"):
        sub.add_parser(c).add_argument("name")
    for c in ("cut", "restore"):
        p = sub.add_parser(c)
        p.add_argument("name")
        p.add_argument("host", type=int)
    ex = sub.add_parser("exec")
    ex.add_argument("name")
    ex.add_argument("host", type=int)
    ex.add_argument("cmd", nargs=argparse.REMAINDER)
    sub.add_parser("selftest")
    a = ap.parse_args(argv)
    if a.command == "selftest":
        return selftest()
    state = os.path.join(STATE_DIR, f"{a.name}.json")
    if a.command == "up":
        why = can_run()
        if why:
            print(f"netsim: {why}", file=sys.stderr)
            return 2
        net = Network(a.name, a.hosts, Link(a.delay, a.jitter, a.loss, a.reorder, a.dup, a.rate), dict(a.link), a.seed)
        net.up()
        os.makedirs(STATE_DIR, exist_ok=True)
        with open(state, "w") as f:
            json.dump({"hosts": a.hosts, "dir": net.dir, "emulator": net.emulator.pid}, f)
        for h in range(1, a.hosts + 1):
            print(f"host {h}: {net.ns(h)} {net.address(h)}")
        return 0
    if not os.path.exists(state):
        print(f"netsim: no network {a.name}", file=sys.stderr)
        return 2
    saved = json.load(open(state))
    net = Network(a.name, saved["hosts"])
    net.dir = saved["dir"]
    if a.command == "exec":
        cmd = a.cmd[1:] if a.cmd and a.cmd[0] == "--" else a.cmd
        return net.exec(a.host, cmd).returncode
    if a.command in ("cut", "restore"):
        getattr(net, a.command)(a.host)
        return 0
    if a.command == "show":
        print(json.dumps(saved))
        return 0
    if a.command == "down":
        try:
            os.kill(saved["emulator"], signal.SIGTERM)
        except ProcessLookupError:
            pass
        net.down()
        os.remove(state)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
