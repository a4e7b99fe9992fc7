// Pointer input: where a press lands, what drags fill in, when the list goes
// out, multi-touch slots, the slider lock, and the smallest box size.
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "harness.h"

namespace {

using norva::MouseKind;
using tbtest::recorder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class MouseTest : public tbtest::BoxTest {
protected:
    void down(t_object* b, double x, double y, int touch = 0, uint32_t mods = 0) {
        norva::box_mouse(b, MouseKind::down, x, y, touch, mods);
    }
    void drag(t_object* b, double x, double y, int touch = 0) {
        norva::box_mouse(b, MouseKind::drag, x, y, touch, 0);
    }
    void up(t_object* b, double x = 0, double y = 0, int touch = 0) {
        norva::box_mouse(b, MouseKind::up, x, y, touch, 0);
    }
    size_t outs() { return recorder().outs().size(); }
    size_t notifies() { return recorder().notifies().size(); }
    void expect_values(t_object* b, const std::vector<double>& want) {
        std::vector<double> got = values(b);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); i++)
            EXPECT_NEAR(got[i], want[i], 1e-12) << "slider " << i;
    }
};

// ---- where a press lands ------------------------------------------------------

// One press per row on a fresh box. The pressed slider must hold the value and
// every other slider must keep what it had, so a wrong index shows as well.
struct PressCase {
    const char* what;
    const char* attrs;
    const char* prep;  // a message sent before the press, or ""
    double px, py;
    int slider;
    double value;
};

const char* kVert = "@size 8 @setminmax -1 1 @patching_rect 0 0 80 100";
const char* kHorz = "@size 8 @setminmax -1 1 @orientation 0 @patching_rect 0 0 100 80";

const PressCase kPresses[] = {
    {"one slider, far right", "@size 1 @setminmax -1 1 @patching_rect 0 0 20 100", "", 500, 0, 0,
     1},
    {"one slider, far left", "@size 1 @setminmax -1 1 @patching_rect 0 0 20 100", "", -500, 100, 0,
     -1},
    {"vertical, far left", kVert, "", -1e6, 0, 0, 1},
    {"vertical, right edge", kVert, "", 80, 0, 7, 1},
    {"vertical, far right", kVert, "", 1e6, 0, 7, 1},
    {"horizontal, far above", kHorz, "", 99, -5, 0, 1},
    {"horizontal, far below", kHorz, "", 99, 200, 7, 1},
    {"bottom edge is lo", kVert, "", 5, 100, 0, -1},
    {"top edge is hi", kVert, "", 5, 0, 0, 1},
    {"middle", kVert, "", 15, 50, 1, 0},
    {"one pixel up", kVert, "", 15, 99, 1, -0.98},
    {"below the box clips to lo", kVert, "", 15, 130, 1, -1},
    {"above the box clips to hi", kVert, "", 15, -30, 1, 1},
    {"box position is ignored", "@size 8 @setminmax -1 1 @patching_rect 300 200 80 100", "", 15, 99,
     1, -0.98},
    {"horizontal column 0 reaches its far edge",
     "@size 8 @setminmax 0 1 @orientation 0 @patching_rect 0 0 100 80", "", 0, 5, 0, 0.01},
    {"horizontal last column is hi",
     "@size 8 @setminmax 0 1 @orientation 0 @patching_rect 0 0 100 80", "", 99, 5, 0, 1},
    {"horizontal column -1 is lo",
     "@size 8 @setminmax 0 1 @orientation 0 @patching_rect 0 0 100 80", "set 0.5", -1, 5, 0, 0},
    {"integer: 0.5 rounds up", "@size 8 @setminmax -1 1 @settype 0 @patching_rect 0 0 80 100", "",
     5, 25, 0, 1},
    {"integer: -0.5 rounds away from zero",
     "@size 8 @setminmax -1 1 @settype 0 @patching_rect 0 0 80 100", "", 5, 75, 0, -1},
    {"integer: -0.48 rounds to 0", "@size 8 @setminmax -1 1 @settype 0 @patching_rect 0 0 80 100",
     "set 1", 5, 74, 0, 0},
    {"integer: rounding comes before the clip",
     "@size 8 @setminmax 0.5 10 @settype 0 @patching_rect 0 0 80 95", "set 3", 5, 95.5, 0, 0.5},
    {"integer: a bound of 0.5 rounds to 1",
     "@size 8 @setminmax 0.5 10 @settype 0 @patching_rect 0 0 80 95", "", 5, 95, 0, 1},
    {"spacing plays no part, last of cell 0",
     "@size 4 @setminmax -1 1 @spacing 10 @patching_rect 0 0 100 100", "", 24.9, 0, 0, 1},
    {"spacing plays no part, first of cell 1",
     "@size 4 @setminmax -1 1 @spacing 10 @patching_rect 0 0 100 100", "", 25, 0, 1, 1},
    {"inverted range: inside stores the first end", kVert, "range 1. -1.", 15, 30, 1, 1},
    {"inverted range: below stores the second end", kVert, "range 1. -1.", 15, 130, 1, -1},
    // Coordinates no box can have: the clamps hold and nothing overflows.
    {"NaN x selects slider 0", kVert, "", kNaN, 0, 0, 1},
    {"NaN y stores lo", kVert, "set 0.5", 15, kNaN, 1, -1},
    {"infinite x selects the last", kVert, "", kInf, 0, 7, 1},
    {"-infinite y stores hi", kVert, "", 15, -kInf, 1, 1},
    {"infinite y stores lo", kVert, "set 0.5", 15, kInf, 1, -1},
    {"huge point", kVert, "", 1e300, -1e300, 7, 1},
    {"huge point, integer mode", "@size 8 @setminmax -1 1 @settype 0 @patching_rect 0 0 80 100", "",
     -1e300, 1e300, 0, -1},
    {"horizontal NaN point", kHorz, "set 0.5", kNaN, kNaN, 0, -1},
};

TEST_F(MouseTest, PressStoresTheValueUnderThePointerIntoItsCell) {
    for (const PressCase& c : kPresses) {
        SCOPED_TRACE(c.what);
        t_object* b = make("A", c.attrs);
        ASSERT_NE(b, nullptr);
        if (*c.prep) send(b, c.prep);
        std::vector<double> want = values(b);
        ASSERT_LT(size_t(c.slider), want.size());
        want[c.slider] = c.value;
        down(b, c.px, c.py);
        expect_values(b, want);
        EXPECT_GE(peaks(b)[c.slider], c.value);
    }
}

// Ranges whose span, or its product with a pixel offset, is beyond a double:
// the pointer still maps linearly across the box instead of storing an end.
TEST_F(MouseTest, RangesAtTheLimitsOfADoubleMapLinearly) {
    const double m = 1.7e308;
    struct Row {
        const char* range;
        const char* attrs;
        double px, py, value;
    };
    const Row rows[] = {
        {"range -1.7e308 1.7e308", kVert, 15, 50, 0},
        {"range -1.7e308 1.7e308", kVert, 15, 25, m / 2},
        {"range -1.7e308 1.7e308", kVert, 15, 100, -m},
        {"range -1.7e308 1.7e308", kVert, 15, 0, m},
        {"range -1.7e308 1.7e308", kHorz, 49, 15, 0},
        {"range -8e307 8e307", kVert, 15, 50, 0},        // the span is finite, its product is not
        {"range 1.7e308 -1.7e308", kVert, 15, 30, m},    // inverted: inside gives the first end
        {"range 1.7e308 -1.7e308", kVert, 15, 130, -m},  // and below the box the second
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.range) + " at " + std::to_string(r.py));
        t_object* b = make("A", r.attrs);
        send(b, r.range);
        down(b, r.px, r.py);  // slider 1 in either orientation
        EXPECT_NEAR(values(b)[1], r.value, m * 1e-12);
    }
}

// ---- what a drag fills in -------------------------------------------------------

// Eight sliders across 80 pixels (slider i under x = 10 i + 5), range 0 to 1.
struct DragCase {
    const char* what;
    const char* prep;
    double down_x, down_y, drag_x, drag_y;
    std::vector<double> want;
};

TEST_F(MouseTest, DragFillsTheSkippedSlidersWhenInterpIsOn) {
    const DragCase cases[] = {
        {"press 2 at 0, drag 6 at 1", "", 25, 100, 65, 0, {0, 0, 0, 0.25, 0.5, 0.75, 1, 0}},
        {"leftward, from 6 at 0 to 2 at 1", "", 65, 100, 25, 0, {0, 0, 1, 0.75, 0.5, 0.25, 0, 0}},
        {"interp 0 fills nothing", "interp 0", 25, 100, 65, 0, {0, 0, 0, 0, 0, 0, 1, 0}},
        {"any non-zero turns it on", "interp 7", 25, 100, 65, 0, {0, 0, 0, 0.25, 0.5, 0.75, 1, 0}},
        {"adjacent sliders leave nothing to fill", "", 25, 100, 35, 0, {0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.what);
        t_object* b = make("A", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
        if (*c.prep) send(b, c.prep);
        down(b, c.down_x, c.down_y);
        drag(b, c.drag_x, c.drag_y);
        expect_values(b, c.want);
        std::vector<double> p = peaks(b);
        for (size_t i = 0; i < p.size(); i++) EXPECT_GE(p[i], c.want[i]) << "peak " << i;
    }
}

// Between values at opposite limits of a double the ramp still steps evenly.
TEST_F(MouseTest, DragRampsBetweenTheLimitsOfADouble) {
    t_object* b = make("A", "@size 8 @patching_rect 0 0 80 100");
    send(b, "range -1.7e308 1.7e308");
    down(b, 5, 100);  // slider 0 at the minimum
    drag(b, 75, 0);   // slider 7 at the maximum
    const std::vector<double> v = values(b);
    for (int i = 0; i < 8; i++) EXPECT_NEAR(v[i], 1.7e308 * (i / 3.5 - 1), 1e296) << "slider " << i;
}

// In integer mode the fill adds 0.5 and truncates toward zero, which is not
// the press's rounding for negative values: -2.67 gives -2 and -1.33 gives 0.
TEST_F(MouseTest, IntegerFillTruncatesAfterAddingAHalf) {
    t_object* b = make("A", "@size 8 @patching_rect 0 0 80 100");
    send(b, "range -10 10");  // two integers: integer mode
    down(b, 5, 70);           // slider 0, -4
    drag(b, 35, 50);          // slider 3, 0
    expect_values(b, {-4, -2, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(std::signbit(values(b)[2])) << "a truncated -0.83 must store 0, not -0";
}

// A bank shrunk between two events of a touch: the previous slider lies past
// the end, and the fill must stop at the last slider that exists.
TEST_F(MouseTest, DragAfterTheBankShrankStaysInside) {
    t_object* b = make("A", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
    down(b, 75, 0);  // slider 7
    send(b, "size 4");
    ASSERT_EQ(size(b), 4);
    send(b, "set 4 0.9");
    drag(b, 5, 100);  // slider 0 of the four, 20 pixels wide now
    std::vector<double> v = values(b);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], 0);
    EXPECT_NEAR(v[1], 0.3, 1e-12);
    EXPECT_NEAR(v[2], 0.6, 1e-12);
    EXPECT_NEAR(v[3], 0.9, 1e-12);
}

// ---- when the list goes out -----------------------------------------------------

TEST_F(MouseTest, ContdataChoosesWhichEventsEmit) {
    struct Row {
        int mode;
        size_t at_down, at_drag, at_up;
    };
    for (Row r : {Row{0, 1, 0, 1}, Row{1, 1, 1, 0}, Row{2, 0, 0, 1}}) {
        SCOPED_TRACE(r.mode);
        t_object* b = make("A", "@size 4 @setminmax 0 1 @patching_rect 0 0 40 100 @contdata " +
                                    std::to_string(r.mode));
        recorder().clear();
        down(b, 5, 50);
        EXPECT_EQ(outs(), r.at_down);
        drag(b, 35, 0);
        drag(b, 15, 0);
        EXPECT_EQ(outs(), r.at_down + 2 * r.at_drag);
        up(b);
        EXPECT_EQ(outs(), r.at_down + 2 * r.at_drag + r.at_up);
        // Every emission is the whole bank from the left outlet, after the store.
        std::vector<tbtest::OutMsg> o = recorder().outs();
        ASSERT_FALSE(o.empty());
        for (auto& m : o) {
            EXPECT_EQ(m.outlet, 0);
            EXPECT_EQ(m.sel, "list");
            EXPECT_EQ(m.atoms.size(), 4u);
        }
        EXPECT_EQ(tbtest::str(o.back().atoms), "0.5 1. 1. 1.");
        EXPECT_EQ(notifies(), 3u) << "press and both drags report the change";
    }
}

// A press on an empty range only arms the gesture; the release still emits.
TEST_F(MouseTest, EqualRangeEndsMakeThePressSilent) {
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        t_object* b =
            make("A", "@size 4 @patching_rect 0 0 40 100 @contdata " + std::to_string(mode));
        send(b, "range 0.5 0.5");
        norva::take_redraw_requests(b);
        recorder().clear();
        down(b, 5, 0);
        EXPECT_EQ(outs(), 0u);
        EXPECT_EQ(notifies(), 0u);
        EXPECT_EQ(norva::take_redraw_requests(b), 0);
        drag(b, 35, 0);  // drags store the single value of the range
        expect_values(b, {0.5, 0.5, 0.5, 0.5});
        recorder().clear();
        up(b);
        EXPECT_EQ(outs(), mode == 1 ? 0u : 1u);
    }
}

// The silent press leaves the touch's last slider where the earlier press put
// it, so the next drag ramps from there.
TEST_F(MouseTest, SilentPressKeepsTheTouchsLastSlider) {
    t_object* b = make("A", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
    down(b, 15, 50);  // slider 1, 0.5
    up(b);
    send(b, "range 0.5 0.5");
    down(b, 65, 50);  // slider 6, ignored
    send(b, "range 0. 1.");
    drag(b, 65, 0);  // slider 6 at 1, ramped from slider 1
    expect_values(b, {0.5, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.5});
}

// The scroll styles show history: press and drag do nothing there, while a
// release still sends the list in the modes that wait for it.
TEST_F(MouseTest, ScrollStylesIgnorePressAndDragButReleaseEmits) {
    for (int style = 2; style <= 5; style++) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "style " << style << " mode " << mode);
            t_object* b =
                make("A", "@size 4 @setminmax 0 1 @patching_rect 0 0 40 100 @setstyle " +
                              std::to_string(style) + " @contdata " + std::to_string(mode));
            norva::take_redraw_requests(b);
            recorder().clear();
            down(b, 5, 0);
            drag(b, 35, 0);
            expect_values(b, {0, 0, 0, 0});
            EXPECT_EQ(outs(), 0u);
            EXPECT_EQ(notifies(), 0u);
            EXPECT_EQ(norva::take_redraw_requests(b), 0);
            up(b);
            EXPECT_EQ(outs(), mode == 1 ? 0u : 1u);
        }
    }
}

// ---- touches ----------------------------------------------------------------------

// Each touch ramps only from its own previous slider: were the slots shared,
// the second drag would fill sliders 3 and 4.
TEST_F(MouseTest, TwoTouchesChangeOnlyTheirOwnSliders) {
    t_object* b = make("A", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
    down(b, 15, 0, 0);
    down(b, 65, 0, 1);
    drag(b, 25, 0, 0);
    drag(b, 55, 0, 1);
    expect_values(b, {0, 1, 1, 0, 0, 1, 1, 0});
}

// All fifteen slots at once, dragged in the reverse order of their presses:
// touch i presses slider 2i at 1 and drags to slider 2i+1 at 0.5.
TEST_F(MouseTest, FifteenTouchesKeepSeparateSlots) {
    t_object* b = make("A", "@size 30 @setminmax 0 1 @patching_rect 0 0 300 100");
    for (int i = 0; i < 15; i++) down(b, 20 * i + 5, 0, i);
    for (int i = 14; i >= 0; i--) drag(b, 20 * i + 15, 50, i);
    std::vector<double> want;
    for (int i = 0; i < 15; i++) {
        want.push_back(1);
        want.push_back(0.5);
    }
    expect_values(b, want);
}

// A touch index outside 0..14 reaches no slot: press ignores it, drag only
// redraws, release still unlocks and emits.
TEST_F(MouseTest, TouchIndexOutsideTheTableIsIgnored) {
    for (int touch :
         {-1, 15, 16, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(touch);
        t_object* b = make("A", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
        down(b, 25, 50, 0, 2);  // touch 0 locks slider 2
        norva::take_redraw_requests(b);
        recorder().clear();

        down(b, 65, 0, touch);
        drag(b, 5, 0, touch);
        expect_values(b, {0, 0, 0.5, 0, 0, 0, 0, 0});
        EXPECT_EQ(outs(), 0u);
        EXPECT_EQ(notifies(), 0u);
        EXPECT_GE(norva::take_redraw_requests(b), 1) << "the drag redraws";

        up(b, 0, 0, touch);
        EXPECT_EQ(outs(), 1u);
        drag(b, 55, 0, 0);  // the lock is gone: touch 0 moves on and ramps from slider 2
        expect_values(b, {0, 0, 0.5, 2.0 / 3, 5.0 / 6, 1, 0, 0});
    }
}

// ---- the slider lock ---------------------------------------------------------------

TEST_F(MouseTest, LockKeepsDragsOnThePressedSlider) {
    struct Row {
        const char* what;
        const char* attrs;
        double down_x, down_y, drag_x, drag_y;
        std::vector<double> want;
    };
    const Row rows[] = {
        {"vertical keeps x",
         "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100",
         25,
         50,
         75,
         0,
         {0, 0, 1, 0, 0, 0, 0, 0}},
        {"horizontal keeps y",
         "@size 8 @setminmax 0 1 @orientation 0 @patching_rect 0 0 100 80",
         49,
         25,
         99,
         75,
         {0, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        t_object* b = make("A", r.attrs);
        down(b, r.down_x, r.down_y, 0, 2 | 1 | 8);  // other bits do not matter
        drag(b, r.drag_x, r.drag_y);
        expect_values(b, r.want);
    }
}

// The lock belongs to the object: the latest press sets it and any release,
// of any touch, clears it.
TEST_F(MouseTest, AnyReleaseClearsTheLock) {
    t_object* b = make("A", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
    down(b, 25, 50, 0, 2);
    down(b, 55, 50, 1, 2);
    up(b, 0, 0, 1);
    drag(b, 65, 0, 0);  // touch 0 is free again and ramps from its slider 2
    expect_values(b, {0, 0, 0.5, 0.625, 0.75, 0.875, 1, 0});

    // A press without the bit unlocks as well.
    t_object* c = make("B", "@size 8 @setminmax 0 1 @patching_rect 0 0 80 100");
    down(c, 25, 50, 0, 2);
    down(c, 55, 50, 1, 0);
    drag(c, 65, 0, 0);
    EXPECT_EQ(values(c)[6], 1);
}

// ---- threads ----------------------------------------------------------------------

// Drags on the drawing thread while another thread resizes the bank and moves
// the range: the fill must always see one consistent bank, stay inside it and
// leave every value within the range (run under ThreadSanitizer to see races).
TEST_F(MouseTest, DragsBesideResizesStayInsideTheBank) {
    t_object* b = make("A", "@size 64 @setminmax 0 1 @contdata 1 @patching_rect 0 0 640 100");
    std::atomic<bool> stop{false};
    std::thread messages([&] {
        for (int i = 0; !stop.load(); i++) {
            send(b, "size " + std::to_string(1 + (i * 37) % 64));
            send(b, i % 2 ? "range 0. 1." : "range 0. 0.5");
        }
    });
    for (int i = 0; i < 2000; i++) {
        const int touch = i % 3;
        const double x = double((i * 97) % 700) - 30;
        if (i % 50 == touch) down(b, x, 50, touch, i % 7 == 0 ? 2 : 0);
        drag(b, x, double((i * 13) % 120) - 10, touch);
        if (i % 50 == 49) up(b, x, 0, touch);
    }
    stop = true;
    messages.join();
    for (double v : values(b)) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1);
    }
}

// ---- box size ------------------------------------------------------------------------

TEST_F(MouseTest, OksizeKeepsTheBoxAtLeastEightAndWhole) {
    struct Row {
        double w, h, want_w, want_h;
    };
    const Row rows[] = {
        {5, 100.4, 8, 100}, {10.5, 20.5, 11, 21}, {7.9, -3, 8, 8},    {8.49, 4000.5, 8, 4001},
        {0, 0, 8, 8},       {-kInf, 8.5, 20, 9},  {kNaN, 30, 20, 30}, {60, kInf, 60, 8192},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
        // A fresh box each time: NaN, and -inf in the class's own rule, keep
        // the default 20 x 140; inf is held to the largest side like any
        // other side too large.
        t_object* b = make("A");
        t_rect got = norva::box_propose_size(b, r.w, r.h);
        EXPECT_EQ(got.width, r.want_w);
        EXPECT_EQ(got.height, r.want_h);
    }
}

// ---- scripts -------------------------------------------------------------------------

// norva-run drives the same gestures from script lines: press and drag with a
// ramp, a second touch with the lock, an index past the table, and a resize.
TEST(MouseScript, PressDragAndReleaseFromAScript) {
    const char* script =
        "new A tallybank @size 4 @setminmax 0 9 @settype 0 @patching_rect 0 0 40 90\n"
        "mouse A down 5 90\n"
        "mouse A drag 35 0\n"
        "mouse A up 35 0\n"
        "mouse A down 15 45 touch 3 mods 2\n"
        "mouse A drag 35 0 touch 3\n"
        "mouse A up 35 0 touch 3\n"
        "mouse A down 5 0 touch 15\n"
        "mouse A up 5 0 touch 15\n"
        "rect A 5 100.4\n";
    std::string out, err;
    ASSERT_EQ(tbtest::run_norva(script, out, err), 0) << err;
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 6u) << out;
    EXPECT_EQ(got[0], "A out 0 list 0 0 0 0");
    EXPECT_EQ(got[1], "A out 0 list 0 3 6 9");
    EXPECT_EQ(got[2], "A out 0 list 0 5 6 9");
    EXPECT_EQ(got[3], "A out 0 list 0 9 6 9");
    EXPECT_EQ(got[4], "A out 0 list 0 9 6 9");
    // The size may print as integers or floats; only the numbers matter.
    std::istringstream rect(got[5]);
    std::string name, verb;
    double w = 0, h = 0;
    rect >> name >> verb >> w >> h;
    EXPECT_EQ(verb, "rect");
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 100);
}

}  // namespace
