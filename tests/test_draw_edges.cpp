// Paints that the arithmetic could break: equal range ends, ranges of no
// finite size or at the limits of a double, a style outside the six, and
// boxes thinner than a pixel.
#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

class DrawEdgeTest : public DrawTest {
protected:
    // Every coordinate handed to the host is a finite number.
    static void expect_finite(const Calls& calls) {
        for (auto& c : calls)
            for (double a : c.args) EXPECT_TRUE(std::isfinite(a)) << c.op;
    }
};

const char* kStyles[] = {
    "@setstyle 1",
    "@setstyle 1 @signed 1 @drawpeaks 1 @shadowalpha 1",
    "@setstyle 1 @shadowalpha 1 @shadowperbar 0 @signed 1",
    "@setstyle 0 @ghostbar 30 @drawpeaks 1",
    "@setstyle 0 @orientation 0 @signed 1",
    "@setstyle 2",
    "@setstyle 3",
    "@setstyle 4 @orientation 0",
    "@setstyle 5",
};

// With equal ends the value mapping divides by zero: every value sits at the
// lo edge, and nothing reaches the host that is not a number.
TEST_F(DrawEdgeTest, EqualRangeEndsDrawAtTheLoEdge) {
    for (const char* style : kStyles) {
        SCOPED_TRACE(style);
        t_object* b = make("A", std::string(style) + " @size 3 @patching_rect 0 0 30 40");
        send(b, "range 5 5");
        send(b, "list 5 5 5");
        const Calls calls = paint(b);
        expect_finite(calls);
        for (auto& r : args_of(calls, "rectangle")) {
            bool vertical = rec(b)->orientation != 0;
            if (vertical)
                EXPECT_GE(r[1], 40 - 3 - 1e-9);  // at the bottom
            else
                EXPECT_LE(r[0], 1e-9);  // at the left
        }
    }
}

// Ranges with infinite or huge ends give no NaN, and no coordinate far
// enough out for the host to have to rescue it.
TEST_F(DrawEdgeTest, RangesOfNoFiniteSize) {
    for (const char* style : kStyles) {
        for (const char* range : {"range -1e999 1", "range 0 1e999", "range 0 1e-300"}) {
            SCOPED_TRACE(std::string(style) + " " + range);
            t_object* b = make("A", std::string(style) + " @size 2 @patching_rect 0 0 30 40");
            send(b, range);
            send(b, "list 0.5 1");
            const Calls calls = paint(b);
            expect_finite(calls);
            for (auto& c : calls)
                for (double a : c.args) EXPECT_LT(std::fabs(a), 1000) << c.op;
        }
    }
}

// Ranges whose span, or a value's distance times the extent, is beyond a
// double: the ends and the middle must still draw where they do in -1..1.
TEST_F(DrawEdgeTest, RangesAtTheLimitsOfADoubleDrawByProportion) {
    for (const char* style : kStyles) {
        for (const char* range : {"range -1.7e308 1.7e308", "range -8e307 8e307"}) {
            SCOPED_TRACE(std::string(style) + " " + range);
            const std::string attrs = std::string(style) + " @size 3 @patching_rect 0 0 30 40";
            t_object* small = make("A", attrs);
            send(small, "list -1. 0. 1.");
            const Calls want = paint(small);
            t_object* huge = make("B", attrs);
            send(huge, range);
            const double end = rec(huge)->setminmax[1];
            norva::Atoms ends = {norva::float_atom(-end), norva::float_atom(0),
                                 norva::float_atom(end)};
            norva::send_message(huge, gensym("list"), 3, ends.data());
            const Calls got = paint(huge);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].op, want[i].op) << i;
                EXPECT_TRUE(near(got[i].args, want[i].args)) << i << " " << got[i].op;
            }
        }
    }
}

// A style number outside the six shows the background only.
TEST_F(DrawEdgeTest, UnknownStyleDrawsTheBackgroundOnly) {
    t_object* b = make("A", "@setstyle 1 @size 4 @patching_rect 0 0 30 40");
    send(b, "list 1 1 1 1");
    for (int32_t style : {9, 16, -1}) {
        tb_store(rec(b)->setstyle, style);
        const Calls calls = paint(b);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].op, "rectangle_fill_fast");
    }
    tb_store(rec(b)->setstyle, TALLYBANK_STYLE_BAR);  // a sound record for the teardown check
}

// A box thinner or lower than one pixel paints without failing and keeps a
// one-pixel history from paint to paint.
TEST_F(DrawEdgeTest, BoxesBelowOnePixel) {
    for (const char* style : kStyles) {
        for (auto size : {std::pair{0.4, 40.0}, std::pair{40.0, 0.4}, std::pair{0.0, 0.0}}) {
            SCOPED_TRACE(std::string(style) + " " + std::to_string(size.first) + "x" +
                         std::to_string(size.second));
            t_object* b = make("A", std::string(style) + " @size 5");
            send(b, "list 0.1 0.2 0.3 0.4 0.5");
            t_rect& r = rec(b)->box.patching_rect;
            tb_store(r.width, size.first);
            tb_store(r.height, size.second);
            expect_finite(paint(b));
            send(b, "list 0.5 0.4 0.3 0.2 0.1");
            const Calls again = paint(b);
            expect_finite(again);
            EXPECT_EQ(count(again, "image_surface_create"), 0);
        }
    }
}

}  // namespace
