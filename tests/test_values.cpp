// The range and its clip rule, and values in and out by message: what is
// stored, what leaves which outlet in which type, and the texts of bad input.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "record/tallybank.h"

namespace {

using tbtest::atoms;
using tbtest::recorder;
using Lines = std::vector<std::string>;

// Gives the tests the box's own struct, so they can read values_changed and write setstyle
// directly. The cast checks nothing, so the object passed must really be a tallybank.
t_tallybank* rec(t_object* box) { return reinterpret_cast<t_tallybank*>(box); }

// Each test makes a box, sets it up by messages, often calls reset_events, and then sends the
// message under test, so that outputs, notifications and redraws counted afterwards belong to that
// message alone. Loops over case tables free their box at the end of each pass and drop the last
// entry of boxes_ with it; the two steps belong together, or the list would keep a pointer to a
// freed box.
class Values : public tbtest::BoxTest {
protected:
    // Sends a message whose atoms are given as they are (NaN, infinities).
    void send_atoms(t_object* b, const char* sel, norva::Atoms a) {
        // An empty vector's data() may or may not be null, so a count of 0 is paired explicitly
        // with a null pointer.
        norva::send_message(b, gensym(sel), long(a.size()), a.empty() ? nullptr : a.data());
    }
    void set_attr(t_object* b, const char* name, const std::string& text) {
        norva::Atoms a = atoms(text);
        norva::attr_set(b, gensym(name), long(a.size()), a.empty() ? nullptr : a.data());
    }
    // Reads the range back through the setminmax attribute, whichever message changed it, so
    // range, setmin and setmax are all judged by what the attribute reports.
    std::vector<double> range(t_object* b) {
        norva::Atoms r = get(b, "setminmax");
        std::vector<double> out;
        for (auto& a : r) out.push_back(atom_getfloat(&a));
        return out;
    }
    // Needs the attribute to yield at least one atom, since element 0 is taken unchecked. The
    // address is used within the same expression, so it stays valid even if get returns a
    // temporary.
    long settype(t_object* b) { return long(atom_getlong(&get(b, "settype")[0])); }
    // Counts recorded notifications since the last clear. The space in the suffix makes the whole
    // last word match, so a line ending in "unmodified" would not count.
    long modified() {
        long n = 0;
        for (auto& line : recorder().notifies()) n += line.ends_with(" modified");
        return n;
    }
    // A clean slate for the next message's effects.
    void reset_events(t_object* b) {
        recorder().clear();
        // The returned count is dropped on purpose: the call is made to use up pending redraw
        // requests, so a later call reports new ones only.
        norva::take_redraw_requests(b);
    }
    // The test is written as not (peak >= value) rather than peak < value, because a comparison
    // with NaN is false: a NaN on either side then fails the check instead of slipping through.
    // Peaks are read at the values' indexes, so both lists must have the same length.
    bool peaks_at_least_values(t_object* b) {
        auto v = values(b), p = peaks(b);
        for (size_t i = 0; i < v.size(); i++)
            if (!(p[i] >= v[i])) return false;
        return true;
    }
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- the clip rule ------------------------------------------------------------

// One rule for ordered, inverted and empty ranges and for values that are no
// finite number: above the minimum gives the smaller of v and the maximum,
// anything else gives the minimum.
TEST_F(Values, EveryStoredValuePassesTheClipRule) {
    struct Case {
        const char* range;
        norva::Atoms in;
        std::vector<double> out;
    };
    // With "range 10 0" the minimum is 10 and the maximum 0: 12 is above 10, so it gives the
    // smaller of 12 and 0, which is 0, while 4 and 10 are not above 10 and give 10. NaN is not
    // above anything and lands on the minimum, -1 in the second row. 1.9 stays 1.9 although that
    // range is written in integers, because storing does not truncate.
    const Case cases[] = {
        {"range -1 1", atoms("0.5 2 -3"), {0.5, 1, -1}},
        {"range -1 1",
         {norva::float_atom(kNaN), norva::float_atom(kInf), norva::float_atom(-kInf)},
         {-1, 1, -1}},
        {"range -1. 1.", atoms("1 -1 0"), {1, -1, 0}},
        {"range 10 0", atoms("12 4 10"), {0, 10, 10}},
        {"range 5 5", atoms("1 7 5"), {5, 5, 5}},
        {"range 0 127", atoms("1.9 -5 300"), {1.9, 0, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        t_object* a = make("A", "@size 3");
        send(a, "echo 0");
        // The range has to be in force before the list arrives, since values are clipped as they
        // are stored. The list has three atoms for three sliders, so the bank keeps its size.
        send(a, c.range);
        send_atoms(a, "list", c.in);
        EXPECT_EQ(values(a), c.out);
        EXPECT_TRUE(peaks_at_least_values(a));
        norva::box_free(a);
        boxes_.pop_back();
    }
}

// Lists are stored and sent two sliders at a time where they can be: every
// position, whatever its neighbour's kind (float, integer, symbol), NaN and
// infinities in either lane, an odd count's last slider, must come out as the
// one-at-a-time rule gives it, peaks rising and never falling.
TEST_F(Values, LongListsFollowTheRuleAtEveryPosition) {
    // Taken in twos from the start, the pairs are float with float, integer with float, NaN with
    // float, minus with plus infinity, and float with integer; 0.3 is the eleventh and has no
    // partner.
    const norva::Atoms first = {
        norva::float_atom(0.9),   norva::float_atom(-0.25), norva::long_atom(3),
        norva::float_atom(0.5),   norva::float_atom(kNaN),  norva::float_atom(0.75),
        norva::float_atom(-kInf), norva::float_atom(kInf),  norva::float_atom(0.1),
        norva::long_atom(-2),     norva::float_atom(0.3)};
    // Puts the odd kinds in other places than the first list: NaN moves from index 4 to 5, a
    // symbol sits at index 3 beside -0.0, an integer at index 8, and infinity falls on the
    // unpaired last slider.
    const norva::Atoms second = {
        norva::float_atom(0.2),  norva::float_atom(0.6),  norva::float_atom(-0.0),
        atoms("foo")[0],         norva::float_atom(0.4),  norva::float_atom(kNaN),
        norva::float_atom(2.5),  norva::float_atom(-0.8), norva::long_atom(1),
        norva::float_atom(0.05), norva::float_atom(kInf)};
    // A plain model of the expected result, kept apart from the box's own code. A symbol counts as
    // 0. For the inverted range 0.5 to -0.5, the integer 3 is above 0.5 but not below -0.5, so it
    // gives -0.5, and NaN gives 0.5.
    auto rule = [](const t_atom& a, double lo, double hi) {
        double v = a.type == ATOM_FLOAT ? a.w.f : a.type == ATOM_LONG ? double(a.w.l) : 0.0;
        return v > lo ? (v < hi ? v : hi) : lo;
    };
    // The ends are written with decimal points so that the range message selects float output.
    // That is why every atom sent is expected to be a float, even at index 8 where an integer came
    // in; "range -1 1" would select integers.
    const struct {
        const char* range;
        double lo, hi;
    } ranges[] = {
        {"range -1. 1.", -1, 1}, {"range 0.5 -0.5", 0.5, -0.5}, {"range 0.25 0.25", 0.25, 0.25}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.range);
        t_object* a = make("A", "@size 11");
        send(a, r.range);
        send(a, "echo 0");
        send_atoms(a, "list", first);
        const auto v1 = values(a), p1 = peaks(a);
        send(a, "echo 1");
        reset_events(a);
        send_atoms(a, "list", second);
        const auto v2 = values(a), p2 = peaks(a);
        auto outs = recorder().outs();
        // Stops the test here if nothing or too much was sent, because the loop below indexes
        // outs[0] and its atoms without checking.
        ASSERT_EQ(outs.size(), 1u);
        ASSERT_EQ(outs[0].atoms.size(), second.size());
        for (size_t i = 0; i < second.size(); i++) {
            SCOPED_TRACE(i);
            const double c1 = rule(first[i], r.lo, r.hi), c2 = rule(second[i], r.lo, r.hi);
            EXPECT_EQ(v1[i], c1);
            // Only a lower bound, because a peak may already stand higher: in the range -1 to 1,
            // -0.25 is stored while the peak stays at its starting 0.
            EXPECT_GE(p1[i], c1);
            EXPECT_EQ(v2[i], c2);
            // The second list is checked exactly against the peaks read after the first. In the
            // range -1 to 1, slider 0 goes from 0.9 to 0.2 and its peak stays 0.9; slider 1 goes
            // from -0.25 to 0.6 and its peak rises from 0 to 0.6.
            EXPECT_EQ(p2[i], c2 > p1[i] ? c2 : p1[i]);
            EXPECT_EQ(outs[0].atoms[i].type, ATOM_FLOAT);
            EXPECT_EQ(atom_getfloat(&outs[0].atoms[i]), c2);
        }
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, LoweringTheMaximumReclipsValuesAndKeepsPeaks) {
    t_object* a = make("A", "@size 2");
    send(a, "echo 0");
    send(a, "list 0.8 -0.5");
    send(a, "setmax 0.2");
    EXPECT_EQ(values(a), (std::vector<double>{0.2, -0.5}));
    // A peak is not held down by the maximum: it stays at 0.8 although the range now ends at 0.2.
    EXPECT_EQ(peaks(a)[0], 0.8);
}

// setmin and setmax keep the range ordered by swapping roles; they neither
// notify nor touch the attribute, but re-clip and redraw.
TEST_F(Values, SetminAndSetmaxKeepTheRangeOrdered) {
    struct Case {
        const char* msg;
        std::vector<double> range;
        double value;
    };
    // From 0 to 3, "setmin 5" passes the maximum, so the old maximum 3 becomes the minimum and 5
    // the maximum; the slider's 0 is then lifted to 3. "setmax -2" does the reverse, giving -2 to
    // 0, and 0 still fits.
    const Case cases[] = {
        {"setmin 5", {3, 5}, 3},   {"setmin 1", {1, 3}, 1}, {"setmin -2", {-2, 3}, 0},
        {"setmax -2", {-2, 0}, 0}, {"setmax 2", {0, 2}, 0}, {"setmax 7.5", {0, 7.5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        t_object* a = make("A", "@setminmax 0 3");
        reset_events(a);
        send(a, c.msg);
        EXPECT_EQ(range(a), c.range);
        EXPECT_EQ(values(a)[0], c.value);
        EXPECT_EQ(modified(), 0);
        EXPECT_GT(norva::take_redraw_requests(a), 0);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, SetminAndSetmaxIgnoreNaN) {
    t_object* a = make("A", "@setminmax 0 3");
    send_atoms(a, "setmin", {norva::float_atom(kNaN)});
    send_atoms(a, "setmax", {norva::float_atom(kNaN)});
    EXPECT_EQ(range(a), (std::vector<double>{0, 3}));
}

// The range message takes its two numbers as they come and chooses the output
// type from their kinds; anything else leaves range and type alone.
TEST_F(Values, RangeMessageSetsRangeAndType) {
    struct Case {
        norva::Atoms args;
        std::vector<double> range;
        long type;
        // Follows the atom count, not whether the range changed: two or more atoms notify and
        // redraw even when one is a symbol or NaN, while fewer than two do neither.
        bool notifies;
    };
    // "0 127" holds integers only and selects type 0; one float among the first two is enough for
    // type 1, and a third atom is ignored. "10 0" stays inverted, unlike with the setminmax
    // attribute. "foo 3" has no float and still reads type 1, the type a fresh box has.
    const Case cases[] = {
        {atoms("0 127"), {0, 127}, 0, true},
        {atoms("0 1."), {0, 1}, 1, true},
        {atoms("0. 127"), {0, 127}, 1, true},
        {atoms("0.25 0.5 99"), {0.25, 0.5}, 1, true},
        {atoms("10 0"), {10, 0}, 0, true},
        {atoms("foo 3"), {-1, 1}, 1, true},
        {{norva::long_atom(0), norva::float_atom(kNaN)}, {-1, 1}, 1, true},
        {atoms("3"), {-1, 1}, 1, false},
        {{}, {-1, 1}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tbtest::str(c.args));
        t_object* a = make("A");
        reset_events(a);
        send_atoms(a, "range", c.args);
        EXPECT_EQ(range(a), c.range);
        EXPECT_EQ(settype(a), c.type);
        EXPECT_EQ(modified(), c.notifies ? 1 : 0);
        EXPECT_EQ(norva::take_redraw_requests(a) > 0, c.notifies);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

// The attribute orders its ends and keeps them to single precision; input
// that names no two distinct numbers keeps the range in force.
TEST_F(Values, SetminmaxAttributeOrdersAndRoundsToSinglePrecision) {
    struct Case {
        norva::Atoms args;
        std::vector<double> range;
    };
    // 0.1 reads back as double(0.1f), slightly above 0.1, so the expected value is spelled that
    // way. 0.1 and 0.10000000001 differ as doubles but round to the same float, so they count as
    // equal and the old range stays.
    const Case cases[] = {
        {atoms("3 1"), {1, 3}},
        {atoms("2 2"), {-1, 1}},
        {atoms("0 0.1"), {0, double(0.1f)}},
        {atoms("0.1 0.10000000001"), {-1, 1}},  // equal once single
        {atoms("-5 5 9"), {-5, 5}},
        {atoms("5"), {-1, 1}},
        {{}, {-1, 1}},
        {atoms("foo 3"), {-1, 1}},
        {{norva::float_atom(kNaN), norva::long_atom(3)}, {-1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tbtest::str(c.args));
        t_object* a = make("A");
        norva::Atoms args = c.args;
        norva::attr_set(a, gensym("setminmax"), long(args.size()),
                        args.empty() ? nullptr : args.data());
        EXPECT_EQ(range(a), c.range);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

// Raising the minimum lifts the values below it, and their peaks with them,
// by each way the minimum can rise; a peak already above stays.
TEST_F(Values, RaisingTheRangeRaisesPeaks) {
    // Each way ends at 0.5 to 1, since setmin leaves the default maximum of 1 alone. The values
    // -0.9 and 0 both become 0.5, and so do their peaks, which stood at 0; 0.9 fits and keeps
    // value and peak.
    for (const char* raise : {"setminmax 0.5 1", "range 0.5 1.", "setmin 0.5"}) {
        SCOPED_TRACE(raise);
        t_object* a = make("A", "@size 3");
        send(a, "echo 0");
        send(a, "list -0.9 0 0.9");
        send(a, raise);
        EXPECT_EQ(values(a), (std::vector<double>{0.5, 0.5, 0.9}));
        EXPECT_EQ(peaks(a), (std::vector<double>{0.5, 0.5, 0.9}));
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, RangeChangeReclipsTheBank) {
    t_object* a = make("A", "@size 3");
    send(a, "echo 0");
    send(a, "list -0.9 0 0.9");
    // Both ends are exact in single precision, so the rounding of the attribute does not show in
    // the expected values.
    set_attr(a, "setminmax", "-0.5 0.5");
    EXPECT_EQ(values(a), (std::vector<double>{-0.5, 0, 0.5}));
    EXPECT_EQ(peaks(a), (std::vector<double>{0, 0, 0.9}));  // peaks start at 0 and only rise
}

// ---- single values: int and float --------------------------------------------------

// A bank of one slider sends a plain int or float out of the left outlet, never
// a one-element list; integers are truncated toward zero and saturate.
TEST_F(Values, SingleSliderSendsAPlainNumber) {
    struct Case {
        const char* attrs;
        const char* msg;
        double stored;
        const char* out;
    };
    // Truncation happens on the way out only: 2.7 is stored whole and leaves as 2. The last two
    // rows need the huge range, as otherwise 1e20 would be clipped before it could exceed a 64-bit
    // integer and show the saturation.
    const Case cases[] = {
        {"@settype 0 @setminmax -10 10", "2.7", 2.7, "A out 0 int 2"},
        {"@settype 0 @setminmax -10 10", "-2.7", -2.7, "A out 0 int -2"},
        {"@settype 0 @setminmax -10 10", "3", 3, "A out 0 int 3"},
        {"@settype 1 @setminmax -10 10", "2.7", 2.7, "A out 0 float 2.7"},
        {"@settype 1", "5", 1, "A out 0 float 1."},
        {"@settype 0 @setminmax -1e30 1e30", "1e20", 1e20, "A out 0 int 9223372036854775807"},
        {"@settype 0 @setminmax -1e30 1e30", "-1e20", -1e20, "A out 0 int -9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attrs) + " | " + c.msg);
        t_object* a = make("A", c.attrs);
        reset_events(a);
        send(a, c.msg);
        EXPECT_EQ(values(a), std::vector<double>{c.stored});
        EXPECT_EQ(recorder().out_lines(), Lines{c.out});
        EXPECT_EQ(modified(), 1);
        EXPECT_GT(norva::take_redraw_requests(a), 0);
        EXPECT_EQ(rec(a)->values_changed, 1);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, IntAndFloatSetEverySliderAndRaisePeaks) {
    t_object* a = make("A", "@size 3 @settype 0 @setminmax 0 127");
    reset_events(a);
    send(a, "int 200");
    EXPECT_EQ(values(a), std::vector<double>(3, 127));
    // The bank holds 1.5 but sends 1 because of the integer type, and the peaks stay at 127, where
    // the clipped 200 put them.
    send(a, "float 1.5");
    EXPECT_EQ(values(a), std::vector<double>(3, 1.5));
    EXPECT_EQ(peaks(a), std::vector<double>(3, 127));
    EXPECT_EQ(recorder().out_lines(), (Lines{"A out 0 list 127 127 127", "A out 0 list 1 1 1"}));
}

// A float passes the clip rule twice here: 12 is above 10 and gives 0, then 0 is not above 10 and
// gives 10. A list passes it once, so the same 12 in the same range is stored as 0 there.
TEST_F(Values, FloatWithAnInvertedRangeLandsOnTheMinimum) {
    t_object* a = make("A", "@size 2");
    send(a, "echo 0");
    send(a, "range 10 0");
    send(a, "float 12");
    EXPECT_EQ(values(a), std::vector<double>(2, 10));  // 12 → 0 → 10
}

// ---- list ---------------------------------------------------------------------------

TEST_F(Values, ListResizesToItsLengthWhenAllowed) {
    struct Case {
        const char* listresize;
        t_atom_long size;
        const char* out;
    };
    const Case cases[] = {
        {"1", 3, "A out 0 list 1 0 127"},
        {"0", 4, "A out 0 list 1 0 127 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listresize);
        t_object* a = make(
            "A", std::string("@size 4 @setminmax 0 127 @settype 0 @listresize ") + c.listresize);
        // Marks the fourth slider, so that the three-number list shows what became of it: with
        // resizing it is gone, without it the slider keeps 42.9 and goes out as 42.
        send(a, "set 4 42.9");
        reset_events(a);
        send(a, "list 1.9 -5 300");
        EXPECT_EQ(size(a), c.size);
        EXPECT_EQ(recorder().out_lines(), Lines{c.out});
        EXPECT_EQ(modified(), 1);
        EXPECT_EQ(atom_getlong(&get(a, "size")[0]), c.size);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, ListResizeKeepsPeaksAndFillsNewOnesByRange) {
    t_object* a = make("A", "@size 2 @setminmax 0.5 10");
    send(a, "echo 0");
    send(a, "list 8 9");
    send(a, "list 1 1 1 1");
    EXPECT_EQ(values(a), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(peaks(a), (std::vector<double>{8, 9, 1, 1}));  // new peaks start at 0.5, then raised
}

TEST_F(Values, ListOfOneNumberLeavesOneSliderThatSendsAPlainNumber) {
    t_object* a = make("A", "@size 5 @settype 0 @setminmax 0 10");
    reset_events(a);
    send_atoms(a, "list", atoms("7"));
    EXPECT_EQ(size(a), 1);
    EXPECT_EQ(recorder().out_lines(), Lines{"A out 0 int 7"});
}

TEST_F(Values, ListLengthsAtAndBeyondTheLimit) {
    struct Case {
        long count;
        t_atom_long size;
    };
    // 1024 and 1025 lie on both sides of the size up to which output needs no allocation. 32767 is
    // the largest bank, so 40000 numbers are cut to that many.
    const Case cases[] = {{2, 2}, {1024, 1024}, {1025, 1025}, {32767, 32767}, {40000, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        t_object* a = make("A", "@setminmax 0 100000");
        norva::Atoms in;
        // Each value equals its index, so a last value of size - 1 shows that the front of the
        // list was kept and the excess cut from its end. The range up to 100000 keeps clipping out
        // of it.
        for (long i = 0; i < c.count; i++) in.push_back(norva::float_atom(double(i)));
        reset_events(a);
        send_atoms(a, "list", in);
        ASSERT_EQ(size(a), c.size);
        auto v = values(a);
        EXPECT_EQ(v.front(), 0);
        EXPECT_EQ(v.back(), double(c.size - 1));
        auto outs = recorder().outs();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0].sel, "list");
        EXPECT_EQ(outs[0].atoms.size(), size_t(c.size));
        EXPECT_EQ(atom_getfloat(&outs[0].atoms.back()), double(c.size - 1));
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, EmptyListDoesNothingAndSymbolsStoreAsZero) {
    t_object* a = make("A", "@size 2 @setminmax 2 10");
    reset_events(a);
    send_atoms(a, "list", {});
    EXPECT_TRUE(recorder().outs().empty());
    EXPECT_EQ(modified(), 0);
    EXPECT_EQ(norva::take_redraw_requests(a), 0);

    send(a, "echo 0");
    send_atoms(a, "list", atoms("foo 5"));
    EXPECT_EQ(values(a), (std::vector<double>{2, 5}));  // 0, clipped to the minimum
}

TEST_F(Values, ListThatCannotResizeChangesNothing) {
    t_object* a = make("A", "@size 2");
    send(a, "echo 0");
    send(a, "list 0.25 0.5");
    send(a, "echo 1");
    reset_events(a);
    // The limit covers the sending only and is lifted before the checks. A failed resize must
    // leave the bank whole: not even the first two sliders may take 0.75, and nothing is sent,
    // notified or redrawn.
    norva::faults::fail_above(1000);
    norva::Atoms in(500, norva::float_atom(0.75));
    send_atoms(a, "list", in);
    norva::faults::reset();
    EXPECT_EQ(size(a), 2);
    EXPECT_EQ(values(a), (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(recorder().console_lines(), Lines{"A error not enough memory to resize list"});
    EXPECT_TRUE(recorder().outs().empty());
    EXPECT_EQ(modified(), 0);
    EXPECT_EQ(norva::take_redraw_requests(a), 0);
}

// ---- set, select, setlist --------------------------------------------------------------

// set writes values only (peaks stay), by one value for all or by pairs; the
// texts and which finishing steps run are what callers see of bad input.
TEST_F(Values, SetStoresValuesByPairsAndReportsBadSliders) {
    struct Case {
        const char* msg;
        std::vector<double> values;
        Lines console;
        bool finishes;  // marks, notifies and redraws
    };
    // A lone atom is a value for the whole bank, so "set 3" stores 3 clipped to 1 and does not
    // address slider 3. Otherwise atoms pair up as slider, counted from 1, and value, and a
    // leftover slider number is ignored. A slider out of range ends the message but still
    // finishes; a slider given as symbol or float ends it without finishing, although earlier
    // pairs stay stored. 1099511627776 would become 0 if cut to 32 bits, so its full text shows
    // the number is kept whole.
    const Case cases[] = {
        {"set 0.5", {0.5, 0.5, 0.5, 0.5}, {}, true},
        {"set 3", {1, 1, 1, 1}, {}, true},
        {"set foo", {0, 0, 0, 0}, {}, true},
        {"set 2 0.5 4 0.25", {0, 0.5, 0, 0.25}, {}, true},
        {"set 2 0.5 3", {0, 0.5, 0, 0}, {}, true},
        {"set 2 foo 3 -0.5", {0, 0, -0.5, 0}, {}, true},
        {"set 4 1", {0, 0, 0, 1}, {}, true},
        {"set 5 1", {0, 0, 0, 0}, {"A error Slider 5 Out of Range."}, true},
        {"set 0 1", {0, 0, 0, 0}, {"A error Slider 0 Out of Range."}, true},
        {"set -1 1", {0, 0, 0, 0}, {"A error Slider -1 Out of Range."}, true},
        {"set 2 0.5 9 1 3 1", {0, 0.5, 0, 0}, {"A error Slider 9 Out of Range."}, true},
        {"set 1099511627776 1", {0, 0, 0, 0}, {"A error Slider 1099511627776 Out of Range."}, true},
        {"set a 0.5", {0, 0, 0, 0}, {"A error Arguments are wrong type."}, false},
        {"set 2 0.5 1.5 1", {0, 0.5, 0, 0}, {"A error Arguments are wrong type."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        t_object* a = make("A", "@size 4");
        reset_events(a);
        send(a, c.msg);
        EXPECT_EQ(values(a), c.values);
        EXPECT_EQ(peaks(a), std::vector<double>(4, 0));
        EXPECT_EQ(recorder().console_lines(), c.console);
        EXPECT_EQ(modified(), c.finishes ? 1 : 0);
        EXPECT_EQ(norva::take_redraw_requests(a) > 0, c.finishes);
        EXPECT_EQ(rec(a)->values_changed, c.finishes ? 1 : 0);
        EXPECT_TRUE(recorder().outs().empty());
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(Values, SelectSendsTheBankWhateverEchoSays) {
    t_object* a = make("A", "@size 3 @settype 0 @setminmax 0 10");
    send(a, "echo 0");
    reset_events(a);
    send(a, "select");
    send(a, "select 2 7");
    send(a, "select 9 1");
    // The third line repeats the second: slider 9 is refused and changes nothing, yet the bank is
    // still sent.
    EXPECT_EQ(recorder().out_lines(),
              (Lines{"A out 0 list 0 0 0", "A out 0 list 0 7 0", "A out 0 list 0 7 0"}));
    EXPECT_EQ(recorder().console_lines(), Lines{"A error Slider 9 Out of Range."});
}

TEST_F(Values, SetlistSetsInOrderAndNeverSends) {
    struct Case {
        const char* msg;
        std::vector<double> values;
        Lines console;
    };
    // Values go to the sliders from the first on, and the bank is not resized as it may be by
    // list. Six values for four sliders report slider 5 once and stop there, without a second
    // error for the sixth. An empty setlist stores nothing but still notifies and redraws.
    const Case cases[] = {
        {"setlist 0.1 0.2 0.3 0.4 0.5 0.6",
         {0.1, 0.2, 0.3, 0.4},
         {"A error Slider 5 Out of Range."}},
        {"setlist 1 foo 5", {1, 0, 1, 0}, {}},
        {"setlist", {0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        t_object* a = make("A", "@size 4");
        reset_events(a);
        send(a, c.msg);
        EXPECT_EQ(values(a), c.values);
        EXPECT_EQ(peaks(a), std::vector<double>(4, 0));
        EXPECT_EQ(recorder().console_lines(), c.console);
        EXPECT_TRUE(recorder().outs().empty());
        EXPECT_EQ(modified(), 1);
        EXPECT_GT(norva::take_redraw_requests(a), 0);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

// Where a value is due, set skips a symbol and leaves the slider as it was,
// while setlist reads it as a number, 0, clipped: from a bank that is not
// all zeros the two differ.
TEST_F(Values, SymbolsAreSkippedBySetAndStoredAsZeroBySetlist) {
    struct Case {
        const char* msg;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"set foo", {0.25, 0.5, 0.75}},
        {"set 2 foo 3 -0.5", {0.25, 0.5, -0.5}},
        {"select 1 foo", {0.25, 0.5, 0.75}},
        {"setlist 1 foo 0.1", {1, 0, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        t_object* a = make("A", "@size 3");
        send(a, "echo 0");
        send(a, "list 0.25 0.5 0.75");
        send(a, c.msg);
        EXPECT_EQ(values(a), c.values);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

// ---- fetch, bang, echo, peakreset --------------------------------------------------------

TEST_F(Values, FetchSendsOneSliderOnTheRightOutlet) {
    struct Case {
        const char* msg;
        const char* out;
    };
    // Slider numbers outside 1 to 4 are brought to the nearer end without an error. The huge
    // number must give slider 4; cut to 32 bits it would be 0 and fetch slider 1. -3.9 leaves as
    // -3, truncated toward zero.
    const Case cases[] = {
        {"fetch 0", "A out 1 int 1"},  {"fetch -3", "A out 1 int 1"},
        {"fetch 1", "A out 1 int 1"},  {"fetch 3", "A out 1 int -3"},
        {"fetch 99", "A out 1 int 4"}, {"fetch 1099511627776", "A out 1 int 4"},
    };
    t_object* a = make("A", "@size 4 @settype 0 @setminmax -10 10");
    send(a, "setlist 1.5 2 -3.9 4.2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        recorder().clear();
        send(a, c.msg);
        EXPECT_EQ(recorder().out_lines(), Lines{c.out});
    }
    // Changing only the output type brings back the full -3.9, so the integer sent before had not
    // altered the stored value.
    set_attr(a, "settype", "1");
    recorder().clear();
    send(a, "fetch 3");
    EXPECT_EQ(recorder().out_lines(), Lines{"A out 1 float -3.9"});
}

TEST_F(Values, EchoOffStoresSilentlyButBangStillSends) {
    t_object* a = make("A", "@size 2 @settype 0 @setminmax 0 10");
    send(a, "echo 0");
    reset_events(a);
    send(a, "int 3");
    send(a, "float 4.5");
    send(a, "list 5 6");
    EXPECT_TRUE(recorder().outs().empty());
    // One notification for each of the three storing messages: echo governs the output alone.
    EXPECT_EQ(modified(), 3);
    send(a, "bang");
    send(a, "echo 7");  // any non-zero turns it on
    send(a, "int 1");
    EXPECT_EQ(recorder().out_lines(), (Lines{"A out 0 list 5 6", "A out 0 list 1 1"}));
}

TEST_F(Values, BangDoesNotMarkOrNotify) {
    t_object* a = make("A", "@size 2");
    reset_events(a);
    send(a, "bang");
    EXPECT_EQ(recorder().out_lines(), Lines{"A out 0 list 0. 0."});
    EXPECT_EQ(modified(), 0);
    EXPECT_EQ(rec(a)->values_changed, 0);
}

TEST_F(Values, PeakresetOnlyInTheSliderStyles) {
    struct Case {
        int32_t style;
        bool resets;
    };
    // The second list leaves each value below its peak, 0.1 under 0.9 and 0.2 under 0.8, so a
    // reset is visible. It brings peaks down to the current values, not to 0.
    const Case cases[] = {{TALLYBANK_STYLE_THIN_LINE, true},
                          {TALLYBANK_STYLE_BAR, true},
                          {TALLYBANK_STYLE_POINT_SCROLL, false},
                          {TALLYBANK_STYLE_REVERSE_LINE_SCROLL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        t_object* a = make("A", "@size 2");
        send(a, "echo 0");
        send(a, "list 0.9 0.8");
        send(a, "list 0.1 0.2");
        tb_store(rec(a)->setstyle, c.style);
        reset_events(a);
        send(a, "peakreset");
        EXPECT_EQ(peaks(a), c.resets ? values(a) : (std::vector<double>{0.9, 0.8}));
        EXPECT_EQ(norva::take_redraw_requests(a) > 0, c.resets);
        EXPECT_EQ(modified(), 0);
        norva::box_free(a);
        boxes_.pop_back();
    }
}

// ---- the output routine's storage ------------------------------------------------------

// Banks up to 1024 sliders are sent from the stack, so even with every
// allocation failing they go out; above that a failed allocation is reported.
TEST_F(Values, OutputStorageByBankSize) {
    struct Case {
        long size;
        bool sent;
    };
    const Case cases[] = {{1, true}, {2, true}, {1024, true}, {1025, false}, {32767, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        t_object* a = make("A", "@size " + std::to_string(c.size));
        reset_events(a);
        norva::faults::fail_above(1);
        send(a, "bang");
        // Allocations work again before the results are read, so the bang alone runs without
        // memory.
        norva::faults::reset();
        EXPECT_EQ(recorder().outs().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(recorder().console_lines(),
                  c.sent ? Lines{} : Lines{"A error not enough memory to output the list"});
        // Forgets the first bang's output and error, so the next check counts the second one only
        // and shows that a failed send does not stop later ones.
        recorder().clear();
        send(a, "bang");  // and with memory it goes out whole
        ASSERT_EQ(recorder().outs().size(), 1u);
        EXPECT_EQ(recorder().outs()[0].atoms.size(), c.size == 1 ? 1u : size_t(c.size));
        norva::box_free(a);
        boxes_.pop_back();
    }
}

}  // namespace
