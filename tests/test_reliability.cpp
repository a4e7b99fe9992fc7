// Faults that the validator, the fuzzer and the sanitizer builds found at the
// edges of the host layer, each kept from coming back.
#include <string>

#include "harness.h"

namespace {

using tbtest::BoxTest;

// A class name is looked up in the module folders; a name that is a path
// must not make the host load the library it points at.
TEST(ClassNames, PathsAreRefusedBeforeAnyLoading) {
    tbtest::tallybank_class();
    for (const char* name :
         {"../modules/tallybank", "/usr/lib/x86_64-linux-gnu/libc", "a/b", "", ".", ".."}) {
        std::string err;
        EXPECT_EQ(norva::find_class(name, &err), nullptr) << name;
        EXPECT_NE(err.find("not a class name"), std::string::npos) << name << ": " << err;
    }
    std::string err;
    EXPECT_NE(norva::find_class("tallybank", &err), nullptr) << err;
}

TEST(ClassNames, ScriptsCannotLoadALibraryByPath) {
    std::string out, err;
    EXPECT_EQ(tbtest::run_norva("new A ../lib/libnorva\n", out, err), 1);
    EXPECT_NE(err.find("not a class name"), std::string::npos) << err;
}

// "parameter_enable" without a value used to read an atom that was not there
// (and so switch parameter mode off); it now keeps the mode.
TEST_F(BoxTest, ParameterEnableWithoutAValueKeepsTheMode) {
    t_object* a = make("A", "@size 4");
    ASSERT_EQ(norva::param_enable(a, true), 0);
    EXPECT_NE(norva::send_message(a, gensym("parameter_enable"), 0, nullptr), 0);
    long type = -1;
    EXPECT_EQ(norva::param_type(a, type), 0);  // still a parameter
    EXPECT_EQ(tbtest::str(get(a, "parameter_enable")), "1");
}

}  // namespace
