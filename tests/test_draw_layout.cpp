// The paint handler and the slider layout: spacing, pixel snapping and
// thinning in both orientations, the shown value, and a box without values.
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "drawing/layout.h"
#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

struct Span {
    double start, end;
};

// The sliders' spans across the box, read from full bars (all values at hi).
std::vector<Span> spans(const Calls& calls, bool vertical) {
    std::vector<Span> out;
    for (auto& a : args_of(calls, "rectangle"))
        out.push_back(vertical ? Span{a[0], a[0] + a[2]} : Span{a[1], a[1] + a[3]});
    return out;
}

std::string ones(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += " 1";
    return s;
}

class LayoutTest : public DrawTest {};

// The example table of the layout, in both orientations: the extent across
// the sliders is the width when vertical and the height when horizontal.
TEST_F(LayoutTest, SliderEdgesFollowTheExampleTable) {
    struct Row {
        double extent;
        int n, spacing;
        std::vector<Span> want;
    };
    const Row rows[] = {
        {100, 4, 2, {{2, 25}, {27, 49}, {51, 74}, {76, 98}}},
        {20, 3, 0, {{0, 7}, {7, 13}, {13, 20}}},
        {20, 4, 10, {{3, 4}, {7, 8}, {11, 12}, {15, 16}}},
        {140, 1, 0, {{0, 140}}},
    };
    for (int vertical = 0; vertical <= 1; vertical++) {
        for (const Row& row : rows) {
            SCOPED_TRACE("extent " + std::to_string(row.extent) + " vertical " +
                         std::to_string(vertical));
            double w = vertical ? row.extent : 140, h = vertical ? 140 : row.extent;
            t_object* b =
                make("A", "@setstyle 1 @setminmax 0 1 @orientation " + std::to_string(vertical) +
                              " @spacing " + std::to_string(row.spacing) + " @patching_rect 0 0 " +
                              std::to_string(w) + " " + std::to_string(h));
            send(b, "list" + ones(row.n));
            auto got = spans(paint(b), vertical);
            ASSERT_EQ(got.size(), row.want.size());
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].start, row.want[i].start) << "slider " << i;
                EXPECT_EQ(got[i].end, row.want[i].end) << "slider " << i;
            }
        }
    }
}

// With more sliders than pixels, each group of sliders ending on the same
// pixel is drawn by its first member only.
TEST_F(LayoutTest, ThinningDrawsTheFirstSliderOfEachPixel) {
    t_object* b = make("A", "@setstyle 1 @setminmax 0 100 @patching_rect 0 0 10 100");
    std::string list = "list";
    for (int i = 0; i < 25; i++) list.append(" ").append(std::to_string(i));  // slider i shows i
    send(b, list);
    auto rects = args_of(paint(b), "rectangle");
    const int drawn[] = {0, 1, 3, 6, 8, 11, 13, 16, 18, 21, 23};
    ASSERT_EQ(rects.size(), std::size(drawn));
    for (size_t k = 0; k < rects.size(); k++) {
        int i = drawn[k];
        double top = 100 - (i + 1e-6);
        EXPECT_NEAR(rects[k][1], std::min(top, 99.0), 1e-4) << "slider " << i;
        EXPECT_EQ(rects[k][0], std::floor(0.4 * i + 0.5));
        EXPECT_EQ(rects[k][0] + rects[k][2], std::floor(0.4 * (i + 1) + 0.5));
    }
    EXPECT_EQ(rects[0][2], 0);  // slider 0 starts and ends at 0
}

// Stepping over the sliders the thinning drops, one kept slider after
// another or aiming at each pixel in turn, keeps exactly the sliders and
// spans that testing each slider in turn keeps: for pitches below, at and
// above a pixel, ones that make rounding ties, the pitches of many box
// widths and sizes, with and without a lead, and a pass that continues
// another's thinning.
TEST(Thinning, SteppingFindsWhatTestingEverySliderFinds) {
    struct Row {
        double pitch;
        t_atom_long n;
    };
    std::vector<Row> rows = {{1000.0 / 32767, 32767},
                             {1200.0 / 32767, 32767},
                             {0.4, 25},
                             {0.5, 64},
                             {1.0 / 3, 3000},
                             {2.5, 40},
                             {0.0, 10},
                             {1e-9, 1000},
                             {1e-300, 50},
                             {0.999999, 5000},
                             {1.0 - 1e-15, 4000},
                             {80.0 / 3000, 3000},
                             {8192.0 / 32767, 32767}};
    for (double w :
         {1.0, 7.0, 10.0, 99.5, 200.0, 999.0, 1000.0, 1200.0, 4095.0, 8191.0, 32766.0, 32766.99})
        for (t_atom_long n : {1, 2, 3, 25, 999, 1000, 1001, 3000, 32767})
            rows.push_back({w / n, n});
    struct Kept {
        t_atom_long i;
        double start, end;
        bool operator==(const Kept&) const = default;
    };
    for (const auto& r : rows) {
        for (double lead : {0.0, 1.5}) {
            SCOPED_TRACE(testing::Message()
                         << "pitch " << r.pitch << " n " << r.n << " lead " << lead);
            tallybank_layout l{};
            l.pitch = r.pitch;
            l.per_pixel = r.pitch > 0 ? 1.0 / r.pitch : 0.0;
            l.lead = lead;
            for (double start_end : {-1.0, 0.0, 7.0, 1e6}) {
                std::vector<Kept> want, stepped, walked;
                double end_a = start_end, end_b = start_end, s = 0, e = 0;
                for (t_atom_long i = 0; i < r.n; i++)
                    if (tallybank_slider_span(&l, i, &end_a, &s, &e)) want.push_back({i, s, e});
                for (t_atom_long i = tallybank_next_kept(&l, 0, r.n, end_b); i < r.n;
                     i = tallybank_next_kept(&l, i + 1, r.n, end_b)) {
                    tallybank_slider_span(&l, i, &end_b, &s, &e);
                    stepped.push_back({i, s, e});
                }
                tallybank_thinning walk;
                tallybank_thinning_begin(&walk, &l, r.n, start_end);
                for (t_atom_long i = 0; tallybank_thinning_next(&walk, &i, &s, &e);)
                    walked.push_back({i, s, e});
                ASSERT_EQ(stepped, want) << "from " << start_end;
                ASSERT_EQ(walked, want) << "from " << start_end;
                EXPECT_EQ(walk.last_end, end_a);
                EXPECT_FALSE(tallybank_thinning_next(&walk, nullptr, &s, &e));  // and stays done
            }
        }
    }
}

// A paint draws the sliders the plain thinning keeps, with their spans and
// their own values, in every slider pass: thin lines, ghost bars and peaks,
// both ways, for boxes of many more sliders than pixels and of fewer.
TEST_F(LayoutTest, PassesDrawTheSlidersThePlainThinningKeeps) {
    std::mt19937 rng(22);
    std::uniform_real_distribution<double> d(-1, 1);
    for (int vertical = 0; vertical <= 1; vertical++)
        for (double across : {10.0, 333.5, 1000.0})
            for (int n : {7, 999, 4096, 32767}) {
                SCOPED_TRACE(testing::Message()
                             << "vertical " << vertical << " across " << across << " n " << n);
                const double w = vertical ? across : 90, h = vertical ? 90 : across;
                std::ostringstream attrs;
                attrs << "@setstyle 0 @drawpeaks 1 @ghostbar 30 @thickness 3 @orientation "
                      << vertical << " @size " << n << " @patching_rect 0 0 " << w << " " << h;
                t_object* b = make("A", attrs.str());
                std::ostringstream list;
                list << "list";
                for (int i = 0; i < n; i++) list << " " << d(rng);
                send(b, list.str());
                const std::vector<double> v = values(b), pk = peaks(b);
                tallybank_layout l{};
                l.pitch = across / n;
                const double along = vertical ? h : w, t = 3;
                std::vector<Args> lines, ghosts, marks;
                double last = -1, s = 0, e = 0;
                for (t_atom_long i = 0; i < n; i++) {
                    if (!tallybank_slider_span(&l, i, &last, &s, &e)) continue;
                    const double at =
                        tallybank_value_distance(v[i] + 1e-6, -1, 1, along - t, along + t + 1);
                    const double len =
                        tallybank_value_distance(v[i] + 1e-6, -1, 1, along, along + 1);
                    const double peak =
                        tallybank_value_distance(pk[i] + 1e-6, -1, 1, along, along + 1);
                    if (vertical) {
                        lines.push_back({s, (h - t) - at, e - s, t});
                        const double top = std::min(h - len, h - 1);
                        ghosts.push_back({s, top, e - s, h - top});
                        marks.push_back({s, h - peak});
                    } else {
                        lines.push_back({at, s, t, e - s});
                        ghosts.push_back({std::min(len, 0.0), s, std::max(len, 1.0), e - s});
                        marks.push_back({peak, s});
                    }
                }
                std::vector<Args> want = ghosts;
                want.insert(want.end(), lines.begin(), lines.end());
                const Calls& calls = paint(b);
                EXPECT_EQ(args_of(calls, "rectangle"), want);
                EXPECT_EQ(args_of(calls, "move_to"), marks);
            }
}

// Only the box's size matters, and a fractional width is used as it is while
// the slider edges still land on whole pixels.
TEST_F(LayoutTest, PositionIsIgnoredAndEdgesSnapInAFractionalBox) {
    t_object* a = make("A", "@setstyle 1 @size 7 @patching_rect 0 0 100.5 60");
    t_object* b = make("B", "@setstyle 1 @size 7 @patching_rect 37 12 100.5 60");
    send(a, "list 0.1 0.2 0.3 0.4 0.5 0.6 0.7");
    send(b, "list 0.1 0.2 0.3 0.4 0.5 0.6 0.7");
    auto from_a = paint(a);
    auto from_b = paint(b);
    ASSERT_EQ(from_a.size(), from_b.size());
    for (size_t i = 0; i < from_a.size(); i++) EXPECT_TRUE(near(from_a[i].args, from_b[i].args, 0));
    EXPECT_TRUE(near(args_of(from_a, "rectangle_fill_fast")[0], {0, 0, 100.5, 60}, 0));
    for (auto& r : args_of(from_a, "rectangle")) {
        EXPECT_EQ(r[0], std::floor(r[0]));
        EXPECT_EQ(r[2], std::floor(r[2]));
    }
    EXPECT_EQ(args_of(from_a, "rectangle").back()[0] + args_of(from_a, "rectangle").back()[2],
              std::floor(100.5 + 0.5));
}

// In integer mode a value a rounding error below a whole number shows as it,
// and any other fraction is floored.
TEST_F(LayoutTest, IntegerModeShowsFlooredValues) {
    t_object* b = make("A", "@setstyle 1 @settype 0 @setminmax 0 4 @patching_rect 0 0 20 100");
    send(b, "list 2.9999999 2.5");
    auto rects = args_of(paint(b), "rectangle");
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0][1], 25);  // shows 3
    EXPECT_EQ(rects[1][1], 50);  // shows 2
}

// The paint routine: background first, for every style, then the renderer.
TEST_F(LayoutTest, BackgroundComesFirstInEveryStyle) {
    for (int style = 0; style <= 5; style++) {
        SCOPED_TRACE("style " + std::to_string(style));
        t_object* b = make("A", "@bgcolor 0.2 0.4 0.6 1 @patching_rect 0 0 30 40 @setstyle " +
                                    std::to_string(style));
        const Calls& calls = paint(b);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].op, "set_source_jrgba");
        EXPECT_TRUE(near(calls[0].args, {0.2, 0.4, 0.6, 1}, 1e-9));
        EXPECT_EQ(calls[1].op, "rectangle_fill_fast");
        EXPECT_TRUE(near(calls[1].args, {0, 0, 30, 40}, 0));
    }
}

// While the arrays are detached, paint fills the background and returns
// without waiting for the lock that the resizing thread holds.
TEST_F(LayoutTest, DetachedArraysDrawTheBackgroundWithoutTheLock) {
    t_object* b = make("A", "@setstyle 1 @size 4 @patching_rect 0 0 20 40");
    t_tallybank* x = rec(b);
    std::promise<void> locked, release;
    std::thread holder([&] {
        systhread_mutex_lock(x->mutex);
        locked.set_value();
        release.get_future().wait();
        systhread_mutex_unlock(x->mutex);
    });
    locked.get_future().wait();
    double* values = x->values;
    tb_store(x->values, static_cast<double*>(nullptr));
    auto painted = std::async(std::launch::async, [&] { return paint(b); });
    bool returned = painted.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    tb_store(x->values, values);
    release.set_value();
    holder.join();
    ASSERT_TRUE(returned) << "paint waited for the lock";
    const Calls calls = painted.get();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].op, "rectangle_fill_fast");
}

// Paints on one thread while another resizes the bank, stores values,
// changes the range and the style and clears the history: every paint must
// see a whole bank (this is the case the sanitizer build runs for races).
TEST_F(LayoutTest, PaintsBesideMessagesOnAnotherThread) {
    t_object* b = make("A", "@setstyle 3 @size 8 @patching_rect 0 0 60 40");
    std::atomic<bool> done{false};
    std::thread messages([&] {
        const char* lines[] = {"list 0.1 0.9 -0.4", "size 300",   "list 1 -1 0.5 0.25 0 0.75",
                               "range 0 5",         "setstyle 1", "scrollclear",
                               "setstyle 2",        "range -1 1", "size 1"};
        for (int round = 0; round < 40; round++)
            for (const char* line : lines) send(b, line);
        done = true;
    });
    auto view = norva::View::create(norva::View::Kind::image, 60, 40);
    long paints = 0;
    while (!done || paints < 10) {
        EXPECT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
        paints++;
    }
    messages.join();
    EXPECT_GE(paints, 10);
}

}  // namespace
