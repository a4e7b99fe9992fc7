#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds build/ in Release with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

packages=(build-essential cmake ninja-build pkg-config libcairo2-dev libgtest-dev
          libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev clang clang-format)

install_packages --log setup "${packages[@]}"

cmake --preset release
cmake --build build -j "$(nproc)"
