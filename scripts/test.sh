#!/usr/bin/env bash
# Runs every test of build/ (made by scripts/setup.sh); fails when one fails.
# The preset "release" (CMakePresets.json) prints a failing test's output and
# gives each test 900 s; the tests run as many at a time as there are cores.
# Arguments go to ctest after these: ./scripts/test.sh -R Runner, or
# ./scripts/test.sh -j 2 --repeat until-fail:3.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --preset release -j "$(nproc)" "$@"
