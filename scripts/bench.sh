#!/usr/bin/env bash
# Runs every benchmark of build/ (made by scripts/setup.sh) and prints each
# case's ratio to its baseline (case time / baseline time), found in this order:
#   1. the case's own counter "x_baseline", when it reports one;
#   2. the family named like the case with "_Baseline" (or "_baseline") added,
#      with the same arguments; else a baseline family right after or before it;
#   3. in a binary with no family named as a baseline, each case is compared
#      with the family registered right after it.
# Extra arguments go to every benchmark binary (e.g. --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
benches=(build/bin/bench_*)
if ((${#benches[@]} == 0)); then
    echo "bench: no benchmarks in build/bin (run ./scripts/setup.sh first)" >&2
    exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for b in "${benches[@]}"; do
    [[ -x $b ]] || continue
    echo "== $(basename "$b")"
    "$b" --benchmark_out="$out" --benchmark_out_format=json "$@"
    echo "-- ratios (case time / baseline time)"
    # The JSON report puts one field per line and closes each run with "    }".
    awk '
        function field(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
        function is_base(f) { return famname[f] ~ /[Bb]aseline/ }
        /"benchmarks": \[/ { inside = 1; next }
        !inside { next }
        /"name":/ { name = field($0); xb = ""; aggregate = 0 }
        /"family_index":/ { fam = field($0) + 0 }
        /"run_type":/ { aggregate = field($0) == "aggregate" }
        /"real_time":/ { t = field($0) + 0 }
        /"time_unit":/ { u = field($0); t *= (u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "us" ? 1e3 : 1) }
        /"x_baseline":/ { xb = field($0) + 0 }
        /^    }/ {
            if (aggregate) next
            n++; rname[n] = name; rfam[n] = fam; rtime[n] = t; rxb[n] = xb
            args = name; if (!sub(/^[^\/]*/, "", args)) args = ""
            rargs[n] = args; byname[name] = n
            f = name; sub(/\/.*/, "", f); famname[fam] = f; famrun[fam, args] = n
            if (fam + 1 > families) families = fam + 1
            if (f ~ /[Bb]aseline/) named_bases++
        }
        function baseline_of(r,    f, a, c) {
            f = rfam[r]; a = rargs[r]
            if ((famname[f] "_Baseline" a) in byname) return byname[famname[f] "_Baseline" a]
            if ((famname[f] "_baseline" a) in byname) return byname[famname[f] "_baseline" a]
            if (!named_bases) return (f % 2 == 0 && (f + 1, a) in famrun) ? famrun[f + 1, a] : 0
            if (is_base(f + 1) && (f + 1, a) in famrun) return famrun[f + 1, a]
            if (f > 0 && is_base(f - 1) && (f - 1, a) in famrun) return famrun[f - 1, a]
            return 0
        }
        END {
            for (r = 1; r <= n; r++) {
                if (is_base(rfam[r]) || (!named_bases && rfam[r] % 2 == 1)) continue
                if (rxb[r] != "") { printf "  %-48s %-42s %8.3f\n", rname[r], "(its x_baseline)", rxb[r]; continue }
                b = baseline_of(r)
                if (b && rtime[b] > 0) printf "  %-48s / %-40s %8.3f\n", rname[r], rname[b], rtime[r] / rtime[b]
                else printf "  %-48s (no baseline found)\n", rname[r]
            }
        }' "$out"
done
