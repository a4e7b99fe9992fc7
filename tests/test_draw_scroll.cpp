// The scroll styles: the newest column in each style and orientation, the
// history image kept from paint to paint, its clearing, scrollclear, and
// which edits add a column.
#include <algorithm>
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

}  // namespace
