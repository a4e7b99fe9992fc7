#!/usr/bin/env bash
# Runs the browser view's end-to-end test: norva-run --serve in headless
# Chromium, driven by playwright-core. Installs Chromium (Debian's package),
# Node and the test's node packages when they are missing; needs build/ from
# scripts/setup.sh (or BUILD_DIR). E2E_SCREENSHOT=PATH keeps the page's picture.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"

missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
    echo "e2e: installing ${missing[*]}"
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y "${missing[@]}"
fi

(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
NORVA_RUN="$PWD/$build/bin/norva-run" timeout 600 node --test --test-timeout=300000 tests/e2e/serve.test.mjs
