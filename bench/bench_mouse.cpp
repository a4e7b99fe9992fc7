// Cost of drag events: a drag across the whole largest bank beside a plain
// loop writing the same ramp, and a drag between neighbours beside a `set`.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "norva_host.h"

namespace {

constexpr long kBank = 32767;
constexpr long kFilled = kBank - 2;  // sliders between the two ends of a full drag

t_class* tallybank() {
    static t_class* c = [] {
        std::string err;
        return norva::find_class("tallybank", &err);
    }();
    return c;
}

// A floating-point box, range 0 to 1, one pixel per slider when width = n.
t_object* make_box(long n, double width, double height) {
    if (!tallybank()) return nullptr;
    norva::AttrList attrs = {
        {gensym("size"), {norva::long_atom(n)}},
        {gensym("setminmax"), {norva::float_atom(0), norva::float_atom(1)}},
        {gensym("patching_rect"),
         {norva::float_atom(0), norva::float_atom(0), norva::float_atom(width),
          norva::float_atom(height)}},
    };
    std::string err;
    return norva::box_new(tallybank(), {}, attrs, &err);
}

// The y that stores value v in a box 100 pixels high.
double y_for(double v) { return 100.0 * (1.0 - v); }

// Each event drags from one end of the bank to the other, so every event
// fills all sliders in between; the ends' values change from event to event.
void BM_DragAcrossBank(benchmark::State& state) {
    t_object* box = make_box(kBank, double(kBank), 100);
    if (!box) {
        state.SkipWithError("cannot create the box");
        return;
    }
    norva::box_mouse(box, norva::MouseKind::down, 0.5, y_for(0.1), 0, 0);
    long k = 0;
    for (auto _ : state) {
        const bool right = (k & 1) == 0;
        const double v = 0.2 + 0.6 * double(k % 7) / 7.0;
        norva::box_mouse(box, norva::MouseKind::drag, right ? kBank - 0.5 : 0.5, y_for(v), 0, 0);
        k++;
    }
    state.SetItemsProcessed(state.iterations() * kFilled);
    norva::box_free(box);
}
BENCHMARK(BM_DragAcrossBank);
NORVA_BENCH_GOAL("BM_DragAcrossBank", "none");

// Baseline: the same ramp written by a plain loop, with the clip and the peak.
void BM_PlainRampLoop(benchmark::State& state) {
    std::vector<double> values(kBank, 0.1), peaks(kBank, 0.0);
    const double lo = 0.0, hi = 1.0;
    long k = 0;
    for (auto _ : state) {
        const double v = 0.2 + 0.6 * double(k % 7) / 7.0;
        const long end = kBank - 1;
        values[(k & 1) ? 0 : end] = v;
        double* vals = values.data();
        double* pk = peaks.data();
        const double step = (vals[end] - vals[0]) / double(end);
        double t = vals[0];
        for (long i = 1; i < end; i++) {
            t += step;
            const double c = t > lo ? (t < hi ? t : hi) : lo;
            vals[i] = c;
            if (c > pk[i]) pk[i] = c;
        }
        benchmark::ClobberMemory();
        k++;
    }
    state.SetItemsProcessed(state.iterations() * kFilled);
}
BENCHMARK(BM_PlainRampLoop);

// A drag between neighbouring sliders fills nothing: mapping, store, notify
// and redraw request only.
void BM_DragAdjacent(benchmark::State& state) {
    t_object* box = make_box(8, 80, 100);
    if (!box) {
        state.SkipWithError("cannot create the box");
        return;
    }
    norva::box_mouse(box, norva::MouseKind::down, 55, y_for(0.5), 0, 0);
    long k = 0;
    for (auto _ : state) {
        const double v = 0.2 + 0.6 * double(k % 7) / 7.0;
        norva::box_mouse(box, norva::MouseKind::drag, (k & 1) ? 55 : 65, y_for(v), 0, 0);
        k++;
    }
    norva::box_free(box);
}
BENCHMARK(BM_DragAdjacent);
NORVA_BENCH_GOAL("BM_DragAdjacent", "none");

// Baseline: a `set` message of one pair on the same box.
void BM_SetOnePair(benchmark::State& state) {
    t_object* box = make_box(8, 80, 100);
    if (!box) {
        state.SkipWithError("cannot create the box");
        return;
    }
    t_symbol* set = gensym("set");
    long k = 0;
    for (auto _ : state) {
        t_atom pair[2] = {norva::long_atom((k & 1) ? 6 : 7),
                          norva::float_atom(0.2 + 0.6 * double(k % 7) / 7.0)};
        norva::send_message(box, set, 2, pair);
        k++;
    }
    norva::box_free(box);
}
BENCHMARK(BM_SetOnePair);

}  // namespace

BENCHMARK_MAIN();
