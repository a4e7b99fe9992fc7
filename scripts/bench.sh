#!/usr/bin/env bash
# Runs every benchmark of build/ (made by scripts/setup.sh) and prints one
# table: each case with its figure, its baseline, its ratio to the baseline,
# the goal declared beside it in bench/ and whether the goal is met (the rules
# are in scripts/lib/bench_table.py). Colour only on a terminal.
#   --strict   exit 1 when a case misses its goal (else a missed goal is shown,
#              not a failure)
# Other arguments go to every benchmark binary (e.g. --benchmark_filter=...).
# Keeps in build/bench/: each binary's JSON report and console output,
# results.json and results.csv (the table), bench.svg (the chart of ratios
# against goals). BENCH_CHART=PATH writes the chart to PATH too
# (BENCH_CHART=docs/img/bench.svg makes the README's picture again).
# Installs python3 and gnuplot-nox when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

strict=()
args=()
for a in "$@"; do
    if [[ $a == --strict ]]; then strict=(--strict); else args+=("$a"); fi
done

shopt -s nullglob
benches=(build/bin/bench_*)
if ((${#benches[@]} == 0)); then
    echo "bench: no benchmarks in build/bin (run ./scripts/setup.sh first)" >&2
    exit 1
fi
# Its messages go to standard error, so that standard output is the table.
install_packages --log bench python3 gnuplot-nox >&2

out=build/bench
mkdir -p "$out"
rm -f "$out"/bench_*.json "$out"/bench_*.log
reports=()
for b in "${benches[@]}"; do
    [[ -x $b ]] || continue
    name=$(basename "$b")
    [[ -t 2 ]] && printf '\r\033[Kbench: running %s ...' "$name" >&2
    if ! "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json "${args[@]}" \
        >"$out/$name.log" 2>&1; then
        [[ -t 2 ]] && printf '\r\033[K' >&2
        echo "bench: $name failed; its output is in $out/$name.log" >&2
        exit 1
    fi
    # A binary none of whose cases a filter kept writes an empty report.
    [[ -s $out/$name.json ]] && reports+=("$out/$name.json")
done
[[ -t 2 ]] && printf '\r\033[K' >&2
if ((${#reports[@]} == 0)); then
    echo "bench: no case ran" >&2
    exit 1
fi

charts=(--chart "$out/bench.svg")
[[ -n ${BENCH_CHART:-} ]] && charts+=(--chart "$BENCH_CHART")
python3 scripts/lib/bench_table.py --out "$out" "${strict[@]}" "${charts[@]}" "${reports[@]}"
