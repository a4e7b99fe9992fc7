// What the benchmarks share: the tallybank class, loaded once as Norva would.
#ifndef TALLYBANK_BENCH_SUPPORT_H
#define TALLYBANK_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "norva_host.h"

// The class, loaded on first use; a run that cannot load it ends at once, since
// every figure would be meaningless. Outlets report to an observer that ignores
// what it gets, so the cost measured is the object's.
inline t_class* bench_tallybank_class() {
    static t_class* c = [] {
        norva::HostEvents ev;
        ev.on_outlet = [](t_object*, int, t_symbol*, long, const t_atom*) {};
        norva::set_host_events(ev);
        std::string err;
        t_class* k = norva::find_class("tallybank", &err);
        if (!k) {
            std::fprintf(stderr, "cannot load tallybank: %s\n", err.c_str());
            std::exit(1);
        }
        return k;
    }();
    return c;
}

// A box of the class made with `attrs` and filled with `n` random values in
// -1..1, the same every run; a box that cannot be made ends the run.
inline t_object* bench_random_bank(const norva::AttrList& attrs, long n) {
    std::string err;
    t_object* b = norva::box_new(bench_tallybank_class(), {}, attrs, &err);
    if (!b) {
        std::fprintf(stderr, "cannot make a box: %s\n", err.c_str());
        std::exit(1);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1, 1);
    norva::Atoms values;
    for (long i = 0; i < n; i++) values.push_back(norva::float_atom(d(rng)));
    norva::send_message(b, gensym("list"), n, values.data());
    return b;
}

// Wall-clock nanoseconds per iteration of the loop, for cases that report their
// ratio to a baseline measured in the same run.
template <class F>
double timed_loop(benchmark::State& state, F body) {
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    std::chrono::duration<double, std::nano> dt = std::chrono::steady_clock::now() - t0;
    return dt.count() / double(state.iterations());
}

// The case's time over its baseline's, as the counter "x_baseline".
inline void set_ratio(benchmark::State& state, double own_ns, double baseline_ns) {
    if (baseline_ns > 0) state.counters["x_baseline"] = own_ns / baseline_ns;
}

// A case's goal, declared beside the case, one declaration a goal:
//   NORVA_BENCH_GOAL("BM_Bar_Module", "ratio <= 1.5");       its time over its baseline's
//   NORVA_BENCH_GOAL("BM_Fill_1x1", "ns <= 2");              its own time per iteration
//   NORVA_BENCH_GOAL("BM_Output_Allocations/2", "heap_allocs_per_output == 0");  a counter
//   NORVA_BENCH_GOAL("BM_DragAdjacent", "none");             no goal is stated for it
// The name is the case's family, or a run of it with its arguments; the
// operator is <=, <, >=, > or ==. scripts/bench.sh reads the goals from the
// context of the JSON report and prints "none" for a case that declares none.
inline bool norva_bench_goal(const char* name, const char* goal) {
    benchmark::AddCustomContext(std::string("goal ") + name + " : " + goal, goal);
    return true;
}
#define NORVA_BENCH_GOAL_CAT2(a, b) a##b
#define NORVA_BENCH_GOAL_CAT(a, b) NORVA_BENCH_GOAL_CAT2(a, b)
#define NORVA_BENCH_GOAL(name, goal)                                                       \
    [[maybe_unused]] static const bool NORVA_BENCH_GOAL_CAT(norva_bench_goal_, __LINE__) = \
        norva_bench_goal(name, goal)

#endif
