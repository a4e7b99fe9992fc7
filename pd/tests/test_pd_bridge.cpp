// The Pd bridge held to norva-run: each case script runs in norva-run and, as
// a generated patch, in `pd -nogui -batch`; what the patch's [print] boxes and
// the console show must be what norva-run printed, in Pd's words. Patches of
// bad input from Pd check that the boxes answer with errors and Pd goes on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "norva_host.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

bool is_number(const std::string& s, double* v = nullptr) {
    if (s.empty()) return false;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (*end || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '.'))
        return false;
    if (v) *v = d;
    return true;
}

// What a Pd user means by a number typed into a box, for norva-run: an integer
// literal is an integer, a decimal one a float, each with the value Pd holds
// (a 32-bit float), written so that norva-run reads back exactly that.
std::string as_typed_in_pd(const std::string& literal, double v) {
    char buf[64];
    if (literal.find_first_of(".eE") == std::string::npos) {
        std::snprintf(buf, sizeof buf, "%.0f", double(float(v)));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.9g", double(float(v)));
    std::string s = buf;
    if (s.find_first_of(".en") == std::string::npos) s += ".";
    return s;
}

// A number as Pd's [print] and console show it.
std::string pd_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", double(float(v)));
    return buf;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The command's output, with its standard error unless the command sends it
// elsewhere.
std::string run(const std::string& command) {
    std::string out;
    const bool own_err = command.find(" 2>") != std::string::npos;
    if (FILE* p = popen((own_err ? command : command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Pd opening the patch, after it sends `message` to its receivers when given.
std::string pd_command(const fs::path& patch, const std::string& message = "") {
    return std::string("timeout 60 ") + PD_PROGRAM + " -nogui -batch -stderr -noprefs -path " +
           NORVA_PD_DIR + " -lib norva " + (message.empty() ? "" : "-send '" + message + "' ") +
           patch.string();
}

// What Pd printed, less the library's greeting line.
std::vector<std::string> pd_lines(const std::string& out) {
    std::vector<std::string> kept;
    for (const std::string& l : lines_of(out))
        if (l.rfind("norva: Norva modules as Pd classes:", 0) != 0) kept.push_back(l);
    return kept;
}

struct CaseBox {
    std::string name, text;  // the box's name in the script, its text in the patch
};

// One case script turned into a patch, the script norva-run is given, and
// the lines Pd must print.
class Case {
public:
    explicit Case(const fs::path& script) {
        for (const std::string& line : lines_of(read_file(script))) {
            std::vector<std::string> w = words(line);
            if (w.empty() || w[0] == "#") continue;
            if (w[0] == "new") {
                add_box(w);
            } else if (w[0] == "connect") {
                connections_.push_back(w);
                add_line(line);
            } else {
                add_message(w);
            }
        }
    }

    std::string patch() const {
        std::string p = "#N canvas 0 0 600 400 12;\n#X obj 10 10 loadbang;\n#X msg 10 40";
        for (const std::string& m : messages_) p += " \\; " + m;
        p += " \\; pd quit;\n";
        // Objects 0 and 1 are the loadbang and the message; each box then has
        // a receive, itself and a print per outlet.
        std::string wires = "#X connect 0 0 1 0;\n";
        int index = 2, y = 80;
        for (const CaseBox& b : boxes_) {
            const int r = index, box = index + 1;
            p += "#X obj 10 " + std::to_string(y) + " r " + b.name + ";\n";
            p += "#X obj 10 " + std::to_string(y + 30) + " " + b.text + ";\n";
            wires += "#X connect " + std::to_string(r) + " 0 " + std::to_string(box) + " 0;\n";
            for (int o = 0; o < outlets_; o++) {
                p += "#X obj " + std::to_string(10 + 90 * o) + " " + std::to_string(y + 60) +
                     " print " + b.name + "." + std::to_string(o) + ";\n";
                wires += "#X connect " + std::to_string(box) + " " + std::to_string(o) + " " +
                         std::to_string(box + 1 + o) + " 0;\n";
            }
            index = box + 1 + outlets_;
            y += 100;
        }
        for (const std::vector<std::string>& c : connections_)
            wires += "#X connect " + std::to_string(object_of(c[1])) + " " + c[2] + " " +
                     std::to_string(object_of(c[3])) + " 0;\n";
        return p + wires;
    }

    const std::string& norva_script() const { return norva_script_; }
    // The marker lines name the first box, which every case calls A.
    static constexpr const char* kMarkerBox = "A";
    bool marker_ok() const { return marker_ok_; }

    // norva-run's lines in Pd's words. A box's console line names its class
    // and the message it was handling: the one sent to it, or the last that
    // reached it through a connection.
    std::vector<std::string> expected(const std::string& norva_out,
                                      const std::string& norva_err) const {
        std::vector<std::string> out;
        std::map<size_t, std::vector<std::string>> said = diagnostics(norva_err);
        // The bridge says what a box took in silence before the box answers.
        auto say = [&](size_t at) {
            for (const std::string& l : said[at]) out.push_back(l);
        };
        say(0);
        size_t step = 0;                         // the script line whose answers these are
        std::map<std::string, std::string> fed;  // a box's last message through a connection
        for (const std::string& line : lines_of(norva_out)) {
            std::vector<std::string> w = words(line);
            // The runner's own warnings (what a box took in silence) are not
            // the box's output.
            if (w.size() < 2 || line.rfind("norva-run: ", 0) == 0) continue;
            if (w[1] == "attr" && w[0] == kMarkerBox) {
                say(++step);
                continue;
            }
            const CaseBox* b = box(w[0]);
            std::string cls = b ? words(b->text)[0] : "?";
            std::string rest = line.substr(line.find(w[1]) + w[1].size() + 1);
            std::string sel;
            if (step < steps_.size() && steps_[step].first == w[0])
                sel = steps_[step].second;
            else if (fed.count(w[0]))
                sel = fed[w[0]];
            // A text that names its message already is not given it again.
            std::string prefix = cls;
            if (!sel.empty() && rest.rfind(sel + " ", 0) != 0) prefix += ": " + sel;
            if (w[1] == "error") {
                out.push_back("error: " + prefix + ": " + rest);
            } else if (w[1] == "warn") {
                // Pd writes a line tied to a box with its level in front.
                out.push_back("verbose(2): " + prefix + ": warning: " + rest);
            } else if (w[1] == "out" && w.size() >= 4) {
                std::vector<std::string> atoms(w.begin() + 4, w.end());
                out.push_back(w[0] + "." + w[2] + ": " + printed(w[3], atoms));
                for (const std::vector<std::string>& c : connections_)
                    if (c[1] == w[0] && c[2] == w[2]) fed[c[3]] = pd_selector(w[3], atoms);
            } else {
                out.push_back("unexpected norva-run line: " + line);
            }
        }
        return out;
    }

private:
    // A line of norva-run's script, which belongs to the step under way.
    void add_line(const std::string& line) {
        norva_script_ += line + "\n";
        step_of_line_.push_back(steps_.size());
    }

    // norva-run's warnings of what a box took in silence ("norva-run: line N:
    // warning: BOX: TEXT"), which the bridge gives as Pd errors, by step.
    std::map<size_t, std::vector<std::string>> diagnostics(const std::string& err) const {
        std::map<size_t, std::vector<std::string>> by_step;
        for (const std::string& line : lines_of(err)) {
            size_t n = 0;
            char box_name[64];
            int used = 0;
            if (std::sscanf(line.c_str(), "norva-run: line %zu: warning: %63[^:]: %n", &n, box_name,
                            &used) < 2 ||
                used == 0 || n == 0 || n > step_of_line_.size())
                continue;
            std::string text = line.substr(size_t(used));
            // The box itself has said that the attribute does not exist.
            if (text.find("names no attribute") != std::string::npos) continue;
            const CaseBox* b = box(box_name);
            std::string cls = b ? words(b->text)[0] : "?";
            const std::string catch_all = "\": only its catch-all took it";
            size_t q = text.find('"');
            if (text.size() > catch_all.size() &&
                text.compare(text.size() - catch_all.size(), catch_all.size(), catch_all) == 0 &&
                q != std::string::npos)
                text = "no method for '" +
                       text.substr(q + 1, text.size() - catch_all.size() - q - 1) + "'";
            by_step[step_of_line_[n - 1]].push_back("error: " + cls + ": " + text);
        }
        return by_step;
    }

    // After each script line, norva-run prints a line that marks where the
    // answers to the next one begin.
    void mark_step(const std::string& target, const std::string& sel) {
        steps_.emplace_back(target, sel);
        add_line(std::string("get ") + kMarkerBox + " size");
    }

    // The selector a message reaches the box with from Pd: a whole number is
    // an int, a list's selector is list.
    static std::string pd_selector(const std::string& first, const std::vector<std::string>& rest) {
        double v;
        if (first == "int" || first == "float") return first;
        if (!is_number(first, &v)) return first;
        if (!rest.empty()) return "list";
        return v == std::trunc(v) ? "int" : "float";
    }

    void add_box(const std::vector<std::string>& w) {
        std::string text = w[2], script = "new " + w[1] + " " + w[2];
        for (size_t i = 3; i < w.size(); i++) {
            double v;
            bool num = is_number(w[i], &v);
            text += " " + (num ? pd_text(v) : w[i]);
            script += " " + (num ? as_typed_in_pd(w[i], v) : w[i]);
        }
        boxes_.push_back({w[1], text});
        add_line(script);
        if (boxes_.size() == 1) marker_ok_ = w[1] == kMarkerBox;
        mark_step(w[1], "");
        if (outlets_ == 0) outlets_ = outlet_count(w[2]);
    }

    void add_message(const std::vector<std::string>& w) {
        std::string msg = w[0], script = w[0];
        for (size_t i = 1; i < w.size(); i++) {
            double v;
            bool num = is_number(w[i], &v);
            msg += " " + (num ? pd_text(v) : w[i]);
            script += " " + (num ? as_typed_in_pd(w[i], v) : w[i]);
        }
        messages_.push_back(msg);
        add_line(script);
        mark_step(w[0], pd_selector(w[1], std::vector<std::string>(w.begin() + 2, w.end())));
    }

    static int outlet_count(const std::string& cls) {
        std::string err;
        t_class* c = norva::find_class(cls, &err);
        if (!c) return 0;
        t_object* x = norva::box_new(c, {}, {}, &err);
        int n = x ? norva::outlet_count(x) : 0;
        if (x) norva::box_free(x);
        return n;
    }

    // How Pd's [print] shows a message of that selector.
    static std::string printed(const std::string& sel, const std::vector<std::string>& atoms) {
        std::string joined;
        for (const std::string& a : atoms) {
            double v;
            joined += (joined.empty() ? "" : " ") + (is_number(a, &v) ? pd_text(v) : a);
        }
        if (sel == "int" || sel == "float") return joined;
        if (sel == "list") {
            if (atoms.empty()) return "bang";
            if (is_number(atoms[0])) return joined;
            return (atoms.size() == 1 ? "symbol " : "list ") + joined;
        }
        return joined.empty() ? sel : sel + " " + joined;
    }

    const CaseBox* box(const std::string& name) const {
        for (const CaseBox& b : boxes_)
            if (b.name == name) return &b;
        return nullptr;
    }

    int object_of(const std::string& name) const {
        for (size_t i = 0; i < boxes_.size(); i++)
            if (boxes_[i].name == name) return 2 + int(i) * (2 + outlets_) + 1;
        return -1;
    }

    std::vector<CaseBox> boxes_;
    std::vector<std::vector<std::string>> connections_;
    std::vector<std::string> messages_;
    std::string norva_script_;
    std::vector<std::pair<std::string, std::string>> steps_;  // (box, selector) per step
    std::vector<size_t> step_of_line_;  // the step of each line of norva_script_
    bool marker_ok_ = false;
    int outlets_ = 0;
};

fs::path work_dir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("norva-pd-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d / name;
}

// Removes a test's files, and their folder once it is empty; kept when the
// test failed, for a look.
void clean_up(bool failed, std::initializer_list<fs::path> files) {
    if (failed) return;
    std::error_code ec;
    for (const fs::path& f : files) fs::remove(f, ec);
    if (files.size()) fs::remove(files.begin()->parent_path(), ec);  // fails while not empty
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// ---- Both hosts, the same messages ------------------------------------------

class SameAsNorvaRun : public testing::TestWithParam<std::string> {};

TEST_P(SameAsNorvaRun, PrintsWhatNorvaRunPrints) {
    Case c(fs::path(NORVA_PD_TESTS) / "cases" / (GetParam() + ".txt"));
    ASSERT_TRUE(c.marker_ok()) << "the case's first box must be called A";
    fs::path script = work_dir(GetParam() + ".txt"), patch = work_dir(GetParam() + ".pd");
    std::ofstream(script) << c.norva_script();
    std::ofstream(patch) << c.patch();
    fs::path err = work_dir(GetParam() + ".err");
    std::string out =
        run(std::string(NORVA_RUN_PATH) + " " + script.string() + " 2>" + err.string());
    std::vector<std::string> want = c.expected(out, read_file(err));
    std::vector<std::string> got = pd_lines(run(pd_command(patch)));
    EXPECT_EQ(join(want), join(got)) << "patch: " << patch << "\nscript: " << script;
    EXPECT_FALSE(want.empty()) << "the case printed nothing in norva-run";
    clean_up(HasFailure(), {script, patch, err});
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAsNorvaRun,
                         testing::Values("values", "numbers", "statistics", "range", "clipboard",
                                         "presets", "legacy"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// ---- Bad input from Pd -------------------------------------------------------
// Pointers, names where numbers belong, a module that does not exist, broken
// creation arguments and a list far over the largest bank: each patch ends
// by printing "done", so Pd went on, and prints exactly its .expect file.

class BadInput : public testing::TestWithParam<std::string> {};

TEST_P(BadInput, AnsweredWithErrorsAndPdGoesOn) {
    fs::path dir = fs::path(NORVA_PD_TESTS) / "patches";
    std::string got = join(pd_lines(run(pd_command(dir / (GetParam() + ".pd")))));
    EXPECT_EQ(read_file(dir / (GetParam() + ".expect")), got);
}

INSTANTIATE_TEST_SUITE_P(Patches, BadInput,
                         testing::Values("wrong_atoms", "no_module", "huge_list"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// ---- Other threads ------------------------------------------------------------
// A module that sends from its own thread: the bridge holds the value and the
// error for Pd's thread, so they come out after the message that caused them
// has run its course, at the bridge's next clock, and name the box.

TEST(OtherThreads, EventsWaitForPdsThread) {
    fs::path patch = work_dir("threads.pd");
    std::ofstream(patch) << "#N canvas 0 0 400 300 12;\n"
                            "#X obj 10 10 loadbang;\n"
                            "#X obj 10 40 t b b b;\n"
                            "#X msg 100 80 go;\n"
                            "#X obj 100 110 norva_threadprobe;\n"
                            "#X obj 100 140 print probe;\n"
                            "#X obj 10 80 print after;\n"
                            "#X obj 200 80 delay 100;\n"
                            "#X msg 200 110 \\; pd quit;\n"
                            "#X connect 0 0 1 0;\n"
                            "#X connect 1 0 6 0;\n"
                            "#X connect 1 1 5 0;\n"
                            "#X connect 1 2 2 0;\n"
                            "#X connect 2 0 3 0;\n"
                            "#X connect 3 0 4 0;\n"
                            "#X connect 6 0 7 0;\n";
    std::string out =
        run(std::string("NORVA_MODULE_PATH=") + NORVA_PD_TEST_MODULES + " " + pd_command(patch));
    EXPECT_EQ(join(pd_lines(out)),
              "after: bang\nprobe: 1\nerror: norva_threadprobe: from a thread\n");
    clean_up(HasFailure(), {patch});
}

// ---- Send and receive names ------------------------------------------------------
// As Pd's GUI objects have them: messages to the receive name reach the box,
// the left outlet's also go to the send name, and both are saved.

TEST(SendAndReceive, NamesCarryMessagesAndAreSaved) {
    fs::path patch = work_dir("sendreceive.pd");
    std::ofstream(patch) << "#N canvas 0 0 400 300 12;\n"
                            "#X obj 10 10 loadbang;\n"
                            "#X msg 10 40 \\; tb-in list 1 2 3 \\; pd-sendreceive.pd menusave "
                            "\\; pd quit;\n"
                            "#X obj 10 110 tallybank -receive tb-in -send tb-out @size 3;\n"
                            "#X obj 200 110 r tb-out;\n"
                            "#X obj 200 140 print out;\n"
                            "#X obj 10 200 tallybank -send;\n"
                            "#X connect 0 0 1 0;\n#X connect 3 0 4 0;\n";
    std::vector<std::string> got = pd_lines(run(pd_command(patch)));
    EXPECT_EQ(join(got),
              "error: tallybank: bad creation argument '-send': it needs a name\n"
              "out: 1 1 1\nsaved to: " +
                  patch.string() + "\n");
    std::string saved = read_file(patch);
    EXPECT_NE(saved.find("tallybank -send tb-out -receive tb-in @size 3;"), std::string::npos)
        << saved;
    clean_up(HasFailure(), {patch});
}

// ---- Loading ---------------------------------------------------------------------
// [norva] says which library is loaded and where its modules come from; a
// second copy of the library from another folder refuses to load, and the
// boxes of the first keep working.

TEST(Loading, NorvaObjectNamesVersionModulesAndFolders) {
    fs::path patch = work_dir("info.pd");
    std::ofstream(patch) << "#N canvas 0 0 400 300 12;\n#X obj 10 10 norva;\n";
    std::string out = run(pd_command(patch, "pd quit"));
    const std::string modules = (fs::path(NORVA_PD_DIR).parent_path() / "modules").string();
    EXPECT_NE(out.find("norva " NORVA_VERSION " ("), std::string::npos) << out;
    EXPECT_NE(out.find("norva: module tallybank in " + modules + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("norva: modules are looked for in "), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    clean_up(HasFailure(), {patch});
}

TEST(Loading, SecondCopyRefusesAndTheFirstKeepsWorking) {
    // Beside the build's pd/, so that the copy finds the same libnorva.
    fs::path second =
        fs::path(NORVA_PD_DIR).parent_path() / ("pd-copy-" + std::to_string(getpid()));
    fs::create_directories(second);
    fs::copy_file(fs::path(NORVA_PD_DIR) / "norva.pd_linux", second / "norva.pd_linux",
                  fs::copy_options::overwrite_existing);
    fs::path patch = work_dir("second.pd");
    std::ofstream(patch) << "#N canvas 0 0 400 300 12;\n"
                            "#X declare -lib " +
                                (second / "norva").string() +
                                ";\n"
                                "#X obj 10 10 loadbang;\n"
                                "#X msg 10 40 \\; T list 1 2 3 \\; pd quit;\n"
                                "#X obj 10 80 r T;\n"
                                "#X obj 10 110 tallybank @size 3 @setminmax 0 10;\n"
                                "#X obj 10 140 print T;\n"
                                "#X connect 0 0 1 0;\n#X connect 2 0 3 0;\n#X connect 3 0 4 0;\n";
    std::string out = join(pd_lines(run(pd_command(patch))));
    EXPECT_EQ(out, "error: norva: " + (second / "norva.pd_linux").string() +
                       " is a second copy of the library and does not load; the copy from " +
                       NORVA_PD_DIR + "/norva.pd_linux stays in use\nT: 1 2 3\n");
    std::error_code ec;
    fs::remove_all(second, ec);
    clean_up(HasFailure(), {patch});
}

// ---- The help patch -----------------------------------------------------------
// Every box of the help patch is made, and opening it prints nothing.

TEST(HelpPatch, OpensWithoutAComplaint) {
    fs::path help = fs::path(NORVA_PD_DIR) / "tallybank-help.pd";
    ASSERT_TRUE(fs::exists(help));
    std::string said;
    // [norva], among the see-also boxes, says what is loaded.
    for (const std::string& l : pd_lines(run(pd_command(help, "pd quit"))))
        if (l.rfind("norva ", 0) != 0 && l.rfind("norva: module", 0) != 0) said += l + "\n";
    EXPECT_EQ(said, "");
}

// ---- Saving -----------------------------------------------------------------
// The patch changes its boxes by messages and saves itself; reopened, each box
// has its attributes, and its values unless made with -nokeep ("-k", once
// needed for them, is still read).

TEST(SavedPatch, KeepsAttributesAndValuesUnlessNokeep) {
    fs::path patch = work_dir("keep.pd");
    fs::copy_file(fs::path(NORVA_PD_TESTS) / "patches" / "keep.pd", patch,
                  fs::copy_options::overwrite_existing);
    run(pd_command(patch, "first bang"));
    std::string saved = read_file(patch);
    EXPECT_NE(saved.find("tallybank @size 5 @setminmax 0 10 @setstyle 1;\n"
                         "#A norva_setvalue 1 2.5 3 4 10;\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("tallybank -nokeep @size 4;\n#X obj"), std::string::npos) << saved;
    EXPECT_NE(saved.find("tallybank @size 2 @setminmax 0 10;\n#A norva_setvalue 7 8;\n"),
              std::string::npos)
        << saved;
    std::vector<std::string> reopened = pd_lines(run(pd_command(patch, "second bang")));
    EXPECT_EQ(join(reopened), "K: 1 2.5 3 4 10\nP: 0 0 0 0\nO: 7 8\n");
    clean_up(HasFailure(), {patch});
}

}  // namespace
