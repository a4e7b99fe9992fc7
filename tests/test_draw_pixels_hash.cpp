// The pixels of long paint sequences, held as hashes: every style and
// orientation, opaque and translucent colours, candycane, peaks, the strip
// clear and scrolls adding columns. Any change to how the host composites or
// how the module lays out its fills shows here as a changed hash.
#include <cairo.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

// FNV-1a over 64 bits: stable across platforms and runs.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    }
};

// A generator of values that gives the same sequence on every platform.
struct Values {
    uint64_t state;
    // A list message of n values spread a little beyond -1..1, so that the
    // clip rule and both band edges take part.
    std::string next(long n) {
        std::string s = "list";
        char buf[32];
        for (long i = 0; i < n; i++) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double u = double(state >> 11) / 9007199254740992.0;  // 0..1
            std::snprintf(buf, sizeof buf, " %.6f", u * 2.4 - 1.2);
            s += buf;
        }
        return s;
    }
};

// Paints without recording, the path every real paint takes.
class PixelHash : public BoxTest {
protected:
    // The view as RGBA, through the host's pixel read.
    static void add_view(Hash& h, const norva::View& v, int w, int ht) {
        for (int y = 0; y < ht; y++)
            for (int x = 0; x < w; x++) {
                uint8_t p[4] = {0, 0, 0, 0};
                ASSERT_TRUE(v.pixel(x, y, p)) << x << "," << y;
                h.add(uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 |
                          uint64_t(p[3]) << 24,
                      4);
            }
    }
    // The history image as the premultiplied words it holds, which keep every
    // difference a translucent pixel can show. The host's pixel read comes
    // first: reading is what brings the image up to date.
    static void add_history(Hash& h, t_object* box) {
        t_jsurface* s = reinterpret_cast<t_tallybank*>(box)->scroll_surface;
        if (!s) return h.add(0, 1);
        uint8_t first[4];
        ASSERT_TRUE(norva::surface_pixel(s, 0, 0, first));
        auto* cs = reinterpret_cast<cairo_surface_t*>(s);
        const unsigned char* data = cairo_image_surface_get_data(cs);
        const int stride = cairo_image_surface_get_stride(cs);
        const int w = cairo_image_surface_get_width(cs), ht = cairo_image_surface_get_height(cs);
        for (int y = 0; y < ht; y++)
            for (int x = 0; x < w; x++)
                h.add(reinterpret_cast<const uint32_t*>(data + y * stride)[x], 4);
    }
};

struct Case {
    const char* name;
    const char* attrs;  // the box; its rectangle comes from w and h
    long sliders;
    double w, h;
    uint64_t view, history;  // the hashes of the whole sequence
};

// Sliders above the pixel count make many fills land on each pixel, one over
// another; fractional box sides leave partly covered pixels at the edges.
const Case kCases[] = {
    {"point v opaque", "@setstyle 2 @orientation 1", 7, 90, 61, 0x7ed8d12838a1d892ull,
     0x139cb27f47d800d0ull},
    {"point h opaque", "@setstyle 2 @orientation 0", 7, 90, 61, 0x16d1e31572454900ull,
     0xfa933f2b55d9e105ull},
    {"line v opaque", "@setstyle 3 @orientation 1", 7, 90, 61, 0x766a986bb30a2c4full,
     0x6a44e6306b436fdaull},
    {"line h opaque", "@setstyle 3 @orientation 0", 7, 90, 61, 0xcf3bf0791f596f3cull,
     0xec0cbcabe7908b29ull},
    {"rpoint v opaque", "@setstyle 4 @orientation 1", 7, 90, 61, 0x45f263fcc11f81caull,
     0xb75a6758d66e82bcull},
    {"rpoint h opaque", "@setstyle 4 @orientation 0", 7, 90, 61, 0x1ae3bd8837ff7108ull,
     0x8669767dec39ff45ull},
    {"rline v opaque", "@setstyle 5 @orientation 1", 7, 90, 61, 0x17da9719ba5c642full,
     0xd27c645fe54da212ull},
    {"rline h opaque", "@setstyle 5 @orientation 0", 7, 90, 61, 0x54450a103fd7c0f4ull,
     0xdcf9d18f562e7d69ull},
    {"point v translucent", "@setstyle 2 @orientation 1 @slidercolor 0.8 0.3 0.1 0.45", 7, 90.5,
     60.75, 0x5f0aa293bb20fcadull, 0x62833011d468f301ull},
    {"point h translucent", "@setstyle 2 @orientation 0 @slidercolor 0.8 0.3 0.1 0.45", 7, 90.5,
     60.75, 0xcde1f26f8b4dba99ull, 0x01b17a42c38f4583ull},
    {"line v translucent", "@setstyle 3 @orientation 1 @slidercolor 0.8 0.3 0.1 0.45", 7, 90.5,
     60.75, 0xf1e69d4cded58136ull, 0x6f36d9c9365aad56ull},
    {"line h translucent", "@setstyle 3 @orientation 0 @slidercolor 0.8 0.3 0.1 0.45", 7, 90.5,
     60.75, 0xdf222cc202c0a7cdull, 0x26644305113998e3ull},
    {"rpoint v translucent", "@setstyle 4 @orientation 1 @slidercolor 0.8 0.3 0.1 0.45", 7, 90.5,
     60.75, 0x7dbdefdb744b3c91ull, 0x752dc511d4348a02ull},
    {"rline h translucent", "@setstyle 5 @orientation 0 @slidercolor 0.8 0.3 0.1 0.45", 7, 90.5,
     60.75, 0xf8b7e3b7a3921050ull, 0x7127b6de9dcf2cc7ull},
    {"line h mid translucent", "@setstyle 3 @orientation 0 @slidercolor 0.3 0.6 0.9 0.55", 130,
     90.5, 40, 0x6ce8d0af6bd1f6f9ull, 0xf4d0b956f8f76b3dull},
    {"rpoint v mid", "@setstyle 4 @orientation 1", 130, 40, 90.5, 0x0c47b27093ea64d0ull,
     0xcde304ded715e674ull},
    {"line v dense", "@setstyle 3 @orientation 1 @slidercolor 0.1 0.2 0.6 0.7", 3000, 80, 50,
     0x98aded4c02fc74d3ull, 0xa52e4a88fc9d43f3ull},
    {"line h dense", "@setstyle 3 @orientation 0", 3000, 80, 50, 0x6f5fa8e848e790a3ull,
     0x62d8d701ceee96e3ull},
    {"point h dense translucent bg",
     "@setstyle 2 @orientation 0 @bgcolor 0.9 0.9 0.2 0.5 @slidercolor 0 0 0 0.3", 1500, 70.3, 40.6,
     0xdbde0b4721948dcaull, 0x6bdff3d71bb3c511ull},
    {"rline v candycane", "@setstyle 5 @orientation 1 @candycane 5", 700, 70, 45,
     0x5a2f33109f1c4c61ull, 0xd8423d426c08dacdull},
    {"line h candycane", "@setstyle 3 @orientation 0 @candycane 12", 700, 70, 45,
     0x203ca4efcf362b5cull, 0x38ec5d3e5bad826cull},
    {"point v candycane translucent",
     "@setstyle 2 @orientation 1 @candycane 3 @slidercolor 0.2 0.7 0.4 0.6", 25, 70, 45,
     0x50fbcf6a5f78c8b1ull, 0x76dc4c85ef0806b2ull},
    {"thin v opaque", "@setstyle 0 @orientation 1", 40, 90, 61, 0x7e410138e04736b9ull,
     0x0509655bf1098ab3ull},
    {"thin h translucent peaks",
     "@setstyle 0 @orientation 0 @drawpeaks 1 @slidercolor 0.8 0.3 0.1 0.45", 40, 90.5, 60.75,
     0xa1a50ad1694ed4d1ull, 0x0509655bf1098ab3ull},
    {"bar v opaque peaks", "@setstyle 1 @orientation 1 @drawpeaks 1", 40, 90, 61,
     0x38db012f515438deull, 0x0509655bf1098ab3ull},
    {"bar h translucent", "@setstyle 1 @orientation 0 @slidercolor 0.8 0.3 0.1 0.45", 40, 90.5,
     60.75, 0xaf0de1d97a79b665ull, 0x0509655bf1098ab3ull},
    {"bar v candycane ghost", "@setstyle 1 @orientation 1 @candycane 4 @ghostbar 40", 300, 90, 61,
     0x7871de640b62523cull, 0x0509655bf1098ab3ull},
    {"bar h dense signed", "@setstyle 1 @orientation 0 @signed 1", 3000, 80, 50,
     0x12b5687f579cb954ull, 0x0509655bf1098ab3ull},
    {"bar v shadow", "@setstyle 1 @orientation 1 @shadowalpha 0.6 @shadowblend 0.3", 30, 90, 61,
     0x5ce26cb1d5960644ull, 0x0509655bf1098ab3ull},
};

// Each box runs the same sequence: paints that add a column after new values,
// paints with nothing new, a strip clear, and a return to new values after it.
TEST_F(PixelHash, LongPaintSequences) {
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        char rect[96];
        std::snprintf(rect, sizeof rect, " @setminmax -1 1 @size %ld @patching_rect 0 0 %g %g",
                      c.sliders, c.w, c.h);
        std::string name = "B";
        name += std::to_string(index++);
        std::string attrs = c.attrs;
        attrs += rect;
        t_object* b = make(name, attrs);
        auto v = norva::View::create(norva::View::Kind::image, 1, 1);
        Values values{uint64_t(c.sliders) * 2654435761u};
        Hash view, history;
        const int pw = int(std::ceil(c.w)), ph = int(std::ceil(c.h));
        for (int step = 0; step < 36; step++) {
            if (step == 17) send(b, "scrollclear");
            if (step % 7 != 6) send(b, values.next(c.sliders));
            ASSERT_EQ(norva::box_paint(b, *v), NORVA_ERR_NONE);
            add_view(view, *v, pw, ph);
            add_history(history, b);
        }
        // The line to put in the table if a change of pixels is meant.
        if (view.h != c.view || history.h != c.history)
            std::printf("    {\"%s\", ... 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},\n", c.name,
                        view.h, history.h);
        EXPECT_EQ(view.h, c.view);
        EXPECT_EQ(history.h, c.history);
    }
}

// An image and a context on it, freed at the end of the test.
struct Canvas {
    Canvas(long w, long h) : s(jgraphics_image_surface_create(0, w, h)), g(jgraphics_create(s)) {}
    ~Canvas() {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
    }
    // The premultiplied words, after the host's pixel read has brought them up to date.
    std::vector<uint32_t> words() const {
        uint8_t first[4];
        EXPECT_TRUE(norva::surface_pixel(s, 0, 0, first));
        auto* cs = reinterpret_cast<cairo_surface_t*>(s);
        const unsigned char* data = cairo_image_surface_get_data(cs);
        const int stride = cairo_image_surface_get_stride(cs);
        std::vector<uint32_t> out;
        for (int y = 0; y < cairo_image_surface_get_height(cs); y++)
            for (int x = 0; x < cairo_image_surface_get_width(cs); x++)
                out.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
        return out;
    }
    t_jsurface* s;
    t_jgraphics* g;
};

// Fast fills may wait and be blended together, by whichever way suits the
// batch: each pixel must come out as if every fill had been blended alone,
// in its order. Each case lays a run of fills along a row (or a column) of a
// 40 x 12 image over a striped background, once in a batch and once with a
// pixel read after every fill.
TEST(FastFillBatches, MatchFillsBlendedOneAtATime) {
    struct Run {
        const char* name;
        bool along_y;
        int count;
        double from, spacing, length;  // along the line
        double across0, across1;       // across it
        double alpha;
        int colours;    // cycled through, fill by fill
        bool shuffled;  // the fills out of order along the line
    };
    const Run runs[] = {
        {"row, opaque, two pixels each", false, 600, 0.1, 0.061, 1, 5, 6, 1, 1, false},
        {"row, translucent", false, 600, 0.1, 0.061, 1, 5, 6, 0.6, 1, false},
        {"column", true, 300, 0.3, 0.037, 1, 7, 8, 0.8, 1, false},
        {"across part of a pixel", false, 500, 0, 0.07, 1, 4.25, 4.75, 1, 1, false},
        {"whole pixels", false, 400, 0, 0.0975, 1, 2, 3, 1, 1, false},
        {"longer fills", false, 400, 0, 0.09, 2.6, 1, 2, 0.7, 1, false},
        {"fills too long for the line", false, 300, 0, 0.11, 6.5, 1, 2, 0.7, 1, false},
        {"to the far edge", false, 500, 20, 0.04, 1, 9, 10, 0.9, 1, false},
        {"across two rows", false, 500, 0, 0.07, 1, 4.5, 5.5, 1, 1, false},
        {"two colours", false, 500, 0, 0.07, 1, 3, 4, 0.9, 2, false},
        {"out of order", false, 500, 0, 0.07, 1, 3, 4, 0.9, 1, true},
        {"more than a batch holds", false, 5000, 0, 0.0077, 1, 3, 4, 0.75, 1, false},
        // Dozens of fills on each pixel, which settles long before its last
        // one: red's premultiplied 25.5 lies halfway between two values that
        // can both hold, until a fill covers a pixel wholly or nearly so.
        {"many fills a pixel", false, 3000, 0.1, 0.0123, 1, 5, 6, 1, 1, false},
        {"many fills a pixel, translucent", true, 3000, 0.1, 0.0039, 1, 7, 8, 0.55, 1, false},
        {"many fills a pixel, whole starts among them", false, 3000, 0, 0.0125, 1, 5, 6, 1, 1,
         false},
        {"many fills a pixel, starts a hair past the edges", false, 3000, 1e-13, 0.0125, 1, 5, 6, 1,
         1, false},
        {"many fills a pixel, part of a row across", false, 3000, 0.1, 0.0123, 1, 5.5, 6, 1, 1,
         false},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        std::vector<double> at;
        for (int i = 0; i < r.count; i++) at.push_back(r.from + r.spacing * i);
        if (r.shuffled)
            for (size_t i = 0; i + 7 < at.size(); i += 7) std::swap(at[i], at[i + 5]);
        Canvas batched(40, 12), alone(40, 12);
        for (Canvas* c : {&batched, &alone}) {
            for (int stripe = 0; stripe < 40; stripe++) {
                // Opaque on the left half, every other stripe translucent on the right.
                jgraphics_set_source_rgba(c->g, stripe % 3 * 0.5, 0.3, stripe % 2,
                                          stripe < 20 ? 1.0 : 0.5 + stripe % 2 * 0.5);
                jgraphics_rectangle_fill_fast(c->g, stripe, 0, 1, 12);
            }
            uint8_t px[4];
            norva::surface_pixel(c->s, 0, 0, px);  // the run is a batch of its own
            for (int i = 0; i < r.count; i++) {
                const double shade = i % r.colours * 0.4;
                jgraphics_set_source_rgba(c->g, 0.1 + shade, 0.2, 0.9 - shade, r.alpha);
                if (r.along_y)
                    jgraphics_rectangle_fill_fast(c->g, r.across0, at[size_t(i)],
                                                  r.across1 - r.across0, r.length);
                else
                    jgraphics_rectangle_fill_fast(c->g, at[size_t(i)], r.across0, r.length,
                                                  r.across1 - r.across0);
                if (c == &alone) norva::surface_pixel(c->s, 0, 0, px);
            }
        }
        const std::vector<uint32_t> a = batched.words(), b = alone.words();
        int differing = 0;
        for (size_t i = 0; i < a.size(); i++) differing += a[i] != b[i];
        EXPECT_EQ(differing, 0);
    }
}

// A fast fill that follows another takes a quick path, which must draw, or
// refuse, every rectangle as the full checks do: corners that are no number
// or infinite, sides that overflow, negative sides, sides about the quick
// path's limit of 7, rectangles across or beyond the clip. The reference
// hands its image to Cairo before every fill, which sends each through the
// full checks.
TEST(FastFillBatches, QuickPathMatchesTheFullChecks) {
    const double nan = std::nan(""), inf = INFINITY, huge = 1e308;
    struct Rect {
        double x, y, w, h;
    };
    const Rect rects[] = {
        {3, 3, 1, 1},        {2.5, 1.25, 2, 0.5}, {nan, 1, 1, 1},       {1, nan, 1, 1},
        {1, 1, nan, 1},      {1, 1, 1, nan},      {36, 2, inf, 1},      {2, 8, 1, inf},
        {3, 2, -inf, 1},     {inf, 2, 1, 1},      {-inf, 2, 1, 1},      {huge, 2, huge, 1},
        {-huge, 2, huge, 1}, {6, 5, -2.5, -1.5},  {30, 4, 7, 7},        {30, 4, 7.5, 1},
        {-3, -3, 5, 5},      {37.5, 9.5, 5, 5},   {41, 2, 1, 1},        {10, 12, 1, 1},
        {5, 5, 0, 1},        {5, 5, 1, -0.0},     {38.75, 11.25, 1, 1},
    };
    for (double alpha : {1.0, 0.6}) {
        SCOPED_TRACE(alpha);
        Canvas quick(40, 12), full(40, 12);
        for (Canvas* c : {&quick, &full}) {
            jgraphics_set_source_rgba(c->g, 0.9, 0.9, 0.9, 1);
            jgraphics_rectangle_fill_fast(c->g, 0, 0, 40, 12);
            jgraphics_set_source_rgba(c->g, 0.2, 0.5, 0.7, alpha);
            jgraphics_rectangle_fill_fast(c->g, 0, 0, 1, 1);  // the quick path's first
            for (const Rect& r : rects) {
                if (c == &full) jgraphics_stroke(c->g);  // an empty stroke: Cairo's turn
                jgraphics_rectangle_fill_fast(c->g, r.x, r.y, r.w, r.h);
            }
        }
        const std::vector<uint32_t> a = quick.words(), b = full.words();
        for (size_t i = 0; i < a.size(); i++)
            EXPECT_EQ(a[i], b[i]) << "pixel " << i % 40 << "," << i / 40;
    }
}

// The quick path belongs to the context that made its batch's last fill,
// while its colour makes the batch's run. Two contexts on one image that
// take turns, a colour set again, a gradient between fills, and a context
// that ends while its fills wait, each hand that on or end it; an opaque
// fill of whole pixels is written at once only while nothing waits, and a
// batch that another context begins ends that. Every pixel must come out as
// if every fill had been blended alone, in its order.
TEST(FastFillBatches, QuickPathPassesBetweenContexts) {
    struct Surface {
        t_jsurface* s = jgraphics_image_surface_create(0, 24, 10);
        t_jgraphics* g[3] = {jgraphics_create(s), jgraphics_create(s), nullptr};
        ~Surface() {
            for (t_jgraphics* c : g) jgraphics_destroy(c);
            jgraphics_surface_destroy(s);
        }
    };
    std::vector<uint32_t> result[2];
    for (int alone = 0; alone < 2; alone++) {
        Surface a;
        uint8_t px[4];
        auto fill = [&](t_jgraphics* g, double x, double y) {
            jgraphics_rectangle_fill_fast(g, x, y, 1, 1.5);
            if (alone) norva::surface_pixel(a.s, 0, 0, px);
        };
        jgraphics_set_source_rgba(a.g[0], 0.9, 0.9, 0.9, 1);
        jgraphics_rectangle_fill_fast(a.g[0], 0, 0, 24, 10);
        norva::surface_pixel(a.s, 0, 0, px);
        jgraphics_set_source_rgba(a.g[0], 0.8, 0.1, 0.1, 0.7);
        jgraphics_set_source_rgba(a.g[1], 0.1, 0.1, 0.8, 0.6);
        for (int i = 0; i < 40; i++) {
            const double x = i % 20 + 0.25, y = i * 0.2;
            fill(a.g[i % 3 == 0], x, y);  // turns taken, two fills in a row by one
            fill(a.g[i % 3 == 0], x, y + 0.5);
            if (i == 10) jgraphics_set_source_rgba(a.g[0], 0.1, 0.7, 0.1, 0.5);
            if (i == 20) {  // the owner's, between its fills
                t_jpattern* p = jgraphics_pattern_create_linear(0, 0, 24, 0);
                jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 1, 0, 1);
                jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 1, 1, 1);
                jgraphics_set_source(a.g[0], p);
                fill(a.g[0], x, y + 1);
                jgraphics_pattern_destroy(p);
                jgraphics_set_source_rgba(a.g[0], 0.3, 0.3, 0.3, 0.8);
            }
            if (i == 30) {  // the owner ends with its fills waiting; another begins
                jgraphics_destroy(a.g[0]);
                a.g[0] = jgraphics_create(a.s);
                jgraphics_set_source_rgba(a.g[0], 0.6, 0.2, 0.9, 0.9);
            }
        }
        norva::surface_pixel(a.s, 0, 0, px);
        jgraphics_set_source_rgba(a.g[0], 0.2, 0.6, 0.4, 1);
        for (int i = 0; i < 6; i++) {
            jgraphics_rectangle_fill_fast(a.g[0], 2 + i, 8, 1, 1);  // whole pixels, at once
            fill(a.g[1], 2 + i + 0.5, 8.25);                        // begins a batch
            jgraphics_rectangle_fill_fast(a.g[0], 2 + i, 8, 1, 1);  // over that fill
            if (alone) norva::surface_pixel(a.s, 0, 0, px);
        }
        auto* cs = reinterpret_cast<cairo_surface_t*>(a.s);
        norva::surface_pixel(a.s, 0, 0, px);
        const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(cs));
        result[alone].assign(data, data + cairo_image_surface_get_stride(cs) / 4 * 10);
    }
    EXPECT_EQ(result[0], result[1]);
}

}  // namespace
