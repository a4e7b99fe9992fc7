#!/usr/bin/env bash
# Runs the browser view's end-to-end test: norva-run --serve in headless
# Chromium, driven by playwright-core. Installs Chromium (Debian's package),
# Node and the test's node packages when they are missing; needs build/ from
# scripts/setup.sh (or BUILD_DIR). E2E_SCREENSHOT=PATH keeps the page's picture.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
build="${BUILD_DIR:-build}"

# Keyed on the commands, not on dpkg: node and npm may come from another
# Node.js package than Debian's. With their recommended packages, as before:
# chromium's bring fonts (fonts-liberation) and nodejs's ca-certificates.
install_packages --log e2e --with-recommends chromium=chromium node=nodejs npm=npm

(cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
NORVA_RUN="$PWD/$build/bin/norva-run" timeout 600 node --test --test-timeout=300000 tests/e2e/png.test.mjs tests/e2e/cords.test.mjs tests/e2e/serve.test.mjs
