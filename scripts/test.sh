#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(./scripts/jobs.sh)"
ctest --preset release -j"$(nproc)"
# Which states and transitions of the example flows the end-to-end cases reach.
cat build/release/e2e-coverage.txt
