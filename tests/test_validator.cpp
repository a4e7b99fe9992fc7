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
// passes.
TEST(Validator, OneCheckByNameIsRunOrSkipped) {
    std::string out;
    const std::string mods = std::string(" --modules ") + TEST_MODULE_DIR;
    EXPECT_EQ(validate("plaincount --check presets --seed 1" + mods, out), 0) << out;
    EXPECT_TRUE(has_line(out, "skip presets")) << out;
    EXPECT_TRUE(has_line(out, "passed: 0 of 0 checks passed, 1 skipped")) << out;
}

// A command line that cannot be run as given is a usage error, 2, before any
// module is loaded; a module that fails is 1.
TEST(Validator, UsageErrorsExitWithTwo) {
    const std::string mods = std::string(" --modules ") + TEST_MODULE_DIR;
    const struct {
        std::string args;
        const char* error;
    } cases[] = {
        {"", "usage: norva-validate CLASS"},
        {"plaincount --frob", "unknown option --frob"},
        {"plaincount --level 4", "--level must be 1, 2 or 3"},
        {"plaincount --seed", "--seed must be a whole number"},
        {"plaincount plaincount", "only one CLASS may be given"},
        {"plaincount --check no_such_check" + mods, "no check named no_such_check at level 3"},
        {"plaincount --level 1 --check threads" + mods, "no check named threads at level 1"},
    };
    std::string out;
    for (const auto& c : cases) {
        EXPECT_EQ(validate(c.args, out), 2) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << c.args << "\n" << out;
        EXPECT_EQ(out.find("declares:"), std::string::npos) << c.args << "\n" << out;
    }
    EXPECT_EQ(validate("no_such_class" + mods, out), 1) << out;
    EXPECT_TRUE(has_line(out, "FAIL load")) << out;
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

// Modules that cheat, each in one way: the check that meets the fault fails
// with its cause named, and the other checks still run to the end.
TEST(Validator, FailsEachCheatingModuleWithItsCause) {
    const std::string mods = std::string(" --modules ") + TEST_MODULE_DIR;
    const struct {
        const char* module;
        const char* failed;  // the check's FAIL line starts so
        const char* cause;   // and its first failure says this
    } cases[] = {
        {"cheat_noloop", "FAIL loops",
         "a box into itself, bang: no loop ran (the host's loop "
         "guard cut none)"},
        {"cheat_lockout", "FAIL loops         deadlocked",
         "deadlock under the object's lock while loops: a box into itself, message bang: the "
         "thread that holds a mutex locks it again"},
        {"cheat_crash", "FAIL messages      crashed",
         "the module crashed with signal 4 (SIGILL) while step "},
        {"cheat_leak", "FAIL lifecycle", "a box left host objects alive after its free: 1 mutex"},
        {"cheat_noinlet", "FAIL registration",
         "the box has no inlet: it never set first_inlet, so every message to it is dropped"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(validate(std::string(c.module) + " --level 1 --seed 1" + mods, out), 1) << out;
        EXPECT_TRUE(has_line(out, c.failed)) << c.module << "\n" << out;
        EXPECT_NE(out.find(c.cause), std::string::npos) << c.module << "\n" << out;
        EXPECT_TRUE(has_line(out, "FAILED: ")) << c.module << "\n" << out;  // the run went on
        EXPECT_TRUE(has_line(out, "ok   save")) << c.module << "\n" << out;
    }
    // A crash names the message and how to run it again.
    std::string out;
    validate("cheat_crash --level 1 --seed 1" + mods, out);
    EXPECT_NE(out.find(": message list "), std::string::npos) << out;
    EXPECT_NE(out.find("rerun with --seed 1 --check messages"), std::string::npos) << out;
}

// The checks are listed by name, and a name that is none lists them.
TEST(Validator, ListsItsChecks) {
    std::string out;
    EXPECT_EQ(validate("--list", out), 0);
    EXPECT_TRUE(has_line(out, "registration  level 1  ")) << out;
    EXPECT_TRUE(has_line(out, "threads       level 3  ")) << out;
    EXPECT_EQ(validate("plaincount --check nosuch", out), 2);
    EXPECT_NE(out.find("the checks: registration, lifecycle, messages, loops, save, parameters, "
                       "paint, touch, presets, faults, threads"),
              std::string::npos)
        << out;
}
