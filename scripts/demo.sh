#!/usr/bin/env bash
# Installs what is missing, builds fsmrun and runs the demo game flow on the embedded back-end.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(./scripts/jobs.sh)" --target fsmrun
exec build/release/fsmrun run examples/demo.json --title examples/title.json "$@"
