#!/usr/bin/env bash
# The browser view's benchmark in headless Chromium (Debian's package), with
# the browser test's playwright-core: pointer to frame, drag frame rates and
# request latency, each beside its goal. NORVA_RUN=PATH measures another
# norva-run build (the default is build/bin/norva-run).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
install_packages --log bench --with-recommends chromium=chromium node=nodejs npm=npm
[[ -d tests/e2e/node_modules/playwright-core ]] ||
    (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
exec node bench/browser/bench.mjs
