// The core of the host layer, driven through its C edge and host API with
// small classes registered here: symbols, atoms, memory faults, registration
// checks, dispatch, outlets and the loop guard, box creation, module loading.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

#include "harness.h"
#include "internal.h"
#include "norva_host.h"

using namespace tbtest;

namespace {

// ---- a small probe class -------------------------------------------------------

// What the probe's handlers saw, in order, as "handler args" lines.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
// Handlers may run on several threads at once.
void note(std::string line) {
    static std::mutex mu;
    std::lock_guard<std::mutex> l(mu);
    calls().push_back(std::move(line));
}

// "m7", "B12": names of selectors and boxes. Built by appending, since
// GCC 12 warns falsely (-Wrestrict) where a literal is prepended to a
// temporary string with operator+.
std::string numbered(const char* prefix, long n) {
    return std::string(prefix).append(std::to_string(n));
}

struct Probe {
    t_object ob;
    t_atom_long level;  // bound to the attribute "level"
    void* out_left;     // created last, so leftmost
    void* out_mid;
    void* out_right;   // created first
    long echo_outlet;  // 1: "list" and anything echo out of out_left
};

Probe* probe(t_object* x) { return reinterpret_cast<Probe*>(x); }

void probe_bang(t_object*) { note("bang"); }
void probe_int(t_object*, t_atom_long n) { note("int " + std::to_string(n)); }
void probe_float(t_object*, double f) {
    std::ostringstream o;
    o << "float " << f;
    note(o.str());
}
void probe_anything(t_object* x, t_symbol* s, long ac, t_atom* av) {
    std::string line = std::string("anything ") + s->name;
    if (ac) line.append(" ").append(str(ac, av));
    note(line);
    if (probe(x)->echo_outlet) outlet_anything(probe(x)->out_left, s, ac, av);
}
void probe_list(t_object* x, t_symbol*, long ac, t_atom* av) {
    note("list " + str(ac, av));
    if (probe(x)->echo_outlet) outlet_list(probe(x)->out_left, nullptr, ac, av);
}
void probe_named(t_object*, t_symbol* s, long, t_atom*) { note(std::string("named ") + s->name); }
void probe_other(t_object*, t_symbol* s, long, t_atom*) { note(std::string("other ") + s->name); }
void probe_paint(t_object*, t_object*) { note("paint"); }
t_err probe_stdargs(t_dictionary* d, t_symbol*, long ac, t_atom* av) {
    note("stdargs " + str(ac, av));
    dictionary_appendlong(d, gensym("level"), atom_getlong(av));
    return 0;
}

void* probe_new(t_symbol*, long ac, t_atom* av);
void probe_free(t_object*) { note("free"); }

// Classes that take only one kind of number.
t_class* number_class(const char* name, bool with_int) {
    t_class* c = class_new(name, probe_new, probe_free, sizeof(Probe), nullptr, SIG_VARIADIC);
    if (with_int)
        class_addmethod(c, reinterpret_cast<method>(probe_int), "int", SIG_LONG);
    else
        class_addmethod(c, reinterpret_cast<method>(probe_float), "float", SIG_FLOAT);
    return c;
}

// The class's method object of that name, through its "methods" extra.
t_object* method_entry(t_class* c, const char* name) {
    auto* table = reinterpret_cast<t_hashtab*>(class_extra_lookup(c, gensym("methods")));
    t_object* entry = nullptr;
    if (table) hashtab_lookup(table, gensym(name), &entry);
    return entry;
}

t_class*& current_class() {
    static t_class* c = nullptr;
    return c;
}

// The probe's creation routine makes an object of whichever class is being
// instantiated (current_class) and applies the dictionary's "level".
void* probe_new(t_symbol*, long ac, t_atom* av) {
    t_dictionary* d = object_dictionaryarg(ac, av);
    if (!d) return nullptr;
    auto* x = static_cast<Probe*>(object_alloc(current_class()));
    if (!x) return nullptr;
    x->out_right = outlet_new(x, nullptr);
    x->out_mid = outlet_new(x, nullptr);
    x->out_left = outlet_new(x, nullptr);
    attr_dictionary_process(x, d);
    return x;
}

t_class* probe_class() {
    static t_class* c = [] {
        t_class* k =
            class_new("rt_probe", probe_new, probe_free, sizeof(Probe), nullptr, SIG_VARIADIC);
        class_addmethod(k, reinterpret_cast<method>(probe_bang), "bang", SIG_NONE);
        class_addmethod(k, reinterpret_cast<method>(probe_int), "int", SIG_LONG);
        class_addmethod(k, reinterpret_cast<method>(probe_float), "float", SIG_FLOAT);
        class_addmethod(k, reinterpret_cast<method>(probe_list), "list", SIG_VARIADIC);
        class_addmethod(k, reinterpret_cast<method>(probe_anything), "anything", SIG_VARIADIC);
        class_addmethod(k, reinterpret_cast<method>(probe_paint), "paint", SIG_PRIVATE);
        class_addmethod(k, reinterpret_cast<method>(probe_stdargs), "stdargs", SIG_PRIVATE);
        class_addmethod(k, reinterpret_cast<method>(object_method_obsolete), "setborder",
                        SIG_VARIADIC);
        class_anything_understands(k, "oldword");
        class_addattr(k, attr_offset_new("level", gensym("atom_long"), 0, nullptr, nullptr,
                                         offsetof(Probe, level)));
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder();
        recorder().clear();
        calls().clear();
        norva::faults::reset();
    }
    void TearDown() override {
        norva::faults::reset();
        for (auto* b : boxes_) norva::box_free(b);
    }
    t_object* make(t_class* c, const std::string& name, const Atoms& positional = {},
                   const AttrList& attrs = {}) {
        current_class() = c;
        std::string err;
        t_object* b = norva::box_new(c, positional, attrs, &err);
        EXPECT_TRUE(b) << err;
        if (b) {
            norva::box_set_name(b, name);
            boxes_.push_back(b);
        }
        return b;
    }
    t_err send(t_object* b, const char* sel, const std::string& args = "") {
        Atoms a = atoms(args);
        return norva::send_message(b, gensym(sel), long(a.size()), a.data());
    }
    std::vector<t_object*> boxes_;
};

}  // namespace

// A box class whose oksize answers four times what it is asked: a class's own
// answer is held to the host's largest side like any other size.
struct Greedy {
    t_jbox box;
};
t_class* greedy_class();
long greedy_oksize(t_object*, t_rect* r) {
    r->width *= 4;
    r->height *= 4;
    return 1;
}
void* greedy_new(t_symbol*, long ac, t_atom* av) {
    t_dictionary* d = object_dictionaryarg(ac, av);
    if (!d) return nullptr;
    auto* x = static_cast<Greedy*>(object_alloc(greedy_class()));
    if (!x) return nullptr;
    jbox_new(&x->box, 0, ac, av);
    x->box.first_inlet = x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}
void greedy_free(t_object* x) { jbox_free(reinterpret_cast<t_jbox*>(x)); }
t_class* greedy_class() {
    static t_class* c = [] {
        t_class* k =
            class_new("rt_greedy", greedy_new, greedy_free, sizeof(Greedy), nullptr, SIG_VARIADIC);
        jbox_initclass(k, 0);
        class_addmethod(k, reinterpret_cast<method>(greedy_oksize), "oksize", SIG_PRIVATE);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// ---- symbols ---------------------------------------------------------------------

// Threads interning the same names at once all get the same symbol objects.
TEST(Symbols, InternedOnceAcrossThreads) {
    constexpr int kThreads = 8, kNames = 500;
    std::vector<std::vector<t_symbol*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; i++)
                seen[t].push_back(
                    gensym(("rt_sym_" + std::to_string((i * 7 + t) % kNames)).c_str()));
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kNames; i++) {
            std::string name = "rt_sym_" + std::to_string((i * 7 + t) % kNames);
            ASSERT_EQ(seen[t][i], gensym(name.c_str()));
            ASSERT_EQ(name, seen[t][i]->name);
        }
    EXPECT_EQ(gensym(nullptr), gensym(""));
    EXPECT_STREQ(gensym(nullptr)->name, "");
}

TEST(Symbols, BindingFollowsTheLastBinder) {
    t_symbol* s = gensym("rt_bound");
    int a = 0, b = 0;
    EXPECT_EQ(symbol_thing(s), nullptr);
    symbol_bind(s, &a);
    symbol_bind(s, &b);
    EXPECT_EQ(symbol_thing(s), &b);
    EXPECT_EQ(symbol_unbind_if(s, &a), 0);  // no longer a's: left alone
    EXPECT_EQ(symbol_thing(s), &b);
    EXPECT_EQ(symbol_unbind_if(s, &b), 1);
    EXPECT_EQ(symbol_thing(s), nullptr);
}

TEST(Symbols, CommonTableIsStableDistinctAndMarksEntry627) {
    t_common_symbols_table* t = common_symbols_gettable();
    ASSERT_EQ(t, common_symbols_gettable());
    EXPECT_EQ(t->entries[627], gensym("mark"));
    std::set<t_symbol*> distinct(t->entries, t->entries + NORVA_COMMON_SYMBOLS_COUNT);
    EXPECT_EQ(distinct.size(), size_t(NORVA_COMMON_SYMBOLS_COUNT));
    EXPECT_EQ(distinct.count(nullptr), 0u);
}

// ---- atoms -----------------------------------------------------------------------

// Reading a float as an integer truncates toward zero and saturates, so no
// value a user sends reaches an undefined conversion.
TEST(Atoms, LongReaderTruncatesAndSaturates) {
    constexpr t_atom_long kMax = std::numeric_limits<t_atom_long>::max();
    constexpr t_atom_long kMin = std::numeric_limits<t_atom_long>::min();
    struct Case {
        double in;
        t_atom_long out;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {std::nan(""), 0},
        {INFINITY, kMax},
        {-INFINITY, kMin},
        {1e300, kMax},
        {-1e300, kMin},
        {9223372036854775808.0, kMax},
        {-9223372036854775808.0, kMin},
        {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
    };
    for (const Case& c : cases) {
        t_atom a = norva::float_atom(c.in);
        EXPECT_EQ(atom_getlong(&a), c.out) << c.in;
    }
}

// One comparison for every host tool that asks whether a value came back:
// floats bit for bit, so -0 is not 0, but any NaN is the same as any NaN.
TEST(Atoms, SameAtomsComparesExactly) {
    using norva::Atoms;
    const double nan = std::nan(""), other_nan = -std::nan("1");
    struct Case {
        Atoms a, b;
        bool same;
    } cases[] = {
        {{norva::long_atom(3), norva::sym_atom("x")},
         {norva::long_atom(3), norva::sym_atom("x")},
         true},
        {{norva::long_atom(3)}, {norva::float_atom(3)}, false},
        {{norva::float_atom(0.0)}, {norva::float_atom(-0.0)}, false},
        {{norva::float_atom(nan)}, {norva::float_atom(other_nan)}, true},
        {{norva::sym_atom("x")}, {norva::sym_atom("y")}, false},
        {{norva::long_atom(1)}, {norva::long_atom(1), norva::long_atom(1)}, false},
        {{}, {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(norva::same_atoms(c.a, c.b), c.same);
}

TEST(Atoms, ReadersOfOtherKindsAndOfNothing) {
    t_atom l = norva::long_atom(-7), s = norva::sym_atom("x"), none{};
    EXPECT_EQ(atom_getfloat(&l), -7.0);
    EXPECT_EQ(atom_getlong(&s), 0);
    EXPECT_EQ(atom_getfloat(&s), 0.0);
    EXPECT_EQ(atom_getsym(&l), gensym(""));
    EXPECT_EQ(atom_getobj(&l), nullptr);
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_getfloat(nullptr), 0.0);
    EXPECT_EQ(atom_getsym(nullptr), gensym(""));
    EXPECT_EQ(atom_gettype(nullptr), ATOM_NONE);
    EXPECT_EQ(atom_gettype(&none), ATOM_NONE);
    EXPECT_EQ(atom_setlong(nullptr, 1), NORVA_ERR_INVALID_PTR);
}

// The caller's buffer serves while it is large enough; beyond it the atoms
// come from sysmem, are given back by atom_dynamic_end, and can fail.
TEST(Atoms, DynamicStorageUsesTheBufferThenTheHeap) {
    norva::faults::reset();
    t_atom buf[4];
    EXPECT_EQ(atom_dynamic_start(buf, 4, 4), buf);
    EXPECT_EQ(atom_dynamic_start(buf, 4, 0), buf);
    long live = norva::faults::live_allocations();
    t_atom* big = atom_dynamic_start(buf, 4, 5000);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(big, buf);
    big[4999] = norva::long_atom(1);  // all 5000 are usable
    EXPECT_EQ(norva::faults::live_allocations(), live + 1);
    atom_dynamic_end(buf, big);
    atom_dynamic_end(buf, buf);  // the buffer itself is never freed
    EXPECT_EQ(norva::faults::live_allocations(), live);
    norva::faults::fail_nth_allocation(1);
    EXPECT_EQ(atom_dynamic_start(buf, 4, 5), nullptr);
    EXPECT_EQ(atom_dynamic_start(buf, 4, std::numeric_limits<long>::max()), nullptr);
    norva::faults::reset();
}

// ---- memory --------------------------------------------------------------------

TEST(Sysmem, NthAllocationFailsOnce) {
    norva::faults::reset();
    long live = norva::faults::live_allocations();
    norva::faults::fail_nth_allocation(2);
    void* a = sysmem_newptr(16);
    void* b = sysmem_newptrclear(16);
    void* c = sysmem_newptr(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(norva::faults::live_allocations(), live + 2);
    sysmem_freeptr(a);
    sysmem_freeptr(c);
    sysmem_freeptr(nullptr);
    EXPECT_EQ(norva::faults::live_allocations(), live);
}

TEST(Sysmem, SizeLimitAndFailedResizeKeepsTheBlock) {
    norva::faults::reset();
    norva::faults::fail_above(64);
    EXPECT_EQ(sysmem_newptr(65), nullptr);
    auto* p = static_cast<unsigned char*>(sysmem_newptrclear(64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[63], 0);
    p[0] = 42;
    EXPECT_EQ(sysmem_resizeptr(p, 128), nullptr);
    EXPECT_EQ(p[0], 42);  // still ours and intact
    norva::faults::reset();
    p = static_cast<unsigned char*>(sysmem_resizeptr(p, 128));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 42);
    EXPECT_EQ(sysmem_resizeptr(p, 0), nullptr);
    sysmem_freeptr(p);
    EXPECT_EQ(sysmem_newptr(0), nullptr);
    EXPECT_EQ(sysmem_newptr(-1), nullptr);
}

// The countdown is shared by all threads: exactly one request among many fails.
TEST(Sysmem, InjectedFailureHitsExactlyOneOfConcurrentRequests) {
    norva::faults::reset();
    long live = norva::faults::live_allocations();
    norva::faults::fail_nth_allocation(500);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                void* p = sysmem_newptr(8);
                if (!p) failures++;
                sysmem_freeptr(p);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(norva::faults::live_allocations(), live);
}

TEST(Mutex, NullIsIgnoredAndRealOnesExclude) {
    EXPECT_EQ(systhread_mutex_lock(nullptr), 0);
    EXPECT_EQ(systhread_mutex_unlock(nullptr), 0);
    EXPECT_EQ(systhread_mutex_free(nullptr), 0);
    t_systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, 2), 0);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                systhread_mutex_lock(m);
                counter++;
                systhread_mutex_unlock(m);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 40000);
    systhread_mutex_free(m);
}

// The scoped lock holds until its scope ends or it is handed back early, and
// a second unlock (the destructor after unlock()) gives nothing back twice.
TEST(Mutex, ScopedLockReleasesOnceAtUnlockOrScopeEnd) {
    t_systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, 0), 0);
    auto free_elsewhere = [&] {
        bool got = false;
        std::thread([&] {
            norva::scoped_lock other(m);
            got = true;
        }).join();
        return got;
    };
    {
        norva::scoped_lock lock(m);
        lock.unlock();
        EXPECT_TRUE(free_elsewhere());
    }
    { norva::scoped_lock lock(m); }
    EXPECT_TRUE(free_elsewhere());
    { norva::scoped_lock null_lock(nullptr); }
    systhread_mutex_free(m);
}

#if NORVA_LOCK_CHECKS
// Checked builds stop a function that needs the lock and runs without it,
// whether no one holds the lock or another thread does.
TEST(MutexDeathTest, AssertOwnedStopsACallerWithoutTheLock) {
    t_systhread_mutex m = nullptr;
    ASSERT_EQ(systhread_mutex_new(&m, 0), 0);
    systhread_mutex_lock(m);
    systhread_mutex_assert_owned(m, "holder");  // the holder passes
    systhread_mutex_assert_owned(nullptr, "null");
    systhread_mutex_unlock(m);
    EXPECT_DEATH(systhread_mutex_assert_owned(m, "after_unlock"), "after_unlock runs without");

    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        norva::scoped_lock lock(m);
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_DEATH(systhread_mutex_assert_owned(m, "not_the_holder"), "not_the_holder runs without");
    done = true;
    holder.join();
    systhread_mutex_free(m);
}
#endif

// ---- registration --------------------------------------------------------------

// A handler whose signature the host could not call correctly is refused when
// it is registered, with a console line, and never enters the table.
TEST_F(CoreTest, RegistrationRefusesBadSignatures) {
    t_class* c =
        class_new("rt_refusals", probe_new, probe_free, sizeof(Probe), nullptr, SIG_VARIADIC);
    auto fn = reinterpret_cast<method>(probe_bang);
    struct Case {
        method fn;
        const char* name;
        long sig;
    } refused[] = {
        {fn, "bang", 3},  // no such code
        {fn, "bang", -1},
        {nullptr, "bang", SIG_NONE},  // no handler
        {fn, "", SIG_NONE},
        {fn, "mousewheel", SIG_PRIVATE},  // a private selector the host never calls
        {fn, "bang", SIG_PRIVATE},
        {fn, "paint", SIG_NONE},  // the host calls paint with its own arguments
        {fn, "notify", SIG_VARIADIC},
    };
    for (const Case& k : refused) {
        recorder().clear();
        EXPECT_EQ(class_addmethod(c, k.fn, k.name, k.sig), NORVA_ERR_BAD_ARG)
            << k.name << " " << k.sig;
        EXPECT_EQ(recorder().console().size(), 1u) << k.name;
        if (*k.name) {
            EXPECT_EQ(method_entry(c, k.name), nullptr) << k.name;
        }
    }
    for (const char* p : {"paint", "mt_mousedown", "mt_mousedrag", "mt_mouseup", "oksize", "assist",
                          "info", "getvalueof", "setvalueof", "stdargs", "notify"})
        EXPECT_EQ(class_addmethod(c, fn, p, SIG_PRIVATE), 0) << p;
}

// The "methods" extra is the class's table of method objects, which answer
// their name and carry properties such as "undocumented".
TEST_F(CoreTest, MethodEntriesAreObjectsWithProperties) {
    t_class* c = probe_class();
    auto* table = reinterpret_cast<t_hashtab*>(class_extra_lookup(c, gensym("methods")));
    ASSERT_NE(table, nullptr);
    t_object* entry = nullptr;
    ASSERT_EQ(hashtab_lookup(table, gensym("bang"), &entry), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(object_method_imp(entry, gensym("getname"), nullptr, nullptr, nullptr, nullptr),
              gensym("bang"));
    EXPECT_EQ(object_method_imp(entry, gensym("nosuch"), nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(object_addattr_parse(entry, "undocumented", gensym("long"), 0, "1"), 0);
    EXPECT_EQ(hashtab_lookup(table, gensym("nosuch"), &entry), NORVA_ERR_NOT_FOUND);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(object_classname(entry), nullptr);
}

// ---- dispatch ------------------------------------------------------------------

// A registered message first, then an attribute of that name, then
// "anything"; numbers reach their typed handlers whatever atoms carry them.
TEST_F(CoreTest, DispatchOrderAndTypedTrampolines) {
    t_object* b = make(probe_class(), "P");
    struct Case {
        const char* sel;
        const char* args;
        const char* seen;  // "" when no handler runs
    } cases[] = {
        {"bang", "1 2 3", "bang"},
        {"int", "2.9", "int 2"},
        {"int", "", "int 0"},
        {"int", "foo", "int 0"},
        {"float", "3", "float 3"},
        {"float", "", "float 0"},
        {"list", "1 2.5 x", "list 1 2.5 x"},
        {"foo", "1 bar", "anything foo 1 bar"},
        {"level", "7", ""},  // the attribute, not anything
    };
    for (const Case& c : cases) {
        calls().clear();
        send(b, c.sel, c.args);
        std::vector<std::string> want;
        if (*c.seen) want.push_back(c.seen);
        EXPECT_EQ(calls(), want) << c.sel << " " << c.args;
    }
    EXPECT_EQ(probe(b)->level, 7);
    EXPECT_TRUE(recorder().console().empty());
}

// The method table grows as a class registers; each selector keeps reaching
// its own handler, a second registration replaces the first, and a name never
// registered falls through to the attribute or "anything" as before.
TEST_F(CoreTest, EveryMethodOfALargeTableIsFound) {
    t_class* c = class_new("rt_many", probe_new, probe_free, sizeof(Probe), nullptr, SIG_VARIADIC);
    const int kMethods = 100;
    for (int i = 0; i < kMethods; i++)
        ASSERT_EQ(class_addmethod(c, reinterpret_cast<method>(probe_named),
                                  numbered("m", i).c_str(), SIG_VARIADIC),
                  0);
    class_addmethod(c, reinterpret_cast<method>(probe_other), "m7", SIG_VARIADIC);
    class_addmethod(c, reinterpret_cast<method>(probe_anything), "anything", SIG_VARIADIC);
    t_object* b = make(c, "M");
    std::vector<std::string> want;
    for (int i = 0; i < kMethods; i++) {
        std::string sel = numbered("m", i);
        send(b, sel.c_str());
        want.push_back((i == 7 ? "other " : "named ") + sel);
    }
    send(b, "m100");
    want.push_back("anything m100");
    EXPECT_EQ(calls(), want);
    EXPECT_NE(method_entry(c, "m99"), nullptr);
}

// A class that takes only one kind of number takes the other kind too.
TEST_F(CoreTest, IntAndFloatStandInForEachOther) {
    t_object* i = make(number_class("rt_only_int", true), "I");
    t_object* f = make(number_class("rt_only_float", false), "F");
    send(i, "float", "2.75");
    send(f, "int", "-3");
    EXPECT_EQ(calls(), (std::vector<std::string>{"int 2", "float -3"}));
}

// What no handler, attribute or anything takes is reported naming the box;
// private selectors cannot be sent at all.
TEST_F(CoreTest, UnknownAndPrivateMessagesAreReported) {
    t_object* i = make(number_class("rt_plain", true), "Q");
    EXPECT_EQ(send(i, "foo", "1"), NORVA_ERR_NOT_FOUND);
    t_object* p = make(probe_class(), "P");
    EXPECT_EQ(send(p, "paint"), NORVA_ERR_REFUSED);
    EXPECT_EQ(send(p, "stdargs", "1 2"), NORVA_ERR_REFUSED);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(recorder().console_lines(),
              (std::vector<std::string>{"Q error doesn't understand \"foo\"",
                                        "P error doesn't understand \"paint\"",
                                        "P error doesn't understand \"stdargs\""}));
    EXPECT_EQ(norva::send_message(nullptr, gensym("bang"), 0, nullptr), NORVA_ERR_INVALID_PTR);
    EXPECT_EQ(norva::send_message(p, nullptr, 0, nullptr), NORVA_ERR_INVALID_PTR);
}

TEST_F(CoreTest, ObsoleteMessageWarnsOncePerBox) {
    t_object* a = make(probe_class(), "A");
    t_object* b = make(probe_class(), "B");
    send(a, "setborder", "1 2");
    send(a, "setborder");
    send(b, "setborder", "3");
    auto lines = recorder().console_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("A warn ", 0), 0u);
    EXPECT_NE(lines[0].find("setborder"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("B warn ", 0), 0u);
    EXPECT_TRUE(calls().empty());
}

// Console lines of any length arrive whole.
TEST_F(CoreTest, ConsoleFormatsLongLines) {
    t_object* a = make(probe_class(), "A");
    std::string big(5000, 'x');
    object_error(a, "%s|%d", big.c_str(), 42);
    object_warn(nullptr, "host %s", "line");
    auto lines = recorder().console();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, big + "|42");
    EXPECT_EQ(lines[0].kind, norva::ConsoleKind::error);
    EXPECT_EQ(lines[1].text, "host line");
    EXPECT_EQ(lines[1].box, "");
}

// ---- outlets -------------------------------------------------------------------

// The outlet made last stands leftmost; numbers and lists arrive with their
// selectors, observers first, then the connected inlets.
TEST_F(CoreTest, OutletsOrderAndConnections) {
    t_object* a = make(probe_class(), "A");
    t_object* b = make(probe_class(), "B");
    EXPECT_EQ(norva::outlet_count(a), 3);
    ASSERT_TRUE(norva::connect(a, 2, b));  // rightmost: out_right
    EXPECT_FALSE(norva::connect(a, 3, b));
    EXPECT_FALSE(norva::connect(a, -1, b));
    outlet_int(probe(a)->out_right, 5);
    outlet_float(probe(a)->out_mid, 0.5);
    t_atom l[2] = {norva::long_atom(1), norva::long_atom(2)};
    outlet_list(probe(a)->out_left, nullptr, 2, l);
    outlet_anything(probe(a)->out_left, gensym("list"), 2, l);
    outlet_anything(probe(a)->out_right, gensym("setMessage"), 2, l);
    EXPECT_EQ(recorder().out_lines(),
              (std::vector<std::string>{"A out 2 int 5", "A out 1 float 0.5", "A out 0 list 1 2",
                                        "A out 0 list 1 2", "A out 2 setMessage 1 2"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"int 5", "anything setMessage 1 2"}));
}

// Freeing a box cuts the connections into it: later output reaches no freed
// record.
TEST_F(CoreTest, FreeingATargetCutsItsConnections) {
    t_object* a = make(probe_class(), "A");
    current_class() = probe_class();
    std::string err;
    t_object* b = norva::box_new(probe_class(), {}, {}, &err);
    ASSERT_TRUE(b);
    ASSERT_TRUE(norva::connect(a, 0, b));
    norva::box_free(b);
    calls().clear();
    outlet_int(probe(a)->out_left, 1);
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(norva::connect(a, 0, b));
}

// A free visits the boxes it is connected with, once per connection, and no
// other, however many boxes are alive: freeing them all is linear in their
// number. The connections that are left deliver as before.
TEST_F(CoreTest, FreeingVisitsOnlyItsOwnConnections) {
    for (int i = 0; i < 300; i++) make(probe_class(), "idle");
    t_object* a = make(probe_class(), "A");
    t_object* c = make(probe_class(), "C");
    current_class() = probe_class();
    std::string err;
    t_object* b = norva::box_new(probe_class(), {}, {}, &err);
    ASSERT_TRUE(b) << err;
    ASSERT_TRUE(norva::connect(a, 0, b));
    ASSERT_TRUE(norva::connect(a, 1, b));
    ASSERT_TRUE(norva::connect(a, 1, c));
    ASSERT_TRUE(norva::connect(b, 0, c));
    ASSERT_TRUE(norva::connect(b, 2, b));  // into itself: no other box to visit
    ASSERT_TRUE(norva::connect(c, 0, a));
    const long before = norva::detail::free_visits();
    norva::box_free(b);
    EXPECT_EQ(norva::detail::free_visits() - before, 3);  // A twice, C once
    EXPECT_EQ(norva::connections(a), (std::vector<std::pair<int, t_object*>>{{1, c}}));
    EXPECT_EQ(norva::connections(c), (std::vector<std::pair<int, t_object*>>{{0, a}}));
    calls().clear();
    outlet_int(probe(a)->out_left, 1);
    outlet_int(probe(a)->out_mid, 2);
    outlet_int(probe(c)->out_left, 3);
    EXPECT_EQ(calls(), (std::vector<std::string>{"int 2", "int 3"}));
}

// Connections are made and cut on the main thread while another thread sends
// through the same boxes and lists their connections: each end changes under
// its own box's lock, so the sender sees a connection whole or not at all.
TEST_F(CoreTest, ConnectionsChangeWhileAnotherThreadSends) {
    t_object* a = make(probe_class(), "A");
    t_object* b = make(probe_class(), "B");
    ASSERT_TRUE(norva::connect(a, 1, b));
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        while (!stop.load()) {
            outlet_int(probe(a)->out_mid, 1);  // reaches B, and never the boxes made below
            for (auto [outlet, to] : norva::connections(a)) EXPECT_TRUE(outlet == 1 || to != b);
            sent++;
        }
    });
    current_class() = probe_class();
    for (int i = 0; i < 200 || sent.load() < 100; i++) {
        std::string err;
        t_object* d = norva::box_new(probe_class(), {}, {}, &err);
        ASSERT_TRUE(d) << err;
        ASSERT_TRUE(norva::connect(a, 0, d));
        ASSERT_TRUE(norva::connect(d, 0, b));
        ASSERT_TRUE(norva::connect(b, 2, d));
        norva::box_free(d);
    }
    stop = true;
    sender.join();
    EXPECT_EQ(norva::connections(a), (std::vector<std::pair<int, t_object*>>{{1, b}}));
    EXPECT_TRUE(norva::connections(b).empty());
}

// A box that echoes into itself, directly or through a ring with fan-out, is
// stopped with one console error and the stack intact; afterwards messages
// flow normally again.
TEST_F(CoreTest, MessageLoopsAreCut) {
    t_object* a = make(probe_class(), "A");
    t_object* b = make(probe_class(), "B");
    probe(a)->echo_outlet = 1;
    probe(b)->echo_outlet = 1;
    ASSERT_TRUE(norva::connect(a, 0, a));
    send(a, "list", "1 2");
    auto errors = recorder().console_lines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("A error ", 0), 0u);

    ASSERT_TRUE(norva::connect(a, 0, b));  // fan-out: 2^depth paths unless cut at once
    ASSERT_TRUE(norva::connect(b, 0, a));
    recorder().clear();
    send(b, "foo");
    EXPECT_EQ(recorder().console().size(), 1u);

    probe(a)->echo_outlet = 0;
    recorder().clear();
    calls().clear();
    outlet_int(probe(b)->out_left, 3);
    EXPECT_EQ(calls(), (std::vector<std::string>{"int 3"}));
    EXPECT_TRUE(recorder().console().empty());
}

// A message that comes back to an outlet still sending is a loop; a chain of
// distinct boxes nested deeper than the bound is only deep, and the error says
// which. Either way the box past the bound is the one stopped: the initial
// message and 128 nested ones arrive.
TEST_F(CoreTest, DeepChainsAreNotCalledLoops) {
    const std::string loop = "stack overflow: a message loop was stopped";
    const std::string deep = "a chain of messages deeper than 128 was stopped";
    struct Case {
        int boxes;
        bool ring;  // the last box feeds the first
        std::string error;
    } cases[] = {
        {128, false, ""}, {129, false, deep}, {5000, false, deep},
        {1, true, loop},  {3, true, loop},    {200, true, deep},  // longer than the bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxes) + (c.ring ? " in a ring" : " in a chain"));
        std::vector<t_object*> chain;
        for (int i = 0; i < c.boxes; i++) {
            chain.push_back(make(probe_class(), numbered("B", i)));
            probe(chain.back())->echo_outlet = 1;
            if (i > 0) {
                ASSERT_TRUE(norva::connect(chain[size_t(i) - 1], 0, chain.back()));
            }
        }
        if (c.ring) {
            ASSERT_TRUE(norva::connect(chain.back(), 0, chain.front()));
        }
        recorder().clear();
        calls().clear();
        const long loops_before = norva::loops_cut();
        send(chain.front(), "list", "1");
        EXPECT_EQ(calls().size(), size_t(c.ring ? 129 : std::min(c.boxes, 129)));
        // Only a message that came back counts as a loop for the tools.
        EXPECT_EQ(norva::loops_cut() - loops_before, c.error == loop ? 1 : 0);
        std::vector<std::string> errors;
        if (!c.error.empty()) errors.push_back(numbered("B", 128 % c.boxes) + " error " + c.error);
        EXPECT_EQ(recorder().console_lines(), errors);
    }
}

// The guard counts per thread: loops on two threads are each cut on their own.
TEST_F(CoreTest, LoopGuardIsPerThread) {
    t_object* a = make(probe_class(), "A");
    t_object* b = make(probe_class(), "B");
    probe(a)->echo_outlet = 1;
    probe(b)->echo_outlet = 1;
    ASSERT_TRUE(norva::connect(a, 0, a));
    ASSERT_TRUE(norva::connect(b, 0, b));
    std::thread t1([&] { send(a, "x"); });
    std::thread t2([&] { send(b, "y"); });
    t1.join();
    t2.join();
    EXPECT_EQ(recorder().console().size(), 2u);
}

// ---- creation ------------------------------------------------------------------

// Positional arguments go through the class's stdargs into the dictionary,
// then the named attributes, which come later and so win.
TEST_F(CoreTest, BoxCreationPassesArgumentsThroughStdargs) {
    t_object* a = make(probe_class(), "A", atoms("4 5 6"));
    EXPECT_EQ(probe(a)->level, 4);
    t_object* b = make(probe_class(), "B", atoms("4"), {{gensym("level"), atoms("9")}});
    EXPECT_EQ(probe(b)->level, 9);
    EXPECT_EQ(calls(), (std::vector<std::string>{"stdargs 4 5 6", "stdargs 4"}));
    t_object* c = make(probe_class(), "C", {}, {{gensym("level"), atoms("3")}});
    EXPECT_EQ(probe(c)->level, 3);
    EXPECT_EQ(calls().size(), 2u);  // no positional arguments, no stdargs
}

TEST_F(CoreTest, RefusedCreationIsReported) {
    std::string err;
    current_class() = probe_class();
    norva::faults::fail_nth_allocation(1);  // the record itself
    EXPECT_EQ(norva::box_new(probe_class(), {}, {}, &err), nullptr);
    EXPECT_EQ(err, "could not create the box");
    EXPECT_EQ(norva::box_new(nullptr, {}, {}, &err), nullptr);
    EXPECT_FALSE(err.empty());
}

// ---- diagnostics -----------------------------------------------------------------

// A box class that never sets its first inlet, so every message is dropped.
struct Deaf {
    t_jbox box;
};
t_class* deaf_class();
void* deaf_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<Deaf*>(object_alloc(deaf_class()));
    if (x) jbox_new(&x->box, 0, ac, av);
    return x;
}
void deaf_free(t_object* x) { jbox_free(reinterpret_cast<t_jbox*>(x)); }
t_class* deaf_class() {
    static t_class* c = [] {
        t_class* k = class_new("rt_deaf", deaf_new, deaf_free, sizeof(Deaf), nullptr, SIG_VARIADIC);
        jbox_initclass(k, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// What a host tool shows its user beside the box's own answer: only input
// that the class took silently or refused is reported, once, with the box's
// behaviour and console lines as they are without an observer.
TEST_F(CoreTest, DiagnosticsNameWhatTheBoxLetPass) {
    t_object* p = make(probe_class(), "P");
    struct Case {
        const char* sel;
        const char* args;
        std::vector<std::string> said;
    } cases[] = {
        {"bang", "", {}},
        {"list", "1 2", {}},
        {"level", "4", {}},
        {"oldword", "1", {}},  // the class said its catch-all answers it
        {"levle",
         "3",
         {"P catch-all levle: rt_probe has no message or attribute \"levle\": "
          "only its catch-all took it"}},
        {"level",
         "many",
         {"P attr-refused level: attribute \"level\" refused \"many\": it "
          "takes numbers; it keeps its value"}},
        {"level",
         "",
         {"P attr-refused level: attribute \"level\" refused no value: it takes "
          "numbers; it keeps its value"}},
    };
    for (const Case& c : cases) {
        recorder().clear();
        send(p, c.sel, c.args);
        EXPECT_EQ(recorder().diagnostics(), c.said) << c.sel << " " << c.args;
    }
    EXPECT_EQ(probe(p)->level, 4);
    EXPECT_EQ(calls().back(), "anything levle 3");  // the catch-all still ran
    EXPECT_TRUE(recorder().console().empty());

    // A class without a catch-all already says so on the console.
    recorder().clear();
    send(make(number_class("rt_plain_d", true), "Q"), "foo");
    EXPECT_TRUE(recorder().diagnostics().empty());
    EXPECT_EQ(recorder().console().size(), 1u);

    recorder().clear();
    EXPECT_EQ(send(make(deaf_class(), "D"), "bang"), NORVA_ERR_REFUSED);
    EXPECT_EQ(
        recorder().diagnostics(),
        (std::vector<std::string>{"D no-inlet bang: the box has no inlet: \"bang\" was dropped"}));
}

// Creation arguments: one that names no attribute keeps its console error and
// is reported; one without a value is reported once, not again as a refusal.
TEST_F(CoreTest, DiagnosticsOfCreationArguments) {
    recorder().clear();
    make(probe_class(), "C", {},
         {{gensym("lvel"), atoms("3")}, {gensym("level"), {}}, {gensym("level"), atoms("x")}});
    EXPECT_EQ(recorder().diagnostics(),
              (std::vector<std::string>{
                  " unknown-attr lvel: creation argument @lvel names no attribute of rt_probe",
                  " missing-value level: creation argument @level has no value",
                  " attr-refused level: attribute \"level\" refused \"x\": it takes numbers; it "
                  "keeps its value"}));
    EXPECT_EQ(recorder().console_lines(),
              (std::vector<std::string>{" error no attribute \"lvel\""}));
}

// A class with a range and a colour, attributes of several numbers.
struct Pair {
    t_object ob;
    double range[2];
    double colour[4];
};
t_class* pair_class();
void* pair_new(t_symbol*, long ac, t_atom* av) {
    t_dictionary* d = object_dictionaryarg(ac, av);
    if (!d) return nullptr;
    auto* x = static_cast<Pair*>(object_alloc(pair_class()));
    if (x) attr_dictionary_process(x, d);
    return x;
}
t_class* pair_class() {
    static t_class* c = [] {
        t_class* k = class_new("rt_pair", pair_new, nullptr, sizeof(Pair), nullptr, SIG_VARIADIC);
        class_addattr(k, attr_offset_array_new("range", gensym("float64"), 2, 0, nullptr, nullptr,
                                               0, offsetof(Pair, range)));
        class_addattr(k, attr_offset_array_new("colour", gensym("float64"), 4, 0, nullptr,
                                               jgraphics_attr_setrgba, 0, offsetof(Pair, colour)));
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// Fewer numbers than an attribute takes reach its setter as before, and are
// said, by message and at creation alike; a colour may leave out its alpha.
// Positional creation arguments are said only when the class made no entry
// of them (it has no stdargs, or its stdargs added nothing).
TEST_F(CoreTest, DiagnosticsOfValuesGivenInPart) {
    t_object* p = make(pair_class(), "R");
    const std::string range_of_one =
        "R attr-short range: attribute \"range\" takes 2 values and was given 1 (3)";
    struct Case {
        const char* sel;
        const char* args;
        std::vector<std::string> said;
    } cases[] = {
        {"range", "1 2", {}},
        {"range", "3", {range_of_one}},
        {"colour", "0.5 0.5 0.5", {}},
        {"colour",
         "1 x",
         {"R attr-refused colour: attribute \"colour\" refused 1 \"x\": it takes numbers; it "
          "keeps its value"}},
        {"colour",
         "1",
         {"R attr-short colour: attribute \"colour\" takes 3 or 4 values and was given 1 (1)"}},
    };
    for (const Case& c : cases) {
        recorder().clear();
        send(p, c.sel, c.args);
        EXPECT_EQ(recorder().diagnostics(), c.said) << c.sel << " " << c.args;
    }
    auto* pair = reinterpret_cast<Pair*>(p);
    EXPECT_EQ(pair->range[0], 3);  // the default setter still wrote what it had
    EXPECT_EQ(pair->range[1], 2);
    EXPECT_EQ(pair->colour[3], 1);  // the three-number colour stood

    recorder().clear();
    make(pair_class(), "", {}, {{gensym("range"), atoms("3")}});
    EXPECT_EQ(recorder().diagnostics(), (std::vector<std::string>{range_of_one.substr(1)}));

    recorder().clear();
    t_class* plain = number_class("rt_plain_args", true);
    make(plain, "", atoms("foo 2"));
    make(plain, "", atoms("1 2 3 4 5"));
    make(probe_class(), "", atoms("7"));  // its stdargs makes "level" of it
    EXPECT_EQ(recorder().diagnostics(),
              (std::vector<std::string>{
                  " unused-args : creation arguments \"foo\" 2 were not used (attributes are "
                  "given as @name VALUES)",
                  " unused-args : creation arguments 1 2 3 4 ... were not used (attributes are "
                  "given as @name VALUES)"}));
}

// What a validator asks the host: host objects alive by kind, whether a box
// has an inlet, the invariants its class declares, and a lock taken twice.
long probe_invariants(t_object* x, long whole, char* text, long size) {
    if (probe(x)->level >= 0) return 0;
    std::snprintf(text, size_t(size), "level below 0 (%s)", whole ? "whole" : "locked part");
    return 1;
}

TEST_F(CoreTest, ValidatorHooksSeeWhatABoxHides) {
    const norva::LiveHostObjects before = norva::live_host_objects();
    t_systhread_mutex mu = nullptr;
    ASSERT_EQ(systhread_mutex_new(&mu, 0), NORVA_ERR_NONE);
    t_dictionary* d = dictionary_new();
    EXPECT_EQ(norva::live_host_objects().mutexes, before.mutexes + 1);
    EXPECT_EQ(norva::live_host_objects().dictionaries, before.dictionaries + 1);
    systhread_mutex_free(mu);
    object_free(d);
    EXPECT_EQ(norva::live_host_objects().mutexes, before.mutexes);
    EXPECT_EQ(norva::live_host_objects().dictionaries, before.dictionaries);
    t_object* p = make(probe_class(), "P");  // three outlets, freed with the box
    EXPECT_EQ(norva::live_host_objects().outlets, before.outlets + 3);

    EXPECT_TRUE(norva::box_has_inlet(p));  // a plain object's inlet is itself
    EXPECT_FALSE(norva::box_has_inlet(make(deaf_class(), "D")));
    EXPECT_TRUE(norva::box_has_inlet(make(greedy_class(), "G")));

    EXPECT_FALSE(norva::class_has_invariants(number_class("rt_plain_i", true)));
    EXPECT_EQ(norva::box_invariant_fault(p, true), "");  // none declared
    class_invariants(probe_class(), probe_invariants);
    EXPECT_TRUE(norva::class_has_invariants(probe_class()));
    send(p, "level", "-2");
    EXPECT_EQ(norva::box_invariant_fault(p, false), "level below 0 (locked part)");
    send(p, "level", "2");
    EXPECT_EQ(norva::box_invariant_fault(p, true), "");
    class_invariants(probe_class(), nullptr);
}

// A lock taken again by its holder is reported, while locks are watched,
// before the thread would wait for itself; a try from another thread is not.
TEST_F(CoreTest, ALockTakenAgainByItsHolderIsReported) {
    t_systhread_mutex mu = nullptr;
    ASSERT_EQ(systhread_mutex_new(&mu, 0), NORVA_ERR_NONE);
    norva::watch_locks(true);
    systhread_mutex_lock(mu);
    std::thread other([&] {
        systhread_mutex_lock(mu);  // waits its turn, as it should
        systhread_mutex_unlock(mu);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(recorder().diagnostics().empty());
    systhread_mutex_unlock(mu);
    other.join();
    norva::watch_locks(false);
    systhread_mutex_free(mu);
    // The holder's second lock is only seen in a child, which it would hang.
    EXPECT_EXIT(
        {
            norva::HostEvents ev;
            ev.on_diagnostic = [](const norva::Diagnostic& d) {
                std::fprintf(stderr, "%s: %s\n", norva::diagnostic_kind_word(d.kind),
                             d.text.c_str());
                std::_Exit(3);
            };
            norva::set_host_events(ev);
            norva::watch_locks(true);
            t_systhread_mutex m = nullptr;
            systhread_mutex_new(&m, 0);
            systhread_mutex_lock(m);
            systhread_mutex_lock(m);
        },
        ::testing::ExitedWithCode(3),
        "lock-reentered: the thread that holds a mutex locks it again");
}

// The library a module runs with says its version, the one its headers give.
TEST(Version, RuntimeCallMatchesTheHeaders) {
    EXPECT_EQ(norva_version(), NORVA_VERSION_NUMBER);
    EXPECT_EQ(NORVA_VERSION_NUMBER,
              NORVA_VERSION_MAJOR * 10000 + NORVA_VERSION_MINOR * 100 + NORVA_VERSION_PATCH);
}

// ---- modules -------------------------------------------------------------------

TEST(Modules, TallybankLoadsOnceWithItsResource) {
    std::string err;
    t_class* c = norva::find_class("tallybank", &err);
    ASSERT_NE(c, nullptr) << err;
    EXPECT_EQ(norva::find_class("tallybank", &err), c);  // ext_main ran once: one class
    EXPECT_EQ(class_nameget(c), gensym("tallybank"));
    std::string expected = "{\r\n  \"qrvfactoryexternal\" : \"yes\"\r\n}\r\n";
    EXPECT_EQ(norva::module_properties("tallybank"), expected);
    std::ifstream json(
        std::string(NORVA_SOURCE_DIR) + "/source/tallybank/class/qrvobjectproperties.json",
        std::ios::binary);
    std::stringstream bytes;
    bytes << json.rdbuf();
    EXPECT_EQ(bytes.str(), expected);  // the Windows resource's source holds the same bytes
}

TEST(Modules, MissingAndBrokenModulesAreReported) {
    std::string err;
    EXPECT_EQ(norva::find_class("rt_no_such_class", &err), nullptr);
    EXPECT_NE(err.find("rt_no_such_class"), std::string::npos);
    char dir[] = "/tmp/norva-mod-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string bad = std::string(dir) + "/rt_broken.so";
    std::ofstream(bad) << "not a library";
    norva::add_module_dir(dir);
    err.clear();
    EXPECT_EQ(norva::find_class("rt_broken", &err), nullptr);
    EXPECT_NE(err.find("rt_broken.so"), std::string::npos) << err;
    std::remove(bad.c_str());
    rmdir(dir);
}

// The search visits the tool's folders, then NORVA_MODULE_PATH's, then the
// built folder, each once; a module found there is loaded from there, and a
// class found nowhere names every folder looked in.
TEST(Modules, SearchPathTakesTheEnvironmentBetweenToolAndBuiltFolders) {
    namespace fs = std::filesystem;
    std::string env = (fs::temp_directory_path() / "norva-env-XXXXXX").string();
    ASSERT_NE(mkdtemp(env.data()), nullptr);
    fs::create_symlink(norva::built_module_dir() + "/tallybank.so", env + "/rt_envmod.so");
    norva::add_module_dir("/nonexistent/tool");
    setenv("NORVA_MODULE_PATH", ("/nonexistent/a::" + env + ":/nonexistent/a").c_str(), 1);
    std::vector<std::string> path = norva::module_search_path();
    std::string err;
    t_class* c = norva::find_class("rt_envmod", &err);
    std::string missing;
    norva::find_class("rt_nowhere", &missing);
    unsetenv("NORVA_MODULE_PATH");
    fs::remove_all(env);

    auto at = [&](const std::string& d) { return std::find(path.begin(), path.end(), d); };
    ASSERT_NE(at("/nonexistent/tool"), path.end());
    EXPECT_EQ(at("/nonexistent/tool") + 1, at("/nonexistent/a"));
    EXPECT_EQ(at("/nonexistent/a") + 1, at(env));
    EXPECT_EQ(at(env) + 1, at(norva::built_module_dir()));
    EXPECT_EQ(at(norva::built_module_dir()) + 1, path.end());
    EXPECT_EQ(std::count(path.begin(), path.end(), "/nonexistent/a"), 1);
    EXPECT_EQ(c, nullptr);  // the file is tallybank's: found, but not that class
    EXPECT_NE(err.find(env + "/rt_envmod.so does not define the class rt_envmod"),
              std::string::npos)
        << err;
    const std::string tail =
        "/nonexistent/tool, /nonexistent/a, " + env + ", " + norva::built_module_dir();
    EXPECT_EQ(missing.rfind("no module for the class rt_nowhere; searched ", 0), 0u) << missing;
    EXPECT_TRUE(missing.ends_with(tail)) << missing;  // earlier tests added folders before
    EXPECT_EQ(norva::module_search_path_text().find(env), std::string::npos);  // read each time
}

// The listing names each module file once, a folder added first hiding the
// built folder's file of the same name, and skips what is not a module file.
TEST(Modules, ListedByFileInSearchOrder) {
    std::string dir = (std::filesystem::temp_directory_path() / "norva-list-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (const char* f : {"rt_b.so", "rt_a.so", "tallybank.so", "notes.txt"})
        std::ofstream(dir + "/" + f) << "x";
    norva::add_module_dir(dir);
    std::vector<std::string> names = norva::module_class_names();
    for (const char* f : {"rt_b.so", "rt_a.so", "tallybank.so", "notes.txt"})
        std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n); };
    ASSERT_NE(at("rt_a"), names.end());
    EXPECT_EQ(at("rt_a") + 1, at("rt_b"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "tallybank"), 1);
    EXPECT_EQ(at("notes"), names.end());
}

// The module exports its entry point and no other function.
TEST(Modules, ExportsOnlyExtMain) {
    std::string module = norva::built_module_dir() + "/tallybank.so";
    std::string cmd = "nm -D --defined-only " + module;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> functions;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string addr, type, name;
        if (!(in >> addr >> type >> name)) continue;
        if (type == "T" || type == "W" || type == "i") functions.push_back(name);
    }
    EXPECT_EQ(pclose(p), 0) << cmd;
    EXPECT_EQ(functions, std::vector<std::string>{"ext_main"});
}

// A real bank whose list output feeds its own inlet: each level keeps the
// output's atom buffer on the stack, so this is the loop the guard must stop
// well before the stack runs out.
TEST_F(BoxTest, TallybankEchoingIntoItselfIsCut) {
    t_object* a = make("A", "@setminmax 0 10");
    ASSERT_TRUE(norva::connect(a, 0, a));
    send(a, "1 2 3");
    auto lines = recorder().console_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("A error ", 0), 0u);
    EXPECT_EQ(values(a), (std::vector<double>{1, 2, 3}));
}

// A proposed size goes through the class's oksize and is applied as the box's
// patching_rect; a size that is not a number keeps the current one, and
// infinity is held to the largest side.
TEST_F(BoxTest, ProposedSizeGoesThroughOksize) {
    t_object* a = make("A", "@patching_rect 10 20 100 50");
    struct Case {
        double w, h;
        double want_w, want_h;
    } cases[] = {
        {5, 100.4, 8, 100},
        {NAN, 30, 8, 30},
        {INFINITY, -INFINITY, 8192, 30},
        {40.5, 60, 41, 60},
    };
    for (const Case& c : cases) {
        t_rect r = norva::box_propose_size(a, c.w, c.h);
        EXPECT_EQ(r.width, c.want_w) << c.w;
        EXPECT_EQ(r.height, c.want_h) << c.h;
        EXPECT_EQ(r.x, 10);
        EXPECT_EQ(r.y, 20);
        t_rect now = norva::box_rect(a);
        EXPECT_EQ(now.width, r.width);
        EXPECT_EQ(now.height, r.height);
    }
}

// Every way of sizing a box meets the one largest side, and a side held to it
// says so on the box's console, naming the bound; sizes within it pass quietly.
TEST_F(BoxTest, BoxSidesAreHeldToTheLargestSideWithAWarning) {
    const double kMax = NORVA_BOX_MAX_SIDE;
    ASSERT_EQ(kMax, 8192);
    auto line = [this](std::string text) { return [this, text](t_object* b) { send(b, text); }; };
    auto propose = [](double w, double h) {
        return [w, h](t_object* b) { norva::box_propose_size(b, w, h); };
    };
    auto beyond = [](const char* asked, const char* now) {
        return std::string("size ") + asked +
               " is beyond the largest box side, 8192 pixels; the box is now " + now;
    };
    struct Case {
        const char* what;
        std::function<void(t_object*)> set;
        double want_w, want_h;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {"rect", propose(100000, 100000), kMax, kMax, beyond("100000 x 100000", "8192 x 8192")},
        {"rect 1e300", propose(1e300, 50), kMax, 50, beyond("1e+300 x 50", "8192 x 50")},
        {"line", line("patching_rect 0 0 100000 100000"), kMax, kMax,
         beyond("100000 x 100000", "8192 x 8192")},
        {"inspector, infinite",
         [](t_object* b) {
             Atoms v = atoms("0 0 1 30");
             v[2] = norva::float_atom(INFINITY);
             norva::attr_set(b, gensym("patching_rect"), long(v.size()), v.data());
         },
         kMax, 30, beyond("inf x 30", "8192 x 30")},
        {"patching_size", line("patching_size 9000.5 30"), kMax, 30,
         beyond("9000.5 x 30", "8192 x 30")},
        {"at the bound", line("patching_rect 0 0 8192 8192"), kMax, kMax, ""},
        {"below the minimum", line("patching_rect 0 0 -1e300 3"), 8, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t_object* b = make("A", "@patching_rect 0 0 20 140");
        recorder().clear();
        c.set(b);
        const t_rect r = norva::box_rect(b);
        EXPECT_EQ(r.width, c.want_w);
        EXPECT_EQ(r.height, c.want_h);
        const std::vector<std::string> lines = recorder().console_lines();
        if (c.warning.empty()) {
            EXPECT_TRUE(lines.empty()) << lines[0];
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"A warn " + c.warning});
        }
    }

    // A saved rectangle beyond the bound is held as the box is made.
    recorder().clear();
    t_object* big = make("B", "@patching_rect 0 0 1e300 100000");
    EXPECT_EQ(norva::box_rect(big).width, kMax);
    EXPECT_EQ(norva::box_rect(big).height, kMax);
    const std::vector<ConsoleLine> made = recorder().console();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].text, beyond("1e+300 x 100000", "8192 x 8192"));
}

// What a class's oksize answers is held to the largest side too.
TEST_F(CoreTest, AnOksizeAnswerBeyondTheLargestSideIsHeld) {
    t_object* g = make(greedy_class(), "G", {}, {{gensym("patching_rect"), atoms("0 0 10 10")}});
    ASSERT_TRUE(g);
    const t_rect r = norva::box_propose_size(g, 3000, 100);
    EXPECT_EQ(r.width, NORVA_BOX_MAX_SIDE);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(recorder().console_lines(),
              std::vector<std::string>{"G warn size 12000 x 400 is beyond the largest box side, "
                                       "8192 pixels; the box is now 8192 x 400"});
}

// A paint whose image the memory cannot hold says so on the box's console and
// leaves the box as it was; once memory allows, the same view paints it.
TEST_F(BoxTest, APaintWithoutMemoryForItsImageSaysSoAndKeepsTheBox) {
    t_object* a = make("A", "@size 3 @setstyle 1 @patching_rect 0 0 200 100");
    send(a, "list 0.5 -0.5 1");
    auto view = norva::View::create(norva::View::Kind::image, 1, 1);
    ASSERT_TRUE(view);
    recorder().clear();
    norva::faults::fail_above(200 * 100 * 4 - 1);
    EXPECT_EQ(norva::box_paint(a, *view), NORVA_ERR_OUT_OF_MEM);
    norva::faults::reset();
    EXPECT_EQ(recorder().console_lines(),
              std::vector<std::string>{
                  "A error not enough memory for an image of 200 x 100 pixels; not painted"});
    EXPECT_EQ(norva::box_rect(a).width, 200);
    EXPECT_EQ(values(a), (std::vector<double>{0.5, -0.5, 1}));
    EXPECT_EQ(norva::box_paint(a, *view), NORVA_ERR_NONE);
    uint8_t px[4];
    EXPECT_TRUE(view->pixel(199, 99, px));
}
