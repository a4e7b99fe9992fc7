#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), Pd among
# them for the bridge and its tests, then configures and builds build/ in
# Release with Ninja. NORVA_WERROR=ON in the environment (as CI sets it) makes
# every warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

# debhelper, fakeroot and lintian build and check the Debian packages
# (Install.DebianPackages); gnuplot-nox draws the benchmark chart
# (BenchTable); zip and unzip make and check the deken package.
packages=(build-essential dpkg-dev cmake ninja-build pkg-config libcairo2-dev libpng-dev libgtest-dev
          libbenchmark-dev libboost-dev nlohmann-json3-dev clang clang-format
          python3 puredata-core puredata-dev zip unzip debhelper fakeroot lintian gnuplot-nox)

install_packages --log setup "${packages[@]}"

# The Pd bridge is required here, so that a machine without Pd's headers fails
# at the configure instead of quietly leaving the bridge out.
cmake --preset release -DNORVA_PD=ON ${NORVA_WERROR:+"-DNORVA_WERROR=$NORVA_WERROR"}
cmake --build build -j "$(nproc)"
