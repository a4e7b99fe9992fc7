#!/usr/bin/env bash
# Runs the Pd bridge's GUI test: Pd's own Tk GUI under Xvfb, a drag across a
# box driven with xdotool, its [print] lines and its look held to norva-run's.
# Installs Pd's GUI, Xvfb, xdotool, xwininfo and ImageMagick when they are
# missing; needs build/ from scripts/setup.sh (or BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
build="${BUILD_DIR:-build}"

install_packages --log pd-gui-test puredata-gui xvfb xdotool x11-utils imagemagick

# Run directly rather than through ctest, where a missing tool only skips it.
timeout 300 bash pd/tests/gui_drag.sh "$(command -v pd)" "$build/pd" "$build/bin/norva-run" \
    "$build/pd-gui-test"
