// Statistics over a whole bank: the figures, their outlet and number form,
// the quantile search at its ends, refused fractions, and max / min.
#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "record/tallybank.h"

namespace {

using tbtest::recorder;
using Lines = std::vector<std::string>;

class Statistics : public tbtest::BoxTest {
protected:
    // A box "b" whose bank holds `values` (a list sets its size), with the
    // recorder cleared so that only the message under test is seen.
    t_object* bank(const std::string& values, const std::string& attrs = "@setminmax -10 10") {
        t_object* b = make("b", attrs);
        send(b, "list " + values);
        recorder().clear();
        return b;
    }
    Lines outs() { return recorder().out_lines(); }
};

// maximum, minimum and sum: the right outlet unless compatibility is on, an
// integer truncated toward zero in integer mode (the total, not each value),
// and the sum taken in slider order.
TEST_F(Statistics, SingleFiguresTakeTheirOutletAndNumberForm) {
    struct Case {
        std::string attrs, values, message, expected;
    } cases[] = {
        {"", "0.25", "maximum", "b out 1 float 0.25"},
        {"", "0.25", "minimum", "b out 1 float 0.25"},
        {"", "0.25", "sum", "b out 1 float 0.25"},
        {"", "3 -1 2", "maximum", "b out 1 float 3."},
        {"", "3 -1 2", "minimum", "b out 1 float -1."},
        {"", "3 -1 2", "sum", "b out 1 float 4."},
        {"@settype 0", "0.6 0.6", "sum", "b out 1 int 1"},
        {"@settype 0", "0.6 0.6", "maximum", "b out 1 int 0"},
        {"@settype 0", "-2.9 1", "minimum", "b out 1 int -2"},
        {"@compatibility 1", "3 -1 2", "maximum", "b out 0 float 3."},
        {"@compatibility 1", "3 -1 2", "minimum", "b out 0 float -1."},
        {"@compatibility 1 @settype 0", "3 -1 2", "sum", "b out 0 int 4"},
        // in order 1 + 1e16 rounds back to 1e16, so the total is 0, not 1
        {"@setminmax -1e17 1e17", "1 1e16 -1e16", "sum", "b out 1 float 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs + " | " + c.values + " | " + c.message);
        t_object* b = bank(c.values, "@setminmax -10 10 " + c.attrs);
        send(b, c.message);
        EXPECT_EQ(outs(), Lines{c.expected});
    }
}

// normalize divides by the greatest signed value and scales; always floats on
// the left outlet, nothing for a greatest value of 0, stored values untouched.
TEST_F(Statistics, NormalizeScalesByTheGreatestValue) {
    struct Case {
        std::string attrs, values, message;
        Lines expected;
    } cases[] = {
        {"", "0 2 4", "normalize 10.", {"b out 0 list 0. 5. 10."}},
        {"", "-2 -1", "normalize 1.", {"b out 0 list 2. 1."}},
        {"@settype 0 @compatibility 1", "1 2", "normalize 1.", {"b out 0 list 0.5 1."}},
        {"", "0 0 0", "normalize 10.", {}},
        {"", "-3 0", "normalize 10.", {}},
        // the host delivers a missing float argument as 0
        {"", "1 2", "normalize", {"b out 0 list 0. 0."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs + " | " + c.values + " | " + c.message);
        t_object* b = bank(c.values, "@setminmax -10 10 " + c.attrs);
        std::vector<double> before = values(b);
        send(b, c.message);
        EXPECT_EQ(outs(), c.expected);
        EXPECT_EQ(values(b), before);
    }
}

// Banks above the stack buffer take their list from the heap.
TEST_F(Statistics, NormalizeOfALargeBank) {
    std::string list;
    for (int i = 1; i <= 2000; i++) list += std::to_string(i) + " ";
    t_object* b = bank(list, "@setminmax 0 2000");
    send(b, "normalize 2000.");
    auto o = recorder().outs();
    ASSERT_EQ(o.size(), 1u);
    ASSERT_EQ(o[0].atoms.size(), 2000u);
    EXPECT_DOUBLE_EQ(o[0].atoms[0].w.f, 1.0);
    EXPECT_DOUBLE_EQ(o[0].atoms[1999].w.f, 2000.0);
}

// The quantile search: linear inside a slider, borders at the start of the
// later slider, single-precision results, and answers within 0..1 where the
// running sum never passes the target inside the bank.
TEST_F(Statistics, QuantilesFindPositionsAlongTheBank) {
    struct Case {
        std::string values, fractions, expected;
    } cases[] = {
        {"1 1 1 1", "0.5", "b out 0 list 0.5"},
        {"1 1 1 1", "0.25 0.75", "b out 0 list 0.25 0.75"},
        {"1 1 1 1", "0.5 0.5", "b out 0 list 0.5 0.5"},
        {"0 4 0 0", "0.5", "b out 0 list 0.375"},
        {"0 0 3 1", "0.", "b out 0 list 0.5"},
        // the fraction and the division in single precision, not double
        {"1 1 1", "0.1", "b out 0 list 0.10000000149011612"},
        {"1 3", "0. 0.5 1.", "b out 0 list 0. 0.6666666865348816 1."},
        // each step in single precision: in double, rounded once at the end,
        // these come out a float away (0.44999998807907104 ...)
        {"1 1 1", "0.45 0.6 0.9",
         "b out 0 list 0.45000001788139343 0.5999999642372131 0.9000000357627869"},
        // the total is reached only at the end of the bank
        {"1 1 1 1", "1.", "b out 0 list 1."},
        {"0 4 0 0", "0.5 1.", "b out 0 list 0.375 1."},
        // no positive total: the search runs through the whole bank
        {"0 0 0", "0. 0.5 1.", "b out 0 list 1. 1. 1."},
        {"-1 -1", "0.25 0.5", "b out 0 list 1. 1."},
        {"2 -2", "0.5", "b out 0 list 1."},
        {"1 2", "", "b out 0 list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values + " | " + c.fractions);
        t_object* b = bank(c.values);
        send(b, "quantiles " + c.fractions);
        EXPECT_EQ(outs(), Lines{c.expected});
        EXPECT_TRUE(recorder().console_lines().empty());
    }
}

// More fractions than the stack buffer holds.
TEST_F(Statistics, QuantilesWithManyFractions) {
    t_object* b = bank("1 1 1 1");
    norva::Atoms fractions(1500, norva::float_atom(0.5));
    norva::send_message(b, gensym("quantiles"), 1500, fractions.data());
    auto o = recorder().outs();
    ASSERT_EQ(o.size(), 1u);
    ASSERT_EQ(o[0].atoms.size(), 1500u);
    EXPECT_EQ(o[0].atoms.front().w.f, 0.5);
    EXPECT_EQ(o[0].atoms.back().w.f, 0.5);
}

// The first offending fraction decides the text; nothing is sent and the
// values stay as they were.
TEST_F(Statistics, QuantilesRefuseFractionsTheyCannotUse) {
    const std::string floats = "b error quantiles message needs a list of floats";
    const std::string between = floats + " between 0. and 1.";
    const std::string ascending =
        "b error quantiles message needs an ascending list of floats between 0. and 1.";
    struct Case {
        norva::Atoms fractions;
        std::string expected;
    } cases[] = {
        {tbtest::atoms("1"), floats},
        {tbtest::atoms("0.5 foo"), floats},
        {tbtest::atoms("foo 1.5"), floats},
        {tbtest::atoms("0.5 1.5"), between},
        {tbtest::atoms("1.5 foo"), between},
        {tbtest::atoms("-0.1"), between},
        {{norva::float_atom(std::nan(""))}, between},
        {tbtest::atoms("0.7 0.3"), ascending},
        {tbtest::atoms("0.2 0.7 0.3"), ascending},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(tbtest::str(c.fractions));
        t_object* b = bank("1 2 3");
        norva::send_message(b, gensym("quantiles"), long(c.fractions.size()), c.fractions.data());
        EXPECT_EQ(recorder().console_lines(), Lines{c.expected});
        EXPECT_TRUE(outs().empty());
        EXPECT_EQ(values(b), (std::vector<double>{1, 2, 3}));
    }
}

// max and min store the range end through the clip rule with peaks raised,
// notify, and always emit the list, echo or not; they are no value edit for
// the scroll display, which would otherwise add a column for them.
TEST_F(Statistics, MaxAndMinSetEveryValueToARangeEnd) {
    t_object* b = bank("2 8 5", "@setminmax 0 10");
    uint8_t& changed = reinterpret_cast<t_tallybank*>(b)->values_changed;
    tb_store(changed, 0);
    send(b, "echo 0");
    send(b, "min");
    EXPECT_EQ(values(b), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(peaks(b), (std::vector<double>{2, 8, 5}));
    EXPECT_EQ(outs(), Lines{"b out 0 list 0. 0. 0."});
    EXPECT_EQ(recorder().notifies(), Lines{"b modified"});
    EXPECT_EQ(tb_load(changed), 0);

    recorder().clear();
    send(b, "max");
    EXPECT_EQ(values(b), (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(peaks(b), (std::vector<double>{10, 10, 10}));
    EXPECT_EQ(outs(), Lines{"b out 0 list 10. 10. 10."});
    EXPECT_EQ(tb_load(changed), 0);
}

// With a range stored inverted, both ends clip to its first element.
TEST_F(Statistics, MaxAndMinOnAnInvertedRange) {
    t_object* b = bank("0 0", "@setminmax 0 10");
    send(b, "range 5. 1.");
    for (const char* message : {"max", "min"}) {
        SCOPED_TRACE(message);
        recorder().clear();
        send(b, message);
        EXPECT_EQ(values(b), (std::vector<double>{5, 5}));
        EXPECT_EQ(outs(), Lines{"b out 0 list 5. 5."});
    }
}

}  // namespace
