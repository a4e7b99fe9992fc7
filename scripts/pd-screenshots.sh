#!/usr/bin/env bash
# Takes the pictures of the Pd bridge in docs/img with Pd's GUI under Xvfb:
# a box at zoom 1 and at zoom 2, the box selected in edit mode, its
# Properties dialog, and the help patch. Needs build/ (or BUILD_DIR) and what scripts/pd-gui-test.sh installs.
#
#   ./scripts/pd-screenshots.sh [OUT_DIR]      (default docs/img)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
out=${1:-docs/img}
mkdir -p "$out"
work=$(mktemp -d /tmp/norva-shots.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source scripts/lib/xvfb.sh
start_xvfb 1280x900x24 "$work/xvfb.log" pd-screenshots

# shot NAME PATCH_TEXT MESSAGES CROP: opens the patch, sends it the messages
# after a second, and keeps the crop WxH+X+Y of the screen in OUT/NAME.png.
shot() {
    local name=$1 text=$2 messages=$3 crop=$4
    printf '%s' "$text" >"$work/$name.pd"
    cat >>"$work/$name.pd" <<P
#X obj 500 10 loadbang;
#X obj 500 40 delay 1000;
#X msg 500 70 $messages;
P
    local n
    n=$(grep -c '^#X \(obj\|msg\|text\)' "$work/$name.pd")
    printf '#X connect %d 0 %d 0;\n#X connect %d 0 %d 0;\n' $((n - 3)) $((n - 2)) $((n - 2)) $((n - 1)) >>"$work/$name.pd"
    pd -stderr -noprefs -path "$build/pd" -lib norva "$work/$name.pd" >"$work/$name.log" 2>&1 &
    local p=$!
    sleep 3
    import -window root -crop "$crop" +repage "$out/$name.png"
    kill $p 2>/dev/null || true
    wait $p 2>/dev/null || true
}

box='#N canvas 0 0 460 300 12;
#X obj 40 40 tallybank @size 12 @setminmax 0 1 @setstyle 1 @candycane 2 @patching_rect 0 0 200 100;
#A norva_setvalue 0.2 0.5 0.9 0.4 0.7 1 0.3 0.6 0.8 0.1 0.5 0.65;
#X obj 40 160 print bank;
#X connect 0 0 1 0;
'
shot pd-box-zoom1 "$box" '\; pd-pd-box-zoom1.pd editmode 0' 300x220+0+30
shot pd-box-zoom2 "${box/460 300/640 480}" '\; pd-pd-box-zoom2.pd zoom 2' 560x420+0+30
shot pd-box-selected "$box" '\; pd-pd-box-selected.pd editmode 1 \; pd-pd-box-selected.pd selectall' 300x220+0+30
shot pd-box-properties "$box" '\; pd-pd-box-properties.pd done-popup 0 60 60' 460x420+0+0
pd -stderr -noprefs -path "$build/pd" -lib norva "$build/pd/tallybank-help.pd" >"$work/help.log" 2>&1 &
pids+=($!)
sleep 3
import -window root -crop 760x620+0+30 +repage "$out/pd-help.png"
echo "pd-screenshots: $out/pd-box-zoom1.png, pd-box-zoom2.png, pd-box-selected.png, pd-box-properties.png, pd-help.png"
