// The Thin Line and Bar renderer: bar rectangles unsigned and signed, thin
// lines, peaks, candycane and ghost colours, and the one-fill rule.
#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

class SliderTest : public DrawTest {
protected:
    // The source colour in force at each rectangle.
    static std::vector<Args> colour_per_rect(const Calls& calls) {
        std::vector<Args> out;
        Args current;
        for (auto& c : after_background(calls)) {
            if (c.op == "set_source_jrgba") current = c.args;
            if (c.op == "rectangle") out.push_back(current);
        }
        return out;
    }
    static Args rgba(const t_jrgba& c) { return {c.red, c.green, c.blue, c.alpha}; }
};

// A bar runs from the lo edge (or the zero position when signed) to the
// value and is never less than a pixel long.
TEST_F(SliderTest, BarRectanglesInBothOrientationsAndDisplays) {
    struct Row {
        const char* attrs;
        double value;
        Args want;  // x, y, width, height
    };
    const Row rows[] = {
        {"@orientation 1 @signed 0 @setminmax -1 1 @patching_rect 0 0 20 140", -1, {0, 139, 20, 1}},
        {"@orientation 1 @signed 0 @setminmax -1 1 @patching_rect 0 0 20 140", 1, {0, 0, 20, 140}},
        {"@orientation 1 @signed 1 @setminmax -1 1 @patching_rect 0 0 20 140", 0, {0, 69, 20, 1}},
        {"@orientation 1 @signed 1 @setminmax -1 1 @patching_rect 0 0 20 140",
         0.5,
         {0, 35, 20, 35}},
        {"@orientation 1 @signed 1 @setminmax -1 1 @patching_rect 0 0 20 140",
         -0.5,
         {0, 69, 20, 36}},
        {"@orientation 0 @signed 1 @setminmax -1 1 @patching_rect 0 0 100 20", 0, {50, 0, 1, 20}},
        {"@orientation 0 @signed 1 @setminmax -1 1 @patching_rect 0 0 100 20",
         -0.5,
         {25, 0, 26, 20}},
        {"@orientation 0 @signed 1 @setminmax -1 1 @patching_rect 0 0 100 20",
         0.5,
         {50, 0, 25, 20}},
        {"@orientation 0 @signed 0 @setminmax -1 1 @patching_rect 0 0 100 20", -1, {0, 0, 1, 20}},
        {"@orientation 0 @signed 0 @setminmax -1 1 @patching_rect 0 0 100 20", 0.5, {0, 0, 75, 20}},
        // with a range of 0 to 1 the signed display looks like the unsigned one
        {"@orientation 1 @signed 1 @setminmax 0 1 @patching_rect 0 0 20 140", 0.5, {0, 70, 20, 70}},
        {"@orientation 1 @signed 0 @setminmax 0 1 @patching_rect 0 0 20 140", 0.5, {0, 70, 20, 70}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.attrs) + " value " + std::to_string(row.value));
        t_object* b = make("A", std::string("@setstyle 1 ") + row.attrs);
        send(b, "list " + std::to_string(row.value));
        auto rects = args_of(paint(b), "rectangle");
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_TRUE(near(rects[0], row.want));
    }
}

// A thin line of `thickness` pixels maps over the box less its thickness,
// so it touches the lo edge at lo and the opposite edge at hi.
TEST_F(SliderTest, ThinLinesStayInsideTheBox) {
    struct Row {
        const char* attrs;
        double value;
        Args want;
    };
    const Row rows[] = {
        {"@orientation 1 @patching_rect 0 0 20 140", 1, {0, 0, 20, 2}},
        {"@orientation 1 @patching_rect 0 0 20 140", 0, {0, 138, 20, 2}},
        {"@orientation 1 @signed 1 @patching_rect 0 0 20 140", 0, {0, 138, 20, 2}},
        {"@orientation 0 @patching_rect 0 0 100 20", 1, {98, 0, 2, 20}},
        {"@orientation 0 @thickness 5 @patching_rect 0 0 100 20", 0.5, {47.5, 0, 5, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attrs);
        t_object* b = make("A", std::string("@setstyle 0 @setminmax 0 1 ") + row.attrs);
        send(b, "list " + std::to_string(row.value));
        auto rects = args_of(paint(b), "rectangle");
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_TRUE(near(rects[0], row.want));
    }
}

// Peaks are stroked one by one across the slider, over the full extent, in
// the peak colour, and floored in integer mode.
TEST_F(SliderTest, PeakMarks) {
    t_object* b = make("A",
                       "@setstyle 1 @settype 0 @setminmax 0 1 @drawpeaks 1 @peakcolor 1 0 0 1 "
                       "@candycane 3 @patching_rect 0 0 40 140");
    send(b, "list 0.9999995 0.2");
    send(b, "list 0 0");  // the peaks stay where they were
    const Calls calls = paint(b);
    auto moves = args_of(calls, "move_to"), lines = args_of(calls, "line_to");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_TRUE(near(moves[0], {0, 0}));  // 0.9999995 shows as 1
    EXPECT_TRUE(near(lines[0], {20, 0}));
    EXPECT_TRUE(near(moves[1], {20, 140}));  // 0.2 shows as 0
    EXPECT_EQ(count(calls, "stroke"), 2);
    size_t first_move = 0;
    while (calls[first_move].op != "move_to") first_move++;
    EXPECT_EQ(calls[first_move - 1].op, "set_source_jrgba");
    EXPECT_TRUE(near(calls[first_move - 1].args, {1, 0, 0, 1}, 1e-9));
}

// Slider i takes colour i mod candycane: the base colour, the candycane
// fields, then the host palette from index 2.
TEST_F(SliderTest, CandycaneColours) {
    t_object* b = make("A",
                       "@setstyle 1 @candycane 10 @slidercolor 0 0 0 1 @candicane2 1 0 0 1 "
                       "@candicane3 0 1 0 1 @patching_rect 0 0 120 40");
    send(b, "list 1 1 1 1 1 1 1 1 1 1 1 1");
    auto colours = colour_per_rect(paint(b));
    ASSERT_EQ(colours.size(), 12u);
    t_jrgba p2, p3;
    set_jrgba_from_boxcolor_index(2, &p2);
    set_jrgba_from_boxcolor_index(3, &p3);
    EXPECT_TRUE(near(colours[0], {0, 0, 0, 1}, 1e-9));
    EXPECT_TRUE(near(colours[1], {1, 0, 0, 1}, 1e-9));
    EXPECT_TRUE(near(colours[2], {0, 1, 0, 1}, 1e-9));
    EXPECT_TRUE(near(colours[8], rgba(p2), 1e-9));
    EXPECT_TRUE(near(colours[9], rgba(p3), 1e-9));
    EXPECT_TRUE(near(colours[10], {0, 0, 0, 1}, 1e-9));
    EXPECT_TRUE(near(colours[11], {1, 0, 0, 1}, 1e-9));

    send(b, "candycane 3");
    colours = colour_per_rect(paint(b));
    const Args want[] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}};
    for (size_t i = 0; i < std::size(want); i++) EXPECT_TRUE(near(colours[i], want[i], 1e-9)) << i;
}

// Abutting one-colour sliders make one path and one fill per pass; anything
// that gives sliders their own look fills each one.
TEST_F(SliderTest, OneFillPerPassUnlessSlidersDiffer) {
    struct Row {
        const char* attrs;
        long fills;
    };
    const Row rows[] = {
        {"@setstyle 1", 1},
        {"@setstyle 0", 1},
        {"@setstyle 0 @ghostbar 50", 2},
        {"@setstyle 1 @shadowalpha 0.5 @shadowperbar 0", 1},
        {"@setstyle 1 @spacing 1", 50},
        {"@setstyle 0 @candycane 2", 50},
        {"@setstyle 1 @candycane 2", 50},
        {"@setstyle 1 @shadowalpha 0.5", 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attrs);
        t_object* b = make("A", std::string(row.attrs) + " @size 50 @patching_rect 0 0 200 50");
        EXPECT_EQ(count(paint(b), "fill"), row.fills);
    }
}

// Ghost bars are the bars in the slider colour at ghostbar percent, under
// full-alpha lines; when bars are drawn too, the thinning leaves no ghost.
TEST_F(SliderTest, GhostBarsUnderThinLines) {
    t_object* b = make("A",
                       "@setstyle 0 @ghostbar 50 @setminmax 0 1 @bgcolor 1 1 1 1 "
                       "@slidercolor 0 0 0 1 @patching_rect 0 0 10 100");
    send(b, "list 0.5");
    auto colours = colour_per_rect(paint(b));
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_TRUE(near(colours[0], {0, 0, 0, 0.5}, 1e-9));
    EXPECT_TRUE(near(colours[1], {0, 0, 0, 1}, 1e-9));
    EXPECT_NEAR(pixel(5, 80)[0], 128, 1);  // ghost bar
    EXPECT_EQ(pixel(5, 49)[0], 0);         // the line
    EXPECT_EQ(pixel(5, 20)[0], 255);       // above the value

    send(b, "drawbars 1");
    const Calls calls = paint(b);
    EXPECT_EQ(count(calls, "rectangle"), 2);  // one bar, one line, no ghost
    colours = colour_per_rect(calls);
    EXPECT_TRUE(near(colours[0], {0, 0, 0, 1}, 1e-9));
}

// What the pixels show: bars of the slider colour from the bottom edge.
TEST_F(SliderTest, BarsInPixels) {
    t_object* b = make("A",
                       "@setstyle 1 @setminmax 0 1 @bgcolor 1 1 1 1 @slidercolor 0 0 1 1 "
                       "@patching_rect 0 0 40 100");
    send(b, "list 0.25 1 0 0.5");
    paint(b);
    const std::array<int, 4> blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    EXPECT_EQ(pixel(5, 99), blue);
    EXPECT_EQ(pixel(5, 76), blue);
    EXPECT_EQ(pixel(5, 74), white);
    EXPECT_EQ(pixel(15, 0), blue);
    EXPECT_EQ(pixel(25, 99), blue);  // the one-pixel bar of the lo value
    EXPECT_EQ(pixel(25, 98), white);
    EXPECT_EQ(pixel(35, 51), blue);
    EXPECT_EQ(pixel(35, 48), white);
}

}  // namespace
