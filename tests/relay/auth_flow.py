#!/usr/bin/env python3
"""examples/net_auth.json through the real programs: backend-server, net-relay --auth and fsmrun.

usage: auth_flow.py --fsmrun FSMRUN --relay NET_RELAY --server BACKEND_SERVER --root ROOT

The device logs in over HTTP, connects to the relay with its session ticket and its own
back-end id, and is let in; the relay says nothing of the ticket. A second run claims another
user id with the same kind of ticket and is refused.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

from programs import start, verdict


def main():
    ap = argparse.ArgumentParser()
    for a in ("--fsmrun", "--relay", "--server", "--root"):
        ap.add_argument(a, required=True)
    a = ap.parse_args()
    doc = os.path.join(a.root, "examples", "net_auth.json")
    server, m = start([a.server, "--port", "0", "--title", os.path.join(a.root, "examples", "title.json")],
                      r"listening on (http://[0-9.]+:\d+)")
    url = m.group(1)
    relay, m = start([a.relay, "--port", "0", "--auth", url], r"listening on 127\.0\.0\.1:(\d+)")
    port = m.group(1)
    problems = []
    try:
        def run(path):
            r = subprocess.run([a.fsmrun, "run", path, "--backend", url, "--relay", f"127.0.0.1:{port}",
                                "--frames", "600"], capture_output=True, text=True, timeout=60)
            return r.stdout + r.stderr

        out = run(doc)
        for want in ("info: the relay checked the ticket and let us in", "info: in the room as the session's own user"):
            if want not in out:
                problems.append(f"the device never said {want!r}:\n{out}")

        # The same flow claiming a user id that is not the session's.
        with open(doc, encoding="utf-8") as f:
            forged = json.load(f)
        forged["device"]["uniqueIdentifier"] = "net-auth-impostor"
        for state in forged["objects"][2]["components"][0]["states"]:
            for action in state.get("actions", []):
                if action["type"] == "NetConnect":
                    action["userId"] = "somebody-else"
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(forged, f)
        try:
            out = run(f.name)
        finally:
            os.unlink(f.name)
        if "error: the relay refused the ticket" not in out:
            problems.append(f"the impostor was not refused:\n{out}")
    finally:
        relay.terminate()
        log = relay.communicate(timeout=10)[0]
        server.terminate()
        server.communicate(timeout=10)
    if "refused: the user id is not the session's" not in log:
        problems.append(f"the relay did not say why it refused:\n{log}")
    return verdict(problems, "the ticket's own user got in, the impostor was refused")


if __name__ == "__main__":
    sys.exit(main())
