// Shadow gradients: their axis and stops in all eight orientations, per bar
// and over the whole box, signed, and the colours handed to the overlay.
#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

// A black bar on a white box with a full shadow: the colour end is black and
// the shadow end, the background laid over it, white.
const char* kShadowBox =
    "@setstyle 1 @setminmax 0 1 @slidercolor 0 0 0 1 @bgcolor 1 1 1 1 @shadowalpha 1 ";

struct Gradient {
    Args axis;                // x0, y0, x1, y1
    std::vector<Args> stops;  // offset, r, g, b, a
};

std::vector<Gradient> gradients(const Calls& calls) {
    std::vector<Gradient> out;
    for (auto& c : calls) {
        if (c.op == "pattern_create_linear") out.push_back({c.args, {}});
        if (c.op == "pattern_add_color_stop_rgba" && !out.empty())
            out.back().stops.push_back(c.args);
    }
    return out;
}

// Offsets of the stops that carry the shadow (white) colour.
std::vector<double> shadow_offsets(const Gradient& g) {
    std::vector<double> out;
    for (auto& s : g.stops)
        if (s[1] > 0.5) out.push_back(s[0]);
    return out;
}

class ShadowTest : public DrawTest {};

TEST_F(ShadowTest, NoShadowAlphaMeansFlatBars) {
    t_object* b = make("A",
                       "@setstyle 1 @shadowalpha 0 @shadowblend 0.5 @shadoworientation 4 "
                       "@shadowperbar 0 @size 3");
    const Calls calls = paint(b);
    EXPECT_EQ(count(calls, "pattern_create_linear"), 0);
    EXPECT_EQ(count(calls, "set_source"), 0);
}

// Per bar, over the bar (0, 70, 20, 70): the axis and where the shadow sits.
TEST_F(ShadowTest, PerBarAxisAndShadowEndForEachOrientation) {
    struct Row {
        int orientation_attr;  // the box's orientation
        int kind;              // shadoworientation
        Args axis;
        double shadow_at;
    };
    const Row rows[] = {
        {1, 0, {0, 70, 0, 140}, 1},   // Same: colour at the value end, the top
        {1, 1, {0, 70, 0, 140}, 0},   // Opposite
        {1, 2, {0, 70, 20, 70}, 0},   // Orthogonal
        {1, 3, {0, 70, 20, 70}, 1},   // Orthogonal Opposite
        {1, 4, {0, 70, 20, 140}, 0},  // Diagonal from Top Left: shadow at (0, 70)
        {1, 5, {0, 140, 20, 70}, 0},  // from Bottom Left: shadow at (0, 140)
        {1, 6, {0, 140, 20, 70}, 1},  // from Top Right: shadow at (20, 70)
        {1, 7, {0, 70, 20, 140}, 1},  // from Bottom Right: shadow at (20, 140)
        {1, 9, {0, 0, 1, 1}, 1},      // no such orientation
        {0, 0, {0, 0, 70, 0}, 1},     // Horizontal Same: shadow at the value end, the right
        {0, 2, {0, 0, 0, 20}, 0},     // Horizontal Orthogonal
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("orientation " + std::to_string(row.orientation_attr) + " kind " +
                     std::to_string(row.kind));
        std::string size = row.orientation_attr ? "20 140" : "140 20";
        t_object* b = make("A", std::string(kShadowBox) + "@orientation " +
                                    std::to_string(row.orientation_attr) + " @shadoworientation " +
                                    std::to_string(row.kind) + " @patching_rect 0 0 " + size);
        send(b, "list 0.5");
        auto g = gradients(paint(b));
        ASSERT_EQ(g.size(), 1u);
        EXPECT_TRUE(near(g[0].axis, row.axis));
        ASSERT_EQ(g[0].stops.size(), 2u);
        EXPECT_EQ(shadow_offsets(g[0]), std::vector<double>{row.shadow_at});
    }
}

// Signed bars carry their shadow at the zero position, above and below it.
TEST_F(ShadowTest, SignedPerBarShadowsMeetAtZero) {
    t_object* b = make("A", std::string(kShadowBox) +
                                "@setminmax -1 1 @signed 1 @size 2 @patching_rect 0 0 40 140");
    send(b, "list 0.5 -0.5");
    auto g = gradients(paint(b));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_TRUE(near(g[0].axis, {0, 35, 0, 70}));
    EXPECT_EQ(shadow_offsets(g[0]), std::vector<double>{1});  // bottom, at zero
    EXPECT_TRUE(near(g[1].axis, {20, 69, 20, 105}));
    EXPECT_EQ(shadow_offsets(g[1]), std::vector<double>{0});  // top, at zero
}

// One gradient over the whole box: reversed, so the shadow lies at the top;
// mirrored around the middle in the signed display along the value axis.
TEST_F(ShadowTest, WholeBoxGradient) {
    struct Row {
        const char* attrs;
        Args axis;
        std::vector<double> offsets;
        std::vector<double> shadow_at;
    };
    const Row rows[] = {
        {"", {0, 0, 0, 140}, {0, 1}, {0}},
        {"@signed 1", {0, 0, 0, 140}, {0, 0.5, 1}, {0.5}},
        {"@signed 1 @shadoworientation 1", {0, 0, 0, 140}, {0, 0.5, 1}, {0.5}},
        {"@signed 1 @shadoworientation 2", {0, 0, 40, 0}, {0, 1}, {0}},
        // over the box less the gap s0
        {"@spacing 2 @shadoworientation 2", {0, 0, 38, 0}, {0, 1}, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attrs);
        t_object* b = make("A", std::string(kShadowBox) + "@shadowperbar 0 @candycane 3 " +
                                    "@size 4 @patching_rect 0 0 40 140 " + row.attrs);
        send(b, "list 1 0.5 0.25 0.75");
        const Calls calls = paint(b);
        auto g = gradients(calls);
        ASSERT_EQ(g.size(), 1u);
        EXPECT_TRUE(near(g[0].axis, row.axis));
        std::vector<double> offsets;
        for (auto& s : g[0].stops) offsets.push_back(s[0]);
        EXPECT_EQ(offsets, row.offsets);
        EXPECT_EQ(shadow_offsets(g[0]), row.shadow_at);
        // the candycane colours do not reach the bars
        EXPECT_EQ(count(after_background(calls), "set_source_jrgba"), 0);
    }
}

// The colour end is the bar colour at shadowalpha; the shadow is the
// background, at 1 - shadowblend, laid on it.
TEST_F(ShadowTest, OverlayReceivesColourEndAndBackground) {
    t_object* b = make("A",
                       "@setstyle 1 @slidercolor 0.2 0.3 0.4 1 @bgcolor 0.9 0.8 0.7 1 "
                       "@shadowalpha 1 @shadowblend 0 @shadowproportion 0.3");
    const Calls full = paint(b);
    auto overlay = args_of(full, "jrgba_overlay");
    ASSERT_EQ(overlay.size(), 1u);
    EXPECT_TRUE(near(overlay[0], {0.2, 0.3, 0.4, 1, 0.9, 0.8, 0.7, 1}, 1e-9));
    auto g = gradients(full);
    EXPECT_TRUE(near(g[0].stops[0], {0, 0.2, 0.3, 0.4, 1}, 1e-9));  // E1 at the value end
    EXPECT_TRUE(near(g[0].stops[1], {1, 0.9, 0.8, 0.7, 1}, 1e-9));  // opaque background
    EXPECT_TRUE(near(args_of(full, "pattern_add_color_for_proportion")[0], {0.3}, 1e-9));

    send(b, "shadowalpha 0.5");
    send(b, "shadowblend 0.25");
    overlay = args_of(paint(b), "jrgba_overlay");
    EXPECT_TRUE(near(overlay[0], {0.2, 0.3, 0.4, 0.5, 0.9, 0.8, 0.7, 0.75}, 1e-9));
}

// In pixels a per-bar shadow runs from the bar colour at its top to the
// background at its bottom, and the proportion moves the half-way point.
TEST_F(ShadowTest, GradientInPixels) {
    auto column = [&](double proportion) {
        t_object* b = make("A", std::string(kShadowBox) + "@patching_rect 0 0 10 101 " +
                                    "@shadowproportion " + std::to_string(proportion));
        send(b, "list 1");
        paint(b);
        std::vector<int> out;
        for (int y = 0; y <= 100; y += 10) out.push_back(pixel(5, y)[0]);
        return out;
    };
    auto linear = column(0.5), early = column(0.2), late = column(0.8);
    EXPECT_LT(linear.front(), 10);
    EXPECT_GT(linear.back(), 245);
    for (size_t i = 1; i < linear.size(); i++) EXPECT_GE(linear[i], linear[i - 1]);
    EXPECT_NEAR(linear[5], 128, 4);
    EXPECT_GT(early[5], linear[5] + 30);  // the shadow comes in sooner
    EXPECT_LT(late[5], linear[5] - 30);   // the bar keeps its colour longer
}

}  // namespace
