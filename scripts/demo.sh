#!/usr/bin/env bash
# Runs the demo script through norva-run; it paints build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build/bin/norva-run examples/demo.txt
echo "demo: wrote build/demo.png"
