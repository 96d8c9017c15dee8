"""What the relay's and the test network's script tests share: starting a program that says
where it listens, collecting a running program's output, and the verdict line."""
import re
import subprocess
import threading
import time


class Output:
    """A running child's output lines, each with the time it arrived. Lines that `aside` picks
    (a flood the waits need not search) are kept apart."""

    def __init__(self, proc, name, aside=None):
        self.proc, self.name, self.aside = proc, name, aside
        self.lines, self.set_aside, self.lock = [], [], threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            entry = (time.time(), line.rstrip("\n"))
            with self.lock:
                (self.set_aside if self.aside and self.aside(line) else self.lines).append(entry)

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def aside_lines(self):
        with self.lock:
            return [line for _, line in self.set_aside]

    def count(self, text, since=0.0):
        with self.lock:
            return sum(1 for t, l in self.lines if t >= since and text in l)

    def tail(self, n=40):
        with self.lock:
            return "\n".join(l for _, l in self.lines[-n:])


def start(cmd, pattern):
    """Starts `cmd` and reads its first line; returns the process and the match of `pattern`."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = p.stdout.readline()
    m = re.search(pattern, line)
    if not m:
        p.kill()
        raise SystemExit(f"{cmd[0]} did not start: {line!r}")
    return p, m


def verdict(problems, ok):
    """Prints each problem (or the ok line); the exit code."""
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print("ok:", ok)
    return 1 if problems else 0
