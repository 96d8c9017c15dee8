#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs every test; ends on the pass/fail
# summary, with one line on what was skipped and why. Arguments go to ctest (e.g. -L e2e).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(./scripts/jobs.sh)"
log=build/release/test.log
set +e
# ctest's own list of skipped tests (one line each) is summed up below instead.
ctest --preset release -j"$(nproc)" "$@" 2>&1 | tee "$log" |
  grep -vE '^[[:space:]]+[0-9]+ - .* \((Skipped|Not Run|Disabled)\)$|^The following tests did not run:$'
status=${PIPESTATUS[0]}
set -e

skipped=$(grep -E '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
if [ -n "$skipped" ]; then
  pg=$(grep -c '/PostgreSQL (Skipped)' <<<"$skipped" || true)
  browser=$(grep -c ' - browser (Skipped)' <<<"$skipped" || true)
  total=$(wc -l <<<"$skipped")
  reasons=()
  [ "$pg" -gt 0 ] && reasons+=("$pg on PostgreSQL need a server (run them: KORVEL_PG_SETTINGS=\"-c fsync=off\" ./scripts/with-postgres.sh sh -c 'KORVEL_E2E_PG=\"\$KORVEL_PG_URL\" ctest --preset release -R \"/PostgreSQL\\\$|^e2e\\.all\\\$\"')")
  [ "$browser" -gt 0 ] && reasons+=("the browser test needs chromium and playwright-core (./scripts/install-deps.sh with npm)")
  other=$((total - pg - browser))
  [ "$other" -gt 0 ] && reasons+=("$other more: see $log")
  printf 'skipped %s: %s\n' "$total" "$(IFS=';'; echo "${reasons[*]}" | sed 's/;/; /g')"
fi
if [ -f build/release/e2e-coverage.txt ]; then
  echo "state coverage of the example flows: build/release/e2e-coverage.txt"
fi
# The verdict last, where a reader looks.
grep -E '^[0-9]+% tests passed' "$log" || echo "ctest did not finish (exit $status): see $log"
exit "$status"
