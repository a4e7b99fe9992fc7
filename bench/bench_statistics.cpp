// Cost of the statistics over the largest bank: `sum` and `quantiles 0.25 0.5
// 0.75` through the box, each beside a plain loop doing the same arithmetic
// over a std::vector<double>; each case's goal is declared beside it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "norva_host.h"

namespace {

constexpr long kBank = 32767;

// The same pseudo-random weights, 0 to 1, for the box and the baselines.
const std::vector<double>& bank_values() {
    static const std::vector<double> v = [] {
        std::mt19937 gen(12345);
        std::uniform_real_distribution<double> weight(0.0, 1.0);
        std::vector<double> out(kBank);
        for (double& d : out) d = weight(gen);
        return out;
    }();
    return v;
}

// One box holding bank_values(), outlets connected to nothing and no
// observers set, so that what is measured is the object's own work.
t_object* bank_box() {
    static t_object* box = []() -> t_object* {
        std::string err;
        t_class* c = norva::find_class("tallybank", &err);
        if (!c) return nullptr;
        norva::AttrList attrs = {
            {gensym("setminmax"), {norva::float_atom(0), norva::float_atom(1)}},
        };
        t_object* b = norva::box_new(c, {}, attrs, &err);
        if (!b) return nullptr;
        norva::Atoms list;
        for (double d : bank_values()) list.push_back(norva::float_atom(d));
        norva::send_message(b, gensym("list"), long(list.size()), list.data());
        return b;
    }();
    return box;
}

void BM_Sum(benchmark::State& state) {
    t_object* box = bank_box();
    if (!box) return state.SkipWithError("cannot create the box");
    t_symbol* sum = gensym("sum");
    for (auto _ : state) norva::send_message(box, sum, 0, nullptr);
    state.SetItemsProcessed(state.iterations() * kBank);
}
BENCHMARK(BM_Sum);
NORVA_BENCH_GOAL("BM_Sum", "ratio <= 1.3");

// Baseline: the total in slider order, in double precision.
void BM_Sum_Baseline(benchmark::State& state) {
    const std::vector<double>& v = bank_values();
    for (auto _ : state) {
        double total = 0.0;
        for (double d : v) total += d;
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kBank);
}
BENCHMARK(BM_Sum_Baseline);

void BM_Quantiles(benchmark::State& state) {
    t_object* box = bank_box();
    if (!box) return state.SkipWithError("cannot create the box");
    t_symbol* quantiles = gensym("quantiles");
    t_atom fractions[3] = {norva::float_atom(0.25), norva::float_atom(0.5),
                           norva::float_atom(0.75)};
    for (auto _ : state) norva::send_message(box, quantiles, 3, fractions);
    state.SetItemsProcessed(state.iterations() * kBank);
}
BENCHMARK(BM_Quantiles);
NORVA_BENCH_GOAL("BM_Quantiles", "ratio <= 1.3");

// Baseline: one pass for the total, one forward search shared by the three
// fractions, results in single precision.
void BM_Quantiles_Baseline(benchmark::State& state) {
    const std::vector<double>& v = bank_values();
    const double fractions[3] = {0.25, 0.5, 0.75};
    const long n = long(v.size());
    for (auto _ : state) {
        double total = 0.0;
        for (double d : v) total += d;
        float results[3];
        long taken = 0;
        double running = 0.0;
        for (int k = 0; k < 3; k++) {
            const double target = total * fractions[k];
            while (taken < n && running <= target) running += v[taken++];
            const double w = v[taken - 1];
            const float inside = float((target - (running - w)) / w);
            results[k] = (float(taken - 1) + inside) / float(n);
        }
        benchmark::DoNotOptimize(results);
    }
    state.SetItemsProcessed(state.iterations() * kBank);
}
BENCHMARK(BM_Quantiles_Baseline);

}  // namespace

BENCHMARK_MAIN();
