// Cost of a paint through the loaded module, each case beside the baseline it
// is judged against; the ratios appear as the counter "x_baseline".
//   Bar, 32767 sliders, 1000 x 200, one colour   vs  one host fast fill per bar drawn
//     (goal <= 1.3); beside it Cairo's fill of the bars in one path, and a plain
//     pixel loop over the same bars (the limit, as the counter "x_pixel_loop")
//   Thin Line, the same box                      vs  the same (goal <= 1.5)
//   Both again with every frame new (two boxes of other values painted in turn)
//   Bar, n sliders in n x 200 for n = 1000 .. 8000  vs  the 1000-slider paint
//     (goal: 8000 at most 9x); again with every frame new; and a plain fill of
//     each image, the machine's own step past its caches
//   Every style and its drawing options at 32767 and 64 sliders, without a
//     baseline: for comparing one build with another
//   Bar with per-bar shadows                     vs  Cairo: the same gradients, one fill each
//   Line Scroll with new values, the same box    vs  one image shift + one image draw (goal <= 8)
//   Line Scroll, 64 sliders in 1000 x 400, new values  vs  the same (goal <= 2)
//   A 1 x 1 fast fill, opaque on a whole pixel or translucent across four  vs  one pixel store;
//     the opaque one's goal is the call floor plus 1 ns
//   A call of the fast fill on no context, which returns at once (the call floor)
//   The scroll column's fast fills, one batch of them, per call  vs  the call floor (goal <= 1.2);
//     beside it the same calls to the smallest count, and the smallest append, another
//     library can make: what any append costs on this processor
//   The blend of that batch along its line, per blend  vs  the same blends each on a pixel
//     of its own, in plain code (goal <= 1.5)
//   A long scroll sequence, its pixels hashed in the label (the pixel-hash test holds the hashes)
//   what one paint allocates: sysmem blocks, Cairo objects, operator new calls
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "norva_host.h"
#include "record/tallybank.h"

// Every operator new of the process, so that a paint's hidden allocations show.
// The pair is malloc and free underneath, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> g_news{0};
void* operator new(std::size_t n) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr long kSliders = 32767;
constexpr double kW = 1000, kH = 200;

t_class* tallybank() { return bench_tallybank_class(); }

// A bank of random values in a 1000 x 200 box with the given attributes.
t_object* make_bank(const norva::AttrList& extra) {
    norva::AttrList attrs = {
        {gensym("size"), {norva::long_atom(kSliders)}},
        {gensym("patching_rect"),
         {norva::float_atom(0), norva::float_atom(0), norva::float_atom(kW),
          norva::float_atom(kH)}},
        {gensym("bgcolor"),
         {norva::float_atom(1), norva::float_atom(1), norva::float_atom(1), norva::float_atom(1)}},
        {gensym("slidercolor"),
         {norva::float_atom(0.1), norva::float_atom(0.2), norva::float_atom(0.6),
          norva::float_atom(1)}},
    };
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    return bench_random_bank(attrs, kSliders);
}

norva::AttrList style(long s) { return {{gensym("setstyle"), {norva::long_atom(s)}}}; }

// The calls of one paint of the box, to give the baselines the same shapes.
std::vector<norva::DrawCall> recorded(t_object* box) {
    auto view = norva::View::create(norva::View::Kind::image, kW, kH);
    view->set_recording(true);
    norva::box_paint(box, *view);
    return view->calls();
}

// An ARGB image with a context, as the view gives the module.
struct Canvas {
    Canvas(double w = kW, double h = kH) {
        s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
        cr = cairo_create(s);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    cairo_surface_t* s;
    cairo_t* cr;
};

void background(cairo_t* cr, double w = kW, double h = kH) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
}

// The rectangles of the recorded calls, in order.
std::vector<std::vector<double>> rects_of(const std::vector<norva::DrawCall>& calls) {
    std::vector<std::vector<double>> rects;
    for (auto& c : calls)
        if (c.op == "rectangle") rects.push_back(c.args);
    return rects;
}

// Background, then every recorded rectangle in one path and one fill.
double one_path_baseline(benchmark::State& state, const std::vector<norva::DrawCall>& calls) {
    const auto rects = rects_of(calls);
    Canvas canvas;
    state.counters["rects"] = double(rects.size());
    return timed_loop(state, [&] {
        background(canvas.cr);
        cairo_set_source_rgba(canvas.cr, 0.1, 0.2, 0.6, 1);
        for (auto& r : rects) cairo_rectangle(canvas.cr, r[0], r[1], r[2], r[3]);
        cairo_fill(canvas.cr);
        cairo_surface_flush(canvas.s);
    });
}

// Background, then one host fast fill per recorded rectangle, on an image of
// the host's, until its pixels can be read.
double fast_fill_baseline(benchmark::State& state, const std::vector<norva::DrawCall>& calls,
                          double w = kW, double h = kH) {
    const auto rects = rects_of(calls);
    t_jsurface* s = jgraphics_image_surface_create(0, long(w), long(h));
    t_jgraphics* g = jgraphics_create(s);
    uint8_t px[4];
    state.counters["rects"] = double(rects.size());
    const double ns = timed_loop(state, [&] {
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_rectangle_fill_fast(g, 0, 0, w, h);
        jgraphics_set_source_rgba(g, 0.1, 0.2, 0.6, 1);
        for (auto& r : rects) jgraphics_rectangle_fill_fast(g, r[0], r[1], r[2], r[3]);
        norva::surface_pixel(s, 0, 0, px);
    });
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    return ns;
}

// The limit: background and bars as whole pixels set in a plain array.
double pixel_loop(benchmark::State& state, const std::vector<norva::DrawCall>& calls) {
    struct Span {
        long x0, y0, x1, y1;
    };
    std::vector<Span> spans;
    for (auto& r : rects_of(calls))
        spans.push_back({std::clamp(std::lround(r[0]), 0L, long(kW)),
                         std::clamp(std::lround(r[1]), 0L, long(kH)),
                         std::clamp(std::lround(r[0] + r[2]), 0L, long(kW)),
                         std::clamp(std::lround(r[1] + r[3]), 0L, long(kH))});
    std::vector<uint32_t> image(size_t(kW * kH));
    uint32_t* volatile data = image.data();
    return timed_loop(state, [&] {
        uint32_t* d = data;
        std::fill(d, d + image.size(), 0xffffffffu);
        for (const Span& sp : spans)
            for (long y = sp.y0; y < sp.y1; y++)
                for (long x = sp.x0; x < sp.x1; x++) d[y * long(kW) + x] = 0xff1a3399u;
        benchmark::DoNotOptimize(d[0]);
    });
}

double paint_loop(benchmark::State& state, t_object* box, bool new_values, double w = kW,
                  double h = kH) {
    auto view = norva::View::create(norva::View::Kind::image, w, h);
    auto* x = reinterpret_cast<t_tallybank*>(box);
    return timed_loop(state, [&] {
        if (new_values) tb_store(x->values_changed, 1);
        norva::box_paint(box, *view);
    });
}

// Paints two boxes of different values into one view in turn, so that every
// frame differs from the one before in most of its columns: what a paint
// costs when it cannot keep what the image holds.
double paint_in_turn(benchmark::State& state, t_object* a, t_object* b, double w = kW,
                     double h = kH) {
    auto view = norva::View::create(norva::View::Kind::image, w, h);
    long k = 0;
    return timed_loop(state, [&] { norva::box_paint(k++ % 2 ? b : a, *view); });
}

// The same box with other random values.
t_object* other_values(t_object* box, long n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    norva::Atoms values;
    for (long i = 0; i < n; i++) values.push_back(norva::float_atom(d(rng)));
    norva::send_message(box, gensym("list"), n, values.data());
    return box;
}

double g_bar_ns = 0, g_thin_ns = 0, g_shadow_ns = 0, g_scroll_ns = 0;
double g_bar_limit_ns = 0, g_thin_limit_ns = 0;

void BM_Bar_Baseline(benchmark::State& state) {
    t_object* box = make_bank(style(1));
    g_bar_ns = fast_fill_baseline(state, recorded(box));
    norva::box_free(box);
}

void BM_Bar_CairoPath(benchmark::State& state) {
    t_object* box = make_bank(style(1));
    set_ratio(state, one_path_baseline(state, recorded(box)), g_bar_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Bar_CairoPath", "none");

void BM_Bar_PixelLoop(benchmark::State& state) {
    t_object* box = make_bank(style(1));
    g_bar_limit_ns = pixel_loop(state, recorded(box));
    set_ratio(state, g_bar_limit_ns, g_bar_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Bar_PixelLoop", "none");

void BM_Bar_Module(benchmark::State& state) {
    t_object* box = make_bank(style(1));
    const double ns = paint_loop(state, box, false);
    set_ratio(state, ns, g_bar_ns);
    if (g_bar_limit_ns > 0) state.counters["x_pixel_loop"] = ns / g_bar_limit_ns;
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Bar_Module", "ratio <= 1.3");

// Two boxes of the style with other values, painted in turn: every paint is a
// new frame, which an unchanged repaint's shortcut cannot hide.
void new_frames_case(benchmark::State& state, long s, double baseline_ns, double limit_ns) {
    t_object* a = make_bank(style(s));
    t_object* b = other_values(make_bank(style(s)), kSliders, 8);
    const double ns = paint_in_turn(state, a, b);
    set_ratio(state, ns, baseline_ns);
    if (limit_ns > 0) state.counters["x_pixel_loop"] = ns / limit_ns;
    norva::box_free(a);
    norva::box_free(b);
}

void BM_Bar_ModuleNewFrames(benchmark::State& state) {
    new_frames_case(state, 1, g_bar_ns, g_bar_limit_ns);
}
NORVA_BENCH_GOAL("BM_Bar_ModuleNewFrames", "ratio <= 1.3");

void BM_ThinLine_Baseline(benchmark::State& state) {
    t_object* box = make_bank(style(0));
    g_thin_ns = fast_fill_baseline(state, recorded(box));
    norva::box_free(box);
}

void BM_ThinLine_CairoPath(benchmark::State& state) {
    t_object* box = make_bank(style(0));
    set_ratio(state, one_path_baseline(state, recorded(box)), g_thin_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_ThinLine_CairoPath", "none");

void BM_ThinLine_PixelLoop(benchmark::State& state) {
    t_object* box = make_bank(style(0));
    g_thin_limit_ns = pixel_loop(state, recorded(box));
    set_ratio(state, g_thin_limit_ns, g_thin_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_ThinLine_PixelLoop", "none");

void BM_ThinLine_Module(benchmark::State& state) {
    t_object* box = make_bank(style(0));
    const double ns = paint_loop(state, box, false);
    set_ratio(state, ns, g_thin_ns);
    if (g_thin_limit_ns > 0) state.counters["x_pixel_loop"] = ns / g_thin_limit_ns;
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_ThinLine_Module", "ratio <= 1.5");

void BM_ThinLine_ModuleNewFrames(benchmark::State& state) {
    new_frames_case(state, 0, g_thin_ns, g_thin_limit_ns);
}
NORVA_BENCH_GOAL("BM_ThinLine_ModuleNewFrames", "ratio <= 1.5");

// The Bar paint as its bars grow: n sliders of random values in an n-pixel
// wide box, 200 high, each paint beside the 1000-slider one.
double g_scaling_1000_ns = 0;

t_object* scaling_bank(long n, unsigned seed) {
    norva::AttrList attrs = {
        {gensym("size"), {norva::long_atom(n)}},
        {gensym("setstyle"), {norva::long_atom(1)}},
        {gensym("patching_rect"),
         {norva::float_atom(0), norva::float_atom(0), norva::float_atom(double(n)),
          norva::float_atom(kH)}},
    };
    std::string err;
    return other_values(norva::box_new(tallybank(), {}, attrs, &err), n, seed);
}

void BM_BarScaling(benchmark::State& state) {
    const long n = long(state.range(0));
    t_object* box = scaling_bank(n, 7);
    const double ns = paint_loop(state, box, false, double(n), kH);
    if (n == 1000) g_scaling_1000_ns = ns;
    set_ratio(state, ns, g_scaling_1000_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_BarScaling/1000", "none");
NORVA_BENCH_GOAL("BM_BarScaling/2000", "none");
NORVA_BENCH_GOAL("BM_BarScaling/4000", "none");
NORVA_BENCH_GOAL("BM_BarScaling/8000", "ratio <= 9");

// The same with every frame new (two boxes in turn), beside its own 1000.
double g_scaling_new_1000_ns = 0;

void BM_BarScalingNewFrames(benchmark::State& state) {
    const long n = long(state.range(0));
    t_object* a = scaling_bank(n, 7);
    t_object* b = scaling_bank(n, 8);
    const double ns = paint_in_turn(state, a, b, double(n), kH);
    if (n == 1000) g_scaling_new_1000_ns = ns;
    set_ratio(state, ns, g_scaling_new_1000_ns);
    norva::box_free(a);
    norva::box_free(b);
}
NORVA_BENCH_GOAL("BM_BarScalingNewFrames/1000", "none");
NORVA_BENCH_GOAL("BM_BarScalingNewFrames/8000", "ratio <= 9");

// The machine's own step from an image the caches hold to one they do not:
// one plain fill of the n x 200 image, beside the 1000-wide one's.
double g_image_fill_1000_ns = 0;

void BM_ImageFill(benchmark::State& state) {
    const long n = long(state.range(0));
    std::vector<uint32_t> image(size_t(n) * size_t(kH));
    uint32_t* volatile data = image.data();
    uint32_t k = 0;
    const double ns = timed_loop(state, [&] {
        uint32_t* d = data;
        std::fill(d, d + image.size(), k++);
        benchmark::DoNotOptimize(d[0]);
    });
    if (n == 1000) g_image_fill_1000_ns = ns;
    set_ratio(state, ns, g_image_fill_1000_ns);
}
NORVA_BENCH_GOAL("BM_ImageFill", "none");

norva::AttrList shadowed() {
    auto a = style(1);
    a.push_back({gensym("shadowalpha"), {norva::float_atom(0.8)}});
    a.push_back({gensym("shadowblend"), {norva::float_atom(0.2)}});
    return a;
}

// The same gradients made directly: per bar, a pattern with its stops and
// the proportion's middle stop, one fill, one destruction.
void BM_PerBarShadow_Baseline(benchmark::State& state) {
    t_object* box = make_bank(shadowed());
    struct Shaded {
        std::vector<double> axis, rect;
        std::vector<std::vector<double>> stops;
    };
    std::vector<Shaded> bars;
    for (auto& c : recorded(box)) {
        if (c.op == "pattern_create_linear") bars.push_back({c.args, {}, {}});
        if (c.op == "pattern_add_color_stop_rgba") bars.back().stops.push_back(c.args);
        if (c.op == "rectangle") bars.back().rect = c.args;
    }
    for (auto& b : bars) {  // the middle stop the host adds for a proportion of 0.5
        auto& s0 = b.stops[0];
        auto& s1 = b.stops[1];
        b.stops.push_back({0.5, (s0[1] + s1[1]) / 2, (s0[2] + s1[2]) / 2, (s0[3] + s1[3]) / 2,
                           (s0[4] + s1[4]) / 2});
    }
    Canvas canvas;
    state.counters["bars"] = double(bars.size());
    g_shadow_ns = timed_loop(state, [&] {
        background(canvas.cr);
        for (auto& b : bars) {
            cairo_pattern_t* p =
                cairo_pattern_create_linear(b.axis[0], b.axis[1], b.axis[2], b.axis[3]);
            for (auto& s : b.stops)
                cairo_pattern_add_color_stop_rgba(p, s[0], s[1], s[2], s[3], s[4]);
            cairo_set_source(canvas.cr, p);
            cairo_rectangle(canvas.cr, b.rect[0], b.rect[1], b.rect[2], b.rect[3]);
            cairo_fill(canvas.cr);
            cairo_pattern_destroy(p);
        }
        cairo_surface_flush(canvas.s);
    });
    norva::box_free(box);
}

void BM_PerBarShadow_Module(benchmark::State& state) {
    t_object* box = make_bank(shadowed());
    set_ratio(state, paint_loop(state, box, false), g_shadow_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_PerBarShadow_Module", "none");

// Every style and the options that change how it draws, at 32767 sliders and
// at 64, for comparing builds with each other (no goal of its own): the
// scroll styles take new values each paint, as they scroll only then.
struct StyleCase {
    const char* label;
    long style;
    norva::AttrList attrs;
    const char* message;  // sent after the values, or null
};

const std::vector<StyleCase>& style_cases() {
    auto f = [](double v) { return norva::float_atom(v); };
    auto l = [](long v) { return norva::long_atom(v); };
    static const std::vector<StyleCase> cases = {
        {"thin line", 0, {}, nullptr},
        {"thin line, candycane 3", 0, {{gensym("candycane"), {l(3)}}}, nullptr},
        {"bar", 1, {}, nullptr},
        {"bar, spacing 2", 1, {{gensym("spacing"), {l(2)}}}, nullptr},
        {"bar, candycane 3", 1, {{gensym("candycane"), {l(3)}}}, nullptr},
        {"bar, across", 1, {{gensym("orientation"), {l(0)}}}, nullptr},
        {"bar, signed", 1, {{gensym("signed"), {l(1)}}}, nullptr},
        {"bar, translucent",
         1,
         {{gensym("slidercolor"), {f(0.8), f(0.3), f(0.1), f(0.45)}}},
         nullptr},
        {"bar, box shadow",
         1,
         {{gensym("shadowalpha"), {f(0.8)}}, {gensym("shadowperbar"), {l(0)}}},
         nullptr},
        {"bar, peaks", 1, {{gensym("drawpeaks"), {l(1)}}}, nullptr},
        {"bar, ghost and lines", 1, {{gensym("ghostbar"), {l(50)}}}, "drawlines 1"},
        {"point scroll", 2, {}, nullptr},
        {"line scroll", 3, {}, nullptr},
        {"reverse point scroll", 4, {}, nullptr},
        {"reverse line scroll", 5, {}, nullptr},
    };
    return cases;
}

void BM_Styles(benchmark::State& state) {
    const StyleCase& c = style_cases()[size_t(state.range(0))];
    const long n = long(state.range(1));
    norva::AttrList attrs = style(c.style);
    attrs.insert(attrs.end(), c.attrs.begin(), c.attrs.end());
    attrs.push_back({gensym("size"), {norva::long_atom(n)}});
    t_object* box = other_values(make_bank(attrs), n, 7);
    if (c.message) {
        std::string m = c.message;
        const size_t space = m.find(' ');
        t_atom arg = norva::long_atom(std::atol(m.c_str() + space + 1));
        norva::send_message(box, gensym(m.substr(0, space).c_str()), 1, &arg);
    }
    paint_loop(state, box, c.style >= 2);
    state.SetLabel(c.label);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Styles", "none");

// One shift of a w x h image by a pixel and one draw of it into the view.
double shift_and_draw(benchmark::State& state, double w, double h) {
    Canvas view(w, h), history(w, h);
    background(history.cr, w, h);
    return timed_loop(state, [&] {
        cairo_surface_flush(history.s);
        unsigned char* data = cairo_image_surface_get_data(history.s);
        int stride = cairo_image_surface_get_stride(history.s);
        for (int y = 0; y < int(h); y++)
            std::memmove(data + y * stride + 4, data + y * stride, size_t(w - 1) * 4);
        cairo_surface_mark_dirty(history.s);
        cairo_set_source_surface(view.cr, history.s, 0, 0);
        cairo_paint(view.cr);
        cairo_surface_flush(view.s);
    });
}

void BM_Scroll_Baseline(benchmark::State& state) { g_scroll_ns = shift_and_draw(state, kW, kH); }

void BM_Scroll_Module(benchmark::State& state) {
    t_object* box = make_bank(style(3));
    set_ratio(state, paint_loop(state, box, true), g_scroll_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Scroll_Module", "ratio <= 8");

// A bank as a patch would use one: 64 sliders in 1000 x 400.
constexpr double kRealW = 1000, kRealH = 400;
double g_real_ns = 0;

t_object* make_realistic() {
    t_object* box = make_bank(style(3));
    norva::Atoms rect = {norva::float_atom(0), norva::float_atom(0), norva::float_atom(kRealW),
                         norva::float_atom(kRealH)};
    norva::Atoms size = {norva::long_atom(64)};
    norva::send_message(box, gensym("size"), 1, size.data());
    norva::send_message(box, gensym("patching_rect"), 4, rect.data());
    return box;
}

void BM_ScrollRealistic_Baseline(benchmark::State& state) {
    g_real_ns = shift_and_draw(state, kRealW, kRealH);
}

void BM_ScrollRealistic_Module(benchmark::State& state) {
    t_object* box = make_realistic();
    set_ratio(state, paint_loop(state, box, true, kRealW, kRealH), g_real_ns);
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_ScrollRealistic_Module", "ratio <= 2");

// 1 x 1 fast fills at 4096 places of an image, then a read of a pixel, which
// is where the image must show them; the time is per fill. Arg 0: opaque on
// whole pixels; arg 1: translucent, each fill across four pixels.
constexpr int kFills = 4096;
double g_fill_ns[2] = {0, 0};
double g_floor_ns = 0;

std::vector<std::pair<double, double>> fill_places(bool fractional) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> px(0, int(kW) - 2), py(0, int(kH) - 2);
    std::vector<std::pair<double, double>> at;
    for (int i = 0; i < kFills; i++)
        at.push_back({px(rng) + (fractional ? 0.25 : 0.0), py(rng) + (fractional ? 0.5 : 0.0)});
    return at;
}

// The cost of a pixel: a store of one word per fill, at the same places.
void BM_FastFill1x1_Baseline(benchmark::State& state) {
    const auto at = fill_places(state.range(0) != 0);
    std::vector<uint32_t> image(size_t(kW * kH), 0xffffffffu);
    uint32_t* volatile data = image.data();
    const double ns = timed_loop(state, [&] {
        uint32_t* d = data;
        for (auto& [x, y] : at) d[long(y) * long(kW) + long(x)] = 0xff1a3399u;
        benchmark::DoNotOptimize(d[0]);
    });
    g_fill_ns[state.range(0) != 0] = ns / kFills;
    state.counters["ns_per_fill"] = ns / kFills;
}

void BM_FastFill1x1(benchmark::State& state) {
    const bool translucent = state.range(0) != 0;
    const auto at = fill_places(translucent);
    t_jsurface* s = jgraphics_image_surface_create(0, long(kW), long(kH));
    t_jgraphics* g = jgraphics_create(s);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_rectangle_fill_fast(g, 0, 0, kW, kH);
    jgraphics_set_source_rgba(g, 0.6, 0.2, 0.1, translucent ? 0.5 : 1.0);
    uint8_t px[4];
    const double ns = timed_loop(state, [&] {
        for (auto& [x, y] : at) jgraphics_rectangle_fill_fast(g, x, y, 1, 1);
        norva::surface_pixel(s, 0, 0, px);
    });
    state.counters["ns_per_fill"] = ns / kFills;
    if (g_floor_ns > 0) state.counters["ns_over_floor"] = ns / kFills - g_floor_ns;
    set_ratio(state, ns / kFills, g_fill_ns[translucent]);
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
}
// The goal is the opaque whole-pixel fill's: the call floor (measured before
// it in the same run) and a nanosecond; the translucent one has none.
NORVA_BENCH_GOAL("BM_FastFill1x1/0", "ns_over_floor <= 1");
NORVA_BENCH_GOAL("BM_FastFill1x1/1", "none");

// What the call into the library costs by itself, beside the store of a
// pixel: the same 4096 calls on no context, which return at once. No fast
// fill made from another library, as a module's are, costs less.
void BM_FastFill1x1_CallFloor(benchmark::State& state) {
    const auto at = fill_places(false);
    t_jgraphics* volatile none = nullptr;
    const double ns = timed_loop(state, [&] {
        t_jgraphics* g = none;
        for (auto& [x, y] : at) jgraphics_rectangle_fill_fast(g, x, y, 1, 1);
    });
    g_floor_ns = ns / kFills;
    state.counters["ns_per_fill"] = ns / kFills;
    set_ratio(state, ns / kFills, g_fill_ns[0]);
}
NORVA_BENCH_GOAL("BM_FastFill1x1_CallFloor", "none");

// The scroll column as the host takes it: the fast fills the module makes
// for the view in one paint of the 32767-slider bank (1 x 1 rectangles at
// fractional heights down one pixel column), the first batch's worth of them.
std::vector<std::vector<double>> column_fills() {
    t_object* box = make_bank(style(3));
    auto* x = reinterpret_cast<t_tallybank*>(box);
    auto view = norva::View::create(norva::View::Kind::image, kW, kH);
    norva::box_paint(box, *view);  // the first paint makes the scroll image
    tb_store(x->values_changed, 1);
    view->set_recording(true);
    norva::box_paint(box, *view);
    std::vector<std::vector<double>> fills;
    for (auto& c : view->calls())
        if (c.op == "rectangle_fill_fast" && c.args[2] == 1 && c.args[3] == 1 &&
            fills.size() < kFills)
            fills.push_back(c.args);
    norva::box_free(box);
    return fills;
}

// An image as the view's, in the column's colour: each iteration
// makes the column's fills and reads a pixel back, which resolves their
// batch, and times the fills or the read; nanoseconds per iteration.
double column_loop(benchmark::State& state, bool time_fills) {
    const auto fills = column_fills();
    t_jsurface* s = jgraphics_image_surface_create(0, long(kW), long(kH));
    t_jgraphics* g = jgraphics_create(s);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_rectangle_fill_fast(g, 0, 0, kW, kH);
    uint8_t px[4];
    norva::surface_pixel(s, 0, 0, px);
    // The column's own pixels, which each iteration first makes white again,
    // untimed: the fills then blend over the background as a paint's do, and
    // not over their own colour, which settles at once.
    double cx0 = kW, cx1 = 0;
    for (auto& f : fills) {
        cx0 = std::min(cx0, std::floor(f[0]));
        cx1 = std::max(cx1, std::ceil(f[0] + f[2]));
    }
    double total = 0;
    for (auto _ : state) {
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
        jgraphics_rectangle_fill_fast(g, cx0, 0, cx1 - cx0, kH);
        norva::surface_pixel(s, 0, 0, px);
        jgraphics_set_source_rgba(g, 0.1, 0.2, 0.6, 1);
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& f : fills) jgraphics_rectangle_fill_fast(g, f[0], f[1], f[2], f[3]);
        const auto t1 = std::chrono::steady_clock::now();
        norva::surface_pixel(s, 0, 0, px);
        const auto t2 = std::chrono::steady_clock::now();
        const std::chrono::duration<double> part = time_fills ? t1 - t0 : t2 - t1;
        state.SetIterationTime(part.count());
        total += part.count() * 1e9;
    }
    jgraphics_destroy(g);
    jgraphics_surface_destroy(s);
    state.counters["fills"] = double(fills.size());
    return total / double(state.iterations());
}

// The blends the column's fills make: every pixel a fill touches, at the
// share of it the fill covers.
std::vector<double> column_covers() {
    std::vector<double> covers;
    for (auto& f : column_fills()) {
        const double y0 = std::max(f[1], 0.0), y1 = std::min(f[1] + f[3], kH);
        for (double top = std::floor(y0); top < y1; top += 1.0)
            covers.push_back(std::min(y1, top + 1.0) - std::max(y0, top));
    }
    return covers;
}

double g_blend_ns = 0;

// The limit of the blend: each of the column's blends on a pixel of its
// own, none waiting on another (src * cover + old * (1 - alpha * cover),
// rounded, per channel), in a loop the compiler makes into vector
// instructions of the best kind the processor has.
__attribute__((target_clones("avx2", "default"))) void independent_blends(const double* covers,
                                                                          const uint32_t* in,
                                                                          uint32_t* out, size_t n,
                                                                          const double* pm,
                                                                          double alpha) {
    for (size_t j = 0; j < n; j++) {
        const double cover = covers[j], keep = 1.0 - alpha * cover;
        int32_t px = 0;
        for (int c = 0; c < 4; c++)
            px |= int32_t(pm[c] * cover + double(int32_t(in[j] >> (8 * c)) & 0xff) * keep + 0.5)
                  << (8 * c);
        out[j] = uint32_t(px);
    }
}

void BM_LineBlend_Baseline(benchmark::State& state) {
    const auto covers = column_covers();
    const double pm[4] = {0.6 * 255, 0.2 * 255, 0.1 * 255, 255};
    std::vector<uint32_t> in(covers.size(), 0xffffffffu), out(covers.size());
    const double ns = timed_loop(state, [&] {
        independent_blends(covers.data(), in.data(), out.data(), covers.size(), pm, 1.0);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
    g_blend_ns = ns / double(covers.size());
    state.counters["blends"] = double(covers.size());
    state.counters["ns_per_blend"] = g_blend_ns;
}

// The host's blend of a batch of the column's fills, along its line of
// pixels, each pixel's fills in their order; per blend, beside the limit.
void BM_LineBlend(benchmark::State& state) {
    const double blends = double(column_covers().size());
    const double ns_per_blend = column_loop(state, false) / blends;
    state.counters["ns_per_blend"] = ns_per_blend;
    set_ratio(state, ns_per_blend, g_blend_ns);
}
NORVA_BENCH_GOAL("BM_LineBlend", "ratio <= 1.5");

// The column's fast fills alone, each recorded in the batch; per call,
// beside the call floor.
void BM_ColumnFill(benchmark::State& state) {
    const double ns_per_call = column_loop(state, true) / double(kFills);
    state.counters["ns_per_fill"] = ns_per_call;
    set_ratio(state, ns_per_call, g_floor_ns);
}
NORVA_BENCH_GOAL("BM_ColumnFill", "ratio <= 1.2");

extern "C" {
struct bench_batch {
    uint32_t n, cap;
    double* columns;
    size_t room;
};
void bench_batch_count(bench_batch* b, double x, double y, double w, double h);
void bench_batch_append(bench_batch* b, double x, double y, double w, double h);
}

// The column's fills through the smallest call that counts each in a batch
// in memory (0), and that also stores its corners in four columns as the
// fast fill does (1): per call, beside the call floor. The count carried
// from call to call through memory is the part no append avoids.
void BM_ColumnFill_SmallestAppend(benchmark::State& state) {
    const auto fills = column_fills();
    const size_t room = size_t(kFills) + 16;
    std::vector<double> columns(4 * room);
    bench_batch batch{0, uint32_t(kFills), columns.data(), room};
    // Direct calls, through the loader's table as the fast fill's are.
    const bool stores = state.range(0) != 0;
    const double ns = timed_loop(state, [&] {
        batch.n = 0;
        if (stores)
            for (auto& f : fills) bench_batch_append(&batch, f[0], f[1], f[2], f[3]);
        else
            for (auto& f : fills) bench_batch_count(&batch, f[0], f[1], f[2], f[3]);
        benchmark::DoNotOptimize(columns.data());
    });
    state.counters["ns_per_fill"] = ns / double(kFills);
    set_ratio(state, ns / double(kFills), g_floor_ns);
}
NORVA_BENCH_GOAL("BM_ColumnFill_SmallestAppend", "none");

// FNV-1a of the view's pixels and the history image's, read as the host
// gives them, after a fixed sequence of scroll paints of the 32767-slider bank.
void BM_ScrollPixelCheck(benchmark::State& state) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](const uint8_t* p) {
        for (int i = 0; i < 4; i++) h = (h ^ p[i]) * 1099511628211ull;
    };
    for (auto _ : state) {
        h = 1469598103934665603ull;
        t_object* box = make_bank(style(3));
        auto* x = reinterpret_cast<t_tallybank*>(box);
        auto view = norva::View::create(norva::View::Kind::image, kW, kH);
        norva::Atoms values;
        for (int paint = 0; paint < 40; paint++) {
            values.clear();
            for (long i = 0; i < kSliders; i++)
                values.push_back(
                    norva::float_atom(double((i * 7919 + paint * 104729) % 2001) / 1000.0 - 1.0));
            norva::send_message(box, gensym("list"), kSliders, values.data());
            if (paint == 20) norva::send_message(box, gensym("scrollclear"), 0, nullptr);
            norva::box_paint(box, *view);
        }
        uint8_t p[4];
        for (int py = 0; py < int(kH); py++)
            for (int px = 0; px < int(kW); px++) {
                if (view->pixel(px, py, p)) add(p);
                if (norva::surface_pixel(x->scroll_surface, px, py, p)) add(p);
            }
        norva::box_free(box);
    }
    char label[40];
    std::snprintf(label, sizeof label, "pixels %016llx", (unsigned long long)h);
    state.SetLabel(label);
}

// What one paint makes: sysmem blocks, Cairo objects beyond the view's own
// context (which box_paint makes for every paint), and operator new calls.
void BM_Paint_Allocations(benchmark::State& state) {
    const long which = long(state.range(0));
    norva::AttrList attrs = which == 0 ? style(1) : which == 1 ? shadowed() : style(3);
    t_object* box = make_bank(attrs);
    auto view = norva::View::create(norva::View::Kind::image, kW, kH);
    auto* x = reinterpret_cast<t_tallybank*>(box);
    norva::box_paint(box, *view);  // the scroll image is made by the first paint
    long sysmem = 0, cairo = 0, news = 0;
    for (auto _ : state) {
        tb_store(x->values_changed, 1);
        const long s0 = norva::faults::allocation_count();
        const long c0 = norva::graphics_objects_created();
        const long n0 = g_news.load();
        norva::box_paint(box, *view);
        sysmem += norva::faults::allocation_count() - s0;
        cairo += norva::graphics_objects_created() - c0 - 1;
        news += g_news.load() - n0;
    }
    const double n = double(state.iterations() ? state.iterations() : 1);
    state.SetLabel(which == 0 ? "bar" : which == 1 ? "per-bar shadow" : "line scroll");
    state.counters["sysmem_per_paint"] = double(sysmem) / n;
    state.counters["cairo_objects_per_paint"] = double(cairo) / n;
    state.counters["operator_new_per_paint"] = double(news) / n;
    norva::box_free(box);
}
NORVA_BENCH_GOAL("BM_Paint_Allocations", "sysmem_per_paint == 0");

}  // namespace

BENCHMARK(BM_Bar_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bar_CairoPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bar_PixelLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bar_Module)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bar_ModuleNewFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThinLine_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThinLine_CairoPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThinLine_PixelLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThinLine_Module)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThinLine_ModuleNewFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarScaling)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarScalingNewFrames)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageFill)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Styles)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 14, 1), {32767, 64}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerBarShadow_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerBarShadow_Module)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scroll_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scroll_Module)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollRealistic_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollRealistic_Module)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastFill1x1_Baseline)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastFill1x1_CallFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FastFill1x1)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnFill)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnFill_SmallestAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineBlend_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineBlend)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollPixelCheck)->Iterations(1)->Unit(benchmark::kMillisecond);
// Its figure is a hash, held to the committed one by the pixel tests.
NORVA_BENCH_GOAL("BM_ScrollPixelCheck", "none");
BENCHMARK(BM_Paint_Allocations)->Arg(0)->Arg(1)->Arg(2)->Iterations(20);

BENCHMARK_MAIN();
