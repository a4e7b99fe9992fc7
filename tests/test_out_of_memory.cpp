// The host's C++ calls when memory runs out in the middle of them: each
// returns its empty answer and nothing throws into the caller, and gensym
// still answers with the one interned "" of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "harness.h"
#include "norva_host.h"

namespace {
// While set, every operator new on this thread fails, as the C++ runtime's
// allocations inside the host do when the machine has no memory left.
thread_local bool g_refuse_new = false;

struct RefuseNew {
    RefuseNew() { g_refuse_new = true; }
    ~RefuseNew() { g_refuse_new = false; }
};
}  // namespace

void* operator new(std::size_t n) {
    if (g_refuse_new) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using OutOfMemory = tbtest::BoxTest;

TEST_F(OutOfMemory, GensymAnswersTheInternedEmptySymbol) {
    t_symbol* empty = gensym("");
    t_symbol* got = nullptr;
    {
        RefuseNew refuse;
        got = gensym("a word never interned before this test");
    }
    EXPECT_EQ(got, empty);
    EXPECT_EQ(got, gensym(""));
    EXPECT_STREQ(got->name, "");
}

// The lists a host tool asks for come back empty (or the call says false),
// never half made and never as an exception.
TEST_F(OutOfMemory, HostListsComeBackEmptyWithoutThrowing) {
    t_object* a = make("A", "@size 4");
    t_object* b = make("B");
    ASSERT_TRUE(norva::connect(a, 0, b));
    t_symbol* size = gensym("size");
    norva::AttrList props;
    bool disabled = true;
    RefuseNew refuse;
    EXPECT_NO_THROW({
        EXPECT_TRUE(norva::connections(a).empty());
        EXPECT_TRUE(norva::class_attr_names(tbtest::tallybank_class()).empty());
        EXPECT_FALSE(norva::attr_info(a, size, props, disabled));
        EXPECT_TRUE(norva::box_save(a).empty());
    });
    EXPECT_TRUE(props.empty());
}

}  // namespace
