// Arcs and text on an image: the direction angles turn, angles and radii far
// out of range that must neither hang nor break the context, and text that
// measures what it draws, whatever bytes it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "norva.h"
#include "norva_host.h"

// Fontconfig, which Cairo finds fonts with, keeps what it read for the life
// of the process, past the point where LeakSanitizer looks; that is its cache,
// not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A white-on-nothing image with a context on it, freed at the end of the test.
struct Image {
    Image(long w, long h) : s(jgraphics_image_surface_create(0, w, h)), g(jgraphics_create(s)) {
        jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    }
    ~Image() {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
    }
    int alpha(int x, int y) const {
        uint8_t p[4] = {0, 0, 0, 0};
        EXPECT_TRUE(norva::surface_pixel(s, x, y, p)) << x << "," << y;
        return p[3];
    }
    // Pixels painted at all inside [x0, x1) x [y0, y1).
    int painted(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += alpha(x, y) > 0;
        return n;
    }
    // Whether the context still draws: a fill of one pixel after whatever came before.
    bool still_draws(int x, int y) {
        jgraphics_rectangle(g, x, y, 1, 1);
        jgraphics_fill(g);
        return alpha(x, y) == 255;
    }
    t_jsurface* s;
    t_jgraphics* g;
};

// Angles grow toward +y: the clockwise half from 0 to pi is the lower half of
// the circle on screen, the counter-clockwise one the upper half.
TEST(Arcs, TurnClockwiseOnScreenAndNegativeTheOtherWay) {
    Image cw(40, 40), ccw(40, 40);
    jgraphics_arc(cw.g, 20, 20, 15, 0, kPi);
    jgraphics_fill(cw.g);
    jgraphics_arc_negative(ccw.g, 20, 20, 15, 0, kPi);
    jgraphics_fill(ccw.g);
    EXPECT_EQ(cw.alpha(20, 28), 255);
    EXPECT_EQ(cw.alpha(20, 12), 0);
    EXPECT_EQ(ccw.alpha(20, 12), 255);
    EXPECT_EQ(ccw.alpha(20, 28), 0);

    // A stroked full circle marks its rim, not its centre; a closed quarter
    // fills the wedge from the centre.
    Image ring(40, 40), wedge(40, 40);
    jgraphics_set_line_width(ring.g, 2);
    jgraphics_arc(ring.g, 20, 20, 15, 0, 2 * kPi);
    jgraphics_stroke(ring.g);
    EXPECT_GT(ring.alpha(35, 20), 200);
    EXPECT_GT(ring.alpha(20, 5), 200);
    EXPECT_EQ(ring.alpha(20, 20), 0);
    jgraphics_move_to(wedge.g, 20, 20);
    jgraphics_arc(wedge.g, 20, 20, 15, 0, kPi / 2);
    jgraphics_close_path(wedge.g);
    jgraphics_fill(wedge.g);
    EXPECT_EQ(wedge.alpha(26, 26), 255);
    EXPECT_EQ(wedge.alpha(14, 26), 0);
    EXPECT_EQ(wedge.alpha(26, 14), 0);
}

// An end behind the start goes round to it a turn later, in both directions.
TEST(Arcs, AnEndBehindTheStartWrapsOnce) {
    Image cw(40, 40), ccw(40, 40);
    jgraphics_arc(cw.g, 20, 20, 15, kPi, 0);  // the upper half, clockwise
    jgraphics_fill(cw.g);
    EXPECT_EQ(cw.alpha(20, 12), 255);
    EXPECT_EQ(cw.alpha(20, 28), 0);
    jgraphics_arc_negative(ccw.g, 20, 20, 15, kPi, 2 * kPi);  // the lower half
    jgraphics_fill(ccw.g);
    EXPECT_EQ(ccw.alpha(20, 28), 255);
    EXPECT_EQ(ccw.alpha(20, 12), 0);
}

// Angles and radii no dial should compute: each call returns at once (Cairo
// alone turns an end far behind the start forward a turn at a time, for
// ever), draws at most a circle, and the context draws on afterwards.
TEST(Arcs, AnglesAndRadiiOutOfRangeNeitherHangNorBreakTheContext) {
    struct Case {
        double radius, a1, a2;
    };
    const Case cases[] = {
        {15, 1e300, 0},        {15, 0, 1e300},       {15, -1e300, 1e300}, {15, 0, -1e18},
        {15, -kInf, 0},        {15, 0, double(NAN)}, {0, 0, kPi},         {-5, 0, kPi},
        {double(NAN), 0, kPi}, {kInf, 0, kPi},       {1e300, 0, kPi},     {15, 1e17, 1e17 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.a1 << " " << c.a2);
        for (bool negative : {false, true}) {
            Image im(40, 40);
            (negative ? jgraphics_arc_negative : jgraphics_arc)(im.g, 20, 20, c.radius, c.a1, c.a2);
            jgraphics_stroke(im.g);
            EXPECT_EQ(im.alpha(20, 20), 0);
            EXPECT_TRUE(im.still_draws(1, 1));
        }
    }
    // A span of many turns is one circle.
    Image many(40, 40), once(40, 40);
    jgraphics_arc(many.g, 20, 20, 15, 0, 1e6);
    jgraphics_stroke(many.g);
    jgraphics_arc(once.g, 20, 20, 15, 0, 2 * kPi);
    jgraphics_stroke(once.g);
    EXPECT_EQ(many.painted(0, 0, 40, 40), once.painted(0, 0, 40, 40));
}

TEST(Arcs, NullContextIsIgnored) {
    jgraphics_arc(nullptr, 0, 0, 1, 0, 1);
    jgraphics_arc_negative(nullptr, 0, 0, 1, 0, 1);
    jgraphics_close_path(nullptr);
    jgraphics_set_line_cap(nullptr, NORVA_LINE_CAP_ROUND);
}

// Round and square caps reach past a line's end by half its width; butt
// caps and values that name no cap do not.
TEST(LineCaps, ReachPastTheEndByHalfTheWidth) {
    struct Case {
        long cap;
        bool beyond;
    };
    for (Case c : {Case{NORVA_LINE_CAP_BUTT, false}, Case{NORVA_LINE_CAP_ROUND, true},
                   Case{NORVA_LINE_CAP_SQUARE, true}, Case{99, false}}) {
        SCOPED_TRACE(c.cap);
        Image im(40, 20);
        jgraphics_set_line_width(im.g, 8);
        jgraphics_set_line_cap(im.g, c.cap);
        jgraphics_move_to(im.g, 10, 10);
        jgraphics_line_to(im.g, 30, 10);
        jgraphics_stroke(im.g);
        EXPECT_EQ(im.alpha(20, 10), 255);
        EXPECT_EQ(im.alpha(32, 10) > 0, c.beyond);
    }
}

t_jtext_measure measure(t_jgraphics* g, const char* text) {
    t_jtext_measure m{-1, -1, -1, -1};
    EXPECT_EQ(jgraphics_text_measure(g, text, &m), NORVA_ERR_NONE);
    return m;
}

// What the measure says is where the text lands: drawn from a point, its
// pixels lie within the advance across and the font's ascent and descent
// around the baseline.
TEST(Text, DrawsWithinWhatItMeasures) {
    Image im(200, 60);
    jgraphics_set_font(im.g, nullptr, NORVA_FONT_REGULAR, 24);
    const t_jtext_measure m = measure(im.g, "-12.5");
    EXPECT_GT(m.width, 30);
    EXPECT_GT(m.ascent, 10);
    EXPECT_GT(m.descent, 0);
    EXPECT_DOUBLE_EQ(m.height, m.ascent + m.descent);
    jgraphics_move_to(im.g, 20, 40);
    jgraphics_show_text(im.g, "-12.5");
    const int x1 = int(std::ceil(20 + m.width)) + 1, y0 = int(40 - m.ascent) - 1;
    const int y1 = int(std::ceil(40 + m.descent)) + 1;
    EXPECT_GT(im.painted(20, y0, x1, y1), 50);
    EXPECT_EQ(im.painted(0, 0, 200, 60), im.painted(19, y0, x1, y1));

    // The current point moves to the text's end: more text goes on after it.
    jgraphics_show_text(im.g, "7");
    EXPECT_GT(im.painted(x1 - 1, y0, 200, y1), 0);
}

// The size sets the measure in proportion; a size that is no size keeps the
// previous one; the height does not depend on the text; an empty text has
// no width.
TEST(Text, SizesMeasureInProportion) {
    Image im(10, 10);
    jgraphics_set_font(im.g, "sans-serif", NORVA_FONT_REGULAR, 10);
    const t_jtext_measure small = measure(im.g, "0123");
    jgraphics_set_font(im.g, "sans-serif", NORVA_FONT_REGULAR, 40);
    const t_jtext_measure large = measure(im.g, "0123");
    EXPECT_NEAR(large.width / small.width, 4.0, 0.4);
    EXPECT_NEAR(large.height / small.height, 4.0, 0.4);
    EXPECT_DOUBLE_EQ(measure(im.g, "g").height, measure(im.g, "-").height);
    EXPECT_EQ(measure(im.g, "").width, 0);
    EXPECT_GT(measure(im.g, "").height, 0);
    EXPECT_GT(measure(im.g, "0000").width, measure(im.g, "00").width);

    for (double bad : {0.0, -3.0, double(NAN), kInf}) {
        SCOPED_TRACE(bad);
        jgraphics_set_font(im.g, nullptr, NORVA_FONT_REGULAR, bad);
        EXPECT_DOUBLE_EQ(measure(im.g, "0123").width, large.width);
    }
    jgraphics_set_font(im.g, nullptr, NORVA_FONT_BOLD, 1e9);
    EXPECT_LE(measure(im.g, "").height, 2.0 * double(NORVA_BOX_MAX_SIDE));
}

// Cairo gives up on a context for good when it meets invalid UTF-8 (an
// overlong form, a surrogate, beyond U+10FFFF, a cut sequence): every such byte is drawn and
// measured as the replacement character instead, and the context goes on drawing. So does a family
// name of invalid bytes.
TEST(Text, InvalidBytesAreReplacedAndTheContextDrawsOn) {
    Image im(100, 40);
    jgraphics_set_font(im.g, "\xff\xfe", NORVA_FONT_REGULAR, 16);
    const double replacement = measure(im.g, "\xEF\xBF\xBD").width;
    EXPECT_GT(replacement, 0);
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        SCOPED_TRACE(bad);
        // One replacement a byte: none of these bytes begins a valid sequence.
        EXPECT_NEAR(measure(im.g, bad).width, replacement * double(std::string(bad).size()), 0.01);
        jgraphics_move_to(im.g, 5, 30);
        jgraphics_show_text(im.g, bad);
    }
    EXPECT_DOUBLE_EQ(measure(im.g,
                             "a\xff"
                             "b")
                         .width,
                     measure(im.g,
                             "a\xEF\xBF\xBD"
                             "b")
                         .width);
    EXPECT_TRUE(im.still_draws(99, 0));
}

TEST(Text, NullArgumentsAreRefusedOrIgnored) {
    Image im(10, 10);
    t_jtext_measure m{1, 2, 3, 4};
    EXPECT_EQ(jgraphics_text_measure(nullptr, "a", &m), NORVA_ERR_INVALID_PTR);
    EXPECT_EQ(jgraphics_text_measure(im.g, nullptr, &m), NORVA_ERR_INVALID_PTR);
    EXPECT_EQ(jgraphics_text_measure(im.g, "a", nullptr), NORVA_ERR_INVALID_PTR);
    EXPECT_EQ(m.width, 1);
    jgraphics_show_text(nullptr, "a");
    jgraphics_show_text(im.g, nullptr);
    jgraphics_set_font(nullptr, nullptr, 0, 10);
    EXPECT_EQ(im.painted(0, 0, 10, 10), 0);
}

}  // namespace
