# shellcheck shell=bash
# A display of our own for the scripts that drive Pd's GUI: Xvfb picks a free
# number and writes it to a pipe, so that runs side by side never meet.
#
#     pids=()   # the caller kills these on exit
#     source scripts/lib/xvfb.sh
#     start_xvfb 1024x800x24 "$work/xvfb.log" gui_drag
#
# start_xvfb SIZE LOG NAME: starts Xvfb with a screen of SIZE, its output in
# LOG, appends its pid to the caller's `pids` and exports DISPLAY; when no
# display comes within 20 s it says so, as NAME, and exits 1.
start_xvfb() {
    local size=$1 log=$2 name=$3 fd display
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "$size" -nolisten tcp >"$log" 2>&1 &
    pids+=($!)
    read -r -t 20 -u "$fd" display || { echo "$name: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$display
}
