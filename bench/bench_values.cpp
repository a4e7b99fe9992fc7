// Cost of values in and out through the loaded module, each case beside the
// baseline it is judged against; the ratios appear as the counter "x_baseline".
//   list of 32767 floats, echo on   vs  the handler's store + fill loops alone
//   list of 8 floats, echo on       vs  a plain clip-and-copy of 8 values (and, as the
//                                       counter "x_bang", a bang on the same box)
//   output of a bank: sysmem allocations per output
// Each case's goal is declared beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "norva_host.h"
#include "values/bank_loops.h"

namespace {

t_class* tallybank() { return bench_tallybank_class(); }

t_object* make_box(long size) {
    std::string err;
    norva::AttrList attrs = {{gensym("size"), {norva::long_atom(size)}}};
    t_object* b = norva::box_new(tallybank(), {}, attrs, &err);
    if (!b) {
        std::fprintf(stderr, "cannot make a box: %s\n", err.c_str());
        std::exit(1);
    }
    return b;
}

norva::Atoms random_floats(long n) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> d(-1.5, 1.5);  // some beyond the range
    norva::Atoms a;
    for (long i = 0; i < n; i++) a.push_back(norva::float_atom(d(rng)));
    return a;
}

// Nanoseconds per iteration of the latest run of each baseline.
double g_list_baseline_ns = 0;
double g_bang8_ns = 0;

// What a list handler cannot avoid: clip each atom, store it with its peak,
// and fill the outgoing atoms. It runs the handler's own two-lane loops, so
// that the baseline is the irreducible work and not a slower loop than the
// handler's, and the ratio is what dispatch, locking and output add.
void BM_List32767_Baseline(benchmark::State& state) {
    const long n = 32767;
    norva::Atoms in = random_floats(n);
    // One block, peaks 64 bytes off a page multiple from values: two fresh
    // page-aligned vectors would put values[i] and peaks[i] at the same 4 KiB
    // offset, and every peak load would stall behind the value store.
    std::vector<double> block(2 * size_t(n) + 8, -1e300);
    double* values = block.data();
    double* peaks = block.data() + n + 8;
    std::vector<t_atom> out(n);
    const double lo = -1, hi = 1;
    g_list_baseline_ns = timed_loop(state, [&] {
        tallybank_loops::store_atoms(in.data(), n, lo, hi, values, peaks);
        tallybank_loops::fill_float_atoms(values, n, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    state.counters["ns_per_element"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_List32767_Module(benchmark::State& state) {
    const long n = 32767;
    t_object* box = make_box(n);
    norva::Atoms in = random_floats(n);
    t_symbol* list = gensym("list");
    double own = timed_loop(state, [&] { norva::send_message(box, list, n, in.data()); });
    state.counters["ns_per_element"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    set_ratio(state, own, g_list_baseline_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_List32767_Module", "ratio <= 1.5");

// The work of a list of 8 values without the box around it: clip and store
// them with their peaks, and fill the outgoing atoms.
double g_list8_baseline_ns = 0;

void BM_List8_Baseline(benchmark::State& state) {
    norva::Atoms in = random_floats(8);
    double values[8], peaks[8];
    std::fill(peaks, peaks + 8, -1e300);
    t_atom out[8];
    g_list8_baseline_ns = timed_loop(state, [&] {
        tallybank_loops::store_atoms(in.data(), 8, -1, 1, values, peaks);
        tallybank_loops::fill_float_atoms(values, 8, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    });
}

void BM_Bang8(benchmark::State& state) {
    t_object* box = make_box(8);
    t_symbol* bang = gensym("bang");
    g_bang8_ns = timed_loop(state, [&] { norva::send_message(box, bang, 0, nullptr); });
    set_ratio(state, g_bang8_ns, g_list8_baseline_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Bang8", "none");

void BM_List8_Module(benchmark::State& state) {
    t_object* box = make_box(8);
    norva::Atoms in = random_floats(8);
    t_symbol* list = gensym("list");
    double own = timed_loop(state, [&] { norva::send_message(box, list, 8, in.data()); });
    set_ratio(state, own, g_list8_baseline_ns);
    if (g_bang8_ns > 0) state.counters["x_bang"] = own / g_bang8_ns;
    norva::box_free(box);
}
// What a message costs around the work is the box's dispatch, lock and
// output; the goal is that of before, against a bang, which pays the same.
NORVA_BENCH_GOAL("BM_List8_Module", "x_bang <= 2");

// Allocations made by one output of a bank of the given size; up to 1024
// sliders the atoms live on the stack, so the counter must read 0.
void BM_Output_Allocations(benchmark::State& state) {
    const long n = long(state.range(0));
    t_object* box = make_box(n);
    t_symbol* bang = gensym("bang");
    long allocations = 0;
    for (auto _ : state) {
        const long before = norva::faults::allocation_count();
        norva::send_message(box, bang, 0, nullptr);
        allocations += norva::faults::allocation_count() - before;
    }
    state.counters["heap_allocs_per_output"] =
        double(allocations) / double(state.iterations() ? state.iterations() : 1);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Output_Allocations/2", "heap_allocs_per_output == 0");
NORVA_BENCH_GOAL("BM_Output_Allocations/1024", "heap_allocs_per_output == 0");
NORVA_BENCH_GOAL("BM_Output_Allocations/1025", "none");
NORVA_BENCH_GOAL("BM_Output_Allocations/32767", "none");

}  // namespace

BENCHMARK(BM_List32767_Baseline);
BENCHMARK(BM_List32767_Module);
BENCHMARK(BM_List8_Baseline);
BENCHMARK(BM_Bang8);
BENCHMARK(BM_List8_Module);
BENCHMARK(BM_Output_Allocations)->Arg(2)->Arg(1024)->Arg(1025)->Arg(32767);

BENCHMARK_MAIN();
