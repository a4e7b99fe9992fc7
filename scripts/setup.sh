#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds build/ in Release with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config libcairo2-dev libgtest-dev
          libbenchmark-dev libcpp-httplib-dev nlohmann-json3-dev clang)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset release
cmake --build build -j "$(nproc)"
