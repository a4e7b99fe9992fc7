#!/usr/bin/env bash
# Builds the deken package of the Pd library norva from build/ (made by
# scripts/setup.sh, or BUILD_DIR): a folder norva/ that works wherever Pd
# finds it, zipped as OUT/norva[vVERSION](Linux-ARCH-32).dek, with its
# .dek.sha256 beside it. Deken packages are self-contained, so the folder
# carries the bridge, its help and meta file, libnorva in lib/ and the
# modules in lib/norva/modules/, where that libnorva finds them.
#
#   ./scripts/deken.sh [OUT]        (default build/deken; prints the .dek's path)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
install_packages --log deken zip
build="${BUILD_DIR:-build}"
out=$(mkdir -p "${1:-$build/deken}" && cd "${1:-$build/deken}" && pwd)

stage=$(mktemp -d /tmp/norva-deken.XXXXXX)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
pkg="$stage/norva"
mkdir -p "$pkg/lib/norva/modules"
cp "$stage/prefix/lib/pd/extra/norva/"* "$pkg/"
lib=$(find "$stage/prefix" -name 'libnorva.so.*' -type f | head -1)
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
cp "$lib" "$pkg/lib/$soname"
cp "$(dirname "$lib")/norva/modules/"*.so "$pkg/lib/norva/modules/"
cp LICENSE "$pkg/"
cp docs/pd-bridge.md "$pkg/README.md"

version=$(awk '/^#X text .* VERSION / {sub(/;$/, "", $NF); print $NF}' "$pkg/norva-meta.pd")
case $(uname -m) in
    x86_64) arch=amd64 ;;
    aarch64) arch=arm64 ;;
    *) arch=$(uname -m) ;;
esac
dek="$out/norva[v$version](Linux-$arch-32).dek"
rm -f "$dek" "$dek.sha256"
(cd "$stage" && zip -qr -X "$dek" norva)
(cd "$out" && sha256sum "$(basename "$dek")" | awk '{print $1}' >"$(basename "$dek").sha256")
echo "$dek"
