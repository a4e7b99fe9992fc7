#!/usr/bin/env bash
# The bridge as installed: its install component "pd" holds the bridge's own
# files only (no second libnorva, no second module), and installed beside
# the rest it loads the one libnorva and finds the installed modules.
#
#   pd/tests/installed.sh PD BUILD_DIR WORK_DIR
set -euo pipefail
pd=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/pd-only" --component pd >/dev/null
extra=$(cd "$work/pd-only" && find . -type f | sort)
if grep -E 'libnorva|tallybank\.so' <<<"$extra"; then
    echo "installed: the pd component carries a copy of libnorva or of a module"
    exit 1
fi
grep -qx './lib/pd/extra/norva/norva.pd_linux' <<<"$extra" || { echo "installed: no bridge in: $extra"; exit 1; }

cmake --install "$build" --prefix "$work/all" >/dev/null
printf '#N canvas 0 0 400 300 12;\n#X obj 10 10 norva;\n' >"$work/info.pd"
out=$(env -u NORVA_MODULE_PATH timeout 60 "$pd" -nogui -batch -stderr -noprefs \
    -path "$work/all/lib/pd/extra/norva" -lib norva -send "pd quit" "$work/info.pd" 2>&1)
want="norva: module tallybank in $work/all/lib/norva/modules"
if ! grep -qxF "$want" <<<"$out"; then
    echo "installed: the installed bridge did not find the installed module:"
    echo "$out"
    exit 1
fi
echo "installed: the pd component holds $(wc -l <<<"$extra") files, and the bridge finds the installed module"
rm -rf "$work"
