// The host's C++ calls when memory runs out in the middle of them: each
// returns its empty answer and nothing throws into the caller, and gensym
// still answers with the one interned "" of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "harness.h"
#include "norva_host.h"

// The sanitizers bring an operator new of their own, which the library's calls
// reach while ours would free them: those builds leave new alone and skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVA_TEST_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVA_TEST_OWN_NEW 0
#endif
#endif
#ifndef NORVA_TEST_OWN_NEW
#define NORVA_TEST_OWN_NEW 1
#endif

namespace {
// While set, every operator new on this thread fails, as the C++ runtime's
// allocations inside the host do when the machine has no memory left.
thread_local bool g_refuse_new = false;

struct RefuseNew {
    RefuseNew() { g_refuse_new = true; }
    ~RefuseNew() { g_refuse_new = false; }
};
}  // namespace

#if NORVA_TEST_OWN_NEW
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
#endif

namespace {

class OutOfMemory : public tbtest::BoxTest {
protected:
    void SetUp() override {
        if (!NORVA_TEST_OWN_NEW) GTEST_SKIP() << "a sanitizer owns operator new";
        tbtest::BoxTest::SetUp();
    }
};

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
