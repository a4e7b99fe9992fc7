// norva-run as a user meets it: the text of atoms, the script verbs, the
// printed lines and the exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atom_text.h"
#include "harness.h"
#include "script.h"
#include "script_lines.h"

namespace {

using norvarun::append_float;
using norvarun::append_symbol;
using norvarun::parse_line;
using norvarun::Tokens;

// append_float adds to the string it is given, so starting from an empty one leaves the float's
// text alone, ready to compare or to parse again.
std::string float_text(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

// getline drops the newline, so "a\nb\n" and "a\nb" both give two lines and empty text gives none.
// A test that cares about the last newline compares the whole text instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The outcome of one run: the exit status and what went to each stream, kept apart so that a test
// can tell an object's printed error from a script error.
struct Result {
    int status;
    std::string out, err;
    // Splits the output anew on each call and returns a fresh vector, so a caller copies the line
    // it wants to keep and must not hold a reference into the temporary.
    std::vector<std::string> lines() const { return lines_of(out); }
};

// Runs the script through the harness and returns once both streams are captured. The options in
// args go on the command line beside the script, which already takes the place of SCRIPT there.
Result norva(const std::string& script, const std::string& args = "") {
    Result r;
    r.status = tbtest::run_norva(script, r.out, r.err, args);
    return r;
}

// The running test's name keeps tests out of each other's files, and the same suffix gives the
// same path again within one test. It reads the current test's info, so it must be called from
// inside a running test; outside one that pointer is null.
std::string temp_path(const char* suffix) {
    return ::testing::TempDir() + "norva_runner_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

// Binary mode keeps the bytes of a PNG as they are. A file that cannot be opened gives an empty
// string, and tests below use that to show that nothing was written.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// ---- Printing floats: shortest round trip, a '.' when it would read as an
// integer, and the names of the special values.
TEST(AtomText, FloatsPrintInTheirShortestRoundTripForm) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},
        {1.0, "1."},
        {-0.25, "-0.25"},
        {100.0, "100."},
        {-0.0, "-0."},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e20, "1e+20"},
        {1e-7, "1e-07"},
        {123456789012345.0, "123456789012345."},
        {-7.0, "-7."},
        {120000.0, "120000."},
        {100000.0, "1e+05"},  // shorter than its six digits
        {1e15 + 1, "1000000000000001."},
        {4503599627370497.0, "4503599627370497."},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "nan"},
        {-std::nan(""), "nan"},
    };
    // Shortest counts characters: 1e+05 has five against six for 100000, while 1.2e+05 would need
    // seven, so 120000 stays in digits and gets its '.'. The text is compared, not the value,
    // because -0. and 0. are equal as numbers.
    for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text) << c.text;
}

// Covers a subnormal (2.5e-310) and the largest double beside plain values. 3.0 matters for its
// type: it prints as "3.", and without the '.' it would come back as an integer atom.
TEST(AtomText, PrintedFloatsReadBackAsTheSameFloat) {
    const double values[] = {0.1, 1.0 / 3.0, 2.5e-310, 1.7976931348623157e308, -1e-5, 3.0, 4e15};
    // One Tokens serves all the values, so the size check below also shows that parse_line
    // replaces what an earlier line left there instead of adding to it.
    Tokens t;
    for (double v : values) {
        ASSERT_TRUE(parse_line(float_text(v), t, nullptr)) << float_text(v);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].atom.type, ATOM_FLOAT) << float_text(v);
        EXPECT_EQ(t[0].atom.w.f, v) << float_text(v);
    }
}

TEST(AtomText, SymbolsAreQuotedOnlyWhenAReaderWouldNotGetThemBack) {
    // A backslash alone needs no quotes, because outside quotes it stands for itself; once a blank
    // forces quotes it must be doubled. The twenty nines would be refused as an integer too large
    // if printed bare, so they are quoted like any other number.
    const struct {
        const char* sym;
        const char* text;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "back\\slash"},
        {"a \\ b", "\"a \\\\ b\""},
        // what would read as a number, an attribute key or a comment
        {"12", "\"12\""},
        {"1e3", "\"1e3\""},
        {"99999999999999999999", "\"99999999999999999999\""},
        {"inf", "\"inf\""},
        {"-NaN", "\"-NaN\""},
        {"@size", "\"@size\""},
        {"#", "\"#\""},
        // what reads back bare
        {"infinity", "infinity"},
        {"#M", "#M"},
        {"12abc", "12abc"},
        {"semi;colon,comma", "semi;colon,comma"},
    };
    // Each case goes both ways: the text must be the expected one, and parsing it must give a
    // single symbol with the same name. Checking the text alone would not show that the reader
    // agrees with the quoting rule.
    for (const auto& c : cases) {
        std::string s;
        append_symbol(s, c.sym);
        EXPECT_EQ(s, c.text);
        Tokens t;
        ASSERT_TRUE(parse_line(s, t, nullptr)) << s;
        ASSERT_EQ(t.size(), 1u) << s;
        ASSERT_EQ(t[0].atom.type, ATOM_SYM) << s;
        EXPECT_STREQ(t[0].atom.w.s->name, c.sym) << s;
    }
}

// ---- Reading atoms: which words are integers, floats and symbols.
TEST(AtomText, WordsBecomeIntegersFloatsOrSymbols) {
    // A word is a number only if the whole of it reads as one: "1e+" and "12abc" are symbols. A
    // float out of range is still a float, so 1e999 becomes infinity and 1e-999 becomes 0, unlike
    // an integer out of range, which is an error.
    const struct {
        const char* word;
        int type;
        double value;  // the number, for numbers
    } cases[] = {
        {"12", ATOM_LONG, 12},
        {"-3", ATOM_LONG, -3},
        {"+4", ATOM_LONG, 4},
        {"007", ATOM_LONG, 7},
        {"0.5", ATOM_FLOAT, 0.5},
        {"-2.", ATOM_FLOAT, -2},
        {".25", ATOM_FLOAT, 0.25},
        {"1e3", ATOM_FLOAT, 1000},
        {"-1E-2", ATOM_FLOAT, -0.01},
        {"+.5e+1", ATOM_FLOAT, 5},
        {"1e999", ATOM_FLOAT, INFINITY},
        {"1e-999", ATOM_FLOAT, 0},
        {".", ATOM_SYM, 0},
        {"-", ATOM_SYM, 0},
        {"1e", ATOM_SYM, 0},
        {"1e+", ATOM_SYM, 0},
        {"1.2.3", ATOM_SYM, 0},
        {"0x10", ATOM_SYM, 0},
        {"inf", ATOM_FLOAT, INFINITY},
        {"-inf", ATOM_FLOAT, -INFINITY},
        {"+Inf", ATOM_FLOAT, INFINITY},
        {"nan", ATOM_FLOAT, NAN},
        {"-NAN", ATOM_FLOAT, NAN},
        {"infinity", ATOM_SYM, 0},
        {"nan1", ATOM_SYM, 0},
        {"in", ATOM_SYM, 0},
        {"+-inf", ATOM_SYM, 0},
        {"-.e3", ATOM_SYM, 0},
        {"12abc", ATOM_SYM, 0},
        {"@size", ATOM_SYM, 0},
    };
    for (const auto& c : cases) {
        Tokens t;
        ASSERT_TRUE(parse_line(c.word, t, nullptr)) << c.word;
        ASSERT_EQ(t.size(), 1u) << c.word;
        EXPECT_EQ(t[0].atom.type, c.type) << c.word;
        // The field to read depends on the type, since the atom's value is a union. NaN has its
        // own branch ahead of the general float one because it is unequal even to itself, so
        // EXPECT_EQ would fail on a correct result.
        if (c.type == ATOM_LONG) {
            EXPECT_EQ(t[0].atom.w.l, t_atom_long(c.value)) << c.word;
        } else if (c.type == ATOM_FLOAT && std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(t[0].atom.w.f)) << c.word;
        } else if (c.type == ATOM_FLOAT) {
            EXPECT_EQ(t[0].atom.w.f, c.value) << c.word;
        } else {
            // A word that is no number keeps its spelling exactly, so "007" loses its zeros as an
            // integer but "0x10" stays as typed.
            EXPECT_STREQ(t[0].atom.w.s->name, c.word);
        }
    }
}

// ---- Printing and reading back: what norva-run prints is the atoms it had,
// every kind side by side in one line.
TEST(AtomText, EveryPrintedAtomReadsBackAsItself) {
    using lim = std::numeric_limits<double>;
    // The atoms are filled in place: emplace_back returns the new element, and its address is used
    // up within the same statement. A pointer kept longer would dangle once the vector grows.
    std::vector<t_atom> atoms;
    for (t_atom_long v :
         {t_atom_long(0), t_atom_long(-1), t_atom_long(42), std::numeric_limits<t_atom_long>::max(),
          std::numeric_limits<t_atom_long>::min()})
        atom_setlong(&atoms.emplace_back(), v);
    // Edges of the double: both zeros, the smallest subnormal, the largest finite values and the
    // infinities. 1e39 fits a double but not a single-precision float, so it would come back as
    // infinity if it were narrowed on the way.
    for (double v : {0.0, -0.0, 0.5, -2.0, 1.0 / 3.0, 1e15 + 1, 1e39, -1e300, lim::max(),
                     lim::lowest(), lim::min(), lim::denorm_min(), -lim::denorm_min(),
                     lim::infinity(), -lim::infinity(), lim::quiet_NaN(), -lim::quiet_NaN()})
        atom_setfloat(&atoms.emplace_back(), v);
    const std::vector<const char*> symbol_groups[] = {
        {"", "plain", "-", ".", "1e", "\xc3\xa9t\xc3\xa9"},
        // numbers, as integers, decimals and the special floats write them
        {"12", "-3", "+4", "007", "99999999999999999999", "0.5", "-2.", ".25", "1e3", "1E-2"},
        {"1e999", "inf", "-inf", "+inf", "Inf", "nan", "-nan", "NaN", "infinity"},
        // a "new" line's keys and a comment line's mark
        {"@size", "@", "#", "#M"},
        // blanks, quotes, backslashes; semicolons and commas mean nothing here
        {"two words", " lead", "trail\t", "a\rb", "\"", "say \"hi\"", "\\", "back\\slash"},
        {"\\\"", "end\\", "semi;", ";", ",", "a,b"}};
    // gensym gives one symbol per name, which is what lets the check below compare pointers
    // instead of text.
    for (const auto& group : symbol_groups)
        for (const char* sym : group) atom_setsym(&atoms.emplace_back(), gensym(sym));

    // The line starts with a word, as a script line does, and append_atoms sets a blank before the
    // first atom too. The parsed line therefore has one token more than there are atoms, and atom
    // i is token i + 1.
    std::string line = "A";
    norvarun::append_atoms(line, long(atoms.size()), atoms.data());
    Tokens t;
    std::string err;
    ASSERT_TRUE(parse_line(line, t, &err)) << err << "\n" << line;
    // The count comes before any indexing: an atom that split in two or ran into its neighbour
    // would shift all that follow, and the loop could read past the end.
    ASSERT_EQ(t.size(), atoms.size() + 1) << line;
    for (size_t i = 0; i < atoms.size(); i++) {
        const t_atom& want = atoms[i];
        const t_atom& got = t[i + 1].atom;
        std::string text;
        // The atom's printed form is made just to label a failure, since the whole line is too
        // long to search by eye.
        norvarun::append_atom(text, want);
        ASSERT_EQ(got.type, want.type) << text;
        if (want.type == ATOM_LONG) {
            EXPECT_EQ(got.w.l, want.w.l) << text;
        } else if (want.type == ATOM_SYM) {
            EXPECT_EQ(got.w.s, want.w.s) << text;  // interned: the same symbol
        } else if (std::isnan(want.w.f)) {
            EXPECT_TRUE(std::isnan(got.w.f)) << text;  // a NaN's sign is not kept
        } else {
            EXPECT_EQ(got.w.f, want.w.f) << text;
            // -0.0 == 0.0 is true, so the equality above cannot see a lost minus sign; the sign
            // bit can.
            EXPECT_EQ(std::signbit(got.w.f), std::signbit(want.w.f)) << text;
        }
    }
}

// The second line asks for 9223372036854775808, one more than the largest 64-bit integer. It must
// fail and name the number, not wrap to a negative one, stop at the maximum or turn into a float.
TEST(AtomText, IntegersHoldSixtyFourBitsAndNoMore) {
    Tokens t;
    ASSERT_TRUE(parse_line("9223372036854775807 -9223372036854775808", t, nullptr));
    EXPECT_EQ(t[0].atom.w.l, std::numeric_limits<t_atom_long>::max());
    EXPECT_EQ(t[1].atom.w.l, std::numeric_limits<t_atom_long>::min());
    std::string err;
    EXPECT_FALSE(parse_line("A 9223372036854775808", t, &err));
    EXPECT_NE(err.find("9223372036854775808"), std::string::npos) << err;
}

TEST(AtomText, QuotedStringsAreOneSymbolWithTwoEscapes) {
    Tokens t;
    ASSERT_TRUE(parse_line(R"(  "12"  "a \"b\" \\c" "x\ny" "" tail)", t, nullptr));
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].atom.type, ATOM_SYM);  // quoted digits stay a symbol
    EXPECT_STREQ(t[0].atom.w.s->name, "12");
    // The type alone cannot tell a quoted word from a bare one, since both are symbols; the flag
    // keeps that difference.
    EXPECT_TRUE(t[0].quoted);
    EXPECT_STREQ(t[1].atom.w.s->name, "a \"b\" \\c");
    EXPECT_STREQ(t[2].atom.w.s->name, "x\\ny");  // other backslashes are kept
    EXPECT_STREQ(t[3].atom.w.s->name, "");
    EXPECT_STREQ(t[4].atom.w.s->name, "tail");
    EXPECT_FALSE(t[4].quoted);

    // Three ways to fail: no closing quote, a last quote that is escaped and so closes nothing,
    // and text stuck to a closing quote. The third is refused instead of being read as two atoms
    // or joined into one.
    for (const char* bad : {R"(A "open)", R"(A "ends with \")", R"(A "ab"cd)"}) {
        std::string err;
        EXPECT_FALSE(parse_line(bad, t, &err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}

// ---- Running scripts.

// The size attribute clamps through its setter, seen through the runner.
TEST(Runner, SizeIsClampedAndReadBack) {
    // Setting the size prints nothing, so the three output lines are the three gets: 3 as given, 0
    // raised to 1, and 40000 held at 32767.
    Result r = norva(
        "new A tallybank @size 3\n"
        "get A size\n"
        "A size 0\n"
        "get A size\n"
        "A size 40000\n"
        "get A size\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"A attr size 3", "A attr size 1", "A attr size 32767"}));
}

TEST(Runner, OutletLinesPrintSelectorsAndFloatForms) {
    // The wide range lets 1e20 and 100 through without clamping. The six numbers make six sliders,
    // so the single 7 fills six places. With settype 0 values are cut toward zero: 2.7 gives 2 and
    // -2.7 gives -2. fetch counts from 1 and answers on outlet 1, so fetch 2 sends the second
    // value.
    Result r = norva(
        "new A tallybank @setminmax -1e30 1e30\n"
        "A list 0.1 1 -0.25 1e20 100 .5\n"
        "A 7\n"
        "A settype 0\n"
        "A list 2.7 -2.7\n"
        "A fetch 2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "A out 0 list 0.1 1. -0.25 1e+20 100. 0.5",
                             "A out 0 list 7. 7. 7. 7. 7. 7.",
                             "A out 0 list 2 -2",
                             "A out 1 int -2",
                         }));
}

// A leading number picks int, float or list; the atom kinds reach the handler
// as written: a float or a quoted number is no slider number.
TEST(Runner, LeadingNumbersAndAtomKindsReachTheBox) {
    // The int -1 is stored as a float and prints as "-1.". set prints nothing when it works, so
    // the closing bang is what shows that slider 2 took -0.5 and that the two refused lines
    // changed nothing.
    Result r = norva(
        "new A tallybank\n"
        "A 0.5\n"
        "A -1\n"
        "A 0.25 0.75\n"
        "A set 2. 0.5\n"
        "A set \"2\" 0.5\n"
        "A set 2 -0.5\n"
        "A bang\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "A out 0 float 0.5",
                             "A out 0 float -1.",
                             "A out 0 list 0.25 0.75",
                             "A error Arguments are wrong type.",
                             "A error Arguments are wrong type.",
                             "A out 0 list 0.25 -0.5",
                         }));
}

// A '#' starts a comment when it stands alone or before a blank, even after leading blanks. The
// single line of output shows that none of the skipped lines reached the box or ended the run.
TEST(Runner, CommentsAndBlankLinesAreSkipped) {
    Result r = norva(
        "# a comment\n"
        "\n"
        "   \t\n"
        "   # an indented comment\n"
        "#\n"
        "new A tallybank\n"
        "A bang\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), std::vector<std::string>{"A out 0 float 0."});
}

// The first script error ends the run with its line number; what came before
// has been printed and nothing after it runs.
TEST(Runner, ScriptErrorsStopWithTheirLineNumber) {
    // Each line goes third in the script, after a box named A exists, so an error about A concerns
    // its use and not its absence. "repeat 2 free A" is the exception by design: the first turn
    // frees A and the second no longer finds it.
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"frobnicate A", "unknown verb or box: frobnicate"},
        {"#nospace", "unknown verb or box: #nospace"},
        {"12 bang", "unknown verb or box: 12"},
        {"get Z size", "unknown box: Z"},
        {"new B nosuchclass", "unknown class: nosuchclass"},
        {"connect A", "usage: connect NAME OUTLET NAME2"},
        {"connect A 2 A", "connect: A has no outlet 2"},
        {"A", "usage: A SELECTOR [ATOMS...]"},
        {"A set \"open", "unterminated string"},
        {"new get tallybank", "new: get cannot name a box"},
        {"repeat -1 A bang", "repeat: N must not be negative"},
        {"repeat 2 free A", "unknown box: A"},
        {"get A nosuchattr", "get: A has no attribute nosuchattr"},
        {"paint A out.txt", "paint: FILE must end in .png or .svg"},
        {"mouse A hover 1 2", "usage: mouse NAME down|drag|up X Y [touch N] [mods M]"},
        {"assist A inlet 0.5", "assist: N must be an integer"},
        {"param A setrange 0", "usage: param NAME"},
    };
    for (const auto& c : cases) {
        // The bang before the bad line must print and the one after it must not, so exactly one
        // line of output is right. More would mean the script went on; none would mean that
        // earlier output was lost.
        Result r = norva(std::string("new A tallybank\nA bang\n") + c.line + "\nA bang\n");
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.lines(), std::vector<std::string>{"A out 0 float 0."}) << c.line;
        std::string want = std::string("norva-run: line 3: ") + c.error;
        // The prefix is compared, so the message may go on after the part given in the table.
        EXPECT_EQ(r.err.substr(0, want.size()), want) << c.line << "\n" << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

// Console errors of an object are output, not script errors.
TEST(Runner, ObjectErrorsAreOutputAndTheScriptGoesOn) {
    // Sliders are numbered from 1, so "set 0 1" is refused by the box itself. The status stays 0
    // and the bang still shows 0., the value from before the refused line.
    Result r = norva("new A tallybank\nA set 0 1\nA bang\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"A error Slider 0 Out of Range.", "A out 0 float 0."}));
}

TEST(Runner, ConnectionsDeliverAfterThePrintOfTheSender) {
    // A's own line comes first, then B's for the same list. The two values also shrink B from 4
    // sliders to 2. Freeing B takes the connection with it, so the last bang prints for A alone
    // and raises no error.
    Result r = norva(
        "new A tallybank\n"
        "new B tallybank @size 4\n"
        "connect A 0 B\n"
        "A list 0.1 0.2\n"
        "get B size\n"
        "free B\n"
        "A bang\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "A out 0 list 0.1 0.2",
                             "B out 0 list 0.1 0.2",
                             "B attr size 2",
                             "A out 0 list 0.1 0.2",
                         }));
}

TEST(Runner, RepeatRunsItsLineNTimesAndNests) {
    // Nested counts multiply, so "repeat 2 repeat 2" fetches 4 times, and a count of 0 runs
    // nothing. Repeating "new B" is no error: the name then stands for one box, and its bang
    // prints once.
    Result r = norva(
        "new A tallybank\n"
        "repeat 3 A bang\n"
        "repeat 0 A bang\n"
        "repeat 2 repeat 2 A fetch 1\n"
        "repeat 2 new B tallybank @size 2\n"
        "B bang\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want(3, "A out 0 float 0.");
    want.insert(want.end(), 4, "A out 1 float 0.");
    want.push_back("B out 0 list 0. 0.");
    EXPECT_EQ(r.lines(), want);
}

// --quiet drops the out lines only: the outlets still send and deliver.
TEST(Runner, QuietKeepsDeliveryAndOtherLines) {
    // B starts with one slider and can reach 3 only through the lists sent by A, so its size
    // proves delivery although none of the thousand lines was printed. The error and attr lines
    // show that those kinds are not silenced.
    Result r = norva(
        "new A tallybank\n"
        "new B tallybank\n"
        "connect A 0 B\n"
        "repeat 1000 A list 1 2 3\n"
        "A set 0 1\n"
        "get B size\n",
        "--quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"A error Slider 0 Out of Range.", "B attr size 3"}));
}

TEST(Runner, NotifyPrintsTheObjectsNotifications) {
    // With echo off the new value is not sent out, which leaves the notification as the only line.
    Result r = norva("new A tallybank\nA echo 0\nA 0.5\n", "--notify");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), std::vector<std::string>{"A notify modified"});
}

// A box has its name only once created; what it prints while its attributes
// are applied still names it.
TEST(Runner, LinesPrintedDuringCreationNameTheNewBox) {
    // An unknown attribute is the object's error, so the box is still made and the status is 0.
    // The name is what matters here: at the time of the error the script has not yet finished
    // creating A.
    Result r = norva("new A tallybank @nosuchattr 1 @size 4\n", "--notify");
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("A error ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("nosuchattr"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "A notify modified");
}

TEST(Runner, QuitEndsTheScript) {
    // The last line would be a script error with status 1 if it were read, so a status of 0 shows
    // that quit stops the reading and not just the printing.
    Result r = norva("new A tallybank\nA bang\nquit\nA bang\nfrobnicate\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), std::vector<std::string>{"A out 0 float 0."});
}

TEST(Runner, QuotedNamesAreOneAtomAndPrintQuoted) {
    // A name with a blank works wherever a box is named, both as the first word of a line and
    // after a verb. Printed lines quote it again, so they could be parsed back into the same
    // atoms.
    Result r = norva(
        "new \"my box\" tallybank @size 2\n"
        "\"my box\" bang\n"
        "get \"my box\" \"size\"\n"
        "attrinfo \"my box\" size\n");
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\"my box\" out 0 list 0. 0.");
    EXPECT_EQ(lines[1], "\"my box\" attr size 2");
    // The newline in the search text makes the match run to the end of its line, so a label with
    // more after it would not pass.
    EXPECT_NE(r.out.find("\"my box\" attrinfo size label \"Number of Sliders\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(lines.back(), "\"my box\" attrinfo size disabled 0");
}

// What "save" prints is a "new" line that makes the same box again.
TEST(Runner, SaveLineRecreatesTheBox) {
    Result first = norva(
        "new A tallybank @size 5 @setminmax 0 10 @setstyle 1 @thickness 4 @candycane 3\n"
        "save A\n");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.lines().size(), 1u) << first.out;
    // Copied out of the temporary vector, because it is needed after the second run.
    const std::string line = first.lines()[0];
    ASSERT_EQ(line.rfind("A save tallybank @", 0), 0u) << line;
    EXPECT_NE(line.find(" @size 5"), std::string::npos) << line;
    EXPECT_NE(line.find(" @setminmax 0. 10."), std::string::npos) << line;

    // "A save " is seven characters, so substr(7) leaves "tallybank @size 5 ..." to follow "new A
    // ". Saving the second box must give the very same line; a setting lost or changed in either
    // direction would show as a difference.
    Result second = norva("new A " + line.substr(7) + "\nsave A\n");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.lines(), std::vector<std::string>{line});
}

// A name that looks like a number and a range end beyond single precision,
// which prints as inf, come back from the saved line unchanged.
TEST(Runner, SavedLineReplaysNumericNamesAndInfiniteRanges) {
    // The name must be quoted, since a bare 12 is read as a number. 1e39 is above the largest
    // single-precision value, about 3.4e38, so the range end is kept as infinity.
    Result first = norva("new \"12\" tallybank @setminmax 0 1e39\nsave \"12\"\n");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.lines().size(), 1u) << first.out;
    const std::string line = first.lines()[0];
    ASSERT_EQ(line.rfind("\"12\" save tallybank @", 0), 0u) << line;
    EXPECT_NE(line.find(" @setminmax 0. inf"), std::string::npos) << line;

    // The prefix cut off is "12" with its quotes, a blank, save and a blank: ten characters. The
    // extra get reads the range from the new box, to show that inf was taken as a number and not
    // as a word.
    Result second =
        norva("new \"12\" " + line.substr(10) + "\nsave \"12\"\nget \"12\" setminmax\n");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.lines(), (std::vector<std::string>{line, "\"12\" attr setminmax 0. inf"}));
}

TEST(Runner, HostVerbsPrintTheirLines) {
    // set takes pairs of slider and value and is silent. setvalue sends the new values out and,
    // given four of them, grows the box from three sliders to four, which is why the parameter
    // lines further on start with more than one slider.
    Result r = norva(
        "new A tallybank @size 3\n"
        "A set 1 0.5 2 1 3 -0.25\n"
        "preset A\n"
        "getvalue A\n"
        "setvalue A 0.25 0.5 -1 1\n"
        "getvalue A\n"
        "assist A inlet 0\n"
        "assist A outlet 1\n"
        "assist A outlet 2\n"
        "rect A 5 100.4\n"
        "rect A 10.5 20.5\n"
        "param A enable 1\n"
        "param A type\n"
        "param A setrange 1 -1\n"
        "param A range\n"
        "param A single\n"
        "A size 1\n"
        "param A single\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // A side below 8 is raised to 8 and the others are rounded, halves upward: 5 by 100.4 gives 8
    // by 100, and 10.5 by 20.5 gives 11 by 21. An outlet that does not exist is described as "-".
    // The range 1 -1 is put in ascending order. "param single" turns from 0 to 1 once the box is
    // down to one slider.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "A preset A tallybank list 0.5 1. -0.25",
                             "A value 0.5 1. -0.25",
                             "A out 0 list 0.25 0.5 -1. 1.",
                             "A value 0.25 0.5 -1. 1.",
                             "A assist inlet 0 (list) Sets Sliders",
                             "A assist outlet 1 (int/float) Value of One Slider",
                             "A assist outlet 2 -",
                             "A rect 8. 100.",
                             "A rect 11. 21.",
                             "A warn parameter type changed to Blob (size > 1)",
                             "A param type 3",
                             "A param range -1. 1.",
                             "A param single 0",
                             "A param single 1",
                         }));
}

TEST(Runner, MouseClickEmitsOnPressAndRelease) {
    // y grows downward, so 0 is the top of the range, 1, and 150 gives the bottom, -1. As the box
    // starts out, press and release each send, hence the two lines with 1.; with contdata 2 a
    // whole click sends once. touch and mods may be left out.
    Result r = norva(
        "new A tallybank\n"
        "mouse A down 10 0\n"
        "mouse A up 10 0\n"
        "A contdata 2\n"
        "mouse A down 10 150 touch 0 mods 0\n"
        "mouse A up 10 150\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"A out 0 float 1.", "A out 0 float 1.",
                                                   "A out 0 float -1."}));
}

TEST(Runner, PaintWritesPngAndSvgOrNothing) {
    std::string png = temp_path(".png"), svg = temp_path(".svg");
    // Files left by an earlier run would satisfy the checks below even if nothing were painted
    // now.
    std::remove(png.c_str());
    std::remove(svg.c_str());
    // A paint without a file must succeed and write nothing, also several times in a row. With the
    // out lines silenced, painting is shown to print nothing of its own.
    Result r = norva("new A tallybank @size 4\nA 0.5\npaint A " + png + "\npaint A " + svg +
                         "\nrepeat 3 paint A\n",
                     "--quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The first eight bytes are the fixed PNG signature. It contains \r\n, so reading in text mode
    // could change it on some platforms.
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_NE(slurp(svg).find("<svg"), std::string::npos);
    std::remove(png.c_str());
    std::remove(svg.c_str());

    // A file that cannot be written says why.
    const std::string dir = temp_path("_folder.png");
    // The folder's name ends in .png so that it gets past the check on the file's ending and fails
    // later, when the file is opened.
    std::filesystem::create_directories(dir);
    const struct {
        std::string file, reason;
    } unwritable[] = {
        {"/nonexistent-dir/x.png", "no folder /nonexistent-dir"},
        {"/nonexistent-dir/x.svg", "no folder /nonexistent-dir"},
        {dir, "Is a directory"},
        {"/dev/null/x.png", "/dev/null: Not a directory"},
    };
    for (const auto& c : unwritable) {
        Result bad = norva("new A tallybank\npaint A " + c.file + "\n");
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err,
                  "norva-run: line 2: paint: cannot write " + c.file + ": " + c.reason + "\n");
    }
    std::filesystem::remove(dir);
}

// A box side beyond the host's largest is held to it, with a warning that
// names the box and the bound, whether a saved rectangle, rect or a line asks
// for it; the PNG then has exactly the box's size instead of a cut one.
TEST(Runner, BoxSidesBeyondTheLargestAreHeldWithAWarning) {
    // The same bound is reached in three ways, and each side is held on its own: 1e300 by 20
    // becomes 8192 by 20, leaving the height as asked. The warnings print under --quiet, which
    // silences the out lines alone.
    std::string png = temp_path(".png");
    std::remove(png.c_str());
    Result r = norva(
        "new A tallybank @size 4 @patching_rect 0 0 1e300 20\n"
        "rect A 1e300 1e300\n"
        "A patching_rect 0 0 100000 20\n"
        "get A patching_rect\n"
        "paint A " +
            png + "\n",
        "--quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string beyond = " is beyond the largest box side, 8192 pixels; the box is now ";
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "A warn size 1e+300 x 20" + beyond + "8192 x 20",
                             "A warn size 1e+300 x 1e+300" + beyond + "8192 x 8192",
                             "A rect 8192. 8192.",
                             "A warn size 100000 x 20" + beyond + "8192 x 20",
                             "A attr patching_rect 0. 0. 8192. 20.",
                         }));
    const std::string bytes = slurp(png);
    // Width and height end at byte 24, so a shorter file must stop the test before be32 reads past
    // the end.
    ASSERT_GE(bytes.size(), 24u);
    // PNG stores its integers with the highest byte first: 00 00 20 00 is 0x20 << 8, or 8192. The
    // cast to uint8_t matters where char is signed, since a byte of 0x80 or more would otherwise
    // fill the upper bits with ones.
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; i++) v = v << 8 | uint8_t(bytes[at + i]);
        return v;
    };
    // Eight bytes of signature, four of chunk length and four of chunk type come before the width
    // at 16; the height follows at 20.
    EXPECT_EQ(be32(16), 8192u);  // the header's width and height
    EXPECT_EQ(be32(20), 20u);
    std::remove(png.c_str());
}

// ---- Lines from a page: whoever reaches the server sends them, so they touch
// no file and run within a budget, in slices that a stop ends.

struct PageScript : ::testing::Test {
    // Members are built in the order they are declared, and script is given printer, so printer
    // has to stay above it.
    norvarun::Printer printer{norvarun::PrintOptions{.quiet = true}};
    norvarun::Script script{printer};
    // err and line describe the latest run and are overwritten by the next one, so a test checks
    // them before it runs anything else.
    std::string err;
    long line = 0;
    // Runs the text line by line and returns how it ended: next when it came to its end, error
    // when it was stopped. The script is a member, so boxes and what is left of the budget carry
    // over from one call to the next within a test.
    norvarun::Outcome run(const std::string& text) {
        norvarun::TextLines lines(text);
        norvarun::LinesRun r = norvarun::run_lines(script, lines);
        err = r.err;
        line = r.line;
        return r.outcome;
    }
};

TEST_F(PageScript, WritesNoFileAndPaintsOnThePage) {
    // The link has an allowed ending but points to a text file, so a paint that followed it would
    // overwrite the notes. That makes a write visible even where the name given looks harmless.
    const std::string target = temp_path(".txt"), link = temp_path(".png");
    std::ofstream(target) << "notes";
    // symlink fails if the name is already taken, so a link left by an earlier run has to go
    // first.
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    script.set_source(norvarun::Source::page, 1000);
    ASSERT_EQ(run("new A tallybank @size 4\nA 0.5"), norvarun::Outcome::next) << err;
    t_object* box = script.live_slots().at(0)->box;
    // Making the box and setting its value may already have asked for a redraw. Taking those
    // requests now means that the count checked at the end can only come from the paint.
    norva::take_redraw_requests(box);
    for (const std::string& file : {link, temp_path(".svg"), std::string("../x.png")}) {
        EXPECT_EQ(run("paint A " + file), norvarun::Outcome::error) << file;
        EXPECT_NE(err.find("paint: a script from the page cannot write files"), std::string::npos)
            << err;
    }
    // The error message alone would not prove that nothing was touched first, so the files are
    // checked as well: the notes are unchanged, and the SVG reads as empty because it was never
    // made.
    EXPECT_EQ(slurp(target), "notes");
    EXPECT_EQ(slurp(temp_path(".svg")), "");
    EXPECT_EQ(run("paint A"), norvarun::Outcome::next) << err;
    EXPECT_GT(norva::take_redraw_requests(box), 0);

    // The same lines from the command line keep every verb.
    script.set_source(norvarun::Source::command_line);
    // The same script, box and path now succeed, which shows that the source decides and not the
    // file. The image goes through the link, so it is the target that starts with the PNG mark.
    EXPECT_EQ(run("paint A " + link), norvarun::Outcome::next) << err;
    EXPECT_EQ(slurp(target).substr(0, 4), "\x89PNG");
    std::remove(link.c_str());
    std::remove(target.c_str());
}

TEST_F(PageScript, RunsWithinItsBudgetAndStopsBetweenSlices) {
    script.set_source(norvarun::Source::page, 10000);
    EXPECT_EQ(run("new A tallybank @size 3\nrepeat 2000000000 A list 1 2 3"),
              norvarun::Outcome::error);
    EXPECT_EQ(line, 2);
    EXPECT_EQ(err, "the script ran past its budget of 10000 steps and was stopped");
    // Every step counts, lines and turns of nested repeats alike, and the
    // budget is the page's: the command line has none.
    script.set_source(norvarun::Source::page, 10000);
    // One step for the line, 99 for the outer turns and 99 x 100 = 9900 for the inner ones make
    // exactly 10000. The budget is not renewed by a new run, so the single line after it is one
    // step too many; set_source is what starts it afresh.
    EXPECT_EQ(run("repeat 99 repeat 100 A 1"), norvarun::Outcome::next) << err;  // 10000 steps
    EXPECT_EQ(run("A 1"), norvarun::Outcome::error);
    script.set_source(norvarun::Source::command_line);
    EXPECT_EQ(run("repeat 20000 A 1"), norvarun::Outcome::next) << err;

    // The host's look between slices ends the run, as does a stop asked for
    // from another thread.
    int looks = 0;
    // A budget of 0 sets no limit, so the hook must be what ends this run. It answers true twice
    // and false on the third look, and the run stops there with "stopped" in place of the budget
    // message.
    script.set_source(norvarun::Source::page, 0);
    script.set_slice_hook([&] { return ++looks < 3; });
    EXPECT_EQ(run("repeat 2000000000 A 1"), norvarun::Outcome::error);
    EXPECT_EQ(err, "stopped");
    EXPECT_EQ(looks, 3);
    // The old hook would go on answering false and end the next run by itself, hiding whether
    // request_stop works.
    script.set_slice_hook(nullptr);
    script.set_source(norvarun::Source::page, 0);
    // The pause gives the run below time to get going, so that the stop reaches it from the other
    // thread in the middle of its turns.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        script.request_stop();
    });
    EXPECT_EQ(run("repeat 2000000000 A 1"), norvarun::Outcome::error);
    // The thread uses the script by reference and must have finished before the test ends;
    // destroying a thread that was not joined would also terminate the program.
    stopper.join();
    EXPECT_EQ(err, "stopped");
}

// ---- Printing while serving: long lines folded, a rate per box.

TEST(BoundedPrint, LongLinesFoldToTheirFirstWordsAndACount) {
    // 32767 values of which ten are shown leave 32757, the count in the expected text.
    std::string bank = "A out 0 list";
    for (int i = 0; i < 32767; i++) bank += " 0.5";
    std::string shown = "A out 0 list";
    for (int i = 0; i < 10; i++) shown += " 0.5";
    // Longer than a folded line may be. After other words such a word is left out and counted, as
    // in "A error ... 2 more"; as the first word it is cut to 1024 bytes, so that something of the
    // line is still seen.
    const std::string huge(5000, 'x');
    const struct {
        std::string line, printed;  // printed "" when the line stays whole
    } cases[] = {
        {"A out 0 list 1 2 3", ""},
        {"A out 0 list 1 2 3 4 5 6 7 8 9 10", ""},
        {bank, shown + " ... 32757 more"},
        {"A out 0 list \"a b\" 2 3 4 5 6 7 8 9 10 11",
         "A out 0 list \"a b\" 2 3 4 5 6 7 8 9 10 ... 1 more"},
        {"A error " + huge + " tail", "A error ... 2 more"},
        {huge, huge.substr(0, 1024) + " ... 1 more"},
        {"A out 0 " + std::string(2, '\xc3') + std::string(2000, 'y'), "A out 0 ... 1 more"},
    };
    // A quoted atom counts as one word although it holds a blank, so "a b" and ten numbers are
    // eleven, one over the limit. Exactly ten stay whole.
    for (const auto& c : cases) {
        std::string out;
        bool folded = norvarun::fold_line(c.line, out);
        EXPECT_EQ(folded, !c.printed.empty()) << c.line.substr(0, 40);
        if (folded) {
            EXPECT_EQ(out, c.printed);
        }
    }
    // A cut inside a word never splits a UTF-8 sequence.
    std::string accents;
    // 600 letters of two bytes each make one word of 1200 bytes. The 1024 that are kept hold 512
    // whole letters, and the cut word itself is what "1 more" counts.
    for (int i = 0; i < 600; i++) accents += "\xc3\xa9";
    std::string out;
    ASSERT_TRUE(norvarun::fold_line(accents, out));
    EXPECT_EQ(out, accents.substr(0, 1024) + " ... 1 more");
}

TEST(BoundedPrint, EachBoxPrintsTwentyLinesASecondAndCountsTheRest) {
    using Clock = norvarun::LineRate::Clock;
    // The times are passed in, so seconds can go by here without any waiting and the counts do not
    // depend on the machine's speed.
    norvarun::LineRate rate;
    const Clock::time_point t0 = Clock::now();
    uint64_t left = 0;
    int printed = 0;
    // A thousand lines a microsecond apart all fall in one second. admit tells whether to print,
    // which adds up as 0 or 1.
    for (int i = 0; i < 1000; i++)
        printed += rate.admit("A", t0 + std::chrono::microseconds(i), &left);
    EXPECT_EQ(printed, 20);
    // Another box has a second of its own.
    EXPECT_TRUE(rate.admit("B", t0, &left));
    // The next second's first line brings the count of the lines left out.
    EXPECT_TRUE(rate.admit("A", t0 + std::chrono::milliseconds(1001), &left));
    // 1000 lines less the 20 printed. The count is handed over once, so the line a millisecond
    // later finds it back at 0.
    EXPECT_EQ(left, 980u);
    EXPECT_TRUE(rate.admit("A", t0 + std::chrono::milliseconds(1002), &left));
    EXPECT_EQ(left, 0u);
    // A box that goes quiet is told of at the end of its second, once.
    for (int i = 0; i < 30; i++)
        rate.admit("B", t0 + std::chrono::milliseconds(10), &left);  // 19 more printed
    std::vector<std::string> notes;
    auto note = [&](const std::string& box, uint64_t n) {
        notes.push_back(box + " " + std::to_string(n));
    };
    // At 500 ms B's second is still running and nothing is told. At 1500 ms it is over: one line
    // at the start and 19 more were printed, which leaves 30 - 19 = 11. At 3000 ms there is
    // nothing new. A left out no line in its latest second, so it gets no note.
    rate.expire(t0 + std::chrono::milliseconds(500), note);
    EXPECT_TRUE(notes.empty());
    rate.expire(t0 + std::chrono::milliseconds(1500), note);
    rate.expire(t0 + std::chrono::milliseconds(3000), note);
    EXPECT_EQ(notes, (std::vector<std::string>{"B 11"}));
}

// ---- The command line.
TEST(CommandLine, ReadsStandardInputAndRefusesWhatItCannotDo) {
    std::string out = temp_path(".out");
    // Goes through the shell instead of the harness, because the point is the "-" argument with
    // the script coming in through a pipe.
    std::string cmd =
        std::string("printf 'new A tallybank\\nA bang\\n' | ") + NORVA_RUN_PATH + " - >" + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(out), "A out 0 float 0.\n");
    std::remove(out.c_str());

    // A command line that cannot be run as given is a usage error, 2, and
    // runs nothing; a failed run is 1.
    const struct {
        const char* args;
        const char* error;
    } usage_errors[] = {
        {"--serve 0", "PORT must be 1 to 65535"},
        {"--frob", "unknown option --frob"},
        {"-", "only one SCRIPT may be given"},
        {"--modules /nonexistent", "--modules /nonexistent: no such folder"},
        {"--modules /dev/null", "--modules /dev/null: not a folder"},
        {"--bind 127.0.0.2", "--bind needs --serve"},
    };
    // The harness already names a script on the command line, which is why "-" counts as a second
    // one here. The empty output shows that the box lines were not run before the options were
    // refused.
    for (const auto& c : usage_errors) {
        Result r = norva("new A tallybank\nA bang\n", c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_EQ(norva("frob\n").status, 1);

    // A byte-order mark before the first line is no part of its first word.
    Result bom = norva("\xEF\xBB\xBFnew A tallybank\nA bang\n");
    EXPECT_EQ(bom.status, 0) << bom.err;
    EXPECT_EQ(bom.out, "A out 0 float 0.\n");

    // A class found nowhere names the folders looked in, NORVA_MODULE_PATH's too.
    Result nowhere = norva("new A tallybanc\n", "--modules /tmp");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("no module for the class tallybanc; searched /tmp, "),
              std::string::npos)
        << nowhere.err;
}

// What the box took in silence is said on standard error with the line, and
// fails the run under --strict; the box's own output is the same either way.
TEST(Runner, WarnsOfWhatOnlyTheCatchAllTookOrAnAttributeRefused) {
    const std::string script =
        "new A tallybank @size 2 @szie 3 @setminmax\n"
        "A lsit 1 2\n"
        "A list 1 2\n"
        "repeat 3 A Bang\n"
        "A size many\n"
        "A size 3\n";
    Result plain = norva(script);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(lines_of(plain.err),
              (std::vector<std::string>{
                  "norva-run: line 1: warning: A: creation argument @szie names no attribute of "
                  "tallybank",
                  "norva-run: line 1: warning: A: creation argument @setminmax has no value",
                  "norva-run: line 2: warning: A: tallybank has no message or attribute \"lsit\": "
                  "only its catch-all took it",
                  "norva-run: line 4: warning: A: tallybank has no message or attribute \"Bang\": "
                  "only its catch-all took it (3 times)",
                  "norva-run: line 5: warning: A: attribute \"size\" refused \"many\": it takes "
                  "numbers; it keeps its value"}));
    // Under --strict the first of these warnings becomes the error that ends the run, so the word
    // "warning" is gone and the later lines are never reached.
    Result strict = norva(script, "--strict");
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err,
              "norva-run: line 1: A: creation argument @szie names no attribute of tallybank\n");
    EXPECT_EQ(strict.out, "A error no attribute \"szie\"\n");
    // lines() holds no newlines, so the one at the end of the strict output is cut off before
    // comparing. It shows that the box printed the same error in both runs.
    EXPECT_EQ(plain.lines().front(), strict.out.substr(0, strict.out.size() - 1));
}

// A script that cannot be read and output that cannot be written fail the
// run with the reason, as a script error does; output that was never there
// to lose is no failure.
TEST(CommandLine, UnreadableScriptsAndLostOutputFail) {
    const std::string script = temp_path(".txt"), err_path = temp_path(".err");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the program opens it.
    std::ofstream(script) << "new A tallybank\nA bang\n";
    // This script prints nothing, so running it with a closed output loses nothing and must
    // succeed, in contrast to the one above, whose bang has a line to write.
    const std::string quiet = temp_path(".quiet.txt");
    std::ofstream(quiet) << "new A tallybank\n";
    // A folder in place of the script and a closed input (<&-) fail on reading. Writing to
    // /dev/full fails with no space left, and >&- closes the output. Help is output too, so losing
    // it fails in the same way.
    const struct {
        std::string args;  // after the program, before "2>ERR"
        int status;
        std::string error;
    } cases[] = {
        {::testing::TempDir() + " >/dev/null", 1,
         "norva-run: cannot read " + ::testing::TempDir() + ": Is a directory\n"},
        {"- <&-", 1, "norva-run: cannot read standard input: Bad file descriptor\n"},
        {script + " >/dev/full", 1,
         "norva-run: cannot write standard output: No space left on device\n"},
        {"- <" + script + " >/dev/full", 1,
         "norva-run: cannot write standard output: No space left on device\n"},
        {script + " >&-", 1, "norva-run: cannot write standard output: Bad file descriptor\n"},
        {"--help >/dev/full", 1,
         "norva-run: cannot write standard output: No space left on device\n"},
        {quiet + " >&-", 0, ""},
    };
    for (const auto& c : cases) {
        std::string cmd = std::string(NORVA_RUN_PATH) + " " + c.args + " 2>" + err_path;
        int rc = std::system(cmd.c_str());
        // system returns a wait status, not the exit code. The code inside it means something only
        // if the program ended by itself, so that is checked first.
        EXPECT_TRUE(WIFEXITED(rc)) << c.args;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.args;
        EXPECT_EQ(slurp(err_path), c.error) << c.args;
    }

    // The run stops once its output is lost: the paint after it never runs.
    const std::string png = temp_path(".png");
    std::remove(png.c_str());
    // 20000 lines of 17 bytes are about 340 kB, enough to run into the failed write long before
    // the paint. With a short output the loss might not be noticed until the end, when the image
    // would already exist.
    std::ofstream(script) << "new A tallybank\nrepeat 20000 A bang\npaint A " << png << "\n";
    std::string cmd = std::string(NORVA_RUN_PATH) + " " + script + " >/dev/full 2>" + err_path;
    EXPECT_NE(std::system(cmd.c_str()), 0);
    // The file was removed beforehand, so reading nothing here means that this run did not paint
    // it.
    EXPECT_EQ(slurp(png), "");
    for (const std::string& p : {script, quiet, err_path, png}) std::remove(p.c_str());
}

}  // namespace
