#!/usr/bin/env bash
# The deken package: scripts/deken.sh builds it in one command; unpacked into
# a fresh folder, as deken installs it, Pd loads the library from there with
# the libnorva and the module the package carries, and opens the help patch
# without a complaint. Exits 77 (skipped) without zip and unzip.
#
#   pd/tests/deken.sh PD SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
pd=$1 source=$2 build=$3 work=$4
for tool in zip unzip sha256sum; do
    command -v "$tool" >/dev/null || { echo "deken: skipped, $tool is missing"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/fresh"
dek=$(BUILD_DIR=$build "$source/scripts/deken.sh" "$work/out" | tail -1)
[[ $(basename "$dek") == "norva[v"*"](Linux-"*"-32).dek" ]] || { echo "deken: a badly named $dek"; exit 1; }
[[ $(cat "$dek.sha256") == $(sha256sum "$dek" | awk '{print $1}') ]] || { echo "deken: the .sha256 is wrong"; exit 1; }
unzip -q "$dek" -d "$work/fresh"
lib="$work/fresh/norva"
out=$(cd "$work" && env -u NORVA_MODULE_PATH -u LD_LIBRARY_PATH timeout 60 "$pd" -nogui -batch -stderr \
    -noprefs -path "$lib" -lib norva -send "pd quit" "$lib/tallybank-help.pd" 2>&1)
fail() { echo "deken: $1"; echo "$out"; exit 1; }
grep -qxF "norva: module tallybank in $lib/lib/norva/modules" <<<"$out" || fail "the module is not the package's"
grep -q "^norva [0-9.]* ($lib/norva.pd_linux)" <<<"$out" || fail "the library is not the package's"
! grep -q "error" <<<"$out" || fail "the help patch complained"
echo "deken: $(basename "$dek") unpacks, loads its own libnorva and module, and opens its help"
rm -rf "$work"
