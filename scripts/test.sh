#!/usr/bin/env bash
# Runs every test of build/ (made by scripts/setup.sh); fails when one fails.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --test-dir build --output-on-failure --timeout 900 -j "$(nproc)"
