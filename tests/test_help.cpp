// The help scripts of examples/help/ print what their committed .expected
// files say, line for line: a tour that no longer matches the box fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<fs::path> help_scripts() {
    std::vector<fs::path> scripts;
    for (const auto& e : fs::directory_iterator(fs::path(NORVA_SOURCE_DIR) / "examples" / "help"))
        if (e.path().extension() == ".txt") scripts.push_back(e.path());
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

}  // namespace

// Nine topics, each a script beside its expected output; each runs cleanly
// (exit 0, nothing on standard error but the warnings committed beside it)
// and prints exactly what is committed.
TEST(HelpScripts, PrintTheirExpectedOutput) {
    const std::vector<fs::path> scripts = help_scripts();
    EXPECT_EQ(scripts.size(), 9u);
    for (const fs::path& script : scripts) {
        SCOPED_TRACE(script.filename().string());
        fs::path expected = script;
        expected.replace_extension(".expected");
        ASSERT_TRUE(fs::exists(expected)) << "no " << expected.filename();
        std::string out, err;
        EXPECT_EQ(tbtest::run_norva(slurp(script), out, err), 0) << err;
        // A topic that shows what the box ignores keeps the runner's warnings.
        fs::path warnings = script;
        warnings.replace_extension(".warnings");
        EXPECT_EQ(err, fs::exists(warnings) ? slurp(warnings) : "");
        EXPECT_EQ(out, slurp(expected));
    }
}
