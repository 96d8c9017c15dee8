#!/usr/bin/env bash
# Installs the Debian packages the build needs. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libcpp-httplib-dev
  libsqlite3-dev libssl-dev libpng-dev libcli11-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev python3 python3-jsonschema ninja-build
  clang-14 libclang-rt-14-dev llvm-14
  libzip-dev libenet-dev libboost-dev
  libpq-dev postgresql
  libgraphviz-dev chromium
  libbullet-dev libosmesa6-dev libgl-dev libgl1-mesa-dri libmeshoptimizer-dev
  mold
  iproute2 haproxy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The browser test drives Debian's chromium with playwright-core from npm, kept in the
# repository's tests/browser (no browser download). npm comes with the nodejs package; Debian's
# own npm package is not installed, it conflicts with that nodejs.
browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -d "$browser/node_modules/playwright-core" ]; then
  if command -v npm >/dev/null; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$browser" --no-audit --no-fund
  else
    echo "install-deps: no npm (it comes with nodejs): the browser test will be skipped" >&2
  fi
fi
