#!/usr/bin/env bash
# Installs what is missing, builds fsmrun and runs the demo game flow on the embedded back-end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(./scripts/jobs.sh)" --target fsmrun
echo "demo: a new device logs in to the local back-end, registers a pilot, logs in again as an existing"
echo "      account, and is refused with a wrong password; each step is the game's own log line."
status=0
build/release/fsmrun run examples/demo.json --title examples/title.json --data build/demo-data "$@" || status=$?
cat <<'NEXT'

Next, try:
  build/release/fsmrun run examples/demo.json --title examples/title.json --inspect 0 --inspect-wait
      watch the machines live in the browser (the address is printed)
  build/release/fsmrun run examples/trade_alice.json --device examples/trade_bob.json --title examples/title.json --record trade.json
  build/release/fsmrun replay trade.json
      record a two-device trade, then replay it with no back-end and no network
  build/release/fsmrun graph examples/demo.json --format svg --out graphs
      draw the state machines
  examples/README.md lists every example and what it shows.
NEXT
exit "$status"
