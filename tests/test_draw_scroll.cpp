// The scroll styles: the newest column in each style and orientation, the
// history image kept from paint to paint, its clearing, scrollclear, which
// edits add a column, and the column worked out once against its fallback.
#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

class ScrollTest : public DrawTest {
protected:
    // The rectangles of the newest column drawn into the view.
    static std::vector<Args> view_column(const Calls& calls) {
        std::vector<Args> out;
        bool shown = false;
        for (auto& c : calls) {
            if (c.op == "image_surface_draw") shown = true;
            if (shown && c.op == "rectangle_fill_fast") out.push_back(c.args);
        }
        return out;
    }
    // The same column as drawn into the history image (after any clearing).
    static std::vector<Args> image_column(const Calls& calls) {
        std::vector<Args> out;
        bool shown = false;
        for (auto& c : calls) {
            if (c.op == "image_surface_draw") shown = true;
            if (shown && c.op == "image.rectangle_fill_fast") out.push_back(c.args);
        }
        return out;
    }
    std::array<int, 4> image_pixel(t_object* box, int x, int y) {
        uint8_t p[4] = {0, 0, 0, 0};
        EXPECT_TRUE(norva::surface_pixel(rec(box)->scroll_surface, x, y, p)) << x << "," << y;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Each slider's band gives one segment at the leading edge: a point in the
// point styles, a line to the baseline in the line styles.
TEST_F(ScrollTest, NewestColumnGeometry) {
    struct Row {
        const char* attrs;
        const char* values;
        std::vector<Args> want;
    };
    const Row rows[] = {
        // Point Scroll, vertical, two bands of 50 rows, B = 49
        {"@setstyle 2 @setminmax 0 1 @patching_rect 0 0 30 100",
         "1 0.5",
         {{0, 0, 1, 1}, {0, 75, 1, 1}}},
        {"@setstyle 2 @setminmax 0 1 @patching_rect 0 0 30 100",
         "0 0.5",
         {{0, 49, 1, 1}, {0, 75, 1, 1}}},
        {"@setstyle 2 @setminmax 0 1 @patching_rect 0 0 30 100",
         "0.5 1",
         {{0, 25, 1, 1}, {0, 50, 1, 1}}},
        // Line Scroll, one band of 101 rows with the baseline at row 50
        {"@setstyle 3 @setminmax -1 1 @patching_rect 0 0 30 101", "1", {{0, 0, 1, 50}}},
        {"@setstyle 3 @setminmax -1 1 @patching_rect 0 0 30 101", "-1", {{0, 50, 1, 50}}},
        {"@setstyle 3 @setminmax -1 1 @patching_rect 0 0 30 101", "0", {{0, 50, 1, 1}}},
        // a range above 0: the line rises from the band's lo edge
        {"@setstyle 3 @setminmax 0 10 @patching_rect 0 0 30 100", "5", {{0, 50, 1, 49}}},
        // a range below 0: the baseline lies beyond the band's hi edge
        {"@setstyle 3 @setminmax -10 -5 @patching_rect 0 0 30 100", "-7.5", {{0, -99, 1, 149}}},
        // integer mode floors without the hair added to the slider styles
        {"@setstyle 2 @settype 0 @setminmax 0 10 @patching_rect 0 0 30 100",
         "4.999",
         {{0, 60, 1, 1}}},
        // the reverse styles draw at the far edge, W or H less one, untruncated
        {"@setstyle 4 @setminmax 0 1 @patching_rect 0 0 30.5 100", "1", {{29.5, 0, 1, 1}}},
        {"@setstyle 5 @orientation 0 @setminmax 0 1 @patching_rect 0 0 100 40",
         "0.5",
         {{0, 39, 49, 1}}},
        {"@setstyle 3 @orientation 0 @setminmax 0 1 @patching_rect 0 0 100 40",
         "0.5",
         {{0, 0, 49, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.attrs) + " values " + row.values);
        t_object* b = make("A", row.attrs);
        send(b, std::string("list ") + row.values);
        const Calls calls = paint(b);
        auto got = view_column(calls);
        ASSERT_EQ(got.size(), row.want.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(near(got[i], row.want[i], 1e-9)) << i;
        EXPECT_EQ(image_column(calls).size(), got.size());
    }
}

// The history moves one pixel per paint that follows new values, away from
// the leading edge, and the strip it leaves there is transparent.
TEST_F(ScrollTest, HistoryMovesOnePixelPerChangedPaint) {
    struct Row {
        const char* attrs;
        Args shift;  // x, y, w, h, dx, dy of the scroll
        int column;  // the cleared strip, -1 for every column
        int row;     // the same for rows
    };
    const Row rows[] = {
        {"@setstyle 2 @orientation 1", {0, 0, 20, 30, 1, 0}, 0, -1},
        {"@setstyle 4 @orientation 1", {0, 0, 20, 30, -1, 0}, 19, -1},
        {"@setstyle 2 @orientation 0", {0, 0, 20, 30, 0, 1}, -1, 0},
        {"@setstyle 4 @orientation 0", {0, 0, 20, 30, 0, -1}, -1, 29},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attrs);
        t_object* b =
            make("A", std::string(row.attrs) + " @setminmax 0 1 @patching_rect 0 0 20 30");
        paint(b);
        send(b, "list 0.5");
        send(b, "list 0.7");  // two messages, one step
        const Calls calls = paint(b);
        auto shifts = args_of(calls, "image_surface_scroll");
        ASSERT_EQ(shifts.size(), 1u);
        EXPECT_TRUE(near(shifts[0], row.shift, 0));
        std::vector<std::pair<int, int>> want_strip, strip;
        for (int x = 0; x < 20; x++)
            for (int y = 0; y < 30; y++)
                if ((row.column < 0 || x == row.column) && (row.row < 0 || y == row.row))
                    want_strip.emplace_back(x, y);
        for (auto& p : args_of(calls, "image_surface_set_pixel")) {
            strip.emplace_back(int(p[0]), int(p[1]));
            EXPECT_TRUE(near({p[2], p[3], p[4], p[5]}, {0, 0, 0, 0}, 0));
        }
        std::sort(strip.begin(), strip.end());
        EXPECT_EQ(strip, want_strip);
        // the column shows the values after the second message
        double want = row.shift[4] != 0 ? 30 - 1 - std::trunc(0.7 * 29) : std::trunc(0.7 * 19);
        ASSERT_EQ(view_column(calls).size(), 1u);
        EXPECT_EQ(view_column(calls)[0][row.shift[4] != 0 ? 1 : 0], want);
        // a paint without new values shows the image again, nothing more
        const Calls again = paint(b);
        EXPECT_EQ(count(again, "image_surface_scroll"), 0);
        EXPECT_TRUE(view_column(again).empty());
        EXPECT_EQ(count(again, "image_surface_draw"), 1);
    }
}

// Pixels of the history: older columns drift right, and the transparent
// strip shows whatever background the paint filled under the image.
TEST_F(ScrollTest, HistoryInPixels) {
    t_object* b = make("A",
                       "@setstyle 2 @setminmax 0 1 @bgcolor 1 1 1 1 @slidercolor 0 0 0 1 "
                       "@patching_rect 0 0 10 11");
    send(b, "list 1");  // row 0
    paint(b);
    send(b, "list 0");  // row 10
    paint(b);
    const std::array<int, 4> black{0, 0, 0, 255}, white{255, 255, 255, 255};
    EXPECT_EQ(pixel(1, 0), black);
    EXPECT_EQ(pixel(0, 10), black);
    EXPECT_EQ(pixel(0, 0), white);
    EXPECT_EQ(image_pixel(b, 1, 0), black);
    EXPECT_EQ(image_pixel(b, 0, 10), black);
    EXPECT_EQ(image_pixel(b, 0, 5)[3], 0);  // the exposed strip is transparent

    send(b, "bgcolor 1 0 0 1");
    send(b, "list 0");
    paint(b);
    EXPECT_EQ(pixel(0, 5), (std::array<int, 4>{255, 0, 0, 255}));  // new background shows through
    EXPECT_EQ(pixel(1, 5), (std::array<int, 4>{255, 0, 0, 255}));  // and through the last strip
    EXPECT_EQ(pixel(3, 5), white);  // the image as first cleared keeps its colour
    EXPECT_EQ(pixel(2, 0), black);
}

// The history drawn over the background gives the pixels Cairo's own blend
// of the two gives, translucent columns included, in every orientation, at
// widths that are and are not a multiple of four, with a colour of another
// alpha for each column. The newest column and row are left out: the column
// is drawn into the view on its own as well.
TEST_F(ScrollTest, HistoryOverTheBackgroundAsCairoBlendsIt) {
    const char* styles[] = {"@setstyle 3 @patching_rect 0 0 39 23",
                            "@setstyle 3 @patching_rect 0 0 40 9",
                            "@setstyle 2 @orientation 0 @patching_rect 0 0 35 30",
                            "@setstyle 5 @patching_rect 0 0 23 17 @bgcolor 0.9 0.1 0.35 1",
                            "@setstyle 3 @orientation 0 @patching_rect 0 0 7 100"};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    int index = 0;
    for (const char* style : styles) {
        SCOPED_TRACE(style);
        std::string name = "H";
        name += std::to_string(index++);
        std::string attrs = "@size 7 @setminmax -1 1 @bgcolor 0.2 0.6 0.3 1 ";
        attrs += style;
        t_object* b = make(name, attrs);
        for (int frame = 0; frame < 100; frame++) {
            std::string values = "list";
            for (int i = 0; i < 7; i++) {
                values += ' ';
                values += std::to_string(u(rng));
            }
            std::string colour = "slidercolor";
            for (int c = 0; c < 4; c++) {
                colour += ' ';
                colour += std::to_string(0.5 + 0.5 * u(rng));
            }
            send(b, colour);
            send(b, values);
            paint(b);
            t_jsurface* history = rec(b)->scroll_surface;
            ASSERT_NE(history, nullptr);
            const int w = int(jgraphics_image_surface_get_width(history));
            const int h = int(jgraphics_image_surface_get_height(history));
            uint8_t ignored[4];
            norva::surface_pixel(history, 0, 0, ignored);  // lands what is pending
            auto* held = reinterpret_cast<cairo_surface_t*>(history);
            cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            for (int y = 0; y < h; y++)
                std::memcpy(
                    cairo_image_surface_get_data(copy) + y * cairo_image_surface_get_stride(copy),
                    cairo_image_surface_get_data(held) + y * cairo_image_surface_get_stride(held),
                    size_t(w) * 4);
            cairo_surface_mark_dirty(copy);
            t_jrgba bg{};
            object_attr_getjrgba(b, gensym("bgcolor"), &bg);
            cairo_t* cr = cairo_create(ref);
            cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, 1);
            cairo_paint(cr);
            cairo_set_source_surface(cr, copy, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(ref);
            int differ = 0;
            for (int y = 1; y + 1 < h; y++)
                for (int x = 1; x + 1 < w; x++) {
                    const uint32_t want = reinterpret_cast<const uint32_t*>(
                        cairo_image_surface_get_data(ref) +
                        y * cairo_image_surface_get_stride(ref))[x];
                    const std::array<int, 4> opaque{int(want >> 16 & 255), int(want >> 8 & 255),
                                                    int(want & 255), int(want >> 24)};
                    if (pixel(x, y) != opaque && differ++ < 3)
                        ADD_FAILURE() << "frame " << frame << ", pixel " << x << "," << y;
                }
            EXPECT_EQ(differ, 0);
            cairo_surface_destroy(copy);
            cairo_surface_destroy(ref);
        }
    }
}

// The image lives while the box keeps its size in whole pixels; crossing a
// pixel, or scrollclear, clears it at the next scroll paint.
TEST_F(ScrollTest, ImageSurvivesUntilResizedOrCleared) {
    t_object* b = make("A", "@setstyle 2 @bgcolor 0 0 1 1 @patching_rect 0 0 50 40");
    const Calls first = paint(b);
    EXPECT_EQ(count(first, "image_surface_create"), 1);
    EXPECT_EQ(args_of(first, "image.rectangle_fill_fast").size(), 1u);
    EXPECT_EQ(count(paint(b), "image_surface_create"), 0);

    send(b, "patching_rect 0 0 50.7 40.2");
    Calls calls = paint(b);
    EXPECT_EQ(count(calls, "image_surface_create"), 0);
    EXPECT_EQ(count(calls, "image.rectangle_fill_fast"), 0);

    send(b, "patching_rect 0 0 51 40");
    calls = paint(b);
    EXPECT_TRUE(near(args_of(calls, "image_surface_create").at(0), {0, 51, 40}, 0));
    EXPECT_TRUE(near(args_of(calls, "image.rectangle_fill_fast").at(0), {0, 0, 51, 40}, 0));

    // scrollclear waits through the slider styles
    send(b, "setstyle 1");
    send(b, "scrollclear");
    EXPECT_EQ(count(paint(b), "image.rectangle_fill_fast"), 0);
    send(b, "setstyle 3");
    calls = paint(b);
    auto clears = args_of(calls, "image.rectangle_fill_fast");
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_TRUE(near(clears[0], {0, 0, 51, 40}, 0));
    EXPECT_EQ(count(paint(b), "image.rectangle_fill_fast"), 0);
}

// Values that arrive during a slider style make one step on return.
TEST_F(ScrollTest, ValuesDuringSliderStylesStepOnceOnReturn) {
    t_object* b = make("A", "@setstyle 2 @patching_rect 0 0 20 20");
    paint(b);
    send(b, "setstyle 1");
    send(b, "list 0.3");
    paint(b);
    send(b, "list 0.4");
    paint(b);
    send(b, "setstyle 2");
    EXPECT_EQ(count(paint(b), "image_surface_scroll"), 1);
    EXPECT_EQ(count(paint(b), "image_surface_scroll"), 0);
}

// Gestures edit values without marking the display changed: neither a
// gesture in a slider style nor a release in a scroll style adds a column,
// while a value message still does.
TEST_F(ScrollTest, GesturesAddNoColumn) {
    auto gesture = [](t_object* b) {
        norva::box_mouse(b, norva::MouseKind::down, 5, 5, 0, 0);
        norva::box_mouse(b, norva::MouseKind::drag, 15, 0, 0, 0);
        norva::box_mouse(b, norva::MouseKind::up, 15, 0, 0, 0);
    };
    for (const char* style : {"0", "1"}) {
        SCOPED_TRACE(style);
        t_object* b = make("A", std::string("@setminmax 0 1 @size 2 @patching_rect 0 0 20 20 ") +
                                    "@setstyle " + style);
        gesture(b);
        ASSERT_NE(values(b), (std::vector<double>{0, 0})) << "the gesture stored values";
        send(b, "setstyle 2");
        EXPECT_EQ(count(paint(b), "image_surface_scroll"), 0);
        send(b, "list 0.5 0.5");
        EXPECT_EQ(count(paint(b), "image_surface_scroll"), 1);
    }
    t_object* b = make("B", "@setstyle 2 @setminmax 0 1 @size 2 @patching_rect 0 0 20 20");
    paint(b);
    gesture(b);
    EXPECT_EQ(count(paint(b), "image_surface_scroll"), 0);
}

// The scroll styles colour each slider's segment by the candycane rule, in
// the view and in the history alike: with 3 colours over 4 sliders, the base
// colour, candycane colours 1 and 2, then the base colour again.
TEST_F(ScrollTest, CandycaneColoursEachSegment) {
    for (const char* style : {"2", "3"}) {
        SCOPED_TRACE(style);
        t_object* b = make("A", std::string("@setstyle ") + style +
                                    " @setminmax 0 1 @size 4 @candycane 3 @bgcolor 1 1 1 1 "
                                    "@slidercolor 1 0 0 1 @candicane2 0 1 0 1 "
                                    "@candicane3 0 0 1 1 @patching_rect 0 0 10 40");
        send(b, "list 1 1 1 1");  // the top row of each band of 10
        paint(b);
        const std::array<int, 4> want[] = {
            {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 0, 255}};
        for (int j = 0; j < 4; j++) {
            SCOPED_TRACE(j);
            EXPECT_EQ(pixel(0, 10 * j), want[j]);
            EXPECT_EQ(image_pixel(b, 0, 10 * j), want[j]);
        }
    }
}

// The column worked out once per paint must draw what the fallback, which
// works it out again for each target when that memory cannot be had, draws:
// the same calls with the same doubles, bit for bit, since a last-bit
// difference is a pixel somewhere. Every scroll style, orientation and
// settype over ranges ordinary, inverted, empty, below zero, so wide that
// the arithmetic overflows, and infinite; banks of 1 to 32767 sliders with
// slots under and over a pixel; values at the ends, at -0, a rounding away
// from a pixel's edge, infinite and (written into the record, since no
// message stores one) NaN.
TEST_F(ScrollTest, OncePerPaintColumnMatchesTheFallbackBitForBit) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double lo, hi;  // as the range message gives them, unordered
        long size;
        double width, height;
        int candycane;
        bool nan;  // slider 1 holds NaN
    };
    const Row rows[] = {
        {0, 1, 1, 30, 100, 1, false},
        {-1, 1, 7, 30.5, 100, 3, true},
        {1, -1, 7, 100, 31.75, 1, false},  // inverted
        {-10, -5, 64, 50, 70.25, 1, false},
        {-10, -5, 7, 77, 77, 1, true},  // bands of whole pixels
        {-3, 7, 100, 1000, 1000, 1, false},
        {-0.7, 0.2, 500, 8000, 120, 1, false},
        {3, 3, 64, 64, 64, 1, false},  // equal ends
        {0, 127, 1000, 200, 200, 23, false},
        {-1e306, 1e306, 7, 700, 700, 1, false},  // (v - lo) * band overflows
        {1e306, -1e306, 7, 700, 700, 1, true},
        {-1e308, 1e308, 1000, 300, 90, 1, false},  // hi - lo overflows
        {-inf, inf, 64, 40, 40, 1, false},
        {0, inf, 7, 40, 40, 1, false},
        {0, 1, 32767, 1000, 200, 1, false},
        {-1, 1, 32767, 200, 1000, 2, true},
    };
    auto send_doubles = [](t_object* b, const char* sel, const std::vector<double>& v) {
        Atoms a;
        for (double d : v) a.push_back(norva::float_atom(d));
        norva::send_message(b, gensym(sel), long(a.size()), a.data());
    };
    // The first call, if any, whose name or arguments differ in any bit.
    auto first_difference = [](const Calls& a, const Calls& b) -> std::string {
        for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
            if (i >= a.size() || i >= b.size())
                return "call counts " + std::to_string(a.size()) + " and " +
                       std::to_string(b.size());
            const bool same =
                a[i].op == b[i].op &&
                std::equal(a[i].args.begin(), a[i].args.end(), b[i].args.begin(), b[i].args.end(),
                           [](double x, double y) {
                               return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
                           });
            if (!same) return "call " + std::to_string(i) + " " + a[i].op + " and " + b[i].op;
        }
        return "";
    };
    auto text = [](double d) {
        std::ostringstream out;
        out << d;
        return out.str();
    };
    std::mt19937 rng(5);
    for (const Row& row : rows) {
        const std::string attrs = "@size " + std::to_string(row.size) + " @candycane " +
                                  std::to_string(row.candycane) + " @patching_rect 0 0 " +
                                  text(row.width) + " " + text(row.height);
        t_object* once = make("A", attrs);
        t_object* fallback = make("B", attrs);
        for (t_object* b : {once, fallback}) send_doubles(b, "range", {row.lo, row.hi});
        const double specials[] = {row.lo, row.hi, 0.0, -0.0, inf, -inf, 1e300, -2.5};
        std::uniform_real_distribution<double> share(-0.25, 1.25);
        for (int style = 2; style <= 5; style++) {
            for (int vertical = 0; vertical <= 1; vertical++) {
                for (int settype = 0; settype <= 1; settype++) {
                    SCOPED_TRACE("range " + text(row.lo) + " " + text(row.hi) + ", " + attrs +
                                 ", style " + std::to_string(style) + ", orientation " +
                                 std::to_string(vertical) + ", settype " + std::to_string(settype));
                    std::vector<double> v(size_t(row.size));
                    for (size_t i = 0; i < v.size(); i++) {
                        const double f = share(rng);
                        // a whole number of pixels into the slider's band, a few
                        // steps of the last bit either way: where a difference in
                        // that bit moves a pixel
                        const double slot = (vertical ? row.height : row.width) / double(v.size());
                        const double band = slot * double(i + 1) - 1 - slot * double(i);
                        double edge = row.lo + (row.hi - row.lo) * (double(i % 13) - 1) / band;
                        for (int k = int(i % 7) - 3; k != 0; k += k < 0 ? 1 : -1)
                            edge = std::nextafter(edge, k < 0 ? -inf : inf);
                        v[i] = i % 5 == 0  ? specials[(i / 5) % 8]
                               : i % 5 < 3 ? edge
                                           : row.lo * (1 - f) + row.hi * f;
                    }
                    for (t_object* b : {once, fallback}) {
                        send(b, "setstyle " + std::to_string(style));
                        send(b, "orientation " + std::to_string(vertical));
                        send(b, "settype " + std::to_string(settype));
                        send_doubles(b, "list", v);
                        if (row.nan) {
                            norva::scoped_lock lock(rec(b)->mutex);
                            rec(b)->values[1] = std::numeric_limits<double>::quiet_NaN();
                        }
                    }
                    // The column's memory is the paint's first allocation.
                    norva::faults::fail_nth_allocation(1);
                    const Calls slow = paint(fallback);
                    norva::faults::reset();
                    const Calls fast = paint(once);
                    ASSERT_EQ(rec(fallback)->scroll_column, nullptr);
                    ASSERT_NE(rec(once)->scroll_column, nullptr);
                    ASSERT_EQ(first_difference(fast, slow), "");
                    ASSERT_EQ(count(fast, "image_surface_scroll"), 1);
                }
            }
        }
    }
}

}  // namespace

// The host chooses the processor level once for the process, never above what
// NORVA_SIMD allows: the module's scroll loops ask for it, so they and the
// host's kernels run at the level each AtLevel run names.
TEST(ProcessorLevel, OneForTheProcessAndCappedByTheEnvironment) {
    const long level = sysinfo_processorlevel();
    EXPECT_EQ(sysinfo_processorlevel(), level);
    EXPECT_GE(level, long(NORVA_PROCESSOR_BASELINE));
    EXPECT_LE(level, long(NORVA_PROCESSOR_AVX512));
    const char* cap = std::getenv("NORVA_SIMD");
    const std::string asked = cap ? cap : "";
    if (asked == "sse2") {
        EXPECT_EQ(level, long(NORVA_PROCESSOR_BASELINE));
    }
    if (asked == "avx2") {
        EXPECT_LE(level, long(NORVA_PROCESSOR_AVX2));
    }
}
