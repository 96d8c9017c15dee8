"""What the relay's script tests share: starting a program that says where it listens, and the
verdict line."""
import re
import subprocess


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
