#!/usr/bin/env bash
# The benchmark table over two hand-made reports (tests/bench_table/): every
# way of finding a baseline, each kind of goal, a goal whose baseline did not
# run (named in a note), and a repeated case read from its median; the goal
# column names a counter goal's counter. The table must match the
# expected one, carry no colour when piped, and fail the run only with --strict.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
reports=("$here/bench_table/bench_one.json" "$here/bench_table/bench_two.json")
table() { python3 "$root/scripts/lib/bench_table.py" --out "$out" "$@" "${reports[@]}"; }

# The chart too, where gnuplot is (scripts/setup.sh installs it): the code that
# draws the README's chart, drawn on every test run.
chart=()
if command -v gnuplot >/dev/null; then chart=(--chart "$out/chart.svg"); fi
table "${chart[@]}" >"$out/table.txt"
diff -u "$here/bench_table/expected.txt" "$out/table.txt"
if ((${#chart[@]})); then
    for c in BM_Fast_Module BM_Slow BM_DragAcross; do
        grep -q ">$c<" "$out/chart.svg" || { echo "bench table: the chart has no $c" >&2; exit 1; }
    done
fi
if grep -q $'\033' "$out/table.txt"; then
    echo "bench table: colour codes in piped output" >&2
    exit 1
fi
status=0
table --strict >/dev/null || status=$?
if ((status != 1)); then
    echo "bench table: --strict with missed goals exited with $status, not 1" >&2
    exit 1
fi
# The files hold the same rows as the table: a header and eleven rows.
[[ $(wc -l <"$out/results.csv") -eq 12 ]] || { echo "bench table: results.csv has $(wc -l <"$out/results.csv") lines" >&2; exit 1; }
python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["results"]; sys.exit(len(r) != 11)' "$out/results.json"
