// The module's spine: what registration leaves in the class, how a box is made
// and freed, and how the bank changes size through the size attribute.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "internal.h"
#include "record/tallybank.h"

namespace {

using norva::detail::MethodEntry;
using tbtest::atoms;
using tbtest::recorder;

t_tallybank* rec(t_object* box) { return reinterpret_cast<t_tallybank*>(box); }

const MethodEntry* entry(const char* name) {
    for (auto* m : tbtest::tallybank_class()->method_order)
        if (m->name == gensym(name)) return m;
    return nullptr;
}

bool has_mark(const MethodEntry* m, const char* mark) {
    for (auto& [name, value] : m->props)
        if (name == gensym(mark)) return value.size() == 1 && atom_getlong(&value[0]) == 1;
    return false;
}

// ---- registration -------------------------------------------------------------

// The message table, in the order and with the signatures old patches and the
// host rely on; setborder is the one obsolete method after it.
TEST(Registration, RegistersTheMessageTableInOrder) {
    const std::vector<std::pair<const char*, long>> table = {
        {"paint", 9},        {"bang", 0},          {"int", 1},         {"float", 2},
        {"list", 8},         {"recall_preset", 8}, {"set", 8},         {"select", 8},
        {"setlist", 8},      {"color", 1},         {"scrollclear", 0}, {"copy", 0},
        {"paste", 0},        {"pastereplace", 0},  {"oksize", 9},      {"mt_mousedown", 9},
        {"mt_mousedrag", 9}, {"mt_mouseup", 9},    {"drawbars", 1},    {"drawlines", 1},
        {"peakreset", 0},    {"interp", 1},        {"echo", 1},        {"max", 0},
        {"min", 0},          {"range", 8},         {"setmin", 2},      {"setmax", 2},
        {"fetch", 1},        {"maximum", 0},       {"minimum", 0},     {"sum", 0},
        {"normalize", 2},    {"quantiles", 8},     {"anything", 8},    {"preset", 0},
        {"assist", 9},       {"info", 9},          {"getvalueof", 9},  {"setvalueof", 9},
        {"stdargs", 9},      {"notify", 9},        {"setborder", 8},
    };
    t_class* c = tbtest::tallybank_class();
    ASSERT_NE(c, nullptr);
    std::vector<std::pair<std::string, long>> got, want;
    for (auto* m : c->method_order) got.emplace_back(m->name->name, m->sig);
    for (auto& [name, sig] : table) want.emplace_back(name, sig);
    EXPECT_EQ(got, want);
    EXPECT_EQ(entry("info")->fn, reinterpret_cast<method>(&inspector_open));
    EXPECT_EQ(entry("setborder")->fn, reinterpret_cast<method>(&object_method_obsolete));
}

TEST(Registration, MarksUndocumentedAndObsoleteMethods) {
    tbtest::tallybank_class();
    for (const char* name : {"recall_preset", "color"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has_mark(entry(name), "undocumented"));
    }
    EXPECT_FALSE(has_mark(entry("list"), "undocumented"));
    EXPECT_TRUE(has_mark(entry("setborder"), "invisible"));
    EXPECT_TRUE(has_mark(entry("setborder"), "obsolete"));
    EXPECT_FALSE(has_mark(entry("setborder"), "undocumented"));
}

TEST(Registration, ClassFlagsNameSpaceAndParameterMapping) {
    t_class* c = tbtest::tallybank_class();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, gensym("tallybank"));
    EXPECT_EQ(c->size, long(sizeof(t_tallybank)));
    EXPECT_EQ(c->argkind, SIG_VARIADIC);
    // The numbers are checked, not the names: saved behaviour rests on them.
    EXPECT_EQ(c->box_flags, 0x4000000);
    EXPECT_TRUE(class_getflags(c) & 4);
    EXPECT_EQ(c->name_space, gensym("box"));
    ASSERT_TRUE(c->param.has_value());
    EXPECT_EQ(c->param->style, 16);
    EXPECT_EQ(c->param->kind, 3);
    EXPECT_EQ(c->param->range_attr, gensym("setminmax"));
    EXPECT_NE(c->param->getrange, nullptr);
    EXPECT_NE(c->param->setrange, nullptr);
    EXPECT_NE(c->param->is_single, nullptr);
    EXPECT_EQ(c->param->reserved, 0);
}

// Nothing but the entry point may leak into the host's symbol space.
TEST(Registration, ExportsOnlyTheEntryPoint) {
    tbtest::tallybank_class();
    std::string path = norva::built_module_dir() + "/tallybank.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr) << path;
    EXPECT_NE(dlsym(h, "ext_main"), nullptr);
    for (const char* hidden : {"tallybank_new", "tallybank_class", "tallybank_list",
                               "_Z13tallybank_newP8t_symbollP6t_atom"})
        EXPECT_EQ(dlsym(h, hidden), nullptr) << hidden;
    dlclose(h);
}

// ---- creation and free ----------------------------------------------------------

class Creation : public tbtest::BoxTest {};

TEST_F(Creation, NewBoxHasOneZeroSliderAndItsDefaults) {
    t_object* a = make("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(size(a), 1);
    EXPECT_EQ(values(a), std::vector<double>{0.0});
    EXPECT_EQ(peaks(a), std::vector<double>{0.0});
    EXPECT_EQ(marks(a), std::vector<int16_t>{0});
    t_tallybank* x = rec(a);
    EXPECT_EQ(x->out_selector, gensym("list"));
    EXPECT_EQ(x->echo, 1);
    EXPECT_EQ(x->interp, 1);
    EXPECT_EQ(x->listresize, 1);
    EXPECT_EQ(x->clear_scroll, 1);
    EXPECT_EQ(x->values_changed, 0);
    EXPECT_EQ(x->box.first_inlet, a);
    EXPECT_EQ(x->box.box_flags, 0x10047);  // the number the named flags must keep
    EXPECT_EQ(norva::outlet_count(a), 2);
}

TEST_F(Creation, NoDictionaryGivesNoInstance) {
    t_class* c = tbtest::tallybank_class();
    EXPECT_EQ(c->newfn(gensym("tallybank"), 0, nullptr), nullptr);
    t_atom not_a_dictionary = norva::long_atom(3);
    EXPECT_EQ(c->newfn(gensym("tallybank"), 1, &not_a_dictionary), nullptr);
}

// Whichever single allocation fails during creation, the result is either no
// box with nothing leaked, or a complete box; the arrays' failure says so.
TEST_F(Creation, SurvivesAnySingleAllocationFailure) {
    bool saw_array_failure = false;
    bool saw_success = false;
    for (long n = 1; n <= 64 && !saw_success; n++) {
        SCOPED_TRACE(n);
        recorder().clear();
        const long live = norva::faults::live_allocations();
        norva::faults::fail_nth_allocation(n);
        std::string err;
        t_object* b = norva::box_new(tbtest::tallybank_class(), {}, {}, &err);
        norva::faults::reset();
        if (b) {
            saw_success = true;
            EXPECT_EQ(size(b), 1);
            EXPECT_NE(rec(b)->values, nullptr);
            EXPECT_NE(rec(b)->peaks, nullptr);
            EXPECT_NE(rec(b)->slider_marks, nullptr);
            norva::box_free(b);
        }
        EXPECT_EQ(norva::faults::live_allocations(), live);
        for (auto& line : recorder().console_lines())
            if (line.find("not enough memory for this many sliders!") != std::string::npos)
                saw_array_failure = true;
    }
    EXPECT_TRUE(saw_array_failure);
    EXPECT_TRUE(saw_success);
}

// "#M" names the newest box, and never a freed one.
TEST_F(Creation, HashMNamesTheNewestLiveBox) {
    t_symbol* hm = gensym("#M");
    t_object* a = make("A");
    EXPECT_EQ(symbol_thing(hm), a);
    t_object* b = make("B");
    EXPECT_EQ(symbol_thing(hm), b);

    norva::box_free(a);
    boxes_.erase(std::find(boxes_.begin(), boxes_.end(), a));
    EXPECT_EQ(symbol_thing(hm), b);  // freeing an older box leaves the binding alone

    norva::box_free(b);
    boxes_.erase(std::find(boxes_.begin(), boxes_.end(), b));
    EXPECT_EQ(symbol_thing(hm), nullptr);
}

// Saved size and range are applied in the dictionary's order. Size first:
// the new sliders start at 0 and the range then clips them. Range first: the
// one slider is clipped, and the sliders added after it start at the greater
// of 0 and the minimum, unclipped, so below 0 they stay 0 above the maximum.
TEST_F(Creation, SavedSizeAndRangeApplyInTheirOrder) {
    using V = std::vector<double>;
    struct Case {
        const char* attrs;
        V values, peaks;
    };
    const Case cases[] = {
        {"@size 3 @setminmax 2 10", {2, 2, 2}, {2, 2, 2}},
        {"@setminmax 2 10 @size 3", {2, 2, 2}, {2, 2, 2}},
        {"@size 3 @setminmax -10 -5", {-5, -5, -5}, {0, 0, 0}},
        {"@setminmax -10 -5 @size 3", {-5, 0, 0}, {0, 0, 0}},
        {"@size 3 @setminmax -3 -3.5", {-3, -3, -3}, {0, 0, 0}},
        {"@setminmax -3 -3.5 @size 3", {-3, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        t_object* a = make("A", c.attrs);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(values(a), c.values);
        EXPECT_EQ(peaks(a), c.peaks);
    }
}

// ---- size changes -----------------------------------------------------------------

class Resize : public tbtest::BoxTest {
protected:
    void set_size(t_object* b, const std::string& text) {
        norva::Atoms a = atoms(text);
        norva::attr_set(b, gensym("size"), long(a.size()), a.empty() ? nullptr : a.data());
    }
    // Values 1..n (clipped by the range), peaks 10 + i, marks i + 1.
    void fill(t_object* b) {
        t_tallybank* x = rec(b);
        systhread_mutex_lock(x->mutex);
        for (t_atom_long i = 0; i < x->size; i++) {
            x->values[i] = double(i + 1) / 10;
            x->peaks[i] = 10.0 + double(i);
            x->slider_marks[i] = int16_t(i + 1);
        }
        systhread_mutex_unlock(x->mutex);
    }
    long modified_count() {
        long n = 0;
        for (auto& line : recorder().notifies()) n += line == "A modified";
        return n;
    }
};

TEST_F(Resize, ClampsTheRequestedCount) {
    struct Case {
        const char* given;
        t_atom_long expected;
    };
    const Case cases[] = {
        {"0", 1},         {"-5", 1},       {"1", 1},
        {"2.7", 2},       {"-2.7", 1},     {"32767", 32767},
        {"40000", 32767}, {"1e12", 32767}, {"1099511627776", 32767},
        {"-1e300", 1},    {"7", 7},
    };
    t_object* a = make("A", "@size 4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        set_size(a, c.given);
        EXPECT_EQ(size(a), c.expected);
        EXPECT_EQ(values(a).size(), size_t(c.expected));
        EXPECT_EQ(get(a, "size").size(), 1u);
        EXPECT_EQ(atom_getlong(&get(a, "size")[0]), c.expected);
    }
}

// A symbol, NaN or no atom names no size: the bank keeps its own, silently.
TEST_F(Resize, InputThatIsNoNumberKeepsTheSize) {
    t_object* a = make("A", "@size 4");
    fill(a);
    const auto before = values(a);
    recorder().clear();
    set_size(a, "foo");
    set_size(a, "");
    t_atom nan = norva::float_atom(std::nan(""));
    norva::attr_set(a, gensym("size"), 1, &nan);
    EXPECT_EQ(size(a), 4);
    EXPECT_EQ(values(a), before);
    EXPECT_TRUE(recorder().console_lines().empty());
}

// What survives a size change, and what new sliders start at, by range: the
// greater of 0 and the minimum, value and peak, never clipped to the maximum,
// so a range wholly below 0 or inverted leaves new sliders at 0 outside it.
TEST_F(Resize, GrowingKeepsOldSlidersAndFillsNewOnesByRange) {
    struct Case {
        const char* range;
        double value, peak;
    };
    const Case cases[] = {{"range -1. 1.", 0, 0},   {"range 2. 10.", 2, 2},
                          {"range -10. -5.", 0, 0}, {"range 0.5 3.", 0.5, 0.5},
                          {"range -2. -8.", 0, 0},  {"range 10. 0.", 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        t_object* a = make("A", "@size 3");
        send(a, c.range);
        fill(a);
        const auto v3 = values(a);
        set_size(a, "5");
        ASSERT_EQ(size(a), 5);
        const std::vector<double> want_values = {v3[0], v3[1], v3[2], c.value, c.value};
        EXPECT_EQ(values(a), want_values);
        EXPECT_EQ(peaks(a), (std::vector<double>{10, 11, 12, c.peak, c.peak}));
        EXPECT_EQ(marks(a), (std::vector<int16_t>{1, 2, 3, 0, 0}));
    }
}

TEST_F(Resize, ShrinkingKeepsTheFirstSliders) {
    t_object* a = make("A", "@size 5");
    fill(a);
    recorder().clear();
    norva::take_redraw_requests(a);
    set_size(a, "2");
    EXPECT_EQ(values(a), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(peaks(a), (std::vector<double>{10, 11}));
    EXPECT_EQ(marks(a), (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(modified_count(), 1);
    EXPECT_GT(norva::take_redraw_requests(a), 0);
    EXPECT_EQ(rec(a)->values_changed, 0);  // a resize is not an edit of values
    EXPECT_TRUE(recorder().outs().empty());
}

TEST_F(Resize, SameSizeRedrawsWithoutNotifying) {
    t_object* a = make("A", "@size 3");
    recorder().clear();
    norva::take_redraw_requests(a);
    set_size(a, "3");
    EXPECT_EQ(modified_count(), 0);
    EXPECT_GT(norva::take_redraw_requests(a), 0);
}

TEST_F(Resize, OutOfMemoryKeepsTheOldBankButStillNotifies) {
    t_object* a = make("A", "@size 3");
    fill(a);
    const auto v = values(a), p = peaks(a);
    const auto m = marks(a);
    const long live = norva::faults::live_allocations();
    recorder().clear();
    norva::take_redraw_requests(a);
    // Only the peaks (the second array) fail, so one new array must be given back.
    norva::faults::fail_nth_allocation(2);
    set_size(a, "3000");
    norva::faults::reset();
    EXPECT_EQ(size(a), 3);
    EXPECT_EQ(values(a), v);
    EXPECT_EQ(peaks(a), p);
    EXPECT_EQ(marks(a), m);
    EXPECT_EQ(norva::faults::live_allocations(), live);
    EXPECT_EQ(recorder().console_lines(),
              std::vector<std::string>{"A error not enough memory to resize"});
    EXPECT_EQ(modified_count(), 1);
    EXPECT_GT(norva::take_redraw_requests(a), 0);
    EXPECT_EQ(atom_getlong(&get(a, "size")[0]), 3);
}

// ---- the parameter type check -----------------------------------------------------

class ParameterType : public tbtest::BoxTest {
protected:
    long type(t_object* b) {
        long t = -1;
        norva::param_type(b, t);
        return t;
    }
    std::vector<std::string> warnings() {
        std::vector<std::string> w;
        for (auto& line : recorder().console_lines())
            if (line.find(" warn ") != std::string::npos) w.push_back(line);
        return w;
    }
};

TEST_F(ParameterType, ABankOfSeveralSlidersBecomesABlobOnce) {
    t_object* a = make("A");
    ASSERT_EQ(norva::param_enable(a, true), NORVA_ERR_NONE);
    const long single_type = type(a);
    recorder().clear();
    norva::Atoms one = atoms("1");
    norva::attr_set(a, gensym("size"), 1, one.data());
    EXPECT_EQ(type(a), single_type);  // one slider: any type stays
    EXPECT_TRUE(warnings().empty());

    norva::Atoms three = atoms("3");
    norva::attr_set(a, gensym("size"), 1, three.data());
    EXPECT_EQ(type(a), PARAM_TYPE_BLOB);
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"A warn parameter type changed to Blob (size > 1)"});

    recorder().clear();
    norva::Atoms four = atoms("4");
    norva::attr_set(a, gensym("size"), 1, four.data());
    norva::attr_set(a, gensym("size"), 1, four.data());
    EXPECT_TRUE(warnings().empty());  // already a Blob

    norva::attr_set(a, gensym("size"), 1, one.data());
    EXPECT_EQ(type(a), PARAM_TYPE_BLOB);  // never changed back
}

// Every size change through the attribute ends with the check, also one that
// keeps the size and one that memory refuses: a bank of several sliders whose
// type the host has set back to float is a Blob again afterwards.
TEST_F(ParameterType, CheckedAlsoAfterASameSizeAndAFailedResize) {
    struct Case {
        const char* what;
        const char* size;
        bool refused;
    };
    const Case cases[] = {{"same size", "4", false}, {"refused", "3000", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t_object* a = make("A", "@size 4");
        ASSERT_EQ(norva::param_enable(a, true), NORVA_ERR_NONE);
        t_atom as_float = norva::long_atom(PARAM_TYPE_FLOAT);
        ASSERT_EQ(object_parameter_setinfo(a, PARAM_ITEM_TYPE, 1, &as_float), NORVA_ERR_NONE);
        recorder().clear();
        norva::Atoms n = atoms(c.size);
        if (c.refused) norva::faults::fail_above(10000);
        norva::attr_set(a, gensym("size"), 1, n.data());
        norva::faults::reset();
        EXPECT_EQ(size(a), 4);
        EXPECT_EQ(type(a), PARAM_TYPE_BLOB);
        EXPECT_EQ(warnings(),
                  std::vector<std::string>{"A warn parameter type changed to Blob (size > 1)"});
        norva::box_free(a);
        boxes_.pop_back();
    }
}

TEST_F(ParameterType, NotAParameterMeansNoCheck) {
    t_object* a = make("A");
    recorder().clear();
    norva::Atoms three = atoms("3");
    norva::attr_set(a, gensym("size"), 1, three.data());
    EXPECT_TRUE(warnings().empty());
}

}  // namespace
