#!/usr/bin/env bash
# Times norva-run --quiet over the benchmark scripts in bench/scripts/, whole
# runs of the program, each against the start-up script (module load and one
# box), which is subtracted; prints seconds, and nanoseconds per message and
# per list element.
# Usage: bench/time_scripts.sh [BUILD_DIR]   (default: build)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runner="$build/bin/norva-run"
scripts="$here/scripts"

# The runner may still be building in another shell: wait up to ten minutes.
for _ in $(seq 600); do
    [ -x "$runner" ] && break
    sleep 1
done
[ -x "$runner" ] || { echo "no runner at $runner" >&2; exit 1; }

# Best of three wall-clock runs, in nanoseconds (integers: the shell's own
# arithmetic, so that no calculator such as bc is needed).
best_time() {
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s%N)
        "$runner" --quiet "$1" >/dev/null
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [ -z "$best" ] || ((t < best)); then best=$t; fi
    done
    echo "$best"
}

startup=$(best_time "$scripts/startup.txt")
awk -v t="$startup" 'BEGIN { printf "startup.txt    %8.3f s\n", t / 1e9 }'

report() {  # script, messages, elements per message
    local t
    t=$(best_time "$scripts/$1")
    awk -v name="$1" -v t="$t" -v startup="$startup" -v messages="$2" -v elements="$3" 'BEGIN {
        net = t - startup
        printf "%-14s %8.3f s  net %8.3f s  %8.1f ns/message  %8.3f ns/element\n", name, t / 1e9,
            net / 1e9, net / messages, net / (messages * elements)
    }'
}
report list32767.txt 20000 32767
report list8.txt 10000000 8
