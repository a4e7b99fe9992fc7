#!/usr/bin/env bash
# The Pd bridge with Pd's own GUI, under Xvfb: a drag across a box in run mode,
# driven with xdotool, must make [print] show what norva-run sends for the
# same gesture, and the box on screen must look like norva-run's paint of the
# same state. Exits 77 (ctest's "skipped") when a tool is missing;
# scripts/pd-gui-test.sh installs them and runs it.
#
#   pd/tests/gui_drag.sh PD BRIDGE_DIR NORVA_RUN WORK_DIR
#
# scripts/pd-screenshots.sh takes the pictures of docs/img the same way.
set -euo pipefail
pd=$1 bridge=$2 norva_run=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb xdotool xwininfo import convert compare; do
    if ! command -v "$tool" >/dev/null; then
        echo "gui_drag: skipped, $tool is missing (scripts/pd-gui-test.sh installs it)"
        exit 77
    fi
done
if [[ ! -e /usr/lib/puredata/tcl/pd-gui.tcl ]]; then
    echo "gui_drag: skipped, Pd's GUI (puredata-gui) is missing"
    exit 77
fi

rm -rf "$work" && mkdir -p "$work"
cp "$here/patches/gui_drag.pd" "$work/"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

source "$here/../../scripts/lib/xvfb.sh"
start_xvfb 1024x800x24 "$work/xvfb.log" gui_drag

"$pd" -stderr -noprefs -path "$bridge" -lib norva "$work/gui_drag.pd" >"$work/pd.log" 2>&1 &
pids+=($!)
# Saves the patch and checks that a line of it matches `pattern`; else says
# what failed, with the patch's box lines, and stops the test.
saved_holds() {
    local pattern=$1 failed=$2
    xdotool key ctrl+s
    sleep 0.5
    grep -q -- "$pattern" "$work/gui_drag.pd" && return 0
    echo "gui_drag: $failed:"
    grep tallybank "$work/gui_drag.pd"
    exit 1
}

# The screen position of the canvas of the patch window named NAME, whose
# canvas is WxH (the window's child of the patch's size): "X Y".
canvas_at() {
    local name=$1 size=$2 window= _
    for _ in $(seq 100); do
        window=$(xdotool search --name "^$name" 2>/dev/null | head -1) && [[ -n $window ]] && break
        sleep 0.2
    done
    [[ -n $window ]] || { echo "gui_drag: Pd's window $name did not appear" >&2; return 1; }
    sleep 1  # the first frame
    xwininfo -tree -id "$window" | awk -v s=" $size+" 'index($0, s) {split($NF, p, "+"); print p[2], p[3]; exit}'
}

read -r cx cy < <(canvas_at gui_drag.pd 400x300) || true
[[ -n ${cx:-} ]] || { echo "gui_drag: no canvas in the patch window"; cat "$work/pd.log"; exit 1; }
# The box stands at (40, 40) on the canvas; its picture lies inside its
# 1-pixel frame.
bx=$((cx + 41)) by=$((cy + 41))

# Press low on the first slider and drag up across the bank, slowly enough
# that Pd sees every step.
points=("5 95" "45 70" "85 45" "125 20" "155 5")
script="new A tallybank @size 8 @setminmax 0 1 @patching_rect 0 0 160 100 @setstyle 1"$'\n'
kind=down
for p in "${points[@]}"; do
    read -r x y <<<"$p"
    xdotool mousemove $((bx + x)) $((by + y))
    [[ $kind == down ]] && xdotool mousedown 1
    script+="mouse A $kind $x $y"$'\n'
    kind=drag
    sleep 0.2
done
xdotool mouseup 1
script+="mouse A up $x $y"$'\n'"paint A $work/norva.png"$'\n'
sleep 1

# What [print] showed, against norva-run's lists in Pd's words.
grep '^bank: ' "$work/pd.log" >"$work/got.txt" || true
printf '%s' "$script" | "$norva_run" - |
    awk '$2 == "out" && $3 == 0 {s = "bank:"; for (i = 5; i <= NF; i++) s = s " " sprintf("%g", $i); print s}' \
        >"$work/want.txt"
if ! diff -u "$work/want.txt" "$work/got.txt"; then
    echo "gui_drag: [print] differs from norva-run (above: - norva-run, + Pd)"
    exit 1
fi

# The box's picture on screen against norva-run's paint, every pixel of it
# (the frame lies outside it) but those of the inlet and the two outlets,
# which Pd draws over its objects' corners, 7 by 2 pixels each.
iolets=(-fill white -draw "rectangle 0,0 6,1" -draw "rectangle 0,98 6,99" -draw "rectangle 153,98 159,99")
import -window root -crop 160x100+$bx+$by +repage "$work/screen-full.png"
convert "$work/screen-full.png" "${iolets[@]}" "$work/screen.png"
convert "$work/norva.png" -background white -flatten +repage "${iolets[@]}" "$work/painted.png"
differing=$(compare -metric AE -fuzz 2% "$work/screen.png" "$work/painted.png" null: 2>&1 || true)
if [[ $differing != 0 ]]; then
    echo "gui_drag: $differing pixels differ from norva-run's paint ($work/screen.png, $work/painted.png)"
    exit 1
fi
echo "gui_drag: the drag printed $(wc -l <"$work/got.txt") lists as norva-run did, and the box looks as norva-run paints it"

# In edit mode a drag of the box's right edge resizes it, through the box's
# own size rules, and leaves it in place; undo takes the size back, and the
# patch is saved with it.
window=$(xdotool search --name "^gui_drag.pd" | head -1)
xdotool windowfocus "$window"
xdotool key ctrl+e
sleep 0.3
edge_x=$((bx + 160)) edge_y=$((by + 50))
xdotool mousemove $edge_x $edge_y
sleep 0.2
xdotool mousedown 1
for i in 1 2 3 4; do
    xdotool mousemove $((edge_x + i * 10)) $((edge_y + i * 3))
    sleep 0.1
done
xdotool mouseup 1
sleep 0.3
saved_holds '^#X obj 40 40 tallybank .*@patching_rect 0 0 200 100' \
    "the edge drag did not resize the box to 200 x 100 in place"
xdotool key ctrl+z
sleep 0.3
xdotool key ctrl+s
sleep 0.5
if grep -q '@patching_rect 0 0 200 100' "$work/gui_drag.pd"; then
    echo "gui_drag: undo did not take the size back:"
    grep tallybank "$work/gui_drag.pd"
    exit 1
fi
echo "gui_drag: an edge drag in edit mode resized the box, and undo took it back"

# The Properties dialog of the context menu (its first entry) shows the
# box's attributes and sets them through the box; undo takes them back.
xdotool mousemove $((bx + 80)) $((by + 50)) click 3
sleep 0.5
xdotool mousemove_relative 20 10 click 1
dialog=
for _ in $(seq 20); do
    dialog=$(xdotool search --name "tallybank properties" 2>/dev/null | head -1) && [[ -n $dialog ]] && break
    sleep 0.2
done
[[ -n $dialog ]] || { echo "gui_drag: the Properties dialog did not open"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$dialog")"
# Its first row is the number of sliders, its entry on the right; Return is OK.
xdotool mousemove $((X + WIDTH * 2 / 3)) $((Y + 12)) click --repeat 3 1
xdotool type 5
xdotool key Return
sleep 0.5
xdotool windowfocus "$window"
saved_holds '^#X obj 40 40 tallybank .*@size 5 ' "the dialog did not set the size"
xdotool key ctrl+z
sleep 0.3
saved_holds '^#X obj 40 40 tallybank .*@size 8 ' "undo did not take the dialog's change back"
echo "gui_drag: the Properties dialog set the size through the box, and undo took it back"


# A double click in edit mode offers the box's text, as it is now and all of
# it selected, for Pd's editor; deselected, the box is made again from what
# was typed, keeping its cord (Pd puts a retyped box last), and undo brings
# the old box back.
xdotool windowfocus "$window"
xdotool mousemove $((cx + 350)) $((cy + 250)) click 1
sleep 0.3
xdotool mousemove $((bx + 80)) $((by + 50)) click --repeat 2 --delay 80 1
sleep 0.5
xdotool type "tallybank @size 3 @setminmax 0 1"
xdotool mousemove $((cx + 350)) $((cy + 250)) click 1
sleep 0.5
xdotool key ctrl+s
sleep 0.5
grep -q '^#X obj 40 40 tallybank @size 3 @setminmax 0 1;' "$work/gui_drag.pd" &&
    grep -q '^#X connect 1 0 0 0;' "$work/gui_drag.pd" || {
    echo "gui_drag: the double click did not retype the box:"; cat "$work/gui_drag.pd"; exit 1; }
xdotool key ctrl+z
sleep 0.3
saved_holds '^#X obj 40 40 tallybank .*@size 8 ' "undo did not bring the box back"
echo "gui_drag: a double click in edit mode retyped the box, and undo brought it back"
