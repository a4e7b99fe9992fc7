// Cost of freeing boxes: N banks chained outlet to inlet, freed one by one,
// beside making and connecting the same N. Both are linear work per box, so
// the ratio stays flat as N grows unless a free costs more than the box's own
// connections (the number of boxes alive, say).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "norva_host.h"

namespace {

// N one-slider banks, each one's left outlet connected to the next.
std::vector<t_object*> make_chain(long n) {
    std::vector<t_object*> boxes;
    boxes.reserve(size_t(n));
    norva::AttrList attrs = {{gensym("size"), {norva::long_atom(1)}}};
    for (long i = 0; i < n; i++) {
        std::string err;
        t_object* b = norva::box_new(bench_tallybank_class(), {}, attrs, &err);
        if (!b) {
            std::fprintf(stderr, "cannot make a box: %s\n", err.c_str());
            std::exit(1);
        }
        if (!boxes.empty()) norva::connect(boxes.back(), 0, b);
        boxes.push_back(b);
    }
    return boxes;
}

// Newest first, as norva-run frees what a script leaves.
void free_chain(std::vector<t_object*>& boxes) {
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) norva::box_free(*it);
    boxes.clear();
}

void per_box(benchmark::State& state) {
    state.counters["ns_per_box"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FreeChain(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<t_object*> boxes = make_chain(state.range(0));
        state.ResumeTiming();
        free_chain(boxes);
    }
    per_box(state);
}

void BM_NewChain_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<t_object*> boxes = make_chain(state.range(0));
        state.PauseTiming();
        free_chain(boxes);
        state.ResumeTiming();
    }
    per_box(state);
}

}  // namespace

BENCHMARK(BM_FreeChain)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);
NORVA_BENCH_GOAL("BM_FreeChain", "none");
BENCHMARK(BM_NewChain_Baseline)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
