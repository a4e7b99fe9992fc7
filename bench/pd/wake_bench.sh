#!/usr/bin/env bash
# How soon an event raised on another thread (a frame ready, a gesture's
# output) comes out on Pd's thread: a module made for the bridge's tests
# (norva_threadprobe) sends a value from a thread of its own, a few times a
# second for 10 s of a Pd running in real time, and [norva_latency] times each
# from the message that caused it to the value at Pd's outlet. Once as the
# bridge is, once with NORVA_PD_NOWAKE (the bridge's clock alone, 60 times a
# second), in the same run. Prints a table beside the goal.
#
#   bench/pd/wake_bench.sh [BUILD_DIR]      (default build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
command -v pd >/dev/null || { echo "wake_bench: pd is missing" >&2; exit 1; }
work=$(mktemp -d /tmp/norva-wake-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Every 37 ms, a period that the clock's 16.7 ms does not divide.
cat >"$work/wake.pd" <<'PATCH'
#N canvas 0 0 400 300 12;
#X obj 10 10 loadbang;
#X obj 10 40 delay 500;
#X obj 10 70 metro 37;
#X obj 10 100 t b b;
#X msg 10 130 go;
#X obj 10 160 norva_threadprobe;
#X obj 150 190 norva_latency;
#X obj 200 40 delay 10500;
#X msg 200 70 print;
#X msg 200 100 \; pd quit;
#X obj 200 130 t b b;
#X connect 0 0 1 0;
#X connect 0 0 7 0;
#X connect 1 0 2 0;
#X connect 2 0 3 0;
#X connect 3 0 4 0;
#X connect 3 1 6 0;
#X connect 4 0 5 0;
#X connect 5 0 6 0;
#X connect 7 0 10 0;
#X connect 10 0 9 0;
#X connect 10 1 8 0;
#X connect 8 0 6 0;
PATCH

# run [ENV...]: "samples mean longest" of one run.
run() {
    env "$@" NORVA_MODULE_PATH="$build/pd-test-modules" timeout 60 pd -nogui -stderr -noprefs \
        -noaudio -nomidi -path "$build/pd" -path "$build/pd-bench" -lib norva -lib norva_bench \
        "$work/wake.pd" >"$work/run.log" 2>&1 || true
    local line
    line=$(grep '^norva_latency:' "$work/run.log" | tail -1)
    [[ -n $line ]] || { echo "wake_bench: no timing" >&2; cat "$work/run.log" >&2; exit 1; }
    awk '{print $3, $5, $7}' <<<"$line"
}

read -r n mean longest < <(run)
read -r bn bmean blongest < <(run NORVA_PD_NOWAKE=1)
echo "| case | samples | mean | longest (goal <= 2 ms) | clock alone: mean | longest |"
echo "|---|---|---|---|---|---|"
awk -v n="$n" -v m="$mean" -v l="$longest" -v bm="$bmean" -v bl="$blongest" 'BEGIN {
    printf "| a value from another thread to Pd | %d | %.2f ms | %.2f ms | %.2f ms | %.2f ms |\n",
        n, m, l, bm, bl }'
