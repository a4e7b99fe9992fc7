// norva-validate by capability: a module is checked for what it declares and
// never failed for what it does not; every check is either run or named as
// skipped with its reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Runs norva-validate with `args`; returns its exit status and fills its
// standard output.
int validate(const std::string& args, std::string& out) {
    const std::string cmd = std::string(NORVA_VALIDATE_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    out.clear();
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_line(const std::string& out, const std::string& start) {
    return out.rfind(start, 0) == 0 || out.find("\n" + start) != std::string::npos;
}

}  // namespace

// A counter box with an outlet and an attribute, and nothing else: the checks
// of presets, parameters, paint and touch are skipped with their reasons, the
// rest run and pass.
TEST(Validator, PassesAPlainModuleAndNamesTheChecksItSkipped) {
    std::string out;
    const int rc =
        validate(std::string("plaincount --level 3 --seed 1 --modules ") + TEST_MODULE_DIR, out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(has_line(out, "declares: outlets\n")) << out;
    for (const char* ran :
         {"registration", "lifecycle", "messages", "loops", "save", "faults", "threads"})
        EXPECT_TRUE(has_line(out, std::string("ok   ") + ran)) << ran << "\n" << out;
    for (const char* skipped : {"parameters", "paint", "touch", "presets"})
        EXPECT_TRUE(has_line(out, std::string("skip ") + skipped)) << skipped << "\n" << out;
    EXPECT_TRUE(has_line(out, "skip presets       the class declares no \"preset\"")) << out;
    EXPECT_TRUE(has_line(out, "passed: 7 of 7 checks passed, 4 skipped")) << out;
}

// Asking for one check the class does not call for names it as skipped and
// passes; a name that is no check fails.
TEST(Validator, OneCheckByNameIsRunOrSkipped) {
    std::string out;
    const std::string mods = std::string(" --modules ") + TEST_MODULE_DIR;
    EXPECT_EQ(validate("plaincount --check presets --seed 1" + mods, out), 0) << out;
    EXPECT_TRUE(has_line(out, "skip presets")) << out;
    EXPECT_TRUE(has_line(out, "passed: 0 of 0 checks passed, 1 skipped")) << out;
    EXPECT_EQ(validate("plaincount --check no_such_check --seed 1" + mods, out), 1) << out;
    EXPECT_TRUE(has_line(out, "FAIL no check named no_such_check")) << out;
}

// The slider bank declares everything, so nothing is skipped.
TEST(Validator, RunsEveryCheckOfAModuleThatDeclaresThemAll) {
    std::string out;
    EXPECT_EQ(validate("tallybank --level 1 --seed 1", out), 0) << out;
    EXPECT_TRUE(has_line(
        out, "declares: presets stored-value chunked-restore parameters paint touch outlets\n"))
        << out;
    EXPECT_EQ(out.find("\nskip "), std::string::npos) << out;
}
