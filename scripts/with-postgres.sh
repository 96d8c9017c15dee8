#!/usr/bin/env bash
# Runs CMD... beside a throw-away PostgreSQL cluster and exports its address as KORVEL_PG_URL:
#
#   scripts/with-postgres.sh build/korvel_tests --gtest_filter='*Postgres*'
#
# The cluster lives in a temporary folder (data, log and socket alike), listens on a free port of
# 127.0.0.1 only, asks for a password made for this run, and is stopped and removed on any exit.
# The server refuses to run as root, so under root it runs as the `postgres` user of Debian's
# package. KORVEL_PG_SETTINGS adds server settings, e.g. "-c fsync=off" for a test run that needs
# no durability. The exit status is CMD's.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

bindir="${KORVEL_PG_BINDIR:-}"
if [ -z "$bindir" ]; then
  bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)"
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "$0: no PostgreSQL server programs (install the postgresql package, or set KORVEL_PG_BINDIR)" >&2
  exit 1
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/korvel-pg.XXXXXX")"
as=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id postgres >/dev/null 2>&1; then
    echo "$0: running as root needs the 'postgres' user (it comes with the postgresql package)" >&2
    rm -rf "$dir"
    exit 1
  fi
  chown postgres: "$dir"
  as=(runuser -u postgres --)
fi

started=0
cleanup() {
  if [ "$started" -eq 1 ]; then
    "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
(umask 077 && printf '%s\n' "$password" >"$dir/password")
[ ${#as[@]} -eq 0 ] || chown postgres: "$dir/password"

"${as[@]}" "$bindir/initdb" -D "$dir/data" -U korvel --pwfile="$dir/password" --auth=scram-sha-256 \
  --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}
rm -f "$dir/password"

# A free port: the system picks one; the few tries cover another program taking it meanwhile.
for attempt in 1 2 3 4 5; do
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  # shellcheck disable=SC2086
  if "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories='$dir' -c max_connections=600 ${KORVEL_PG_SETTINGS:-}" \
      start >/dev/null; then
    started=1
    break
  fi
done
if [ "$started" -ne 1 ]; then
  echo "$0: the PostgreSQL server did not start:" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
fi

PGPASSWORD="$password" "$bindir/psql" -q -X -h 127.0.0.1 -p "$port" -U korvel -d postgres \
  -c "CREATE DATABASE korvel" >/dev/null

export KORVEL_PG_URL="postgresql://korvel:$password@127.0.0.1:$port/korvel"
set +e
"$@"
status=$?
set -e
exit "$status"
