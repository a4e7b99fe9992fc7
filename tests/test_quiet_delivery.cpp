// Delivery with no observer installed, as under norva-run --quiet and in the
// benchmarks: outlets reach exactly the inlets connected at the time, and the
// loop guard still holds. This file installs no recorder on purpose.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "norva_host.h"

namespace {

// A box that counts the lists it receives, keeps the last one, and can echo
// each one out of its only outlet.
struct Sink {
    t_object ob;
    void* out;
    long lists;
    bool echo;
    std::vector<double> last;
};

t_class* sink_class();

void* sink_new(t_symbol*, long ac, t_atom* av) {
    if (!object_dictionaryarg(ac, av)) return nullptr;
    auto* x = static_cast<Sink*>(object_alloc(sink_class()));
    if (!x) return nullptr;
    x->out = outlet_new(x, nullptr);
    new (&x->last) std::vector<double>();
    return x;
}

void sink_free(t_object* x) { reinterpret_cast<Sink*>(x)->last.~vector(); }

void sink_list(t_object* o, t_symbol*, long ac, t_atom* av) {
    auto* x = reinterpret_cast<Sink*>(o);
    x->lists++;
    x->last.clear();
    for (long i = 0; i < ac; i++) x->last.push_back(atom_getfloat(av + i));
    if (x->echo) outlet_list(x->out, nullptr, ac, av);
}

t_class* sink_class() {
    static t_class* c = [] {
        t_class* k =
            class_new("rt_quiet_sink", sink_new, sink_free, sizeof(Sink), nullptr, SIG_VARIADIC);
        class_addmethod(k, reinterpret_cast<method>(sink_list), "list", SIG_VARIADIC);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

class QuietDelivery : public ::testing::Test {
protected:
    void TearDown() override {
        for (t_object* b : boxes_)
            if (b) norva::box_free(b);
    }
    t_object* make(t_class* c, const norva::AttrList& attrs = {}) {
        std::string err;
        t_object* b = norva::box_new(c, {}, attrs, &err);
        EXPECT_TRUE(b) << err;
        boxes_.push_back(b);
        return b;
    }
    void forget(t_object* b) {
        for (t_object*& k : boxes_)
            if (k == b) k = nullptr;
    }
    static Sink* sink(t_object* b) { return reinterpret_cast<Sink*>(b); }
    std::vector<t_object*> boxes_;
};

}  // namespace

// A send reaches the inlets connected when it is made: none before the first
// connection, a new one at once, none once its box is freed.
TEST_F(QuietDelivery, OutletsReachTheInletsConnectedAtTheTime) {
    t_object* a = make(sink_class());
    t_object* b = make(sink_class());
    t_atom two[2] = {norva::float_atom(0.5), norva::long_atom(2)};
    EXPECT_NE(outlet_list(sink(a)->out, nullptr, 2, two), nullptr);
    EXPECT_EQ(sink(b)->lists, 0);

    ASSERT_TRUE(norva::connect(a, 0, b));
    outlet_list(sink(a)->out, nullptr, 2, two);
    EXPECT_EQ(sink(b)->lists, 1);
    EXPECT_EQ(sink(b)->last, (std::vector<double>{0.5, 2}));

    norva::box_free(b);
    forget(b);
    outlet_list(sink(a)->out, nullptr, 2, two);  // must reach no freed record
    t_object* c = make(sink_class());
    ASSERT_TRUE(norva::connect(a, 0, c));
    outlet_list(sink(a)->out, nullptr, 2, two);
    EXPECT_EQ(sink(c)->lists, 1);
}

// A box echoing into itself is stopped without any observer to see it, and
// the next message flows again.
TEST_F(QuietDelivery, LoopsAreStillCut) {
    t_object* a = make(sink_class());
    sink(a)->echo = true;
    ASSERT_TRUE(norva::connect(a, 0, a));
    t_atom one = norva::long_atom(1);
    norva::send_message(a, gensym("list"), 1, &one);
    const long looped = sink(a)->lists;
    EXPECT_GT(looped, 1);
    EXPECT_LT(looped, 1000);

    t_object* b = make(sink_class());
    t_object* c = make(sink_class());
    ASSERT_TRUE(norva::connect(b, 0, c));
    sink(b)->echo = true;
    norva::send_message(b, gensym("list"), 1, &one);
    EXPECT_EQ(sink(c)->lists, 1);
}

// The bank's echo goes out as the connected box receives it.
TEST_F(QuietDelivery, BankEchoesToAConnectedBox) {
    std::string err;
    t_class* tallybank = norva::find_class("tallybank", &err);
    ASSERT_TRUE(tallybank) << err;
    t_object* bank = make(tallybank, {{gensym("size"), {norva::long_atom(5)}}});
    t_object* s = make(sink_class());
    ASSERT_TRUE(norva::connect(bank, 0, s));
    norva::Atoms in = {norva::float_atom(0.25), norva::float_atom(3), norva::long_atom(-4),
                       norva::float_atom(-0.5), norva::float_atom(0.125)};
    norva::send_message(bank, gensym("list"), long(in.size()), in.data());
    EXPECT_EQ(sink(s)->lists, 1);
    EXPECT_EQ(sink(s)->last, (std::vector<double>{0.25, 1, -1, -0.5, 0.125}));
}
