// Cost of a frame as a consumer takes it, each case beside the baseline it is
// judged against; the ratios appear as the counter "x_baseline".
//   A drag frame (one slider changed) of a 32767-slider Bar box in 1200 x 300,
//   at scale 1 and 2: paint + the changed region as PNG  vs  paint + Cairo's PNG
//   of the whole image (goal: at most 10% of it, 1.5 ms at scale 1, 3 ms at 2)
//   The whole image of that box as PNG and as raw RGBA  vs  Cairo's PNG writer
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bench_support.h"
#include "norva_frames.h"
#include "norva_host.h"

namespace {

constexpr long kSliders = 32767;
constexpr double kW = 1200, kH = 300;

t_object* make_bank(long style) {
    norva::AttrList attrs = {
        {gensym("size"), {norva::long_atom(kSliders)}},
        {gensym("setstyle"), {norva::long_atom(style)}},
        {gensym("patching_rect"),
         {norva::float_atom(0), norva::float_atom(0), norva::float_atom(kW),
          norva::float_atom(kH)}},
    };
    return bench_random_bank(attrs, kSliders);
}

// The first slider past the middle that a pixel column shows: with more
// sliders than pixels, each column draws the first slider that reaches it.
long shown_slider() {
    const double pitch = kW / double(kSliders);
    long i = kSliders / 2;
    while (std::floor(pitch * double(i + 1) + 0.5) <= std::floor(pitch * double(i) + 0.5)) i++;
    return i + 1;  // sliders are numbered from 1
}

// One slider moved, as a drag moves it, to one of two values in turn.
void drag_one(t_object* box, long k) {
    static const long slider = shown_slider();
    t_atom av[2] = {norva::long_atom(slider), norva::float_atom(k % 2 ? 1.0 : -1.0)};
    norva::send_message(box, gensym("set"), 2, av);
}

struct Drag {
    explicit Drag(int scale) : box(make_bank(1)) {
        view = norva::View::create(norva::View::Kind::image, kW, kH);
        view->set_scale(scale);
        norva::box_paint(box, *view);
    }
    ~Drag() { norva::box_free(box); }
    t_object* box;
    std::unique_ptr<norva::View> view;
    long k = 0;
};

double g_whole_frame_ns[3] = {0, 0, 0};

void BM_DragFrame_Baseline(benchmark::State& state) {
    Drag d(int(state.range(0)));
    std::string png;
    g_whole_frame_ns[state.range(0)] = timed_loop(state, [&] {
        drag_one(d.box, d.k++);
        norva::box_paint(d.box, *d.view);
        d.view->png_bytes(png);
    });
    state.counters["bytes"] = double(png.size());
}

void BM_DragFrame(benchmark::State& state) {
    Drag d(int(state.range(0)));
    uint64_t since = 0;
    norva::FrameRegion region;
    norva::view_take_changes(*d.view, &since, &region);
    std::string png;
    const double ns = timed_loop(state, [&] {
        drag_one(d.box, d.k++);
        norva::box_paint(d.box, *d.view);
        if (norva::view_take_changes(*d.view, &since, &region)) norva::region_png(region, 1, &png);
    });
    set_ratio(state, ns, g_whole_frame_ns[state.range(0)]);
    state.counters["bytes"] = double(png.size());
    state.counters["region_px"] = double(region.pixels.size());
}
NORVA_BENCH_GOAL("BM_DragFrame/1", "ratio <= 0.1");
NORVA_BENCH_GOAL("BM_DragFrame/1", "ns <= 1500000");
NORVA_BENCH_GOAL("BM_DragFrame/2", "ns <= 3000000");

// The whole image of the same box, encoded three ways.
struct Whole {
    Whole() : box(make_bank(1)) {
        view = norva::View::create(norva::View::Kind::image, kW, kH);
        norva::box_paint(box, *view);
        uint64_t since = 0;
        norva::view_take_changes(*view, &since, &region);
    }
    ~Whole() { norva::box_free(box); }
    t_object* box;
    std::unique_ptr<norva::View> view;
    norva::FrameRegion region;
};

double g_cairo_png_ns = 0;

void BM_WholePng_Baseline(benchmark::State& state) {
    Whole w;
    std::string png;
    g_cairo_png_ns = timed_loop(state, [&] { w.view->png_bytes(png); });
    state.counters["bytes"] = double(png.size());
}

void BM_WholePng(benchmark::State& state) {
    Whole w;
    std::string png;
    const int level = int(state.range(0));
    set_ratio(state, timed_loop(state, [&] { norva::region_png(w.region, level, &png); }),
              g_cairo_png_ns);
    state.counters["bytes"] = double(png.size());
}
NORVA_BENCH_GOAL("BM_WholePng/1", "ratio <= 0.5");
NORVA_BENCH_GOAL("BM_WholePng/6", "none");

void BM_WholeRaw(benchmark::State& state) {
    Whole w;
    std::string raw;
    set_ratio(state, timed_loop(state, [&] { norva::region_rgba(w.region, &raw); }),
              g_cairo_png_ns);
}
NORVA_BENCH_GOAL("BM_WholeRaw", "ratio <= 0.1");

}  // namespace

BENCHMARK(BM_DragFrame_Baseline)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholePng_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholePng)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeRaw)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
