#!/usr/bin/env bash
# The Pd bridge's drawing cost: Pd with its GUI under Xvfb shows one box fed
# a list of values at a steady rate, beside the same run with a Pd array
# (a garray, on a graph of the same size) fed the same values the same way.
# Each run lasts 20 s of Pd's time after a 2 s start; [norva_timing] reports
# pd's CPU (every thread of the process), the longest stall of Pd's clock
# and the wall time those 20 s took. Prints a table beside the goals.
#
#   bench/pd/draw_bench.sh [BUILD_DIR]      (default build/)
#
# Needs Xvfb and Pd's GUI (scripts/pd-gui-test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
for tool in Xvfb pd; do
    command -v "$tool" >/dev/null || { echo "draw_bench: $tool is missing" >&2; exit 1; }
done
[[ -e /usr/lib/puredata/tcl/pd-gui.tcl ]] || { echo "draw_bench: Pd's GUI is missing" >&2; exit 1; }
work=$(mktemp -d /tmp/norva-draw-bench.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source scripts/lib/xvfb.sh
start_xvfb 1920x1080x24 "$work/xvfb.log" draw_bench

# patch FILE KIND W H N PERIOD_MS: the shown thing is object 7.
patch() {
    local file=$1 kind=$2 w=$3 h=$4 n=$5 period=$6
    {
        echo "#N canvas 0 0 $((w + 100)) $((h + 200)) 12;"
        echo "#X obj 10 10 loadbang;"                 # 0
        echo "#X obj 10 40 delay 2000;"               # 1
        echo "#X obj 10 70 t b b b;"                  # 2
        echo "#X obj 200 10 norva_timing;"            # 3
        echo "#X obj 10 100 metro $period;"           # 4
        echo "#X obj 10 130 norva_feed $n;"           # 5
        echo "#X obj 300 40 delay 20000;"             # 6
        if [[ $kind == bridge ]]; then                # 7
            echo "#X obj 20 170 tallybank @size $n @setminmax 0 1 @patching_rect 0 0 $w $h;"
        else
            echo "#N canvas 0 0 450 300 (subpatch) 0;"
            echo "#X array bench-array $n float 3;"
            echo "#X coords 0 1 $n 0 $w $h 1 0 0;"
            echo "#X restore 20 170 graph;"
        fi
        echo "#X obj 300 70 t b b;"                   # 8
        echo "#X msg 300 100 \\; pd quit;"            # 9
        echo "#X obj 150 130 array set bench-array;"  # 10
        echo "#X connect 0 0 1 0;"
        echo "#X connect 1 0 2 0;"
        echo "#X connect 2 2 3 0;"
        echo "#X connect 2 1 4 0;"
        echo "#X connect 2 0 6 0;"
        echo "#X connect 4 0 5 0;"
        if [[ $kind == bridge ]]; then echo "#X connect 5 0 7 0;"; else echo "#X connect 5 0 10 0;"; fi
        echo "#X connect 6 0 8 0;"
        echo "#X connect 8 1 3 0;"
        echo "#X connect 8 0 9 0;"
    } >"$file"
}

# run KIND W H N RATE: "cpu stall wall" of one run.
run() {
    local kind=$1 w=$2 h=$3 n=$4 rate=$5 period
    period=$(awk -v r="$rate" 'BEGIN {printf "%.4f", 1000 / r}')
    patch "$work/$kind.pd" "$kind" "$w" "$h" "$n" "$period"
    timeout 120 pd -stderr -noprefs -noaudio -nomidi -path "$build/pd" -path "$build/pd-bench" \
        -lib norva -lib norva_bench "$work/$kind.pd" >"$work/$kind.log" 2>&1 || true
    local line
    line=$(grep '^norva_timing:' "$work/$kind.log" | tail -1)
    [[ -n $line ]] || { echo "draw_bench: no timing from the $kind run" >&2; cat "$work/$kind.log" >&2; exit 1; }
    awk '{for (i = 2; i < NF; i += 2) v[$i] = $(i + 1); print v["cpu_percent"], v["longest_stall_ms"], v["wall_ms"] / 1000}' <<<"$line"
}

echo "| case | pd CPU, box | pd CPU, garray | ratio (goal <= 2) | longest stall, box | garray | goal (garray + 2 ms) | wall for 20 s of Pd time, box (goal <= 20.1 s) | garray |"
echo "|---|---|---|---|---|---|---|---|---|"
for c in "600 200 64 30" "1500 600 32767 60"; do
    read -r w h n rate <<<"$c"
    read -r bcpu bstall bwall < <(run bridge "$w" "$h" "$n" "$rate")
    read -r gcpu gstall gwall < <(run garray "$w" "$h" "$n" "$rate")
    awk -v c="$w x $h, $n sliders, $rate Hz" -v bc="$bcpu" -v gc="$gcpu" -v bs="$bstall" -v gs="$gstall" \
        -v bw="$bwall" -v gw="$gwall" 'BEGIN {
        printf "| %s | %.1f %% | %.1f %% | %.2f | %.1f ms | %.1f ms | %.1f ms | %.2f s | %.2f s |\n",
            c, bc, gc, (gc > 0 ? bc / gc : 0), bs, gs, gs + 2, bw, gw }'
done
