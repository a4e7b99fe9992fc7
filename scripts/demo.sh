#!/usr/bin/env bash
# Runs the demo script through norva-run in build/, where it paints demo.png.
set -euo pipefail
cd "$(dirname "$0")/../build"
bin/norva-run ../examples/demo.txt
echo "demo: wrote build/demo.png"
