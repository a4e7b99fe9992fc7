// The host's fill of a path of rectangles against Cairo's fill of the same
// path: every pixel word the same, for the arrangements the host fills itself
// (boxes one after another in columns or rows, either way, and overlapping
// ones) and for those it leaves to Cairo (backward winding, other path
// pieces, gradients), over translucent backgrounds, with opaque and
// translucent colours.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "norva.h"

namespace {

constexpr int kW = 24, kH = 20;

struct Rect {
    double x, y, w, h;
};

// The same background in a host image and in a plain Cairo image.
struct Pair {
    explicit Pair(std::mt19937& rng, int width = kW, int height = kH)
        : w(width),
          h(height),
          host(jgraphics_image_surface_create(0, w, h)),
          g(jgraphics_create(host)) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                std::uniform_real_distribution<double> u(0, 1);
                const double a = rng() % 4 == 0 ? 1.0 : rng() % 5 == 0 ? 0.0 : u(rng);
                jgraphics_image_surface_set_pixel(host, x, y, t_jrgba{u(rng), u(rng), u(rng), a});
            }
        ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        std::memcpy(cairo_image_surface_get_data(ref), words(host),
                    size_t(cairo_image_surface_get_stride(ref)) * size_t(h));
        cairo_surface_mark_dirty(ref);
        cr = cairo_create(ref);
    }
    ~Pair() {
        if (jp) jgraphics_pattern_destroy(jp);
        if (cp) cairo_pattern_destroy(cp);
        cairo_destroy(cr);
        cairo_surface_destroy(ref);
        jgraphics_destroy(g);
        jgraphics_surface_destroy(host);
    }
    // The host image's words once everything pending has landed.
    static const unsigned char* words(t_jsurface* s) {
        uint8_t ignored[4];
        norva::surface_pixel(s, 0, 0, ignored);
        return cairo_image_surface_get_data(reinterpret_cast<cairo_surface_t*>(s));
    }
    void colour(double r, double gr, double b, double a) {
        jgraphics_set_source_rgba(g, r, gr, b, a);
        cairo_set_source_rgba(cr, r, gr, b, a);
    }
    // A linear gradient across the image, the same on both, held until the end.
    void gradient(std::mt19937& rng, bool opaque) {
        std::uniform_real_distribution<double> u(0, 1);
        const double x0 = u(rng) * w, y0 = u(rng) * h, x1 = u(rng) * w, y1 = u(rng) * h;
        jp = jgraphics_pattern_create_linear(x0, y0, x1, y1);
        cp = cairo_pattern_create_linear(x0, y0, x1, y1);
        for (double at : {0.0, u(rng), 1.0}) {
            const double r = u(rng), gr = u(rng), b = u(rng), a = opaque ? 1.0 : u(rng);
            jgraphics_pattern_add_color_stop_rgba(jp, at, r, gr, b, a);
            cairo_pattern_add_color_stop_rgba(cp, at, r, gr, b, a);
        }
        jgraphics_set_source(g, jp);
        cairo_set_source(cr, cp);
    }
    void rect(const Rect& r) {
        jgraphics_rectangle(g, r.x, r.y, r.w, r.h);
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    }
    void fill() {
        jgraphics_fill(g);
        cairo_fill(cr);
    }
    ::testing::AssertionResult same() {
        cairo_surface_flush(ref);
        const auto* a = reinterpret_cast<const uint32_t*>(words(host));
        const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(ref));
        const int stride = cairo_image_surface_get_stride(ref) / 4;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (a[y * stride + x] != b[y * stride + x])
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << ": " << std::hex << a[y * stride + x]
                           << " where Cairo gives " << b[y * stride + x];
        return ::testing::AssertionSuccess();
    }

    int w, h;
    t_jpattern* jp = nullptr;
    cairo_pattern_t* cp = nullptr;
    t_jsurface* host;
    t_jgraphics* g;
    cairo_surface_t* ref;
    cairo_t* cr;
};

// A coordinate of one of the kinds a paint makes: whole, in quarters, or any.
double coordinate(std::mt19937& rng, double lo, double hi) {
    const double v = std::uniform_real_distribution<double>(lo, hi)(rng);
    switch (rng() % 3) {
        case 0:
            return std::round(v);
        case 1:
            return std::round(v * 4) / 4;
        default:
            return v;
    }
}

enum class Layout { columns, columns_back, rows, rows_back, overlapping, backwards };

// Boxes laid out as a renderer lays bars out, or deliberately not.
std::vector<Rect> boxes(std::mt19937& rng, Layout layout) {
    std::vector<Rect> out;
    const int n = 1 + int(rng() % 12);
    const bool across = layout == Layout::rows || layout == Layout::rows_back;
    double at = -2;
    for (int i = 0; i < n; i++) {
        // Along the layout: whole pixels, apart or touching; across: anything.
        const double start = std::ceil(at + coordinate(rng, 0, 2));
        const double end = start + std::max(1.0, std::round(coordinate(rng, 0, 4)));
        at = end;
        const double lo = coordinate(rng, -3, (across ? kW : kH) + 1);
        const double len = coordinate(rng, 0.01, across ? kW : kH);
        Rect r = across ? Rect{lo, start, len, end - start} : Rect{start, lo, end - start, len};
        if (layout == Layout::overlapping || layout == Layout::backwards)
            r = {coordinate(rng, -3, kW), coordinate(rng, -3, kH), coordinate(rng, 0.01, 9),
                 coordinate(rng, 0.01, 9)};
        if (layout == Layout::backwards && i % 2) r = {r.x + r.w, r.y, -r.w, r.h};
        out.push_back(r);
    }
    if (layout == Layout::columns_back || layout == Layout::rows_back)
        std::reverse(out.begin(), out.end());
    return out;
}

TEST(RectPath, EveryPixelAsCairoFillsTheSamePath) {
    std::mt19937 rng(11);
    const Layout layouts[] = {Layout::columns,   Layout::columns_back, Layout::rows,
                              Layout::rows_back, Layout::overlapping,  Layout::backwards};
    // Opaque, within Cairo's opaque 16 bits, translucent, clear.
    const double alphas[] = {1.0, 0.9965, 0.6, 0.2, 0.0};
    for (int k = 0; k < 600; k++) {
        const Layout layout = layouts[k % 6];
        const double alpha = alphas[(k / 6) % 5];
        SCOPED_TRACE("case " + std::to_string(k));
        Pair pair(rng);
        std::uniform_real_distribution<double> u(0, 1);
        // Every third case a gradient, opaque or not, which Cairo samples.
        if (k % 3 == 2)
            pair.gradient(rng, alpha == 1.0);
        else
            pair.colour(u(rng), u(rng), u(rng), alpha);
        for (const Rect& r : boxes(rng, layout)) pair.rect(r);
        pair.fill();
        ASSERT_TRUE(pair.same());
    }
}

// Tall bars on an image past the caches are filled row by row rather than
// box by box: the same pixels, opaque and translucent, whole and fractional.
TEST(RectPath, TallBarsOnALargeImageAsCairoFillsThem) {
    std::mt19937 rng(3);
    for (double alpha : {1.0, 0.7}) {
        SCOPED_TRACE(alpha);
        Pair pair(rng, 1100, 520);
        pair.colour(0.2, 0.5, 0.8, alpha);
        double x = 0;
        while (x < 1100) {
            const double w = rng() % 3 ? 1.0 : coordinate(rng, 0.5, 3);
            const double top = coordinate(rng, 0, 520);
            const double cut = rng() % 4 == 0 ? coordinate(rng, 0, 100) : 0.0;
            pair.rect({x, top, w, std::max(520 - top - cut, 0.25)});
            x += w + (rng() % 5 == 0 ? coordinate(rng, 0, 2) : 0.0);
            x = std::ceil(x);
        }
        pair.fill();
        EXPECT_TRUE(pair.same());
    }
}

// A path that turns into something else than rectangles is Cairo's whole, the
// rectangles before the other piece included, and so is one filled with a
// pattern.
TEST(RectPath, OtherPiecesAndPatternsGoToCairoWithTheRectangles) {
    std::mt19937 rng(5);
    {
        Pair pair(rng);
        pair.colour(0.3, 0.6, 0.9, 0.8);
        pair.rect({1.5, 2.25, 3, 4});
        pair.rect({6, 1, 2.5, 9.75});
        jgraphics_move_to(pair.g, 12, 3);
        jgraphics_line_to(pair.g, 20, 15);
        jgraphics_line_to(pair.g, 12, 15);
        cairo_move_to(pair.cr, 12, 3);
        cairo_line_to(pair.cr, 20, 15);
        cairo_line_to(pair.cr, 12, 15);
        pair.rect({14, 1, 5, 1.5});
        pair.fill();
        EXPECT_TRUE(pair.same());
    }
    {
        Pair pair(rng);
        t_jpattern* p = jgraphics_pattern_create_linear(0, 0, kW, 0);
        jgraphics_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 0.5);
        jgraphics_set_source(pair.g, p);
        cairo_pattern_t* c = cairo_pattern_create_linear(0, 0, kW, 0);
        cairo_pattern_add_color_stop_rgba(c, 0, 1, 0, 0, 1);
        cairo_pattern_add_color_stop_rgba(c, 1, 0, 0, 1, 0.5);
        cairo_set_source(pair.cr, c);
        pair.rect({2, 2.5, 5, 10});
        pair.rect({8, 0.5, 5, 10});
        pair.fill();
        EXPECT_TRUE(pair.same());
        cairo_pattern_destroy(c);
        jgraphics_pattern_destroy(p);
    }
}

// A fast fill between a path's rectangles and its fill leaves the path as it
// was, whether the host or Cairo holds it.
TEST(RectPath, FastFillInTheMiddleKeepsThePath) {
    std::mt19937 rng(9);
    for (double size : {1.0, 20.0}) {
        Pair pair(rng);
        pair.colour(1, 0, 0, 1);
        pair.rect({2, 2, 3, 3.5});
        jgraphics_rectangle_fill_fast(pair.g, 10, 10, size, size);
        cairo_save(pair.cr);
        cairo_new_path(pair.cr);
        cairo_rectangle(pair.cr, 10, 10, size, size);
        cairo_fill(pair.cr);
        cairo_restore(pair.cr);
        cairo_rectangle(pair.cr, 2, 2, 3, 3.5);
        jgraphics_fill(pair.g);
        cairo_fill(pair.cr);
        EXPECT_TRUE(pair.same()) << size;
    }
}

// At a scale the box still draws in its own pixels; its rectangles land on
// device pixels of the scaled corners, as Cairo's scaled fill puts them. A
// view paints each frame over the one before, and the first fill of a frame
// lays the background with its boxes: so each box paints three frames into
// one view, with new values and then a new background, every one replayed
// through Cairo on a cleared image.
class ScaledPaint : public tbtest::BoxTest {};

// Every pixel of the view against Cairo's replay of its recorded calls.
void expect_as_cairo_replays(norva::View& view, int pw, int ph, int scale) {
    cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    cairo_t* cr = cairo_create(ref);
    cairo_scale(cr, scale, scale);
    cairo_set_line_width(cr, 1.0);  // a context's own, where Cairo's is 2
    for (const norva::DrawCall& c : view.calls()) {
        const std::vector<double>& a = c.args;
        if (c.op == "set_source_rgba" || c.op == "set_source_jrgba") {
            cairo_set_source_rgba(cr, a[0], a[1], a[2], a[3]);
        } else if (c.op == "rectangle") {
            cairo_rectangle(cr, a[0], a[1], a[2], a[3]);
        } else if (c.op == "fill") {
            cairo_fill(cr);
        } else if (c.op == "rectangle_fill_fast") {
            cairo_save(cr);
            cairo_new_path(cr);
            cairo_rectangle(cr, std::min(a[0], a[0] + a[2]), std::min(a[1], a[1] + a[3]),
                            std::fabs(a[2]), std::fabs(a[3]));
            cairo_fill(cr);
            cairo_restore(cr);
        } else if (c.op == "move_to") {
            cairo_move_to(cr, a[0], a[1]);
        } else if (c.op == "line_to") {
            cairo_line_to(cr, a[0], a[1]);
        } else if (c.op == "stroke") {
            cairo_stroke(cr);
        } else {
            ADD_FAILURE() << "a call the replay does not know: " << c.op;
        }
    }
    cairo_surface_flush(ref);
    int differ = 0;
    for (int y = 0; y < ph; y++)
        for (int x = 0; x < pw; x++) {
            const uint32_t want = reinterpret_cast<const uint32_t*>(
                cairo_image_surface_get_data(ref) + y * cairo_image_surface_get_stride(ref))[x];
            uint8_t got[4];
            ASSERT_TRUE(view.pixel(x, y, got));
            const uint32_t a = want >> 24;
            auto un = [a](uint32_t c) {
                return uint8_t(a ? std::min(255u, (c * 255 + a / 2) / a) : 0);
            };
            const uint8_t w[4] = {un((want >> 16) & 255), un((want >> 8) & 255), un(want & 255),
                                  uint8_t(a)};
            if (std::memcmp(got, w, 4) != 0 && differ++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(differ, 0);
    cairo_destroy(cr);
    cairo_surface_destroy(ref);
}

TEST_F(ScaledPaint, BarsAndLinesAsCairoDrawsTheSameCallsScaled) {
    const char* styles[] = {"@setstyle 1",
                            "@setstyle 0 @thickness 3",
                            "@setstyle 1 @signed 1",
                            "@setstyle 1 @orientation 0 @slidercolor 0.8 0.3 0.1 0.45",
                            "@setstyle 1 @slidercolor 0.2 0.7 0.4 0.6 @drawpeaks 1",
                            "@setstyle 1 @bgcolor 0.3 0.3 0.9 0.5"};
    int index = 0;
    for (const char* style : styles)
        for (int scale : {1, 2, 3}) {
            SCOPED_TRACE(std::string(style) + " at " + std::to_string(scale));
            std::string name = "S";
            name += std::to_string(index++);
            std::string attrs = style;
            attrs += " @size 13 @setminmax -1 1 @patching_rect 0 0 37 23";
            t_object* b = make(name, attrs);
            auto view = norva::View::create(norva::View::Kind::image, 1, 1);
            ASSERT_TRUE(view->set_scale(scale));
            view->set_recording(true);
            const char* frames[] = {
                "list 0.3 -0.7 0.9 0.11 -0.45 0.62 -0.05 1 -1 0.33 0.78 -0.2 0.5",
                "list 0.31 -0.7 0.2 0.11 -0.9 0.62 -0.05 -1 -1 0.4 0.78 -0.2 0.5",
                "bgcolor 0.9 0.8 0.1 1", "bgcolor 0 0 0 0"};
            for (const char* frame : frames) {
                SCOPED_TRACE(frame);
                send(b, frame);
                view->clear_calls();
                ASSERT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
                expect_as_cairo_replays(*view, 37 * scale, 23 * scale, scale);
            }
        }
}

}  // namespace
