#!/usr/bin/env bash
# End-to-end timing of norva-run --quiet on the benchmark scripts, each against
# the start-up script (module load and one box), which is subtracted.
# Usage: bench/run_e2e.sh [BUILD_DIR]   (default: build)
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

# Best of three wall-clock runs, in seconds.
best_time() {
    local best="" t0 t1 t
    for _ in 1 2 3; do
        t0=$(date +%s.%N)
        "$runner" --quiet "$1" >/dev/null
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

startup=$(best_time "$scripts/startup.txt")
printf 'startup.txt    %8.3f s\n' "$startup"

report() {  # script, messages, elements per message
    local t net
    t=$(best_time "$scripts/$1")
    net=$(echo "$t - $startup" | bc -l)
    printf '%-14s %8.3f s  net %8.3f s  %8.1f ns/message  %8.3f ns/element\n' "$1" "$t" "$net" \
        "$(echo "$net * 1000000000 / $2" | bc -l)" "$(echo "$net * 1000000000 / ($2 * $3)" | bc -l)"
}
report list32767.txt 20000 32767
report list8.txt 10000000 8
