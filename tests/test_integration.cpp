// Presets, the stored value, parameter mode and assistance, driven through the
// host layer as Norva drives them, plus the host-layer calls they rest on.
#include <climits>
#include <cstring>
#include <thread>

#include "harness.h"
#include "record/tallybank.h"

using namespace tbtest;

namespace {

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (auto& l : lines)
        if (l == line) return true;
    return false;
}

long count_of(const std::vector<std::string>& lines, const std::string& line) {
    long n = 0;
    for (auto& l : lines) n += l == line;
    return n;
}

// Delivers a preset message to `target` as the preset store replays it: the
// third atom is the selector and the values follow the three leading atoms.
void replay(const Atoms& msg, t_object* target) {
    ASSERT_GE(msg.size(), 3u);
    Atoms values(msg.begin() + 3, msg.end());
    norva::send_message(target, atom_getsym(&msg[2]), long(values.size()), values.data());
}

std::vector<double> numbers(const Atoms& a) {
    std::vector<double> v;
    for (auto& x : a) v.push_back(atom_getfloat(&x));
    return v;
}

}  // namespace

// ---- presets -------------------------------------------------------------------

// The snapshot message: the object, its class, the list selector, then the
// values in the output type.
TEST_F(BoxTest, PresetHoldsObjectClassListAndValuesInOutputType) {
    struct Case {
        int settype;
        const char* values;
        long atom_type;
    } cases[] = {{1, "0.5 1. -0.25", ATOM_FLOAT}, {0, "0 1 0", ATOM_LONG}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.settype);
        t_object* a = make("A", "@size 3 @setminmax -1 1 @settype " + std::to_string(c.settype));
        ASSERT_NE(a, nullptr);
        send(a, "0.5 1 -0.25");
        auto msgs = norva::box_preset(a);
        ASSERT_EQ(msgs.size(), 1u);
        const Atoms& m = msgs[0];
        ASSERT_EQ(m.size(), 6u);
        EXPECT_EQ(atom_getobj(&m[0]), a);
        EXPECT_EQ(atom_getsym(&m[1]), gensym("tallybank"));
        EXPECT_EQ(atom_getsym(&m[2]), gensym("list"));
        EXPECT_EQ(str(Atoms(m.begin() + 3, m.end())), c.values);
        for (size_t i = 3; i < m.size(); i++) EXPECT_EQ(m[i].type, c.atom_type);
    }
}

// Replaying a preset gives the bank back its size and values, in the box it
// came from and in another; banks above the 256 atoms kept on the stack too.
TEST_F(BoxTest, PresetReplayRestoresTheBank) {
    for (long n : {5L, 300L}) {
        SCOPED_TRACE(n);
        recorder().clear();
        t_object* a = make("A", "@setminmax 0 1000 @settype 1");
        t_object* b = make("B", "@size 2 @setminmax 0 1000 @settype 1");
        std::string list;
        for (long i = 0; i < n; i++) list += std::to_string(i + 1) + ".5 ";
        send(a, list);
        std::vector<double> saved = values(a);
        auto msgs = norva::box_preset(a);
        ASSERT_EQ(msgs.size(), 1u);
        ASSERT_EQ(long(msgs[0].size()), n + 3);

        send(a, "9 9 9");
        recorder().clear();
        replay(msgs[0], a);
        EXPECT_EQ(values(a), saved);
        auto outs = recorder().outs();
        ASSERT_FALSE(outs.empty());
        EXPECT_EQ(numbers(outs.back().atoms), saved);  // echo is on: the list goes out

        replay(msgs[0], b);
        EXPECT_EQ(values(b), saved);
    }
}

// In integer mode the preset keeps the truncated values, so that is what comes back.
TEST_F(BoxTest, PresetInIntegerModeRestoresTruncatedValues) {
    t_object* a = make("A", "@setminmax -10 10 @settype 0");
    send(a, "1.7 -2.2 3");
    auto msgs = norva::box_preset(a);
    ASSERT_EQ(msgs.size(), 1u);
    send(a, "0 0 0 0 0");
    replay(msgs[0], a);
    EXPECT_EQ(values(a), (std::vector<double>{1, -2, 3}));
}

// Outside a snapshot nothing is appended anywhere; an object bound to
// "_preset" that is no preset buffer is refused rather than written into; the
// snapshot gives back whatever was bound before it.
TEST_F(BoxTest, PresetOnlyWritesIntoABoundBuffer) {
    t_object* a = make("A", "@size 3");
    t_object* b = make("B", "@size 2");
    t_symbol* preset = gensym("_preset");
    send(a, "preset");
    EXPECT_TRUE(recorder().console_lines().empty());
    EXPECT_EQ(norva::box_preset(a).size(), 1u);

    std::vector<double> b_before = values(b);
    symbol_bind(preset, b);
    send(a, "preset");
    EXPECT_EQ(values(b), b_before);
    EXPECT_EQ(norva::box_preset(a).size(), 1u);
    EXPECT_EQ(symbol_thing(preset), b);
    symbol_unbind_if(preset, b);
    EXPECT_TRUE(recorder().out_lines().empty());
}

TEST_F(BoxTest, PresetWithoutMemoryAppendsNothingAndSaysSo) {
    t_object* a = make("A", "@size 1000");
    norva::faults::fail_above(8000);
    EXPECT_TRUE(norva::box_preset(a).empty());
    norva::faults::reset();
    EXPECT_TRUE(contains(recorder().console_lines(), "A error not enough memory to store preset"));
}

// ---- recall_preset -------------------------------------------------------------

// The size message clamps, starts a fresh bank of zeros whatever the range
// (here 2 to 10, which excludes 0), and shows nothing until the publish
// message.
TEST_F(BoxTest, RecallPresetSizeMakesAFreshBank) {
    struct Case {
        const char* arg;
        t_atom_long size;
    } cases[] = {
        {"0", 1},         {"-5", 1},        {"1", 1},         {"7", 7},
        {"32767", 32767}, {"40000", 32767}, {"1e300", 32767}, {"9223372036854775807", 32767},
        {"foo", 1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.arg);
        t_object* a = make("A", "@size 4 @setminmax 2 10");
        send(a, "mark 1 5");
        send(a, "set 4 9");
        norva::take_redraw_requests(a);
        recorder().clear();
        send(a, std::string("recall_preset ") + c.arg);
        ASSERT_EQ(size(a), c.size);
        EXPECT_EQ(values(a), std::vector<double>(c.size, 0.0));
        EXPECT_EQ(peaks(a), std::vector<double>(c.size, 0.0));
        EXPECT_EQ(marks(a), std::vector<int16_t>(c.size, 0));
        EXPECT_TRUE(recorder().out_lines().empty());
        EXPECT_FALSE(contains(recorder().notifies(), "A modified"));
        EXPECT_EQ(norva::take_redraw_requests(a), 0);
    }
}

TEST_F(BoxTest, RecallPresetOfTheSameSizeKeepsTheValues) {
    t_object* a = make("A", "@setminmax 0 10");
    send(a, "3 4 5");
    send(a, "recall_preset 3");
    EXPECT_EQ(values(a), (std::vector<double>{3, 4, 5}));
}

// Whichever of the three arrays cannot be had, the old bank stays and nothing leaks.
TEST_F(BoxTest, RecallPresetSizeWithoutMemoryKeepsTheBank) {
    for (long nth : {1L, 2L, 3L}) {
        SCOPED_TRACE(nth);
        recorder().clear();
        t_object* a = make("A", "@setminmax 0 10");
        send(a, "1 2 3 4");
        long live = norva::faults::live_allocations();
        norva::faults::fail_nth_allocation(nth);
        send(a, "recall_preset 100");
        norva::faults::reset();
        EXPECT_EQ(size(a), 4);
        EXPECT_EQ(values(a), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(norva::faults::live_allocations(), live);
        EXPECT_TRUE(
            contains(recorder().console_lines(), "A error not enough memory to resize list"));
    }
}

// Runs store silently, clipped, with peaks raised only upward; the empty
// message publishes even with echo off.
TEST_F(BoxTest, RecallPresetRunsWaitForThePublishMessage) {
    t_object* a = make("A", "@size 4 @setminmax 0 1 @settype 1");
    send(a, "echo 0");
    send(a, "0.9 0.9 0.9 0.9");
    norva::take_redraw_requests(a);
    recorder().clear();

    send(a, "recall_preset 0 0.1 5 foo -3");
    EXPECT_EQ(values(a), (std::vector<double>{0.1, 1, 0, 0}));
    EXPECT_EQ(peaks(a), (std::vector<double>{0.9, 1, 0.9, 0.9}));
    send(a, "recall_preset 2 0.5 0.7 0.8");  // cut at the last slider
    EXPECT_EQ(values(a), (std::vector<double>{0.1, 1, 0.5, 0.7}));
    EXPECT_TRUE(recorder().out_lines().empty());
    EXPECT_TRUE(recorder().notifies().empty());
    EXPECT_EQ(norva::take_redraw_requests(a), 0);

    send(a, "recall_preset");
    EXPECT_EQ(recorder().out_lines(), (std::vector<std::string>{"A out 0 list 0.1 1. 0.5 0.7"}));
    EXPECT_TRUE(contains(recorder().notifies(), "A modified"));
    EXPECT_GT(norva::take_redraw_requests(a), 0);
}

// A run never writes outside the bank: the part before slider 0 is dropped
// and the rest lands, and starts near the 64-bit limits do not wrap around.
TEST_F(BoxTest, RecallPresetRunStartsOutsideTheBank) {
    struct Case {
        const char* run;
        std::vector<double> values;
    } cases[] = {
        {"1 7 8 9 10", {1, 7, 8}},
        {"-2 7 8 9", {9, 2, 3}},
        {"-1 7 8", {8, 2, 3}},
        {"-5 7 8", {1, 2, 3}},
        {"3 7", {1, 2, 3}},
        {"foo 7", {7, 2, 3}},
        {"9223372036854775807 7 8", {1, 2, 3}},
        {"9223372036854775806 7 8 9", {1, 2, 3}},
        {"-9223372036854775808 7 8", {1, 2, 3}},
        {"1e300 7", {1, 2, 3}},
        {"-1e300 7", {1, 2, 3}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.run);
        t_object* a = make("A", "@setminmax 0 10");
        send(a, "1 2 3");
        send(a, std::string("recall_preset ") + c.run);
        EXPECT_EQ(values(a), c.values);
    }
}

// ---- stored value --------------------------------------------------------------

TEST_F(BoxTest, StoredValueIsTheBankInOutputType) {
    struct Case {
        int settype;
        const char* value;
        long atom_type;
    } cases[] = {{1, "0.25 0.5 -1. 1.", ATOM_FLOAT}, {0, "0 0 -1 1", ATOM_LONG}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.settype);
        t_object* a = make("A", "@setminmax -1 1 @settype " + std::to_string(c.settype));
        send(a, "0.25 0.5 -1 1");
        Atoms v;
        EXPECT_EQ(norva::box_getvalue(a, v), 0);
        EXPECT_EQ(str(v), c.value);
        for (auto& at : v) EXPECT_EQ(at.type, c.atom_type);
    }
}

TEST_F(BoxTest, StoredValueWithoutMemoryIsEmptySuccess) {
    t_object* a = make("A", "@size 5");
    norva::faults::fail_nth_allocation(1);
    Atoms v;
    EXPECT_EQ(norva::box_getvalue(a, v), 0);
    norva::faults::reset();
    EXPECT_TRUE(v.empty());
}

// Restoring behaves as a list without the "modified" notification.
TEST_F(BoxTest, StoredValueRestoreFollowsListResize) {
    struct Case {
        int listresize;
        std::vector<double> values;
    } cases[] = {{1, {1, 2, 3, 4, 5, 6}}, {0, {1, 2, 3, 4}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.listresize);
        t_object* a =
            make("A", "@size 4 @setminmax 0 10 @listresize " + std::to_string(c.listresize));
        recorder().clear();
        Atoms v = atoms("1 2 3 4 5 6");
        EXPECT_EQ(norva::box_setvalue(a, long(v.size()), v.data()), 0);
        EXPECT_EQ(values(a), c.values);
        EXPECT_FALSE(contains(recorder().notifies(), "A modified"));
        EXPECT_EQ(recorder().outs().size(), 1u);  // echo
    }
}

TEST_F(BoxTest, StoredValueRoundTripsBetweenBoxesAndIgnoresEmptyRestores) {
    t_object* a = make("A", "@setminmax -5 5 @settype 1");
    t_object* b = make("B", "@size 2 @setminmax -5 5 @settype 1");
    send(a, "0.125 -4.5 3 2.75 -0.5");
    Atoms v;
    norva::box_getvalue(a, v);
    norva::box_setvalue(b, long(v.size()), v.data());
    EXPECT_EQ(values(b), values(a));

    recorder().clear();
    EXPECT_EQ(norva::box_setvalue(b, 0, v.data()), 0);
    EXPECT_EQ(norva::box_setvalue(b, 3, nullptr), 0);
    EXPECT_EQ(values(b), values(a));
    EXPECT_TRUE(recorder().outs().empty());
}

// A concurrent size change never leaves the stored value or a preset with room
// and contents from two different banks: every bank of k sliders holds k.
TEST_F(BoxTest, StoredValueAndPresetReadOneConsistentBank) {
    t_object* a = make("A", "@setminmax 0 1000 @settype 0");
    send(a, "echo 0");
    send(a, "1");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (long k = 1; !stop.load(); k = k % 300 + 1) {
            Atoms l(size_t(k), norva::long_atom(k));
            norva::send_message(a, gensym("list"), k, l.data());
        }
    });
    // Every atom of a bank of k sliders holds k.
    auto consistent = [](const t_atom* av, size_t n) {
        for (size_t j = 0; j < n; j++)
            if (atom_getlong(av + j) != long(n)) return false;
        return n > 0;
    };
    long bad_values = 0, bad_presets = 0;
    for (int i = 0; i < 300; i++) {
        Atoms v;
        norva::box_getvalue(a, v);
        bad_values += !consistent(v.data(), v.size());
        auto msgs = norva::box_preset(a);
        bad_presets += msgs.size() != 1 || !consistent(msgs[0].data() + 3, msgs[0].size() - 3);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(bad_values, 0);
    EXPECT_EQ(bad_presets, 0);
}

// ---- parameter mode ------------------------------------------------------------

// Switching parameter mode on makes a bank of several sliders a Blob, once;
// the type never goes back when the bank shrinks.
TEST_F(BoxTest, ParameterModeMakesABankABlobOnce) {
    const std::string warning = "A warn parameter type changed to Blob (size > 1)";
    t_object* a = make("A", "@size 8");
    long type = -1;
    EXPECT_EQ(norva::param_type(a, type), NORVA_ERR_NOT_FOUND);
    send(a, "size 9");  // not a parameter: no type to change
    EXPECT_FALSE(contains(recorder().console_lines(), warning));

    ASSERT_EQ(norva::param_enable(a, true), 0);
    ASSERT_EQ(norva::param_type(a, type), 0);
    EXPECT_EQ(type, PARAM_TYPE_BLOB);
    EXPECT_EQ(count_of(recorder().console_lines(), warning), 1);

    norva::param_enable(a, true);
    send(a, "size 1");
    EXPECT_EQ(count_of(recorder().console_lines(), warning), 1);
    norva::param_type(a, type);
    EXPECT_EQ(type, PARAM_TYPE_BLOB);

    norva::param_enable(a, false);
    EXPECT_EQ(norva::param_type(a, type), NORVA_ERR_NOT_FOUND);
}

// A single slider keeps its type until a size change, a list or a restored
// value makes the bank larger.
TEST_F(BoxTest, ParameterTypeFollowsTheBankGrowing) {
    const std::string warning = "A warn parameter type changed to Blob (size > 1)";
    for (const char* grow : {"size 8", "list 1 2 3", "setvalue"}) {
        SCOPED_TRACE(grow);
        recorder().clear();
        t_object* a = make("A");
        ASSERT_EQ(norva::param_enable(a, true), 0);
        long type = -1;
        norva::param_type(a, type);
        EXPECT_EQ(type, PARAM_TYPE_FLOAT);
        EXPECT_FALSE(contains(recorder().console_lines(), warning));
        if (std::string(grow) == "setvalue") {
            Atoms v = atoms("1 2 3 4 5 6");
            norva::box_setvalue(a, long(v.size()), v.data());
        } else {
            send(a, grow);
        }
        norva::param_type(a, type);
        EXPECT_EQ(type, PARAM_TYPE_BLOB);
        EXPECT_EQ(count_of(recorder().console_lines(), warning), 1);
    }
}

// The mapping reads the range minimum first and sets it through the range
// attribute, which orders it and clips the bank.
TEST_F(BoxTest, ParameterMappingReadsAndSetsTheRange) {
    t_object* a = make("A", "@setminmax 0 10 @settype 1");
    send(a, "5 8 -0 0.5");
    double lo = -99, hi = -99;
    ASSERT_EQ(norva::param_getrange(a, lo, hi), 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 10);
    EXPECT_EQ(norva::param_setrange(a, 1, -1), 0);
    norva::param_getrange(a, lo, hi);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, 1);
    EXPECT_EQ(values(a), (std::vector<double>{1, 1, 0, 0.5}));
}

// The host's parameter record: only the type is kept, only while the object
// is a parameter, and only a known type is accepted.
TEST_F(BoxTest, ParameterInfoKeepsOnlyAKnownType) {
    t_object* a = make("A");
    long ac = 1;
    t_atom at = norva::long_atom(2);
    EXPECT_EQ(object_parameter_getinfo(a, PARAM_ITEM_TYPE, &ac, &at), NORVA_ERR_NOT_FOUND);
    EXPECT_EQ(object_parameter_setinfo(a, PARAM_ITEM_TYPE, 1, &at), NORVA_ERR_NOT_FOUND);
    norva::param_enable(a, true);

    EXPECT_EQ(object_parameter_setinfo(a, PARAM_ITEM_TYPE, 1, &at), 0);
    struct Refused {
        long item;
        t_atom value;
        t_err err;
    } refused[] = {{2, norva::long_atom(1), NORVA_ERR_NOT_FOUND},
                   {PARAM_ITEM_TYPE, norva::long_atom(7), NORVA_ERR_BAD_ARG},
                   {PARAM_ITEM_TYPE, norva::long_atom(-1), NORVA_ERR_BAD_ARG},
                   {PARAM_ITEM_TYPE, norva::sym_atom("blob"), NORVA_ERR_BAD_ARG}};
    for (auto& r : refused) EXPECT_EQ(object_parameter_setinfo(a, r.item, 1, &r.value), r.err);
    EXPECT_EQ(object_parameter_setinfo(a, PARAM_ITEM_TYPE, 0, &at), NORVA_ERR_BAD_ARG);

    t_atom out{};
    ac = 1;
    ASSERT_EQ(object_parameter_getinfo(a, PARAM_ITEM_TYPE, &ac, &out), 0);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(&out), 2);
    ac = 0;
    EXPECT_EQ(object_parameter_getinfo(a, PARAM_ITEM_TYPE, &ac, &out), NORVA_ERR_BAD_ARG);
    ac = 1;
    EXPECT_EQ(object_parameter_getinfo(a, 5, &ac, &out), NORVA_ERR_NOT_FOUND);
    EXPECT_EQ(object_parameter_getinfo(nullptr, PARAM_ITEM_TYPE, &ac, &out), NORVA_ERR_INVALID_PTR);
}

// ---- atom room for getters ----------------------------------------------------

TEST(AtomAlloc, GivesRoomOnlyWhenTheCallersIsShort) {
    t_atom local[8];
    struct Case {
        t_atom* av;
        long ac;
        long minsize;
        bool fresh;
    } cases[] = {{nullptr, 0, 5, true},
                 {local, 2, 5, true},
                 {local, 8, 5, false},
                 {local, 5, 5, false},
                 {nullptr, 9, 1, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.ac);
        t_atom* av = c.av;
        long ac = c.ac;
        char alloc = 7;
        ASSERT_EQ(atom_alloc_array(c.minsize, &ac, &av, &alloc), 0);
        EXPECT_EQ(ac, c.minsize);
        EXPECT_EQ(alloc, c.fresh ? 1 : 0);
        EXPECT_EQ(av != c.av, c.fresh);
        if (c.fresh) {
            for (long i = 0; i < c.minsize; i++) EXPECT_EQ(av[i].type, ATOM_NONE);
            sysmem_freeptr(av);
        }
    }
}

TEST(AtomAlloc, FailureLeavesTheCallersPointer) {
    t_atom local[1];
    t_atom* av = local;
    long ac = 1;
    char alloc = 0;
    norva::faults::fail_nth_allocation(1);
    EXPECT_EQ(atom_alloc_array(4, &ac, &av, &alloc), NORVA_ERR_OUT_OF_MEM);
    norva::faults::reset();
    EXPECT_EQ(av, local);
    EXPECT_EQ(atom_alloc_array(LONG_MAX, &ac, &av, &alloc), NORVA_ERR_OUT_OF_MEM);
    EXPECT_EQ(av, local);
    EXPECT_EQ(atom_alloc_array(4, nullptr, &av, &alloc), NORVA_ERR_INVALID_PTR);
    EXPECT_EQ(atom_alloc_array(-1, &ac, &av, &alloc), NORVA_ERR_BAD_ARG);

    t_atom* one = nullptr;
    ac = 0;
    ASSERT_EQ(atom_alloc(&ac, &one, &alloc), 0);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(alloc, 1);
    sysmem_freeptr(one);
}

// ---- assistance ----------------------------------------------------------------

TEST_F(BoxTest, AssistDescribesTheInletAndOutletsOnly) {
    t_object* a = make("A");
    struct Case {
        long kind, index;
        const char* text;  // null: the buffer stays untouched
    } cases[] = {{1, 0, "(list) Sets Sliders"},
                 {2, 0, "(list) Values of All Sliders"},
                 {2, 1, "(int/float) Value of One Slider"},
                 {2, 2, nullptr},
                 {1, 1, nullptr},
                 {2, -1, nullptr},
                 {0, 0, nullptr},
                 {3, 0, nullptr}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.index));
        bool wrote = true;
        std::string text = norva::box_assist(a, c.kind, c.index, wrote);
        EXPECT_EQ(wrote, c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
    }
}
