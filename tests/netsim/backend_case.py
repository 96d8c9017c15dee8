#!/usr/bin/env python3
"""The back-end behind a load balancer, across hosts of a test network: PostgreSQL on its own
host, SERVERS backend-server processes on theirs over that one database, HAProxy in front, and
BOTS fsmrun devices (one host each) that log in and write through `--backend http://balancer`.
Halfway, one server is killed with SIGKILL. Afterwards every write a bot saw acknowledged must be
in the database (none lost), no write applied twice, the bots on the other servers must have
gone on, and the balancer must have sent the later requests to live servers.

Each bot writes WRITES data keys (k1=1, k2=2, …) and adds 1 to a currency per step; it logs
"ack" or "fail" per step. A write whose answer was lost with the killed server may or may not
have been applied: a flow sees it as a failure ("ServiceUnavailable" or a connection error) and
goes on. So the checks are: every acknowledged key is stored with its value; the balance grew by
at least the acknowledged additions and at most the attempted ones.

usage: backend_case.py --fsmrun FSMRUN --server BACKEND_SERVER --root SOURCE_DIR [--servers N] [--bots N]
                       [--writes N] [--client-delay MS] [--json OUT]
Exit 0 when everything held, 1 with the reasons, 77 (skipped) where namespaces, PostgreSQL or
HAProxy are missing. Bounded: every phase has a deadline; every bot a frame limit.
"""
import argparse
import glob
import json
import os
import secrets
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import netsim  # noqa: E402
from relay_case import Output, wait_for  # noqa: E402

HTTP_PORT = 8080
PG_PORT = 5432


def bot_document(name, writes, pace=0.05):
    """A bot: logs in (again, until it can), then per step a data write and a currency addition,
    each logged as acknowledged or failed; a failure moves on to the next step."""
    def log(text, then):
        return {"actions": [{"type": "Log", "text": f"{name} {text}"}], "transitions": {"FINISHED": then}}

    states = [{"name": "Login", "actions": [
        {"type": "TARQActionsClientLoginWithAndroidID", "titleID": "KRV1", "createAccount": True,
         "newAccount": "IN", "existingAccount": "IN", "errorEvent": "RETRY"}],
        "transitions": {"IN": "W1", "RETRY": "LoginAgain"}},
        {"name": "LoginAgain", "actions": [{"type": "Log", "text": f"{name} login failed"}, {"type": "Wait", "time": 0.5}],
         "transitions": {"FINISHED": "Login"}}]
    for i in range(1, writes + 1):
        after = f"W{i + 1}" if i < writes else "Done"
        states += [
            {"name": f"W{i}", "actions": [
                {"type": "Log", "text": f"{name} step {i}"},
                {"type": "UpdateUserDataAction", "key": f"k{i}", "data": str(i), "successEvent": "OK", "failureEvent": "BAD"}],
             "transitions": {"OK": f"WA{i}", "BAD": f"WF{i}"}},
            {"name": f"WA{i}", **log(f"ack data k{i}", f"C{i}")},
            {"name": f"WF{i}", **log(f"fail data k{i}", f"C{i}")},
            {"name": f"C{i}", "actions": [
                {"type": "TARQActionsClientAddUserVirtualCurrency", "virtualCurrency": "GC", "amount": 1, "errorEvent": "BAD"}],
             "transitions": {"FINISHED": f"CA{i}", "BAD": f"CF{i}"}},
            {"name": f"CA{i}", **log(f"ack coins {i}", f"P{i}")},
            {"name": f"CF{i}", **log(f"fail coins {i}", f"P{i}")},
            {"name": f"P{i}", "actions": [{"type": "Wait", "time": pace}], "transitions": {"FINISHED": after}},
        ]
    states.append({"name": "Done", "actions": [{"type": "Log", "text": f"{name} done"}]})
    return {"name": name, "device": {"uniqueIdentifier": name},
            "objects": [{"name": "Bot", "components": [{"type": "Fsm", "name": "Bot", "startState": "Login",
                                                         "states": states}]}]}


POST = r"""
import json, sys, urllib.request, urllib.error
url, op, body, ticket = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
req = urllib.request.Request(f"{url}/Client/{op}", data=body.encode(), method="POST",
                             headers={"Content-Type": "application/json", **({"X-Authorization": ticket} if ticket else {})})
try:
    with urllib.request.urlopen(req, timeout=5) as r:
        print(r.read().decode())
except urllib.error.HTTPError as e:
    print(e.read().decode() or "{}")
except OSError as e:
    print(json.dumps({"code": 0, "error": str(e)}))
"""


LOAD = r"""
import http.client, json, sys, threading, time
host, port, name, threads, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
results = []
def worker(t):
    c = http.client.HTTPConnection(host, port, timeout=10)
    def call(op, body, ticket=None):
        h = {"Content-Type": "application/json"}
        if ticket: h["X-Authorization"] = ticket
        c.request("POST", "/Client/" + op, json.dumps(body), h)
        r = c.getresponse()
        return r.status, json.loads(r.read())
    try:
        _, a = call("LoginWithAndroidDeviceID", {"TitleId": "KRV1", "AndroidDeviceId": f"{name}-{t}", "CreateAccount": True})
        ticket = a["data"]["SessionTicket"]
        ok, bad, lat = 0, 0, []
        end = time.monotonic() + seconds
        i = 0
        while time.monotonic() < end:
            i += 1
            t0 = time.monotonic()
            try:
                status, _ = call("UpdateUserData", {"Data": {"k": str(i)}}, ticket)
            except (OSError, http.client.HTTPException):
                status = 0
                c.close()
                c = http.client.HTTPConnection(host, port, timeout=10)
            lat.append((time.monotonic() - t0) * 1000.0)
            ok, bad = (ok + 1, bad) if status == 200 else (ok, bad + 1)
        results.append((ok, bad, lat))
    except Exception as e:
        results.append((0, 1, []))
ts = [threading.Thread(target=worker, args=(t,)) for t in range(threads)]
for x in ts: x.start()
for x in ts: x.join()
print(json.dumps({"ok": sum(r[0] for r in results), "bad": sum(r[1] for r in results),
                  "lat": [v for r in results for v in r[2]]}))
"""


def load(net, hosts, url_host, port, threads, seconds):
    """Write load from plain HTTP clients on every bot host at once: throughput and latency."""
    procs = [net.popen(h, [sys.executable, "-c", LOAD, url_host, str(port), f"load{h}", str(threads), str(seconds)],
                       stdout=subprocess.PIPE, text=True) for h in hosts]
    ok = bad = 0
    lat = []
    for p in procs:
        out, _ = p.communicate(timeout=seconds + 60)
        r = json.loads(out)
        ok, bad, lat = ok + r["ok"], bad + r["bad"], lat + r["lat"]
    lat.sort()
    pct = lambda q: round(lat[min(len(lat) - 1, int(len(lat) * q))], 1) if lat else None
    return {"clients": len(hosts) * threads, "writes_per_second": round(ok / seconds, 1), "refused_or_failed": bad,
            "p50_ms": pct(0.5), "p99_ms": pct(0.99)}


def post(net, host, url, op, body, ticket=""):
    """One request from inside the network (the tests' own namespace cannot reach it)."""
    r = net.exec(host, [sys.executable, "-c", POST, url, op, json.dumps(body), ticket], capture_output=True, text=True,
                 timeout=30)
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"code": 0, "error": r.stderr.strip()}


def haproxy_config(servers, net, first_server_host):
    lines = ["global", "  maxconn 4096", "defaults", "  mode http", "  timeout connect 1s",
             "  timeout client 30s", "  timeout server 10s",
             # A request is sent again only when it never reached a server (the connection
             # failed): a write whose server died after taking it is not repeated.
             "  retries 3", "  option redispatch", "  retry-on conn-failure",
             f"frontend api", f"  bind {net.address(1)}:{HTTP_PORT}", "  default_backend servers",
             "backend servers", "  balance roundrobin"]
    for i in range(servers):
        lines.append(f"  server s{i + 1} {net.address(first_server_host + i)}:{HTTP_PORT} check inter 200 fall 2 rise 2")
    return "\n".join(lines) + "\n"


def pg_bindir():
    dirs = sorted(glob.glob("/usr/lib/postgresql/*/bin"))
    return dirs[-1] if dirs and os.path.exists(os.path.join(dirs[-1], "initdb")) else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fsmrun", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--servers", type=int, default=2)
    ap.add_argument("--bots", type=int, default=4)
    ap.add_argument("--writes", type=int, default=30)
    ap.add_argument("--client-delay", type=float, default=0.0, help="one-way delay of the bots' links, ms")
    ap.add_argument("--no-kill", action="store_true", help="measure only: kill no server")
    ap.add_argument("--pace", type=float, default=0.05, help="seconds a bot waits between its steps")
    ap.add_argument("--load", type=float, default=0.0,
                    help="instead of the bots: SECONDS of writes from 4 plain HTTP clients on each bot host")
    ap.add_argument("--json")
    a = ap.parse_args()
    why = netsim.can_run() or (None if shutil.which("haproxy") else "no haproxy (the haproxy package)") or \
        (None if pg_bindir() else "no PostgreSQL server programs")
    if why:
        print(f"backend case skipped: {why}")
        return 77
    bindir = pg_bindir()
    # Hosts: 1 balancer, 2 database, 3.. servers, then the bots.
    lb, db, first_server = 1, 2, 3
    first_bot = first_server + a.servers
    hosts = first_bot + a.bots - 1
    bot_link = netsim.Link(delay=a.client_delay, jitter=a.client_delay / 5)
    links = {h: netsim.Link() for h in range(1, first_bot)}
    problems, figures = [], {}
    tmp = tempfile.mkdtemp(prefix="korvel-backend-case-")
    os.chmod(tmp, 0o755)
    try:
        with netsim.Network(f"b{os.getpid() % 100000}", hosts, bot_link, links, seed=3) as net:
            # The database, on its own host, with a password made for this run.
            pgdir = os.path.join(tmp, "pg")
            os.makedirs(pgdir)
            shutil.chown(pgdir, "postgres")
            password = secrets.token_hex(16)
            pwfile = os.path.join(pgdir, "pw")
            with open(pwfile, "w") as f:
                f.write(password + "\n")
            shutil.chown(pwfile, "postgres")
            as_pg = ["runuser", "-u", "postgres", "--"]
            subprocess.run(as_pg + [f"{bindir}/initdb", "-D", f"{pgdir}/data", "-U", "korvel", f"--pwfile={pwfile}",
                                    "--auth=scram-sha-256", "--encoding=UTF8", "--locale=C.UTF-8"],
                           check=True, capture_output=True)
            os.remove(pwfile)
            with open(f"{pgdir}/data/pg_hba.conf", "a") as f:
                f.write("host all all 10.201.0.0/16 scram-sha-256\n")
            pg = net.popen(db, as_pg + [f"{bindir}/postgres", "-D", f"{pgdir}/data", "-c",
                                        f"listen_addresses={net.address(db)}", "-p", str(PG_PORT), "-c",
                                        f"unix_socket_directories={pgdir}", "-c", "fsync=off", "-c", "max_connections=300"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            env = dict(os.environ, PGPASSWORD=password)
            deadline = time.time() + 30
            while net.exec(db, [f"{bindir}/psql", "-q", "-X", "-h", net.address(db), "-p", str(PG_PORT), "-U", "korvel",
                                "-d", "postgres", "-c", "SELECT 1"], env=env, capture_output=True).returncode != 0:
                if time.time() > deadline or pg.poll() is not None:
                    print("PostgreSQL did not start")
                    return 1
                time.sleep(0.2)
            net.exec(db, [f"{bindir}/psql", "-q", "-X", "-h", net.address(db), "-p", str(PG_PORT), "-U", "korvel",
                          "-d", "postgres", "-c", "CREATE DATABASE korvel"], env=env, check=True, capture_output=True)
            url = f"postgresql://korvel@{net.address(db)}:{PG_PORT}/korvel"
            title = os.path.join(tmp, "title.json")
            t = json.load(open(os.path.join(a.root, "examples", "title.json")))
            for entry in t["titles"]:
                entry.setdefault("clientAccess", {})["addVirtualCurrency"] = True
            json.dump(t, open(title, "w"))
            servers = []
            for i in range(a.servers):
                p = net.popen(first_server + i, [a.server, "--host", net.address(first_server + i), "--port",
                                                 str(HTTP_PORT), "--db", url, "--title", title,
                                                 "--password-iterations", "1000"],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                servers.append(Output(p, f"server{i + 1}"))
            cfg = os.path.join(tmp, "haproxy.cfg")
            with open(cfg, "w") as f:
                f.write(haproxy_config(a.servers, net, first_server))
            balancer = Output(net.popen(lb, ["haproxy", "-db", "-f", cfg], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True), "haproxy")
            api = f"http://{net.address(lb)}:{HTTP_PORT}"
            deadline = time.time() + 30
            while True:
                if post(net, first_bot, api, "LoginWithAndroidDeviceID",
                        {"TitleId": "KRV1", "AndroidDeviceId": "probe", "CreateAccount": True}).get("code") == 200:
                    break
                if time.time() > deadline:
                    print("the balancer never answered")
                    for o in servers + [balancer]:
                        print(f"--- {o.name} ---\n{o.tail()}")
                    return 1
                time.sleep(0.2)
            if a.load:
                figures = {"servers": a.servers, "client_delay_ms": a.client_delay,
                           **load(net, range(first_bot, first_bot + a.bots), net.address(lb), HTTP_PORT, 4, a.load)}
                print(json.dumps(figures))
                if a.json:
                    json.dump(figures, open(a.json, "w"), indent=1)
                return 0
            bots = []
            started = time.time()
            for b in range(a.bots):
                name = f"bot{b + 1}"
                doc = os.path.join(tmp, f"{name}.json")
                json.dump(bot_document(name, a.writes, a.pace), open(doc, "w"))
                p = net.popen(first_bot + b, [a.fsmrun, "run", doc, "--backend", api, "--frames", "100000",
                                              "--backend-timeout", "5", "--data", os.path.join(tmp, "data")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                bots.append(Output(p, name))
            # Halfway through, one server dies.
            killed_at = None
            if not a.no_kill:
                deadline = time.time() + 120
                while sum(o.count(" step ") for o in bots) < a.bots * a.writes // 2 and time.time() < deadline:
                    time.sleep(0.05)
                servers[0].proc.send_signal(signal.SIGKILL)
                killed_at = time.time()
            missing = wait_for(bots, "{name} done", 180)
            if missing:
                problems.append("bots that never finished: " + " ".join(missing))
            elapsed = time.time() - started
            # What is in the database, read through a live server.
            for o in bots:
                acked_keys = [l.split(" ack data ", 1)[1].strip() for _, l in o.snapshot() if " ack data " in l]
                acked_coins = sum(1 for _, l in o.snapshot() if " ack coins " in l)
                failed_coins = sum(1 for _, l in o.snapshot() if " fail coins " in l)
                login = post(net, first_bot, api, "LoginWithAndroidDeviceID",
                             {"TitleId": "KRV1", "AndroidDeviceId": o.name, "CreateAccount": False})
                if login.get("code") != 200:
                    problems.append(f"{o.name}: cannot log in afterwards: {login}")
                    continue
                ticket = login["data"]["SessionTicket"]
                data = post(net, first_bot, api, "GetUserData", {}, ticket).get("data", {}).get("Data", {})
                lost = [k for k in acked_keys if data.get(k, {}).get("Value") != k[1:]]
                if lost:
                    problems.append(f"{o.name}: acknowledged writes missing from the database: {lost}")
                balance = post(net, first_bot, api, "GetUserInventory", {}, ticket).get("data", {}).get(
                    "VirtualCurrency", {}).get("GC")
                start = 100  # examples/title.json's starting balance
                if balance is None or not acked_coins <= balance - start <= acked_coins + failed_coins:
                    problems.append(f"{o.name}: balance {balance}: {acked_coins} acknowledged and {failed_coins} "
                                    f"failed additions on a start of {start}")
                figures.setdefault("acknowledged", 0)
                figures["acknowledged"] += len(acked_keys) + acked_coins
                figures.setdefault("failed", 0)
                figures["failed"] += (a.writes - len(acked_keys)) + failed_coins
            if killed_at:
                after = [l for o in bots for t_, l in o.snapshot() if t_ > killed_at and " ack " in l]
                if not after:
                    problems.append("nothing was acknowledged after the kill: the balancer sent nothing to the live servers")
            requests = 2 * a.writes * a.bots
            figures.update({"servers": a.servers, "bots": a.bots, "requests": requests, "seconds": round(elapsed, 2),
                            "requests_per_second": round(requests / elapsed, 1), "client_delay_ms": a.client_delay,
                            "killed": not a.no_kill})
            print(json.dumps(figures))
            if problems:
                for o in bots + servers + [balancer]:
                    problems.append(f"--- {o.name} ---\n{o.tail(25)}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    left = netsim.leftovers(f"b{os.getpid() % 100000}")
    if left:
        problems.append("outlived the run: " + " ".join(left))
    if a.json and figures:
        json.dump(figures, open(a.json, "w"), indent=1)
    for p in problems:
        print(p)
    print("backend case " + ("FAILED" if problems else "passed"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
