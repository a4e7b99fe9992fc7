#!/usr/bin/env python3
"""The table, the files and the chart of scripts/bench.sh.

Reads the JSON reports of the benchmark binaries (one file each, in the order
given) and prints one table: case, figure, baseline, ratio, goal, result. A
case's baseline is, in this order: the ratio the case reports itself as the
counter "x_baseline"; the family named like the case plus "_Baseline" with the
same arguments; a "..._Baseline" family registered right after or before it;
in a binary that names no baseline, the family registered right after it.
A case's goals are the ones its binary declares beside it (NORVA_BENCH_GOAL in
bench/bench_support.h), read from the report's context:
    ratio <= 1.5                  its time over its baseline's
    ns <= 2                       its own time per iteration, in nanoseconds
    COUNTER == 0                  a counter it reports
    none                          no goal is stated for it
Writes results.json, results.csv and, with gnuplot, bench.svg (the ratio of
every case that has one against its goal) into the output folder.
Exit status: 0, or 1 with --strict when a goal is missed or cannot be read.
"""
import argparse
import csv
import json
import os
import re
import subprocess
import sys

GOAL = re.compile(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*(<=|>=|==|<|>)\s*([-+0-9.eE]+)\s*$")
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def is_baseline_name(family):
    return "baseline" in family.lower()


class Run:
    def __init__(self, j, binary):
        self.binary = binary
        self.name = j["run_name"] if "run_name" in j else j["name"]
        self.family = self.name.split("/", 1)[0]
        self.args = self.name[len(self.family):]
        self.family_index = j.get("family_index", 0)
        self.ns = float(j.get("real_time", 0)) * UNIT_NS.get(j.get("time_unit", "ns"), 1.0)
        self.fields = j
        self.error = j.get("error_occurred", False)

    def counter(self, key):
        v = self.fields.get(key)
        return float(v) if isinstance(v, (int, float)) else None


def read_report(path):
    """The runs of one binary (a median where there are repetitions) and its goals."""
    with open(path) as f:
        report = json.load(f)
    binary = os.path.splitext(os.path.basename(path))[0]
    goals = {}
    for key, value in report.get("context", {}).items():
        if key.startswith("goal "):
            name = key[len("goal "):].split(" : ", 1)[0]
            goals.setdefault(name, []).append(str(value))
    runs, medians = {}, {}
    for j in report.get("benchmarks", []):
        r = Run(j, binary)
        if j.get("run_type") == "aggregate":
            if j.get("aggregate_name") == "median":
                medians[r.name] = r
        elif r.name not in runs:
            runs[r.name] = r
    ordered = [medians.get(name, r) for name, r in runs.items()]
    return binary, ordered, goals, report.get("context", {})


def baseline_of(run, runs):
    by_name = {r.name: r for r in runs}
    named_bases = any(is_baseline_name(r.family) for r in runs)
    by_family = {(r.family_index, r.args): r for r in runs}
    for suffix in ("_Baseline", "_baseline"):
        if run.family + suffix + run.args in by_name:
            return by_name[run.family + suffix + run.args]
    if not named_bases:
        if run.family_index % 2 == 0:
            return by_family.get((run.family_index + 1, run.args))
        return None
    for other in (run.family_index + 1, run.family_index - 1):
        r = by_family.get((other, run.args))
        if r is not None and is_baseline_name(r.family):
            return r
    return None


def baseline_wanted(run, runs):
    """Where baseline_of looked, for saying which baseline did not run."""
    named = f"{run.family}_Baseline{run.args}"
    if not any(is_baseline_name(r.family) for r in runs):
        named += ", or the case registered right after it"
    else:
        named += ", or a ..._Baseline family registered beside it"
    return named + " (a --benchmark_filter may have left it out)"


def is_baseline_run(run, runs):
    if is_baseline_name(run.family):
        return True
    named_bases = any(is_baseline_name(r.family) for r in runs)
    return not named_bases and run.family_index % 2 == 1


def time_text(ns):
    if ns is None:
        return "-"
    if ns < 1e3:
        return f"{ns:.1f} ns"
    if ns < 1e6:
        return f"{ns / 1e3:.1f} us"
    if ns < 1e9:
        return f"{ns / 1e6:.2f} ms"
    return f"{ns / 1e9:.2f} s"


def number_text(v):
    return f"{v:.3g}" if abs(v) < 1e4 else f"{v:.0f}"


def compare(value, op, limit):
    return {"<=": value <= limit, "<": value < limit, ">=": value >= limit,
            ">": value > limit, "==": value == limit}[op]


def rows_of(binary, runs, goals):
    rows = []
    for run in runs:
        if is_baseline_run(run, runs):
            continue
        ratio, base_ns = run.counter("x_baseline"), None
        if ratio is not None and ratio > 0:
            base_ns = run.ns / ratio
        else:
            base = baseline_of(run, runs)
            if base is not None and base.ns > 0:
                base_ns, ratio = base.ns, run.ns / base.ns
            else:
                ratio = None
        declared = goals.get(run.name, goals.get(run.family, []))
        declared = [g for g in declared if g.strip() != "none"] or ["none"]
        for goal in declared:
            row = {"binary": binary, "case": run.name, "metric": "ns", "figure": run.ns,
                   "figure_text": time_text(run.ns), "baseline_ns": base_ns,
                   "ratio": ratio, "goal": goal, "goal_text": "none", "result": "-", "note": ""}
            if run.error:
                row.update(figure=None, figure_text="error", result="missed" if goal != "none" else "-")
                rows.append(row)
                continue
            if goal != "none":
                m = GOAL.match(goal)
                value = None
                if m:
                    metric, op, limit = m.group(1), m.group(2), float(m.group(3))
                    row["metric"] = metric
                    if metric == "ratio":
                        value, row["goal_text"] = ratio, f"{op} {number_text(limit)}x"
                    elif metric == "ns":
                        value, row["goal_text"] = run.ns, f"{op} {time_text(limit)}"
                    else:
                        value = run.counter(metric)
                        row["goal_text"] = f"{metric} {op} {number_text(limit)}"
                        row["figure"] = value
                        row["figure_text"] = (number_text(value) if value is not None else "-") + " " + metric
                if not m:
                    row["goal_text"], row["result"] = goal, "unreadable"
                elif value is None:
                    row["result"] = "unmeasured"
                    row["note"] = (f"no baseline ran: looked for {baseline_wanted(run, runs)}"
                                   if metric == "ratio" else f"it reported no counter {metric}")
                else:
                    row["result"] = "met" if compare(value, op, limit) else "missed"
            rows.append(row)
    return rows


def print_table(rows, colour):
    head = ["case", "figure", "baseline", "ratio", "goal", "result"]
    table = [[r["case"], r["figure_text"], time_text(r["baseline_ns"]),
              f"{r['ratio']:.2f}x" if r["ratio"] is not None else "-", r["goal_text"], r["result"]]
             for r in rows]
    widths = [max(len(head[i]), *(len(t[i]) for t in table)) if table else len(head[i])
              for i in range(len(head))]
    right = {1, 2, 3}

    def line(cells):
        out = [c.rjust(widths[i]) if i in right else c.ljust(widths[i]) for i, c in enumerate(cells)]
        return "  ".join(out).rstrip()

    paint = {"met": "\033[32m", "missed": "\033[31m", "unreadable": "\033[31m", "unmeasured": "\033[33m"}
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for t in table:
        text = line(t)
        if colour and t[5] in paint:
            text = text[: len(text) - len(t[5])] + paint[t[5]] + t[5] + "\033[0m"
        print(text)
    counts = {k: sum(r["result"] == k for r in rows)
              for k in ("met", "missed", "unmeasured", "unreadable", "-")}
    summary = f"goals met: {counts['met']}, missed: {counts['missed']}"
    if counts["unmeasured"]:
        summary += f", unmeasured: {counts['unmeasured']}"
    if counts["unreadable"]:
        summary += f", unreadable: {counts['unreadable']}"
    print(f"\n{summary}; cases without a goal: {counts['-']}")
    for r in rows:
        if r["note"]:
            print(f"{r['case']}: {r['result']}: {r['note']}")


def write_files(rows, contexts, out):
    keys = ["binary", "case", "metric", "figure", "baseline_ns", "ratio", "goal", "result", "note"]
    with open(os.path.join(out, "results.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(keys)
        for r in rows:
            w.writerow(["" if r[k] is None else r[k] for k in keys])
    first = contexts[0] if contexts else {}
    machine = {k: first.get(k) for k in ("date", "host_name", "num_cpus", "mhz_per_cpu",
                                         "library_build_type") if k in first}
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"machine": machine, "results": [{k: r[k] for k in keys} for r in rows]}, f,
                  indent=2)
        f.write("\n")


def draw_chart(rows, out, chart):
    """Horizontal bars of each case's ratio on a log axis, the goal as a mark."""
    shown = [r for r in rows if r["ratio"] is not None and r["result"] != "unreadable"
             and r["metric"] in ("ratio", "ns")]
    if not shown:
        return
    data = os.path.join(out, "chart.dat")
    with open(data, "w") as f:
        for i, r in enumerate(shown):
            goal = "?"
            if r["metric"] == "ratio":
                goal = GOAL.match(r["goal"]).group(3)
            status = r["result"] if r["result"] in ("met", "missed") else "none"
            label_x = max(r["ratio"], float(goal) if goal != "?" else 0) * 1.06
            f.write(f'{i} "{r["case"]}" {r["ratio"]:.6g} {goal} {status} {label_x:.6g}\n')
    values = [r["ratio"] for r in shown] + [float(GOAL.match(r["goal"]).group(3))
                                             for r in shown if r["metric"] == "ratio"]
    lo, hi = min(0.5, min(values) / 1.5), max(values) * 2.5
    height = 140 + 26 * len(shown)

    def bars(status):
        return (f'"{data}" using (strcol(5) eq "{status}" ? $3 : NaN):1:({lo}):3:($1-0.35):($1+0.35)'
                " with boxxyerror")

    script = f"""
set terminal svg size 960,{height} noenhanced font "sans,12" background "white"
set output "{chart}"
set datafile missing "?"
set title "Benchmarks: each case's time over its baseline's, and its goal"
set logscale x 10
set xrange [{lo}:{hi}]
set format x "%gx"
set xlabel "time over the baseline's time (log scale); the black mark is the goal"
set yrange [{len(shown) - 0.4}:-0.6]
set ytics scale 0
set grid xtics
set key outside top center horizontal
set arrow from 1, graph 0 to 1, graph 1 nohead dt 2 lc "#555555"
set style fill solid 0.85 border -1
set lmargin 34
plot {bars("met")} lc "#3a9a4a" title "met", \\
     {bars("missed")} lc "#cc3b33" title "missed", \\
     {bars("none")} lc "#9a9a9a" title "no goal", \\
     "{data}" using 4:($1-0.45):(0):(0.9) with vectors nohead lw 3 lc "black" title "goal", \\
     "{data}" using 6:1:(sprintf("%.2fx", $3)):ytic(2) with labels left notitle
"""
    gp = os.path.join(out, "chart.gp")
    with open(gp, "w") as f:
        f.write(script)
    subprocess.run(["gnuplot", gp], check=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--strict", action="store_true")
    p.add_argument("--chart", action="append", default=[])
    p.add_argument("reports", nargs="+")
    a = p.parse_args()
    rows, contexts = [], []
    for path in a.reports:
        binary, runs, goals, context = read_report(path)
        rows += rows_of(binary, runs, goals)
        contexts.append(context)
    os.makedirs(a.out, exist_ok=True)
    colour = sys.stdout.isatty() and not os.environ.get("NO_COLOR")
    print_table(rows, colour)
    write_files(rows, contexts, a.out)
    for chart in a.chart:
        draw_chart(rows, a.out, chart)
    missed = any(r["result"] in ("missed", "unreadable") for r in rows)
    return 1 if a.strict and missed else 0


if __name__ == "__main__":
    sys.exit(main())
