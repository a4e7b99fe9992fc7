#!/usr/bin/env bash
# Runs every benchmark of build/ (made by scripts/setup.sh) and prints the ratio
# of each case to its baseline. Each bench binary registers every case
# immediately followed by its baseline; the n-th run of a case is compared
# with the n-th run of the baseline after it (same arguments in the same order).
set -euo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
benches=(build/bin/bench_*)
if ((${#benches[@]} == 0)); then
    echo "bench: no benchmarks in build/bin (run ./scripts/setup.sh first)" >&2
    exit 1
fi

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
for b in "${benches[@]}"; do
    [[ -x $b ]] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_out="$csv" --benchmark_out_format=csv "$@"
    echo "-- ratios (case time / baseline time)"
    awk -F, '
        function ns(t, unit) { return t * (unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1) }
        started && $1 ~ /^"/ {
            name = $1; gsub(/"/, "", name)
            if (name ~ /_(mean|median|stddev|cv)$/) next
            family = name; sub(/\/.*/, "", family)
            if (!(family in count)) { order[++families] = family; count[family] = 0 }
            k = ++count[family]
            run[family, k] = name; time[family, k] = ns($3, $5)
        }
        /^name,/ { started = 1 }
        END {
            for (i = 1; i + 1 <= families; i += 2) {
                c = order[i]; base = order[i + 1]
                for (k = 1; k <= count[c] && k <= count[base]; k++)
                    if (time[base, k] > 0)
                        printf "  %-48s / %-40s %8.3f\n", run[c, k], run[base, k], time[c, k] / time[base, k]
            }
            if (families % 2) printf "  %s has no baseline after it\n", order[families]
        }' "$csv"
done
