// Test harness: drives real tallybank boxes through the host layer, loaded
// with the operating system's loader as Norva would, and records what they send.
#ifndef TALLYBANK_TEST_HARNESS_H
#define TALLYBANK_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "norva_host.h"

namespace tbtest {

using norva::Atoms;
using norva::AttrList;

struct OutMsg {
    std::string box;
    int outlet;       // 0 leftmost
    std::string sel;  // "int", "float", "list" or the selector
    Atoms atoms;
};
struct ConsoleLine {
    std::string box;
    norva::ConsoleKind kind;
    std::string text;
};

// Atoms from a script-like text: "1 2.5 foo" gives long 1, float 2.5, symbol foo.
Atoms atoms(const std::string& text);
// Atoms printed as norva-run prints them ("1 2.5 foo").
std::string str(const Atoms& a);
std::string str(long ac, const t_atom* av);

// Everything the boxes of one test sent. Safe from any thread.
class Recorder {
public:
    void clear();
    std::vector<OutMsg> outs();
    std::vector<ConsoleLine> console();
    std::vector<std::string> notifies();  // "BOX MSG"
    // Convenience: the outlet messages as "BOX out N SEL ATOMS" lines.
    std::vector<std::string> out_lines();
    std::vector<std::string> console_lines();  // "BOX error TEXT" / "BOX warn TEXT"
    std::vector<std::string> diagnostics();    // "BOX KIND NAME: TEXT"

    std::mutex mu;
    std::vector<OutMsg> outs_;
    std::vector<ConsoleLine> console_;
    std::vector<std::string> notifies_;
    std::vector<std::string> diagnostics_;
};
Recorder& recorder();

// The tallybank class, loaded once per process.
t_class* tallybank_class();

// A fixture that creates named boxes and frees them at the end of the test.
class BoxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates a box from "@attr atoms" text, e.g. "@size 3 @setminmax 0 127".
    t_object* make(const std::string& name, const std::string& attrs = "",
                   const std::string& positional = "");
    // Sends "SEL ATOMS" (a leading number makes it an int, float or list).
    void send(t_object* box, const std::string& line);
    // The values and peaks as the object holds them (read under its lock).
    std::vector<double> values(t_object* box);
    std::vector<double> peaks(t_object* box);
    std::vector<int16_t> marks(t_object* box);
    t_atom_long size(t_object* box);
    Atoms get(t_object* box, const std::string& attr);

    std::vector<t_object*> boxes_;
};

// Runs norva-run on a script given as text; returns its exit status and fills
// stdout and stderr.
int run_norva(const std::string& script, std::string& out, std::string& err,
              const std::string& args = "");

}  // namespace tbtest

#endif
