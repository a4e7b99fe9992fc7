// Test harness implementation.
#include "harness.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "record/invariants.h"

namespace tbtest {

// Each word is tried as an integer, then as a float, and is otherwise a symbol, so "12" gives a
// long, "2.5" and "1e3" give floats and "12ab" gives a symbol. Words split at whitespace with no
// quoting, so a symbol can't contain a space. An integer beyond the 64-bit range saturates, as
// strtoll does.
Atoms atoms(const std::string& text) {
    Atoms out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        char* end = nullptr;
        long long l = std::strtoll(w.c_str(), &end, 10);
        if (!w.empty() && *end == '\0') {
            out.push_back(norva::long_atom(l));
            continue;
        }
        double d = std::strtod(w.c_str(), &end);
        // strtod also reads "inf", "nan" and "0x10" to their end. They hold no point or exponent
        // letter, so they stay symbols.
        if (!w.empty() && *end == '\0' && w.find_first_of(".eE") != std::string::npos &&
            w.find_first_of("0123456789") != std::string::npos) {
            out.push_back(norva::float_atom(d));
            continue;
        }
        out.push_back(norva::sym_atom(w.c_str()));
    }
    return out;
}

std::string str(long ac, const t_atom* av) {
    std::ostringstream o;
    for (long i = 0; i < ac; i++) {
        if (i) o << ' ';
        const t_atom& a = av[i];
        switch (a.type) {
            case ATOM_LONG:
                o << a.w.l;
                break;
            case ATOM_FLOAT: {
                // The shortest text that reads back to the same double, as
                // norva-run prints it ("20", not "2e+01").
                char buf[64];
                // to_chars writes no terminator, so one byte of the buffer is held back for it.
                auto res = std::to_chars(buf, buf + sizeof buf - 1, a.w.f);
                *res.ptr = '\0';
                std::string s = buf;
                // A whole number gets a trailing point, so 20.0 prints as "20." and atoms() reads
                // it back as a float, not a long. Text with an exponent is left alone, and the
                // letters n and a exempt "inf" and "nan".
                if (s.find_first_of(".eEna") == std::string::npos) s += ".";
                o << s;
                break;
            }
            case ATOM_SYM:
                o << (a.w.s ? a.w.s->name : "");
                break;
            case ATOM_OBJ:
                o << "<obj>";
                break;
            default:
                o << "<none>";
                break;
        }
    }
    return o.str();
}
std::string str(const Atoms& a) { return str(long(a.size()), a.data()); }

// All four records are emptied under one lock, so a callback on another thread lands wholly before
// or wholly after the clear.
void Recorder::clear() {
    std::lock_guard<std::mutex> l(mu);
    outs_.clear();
    console_.clear();
    notifies_.clear();
    diagnostics_.clear();
}
std::vector<std::string> Recorder::diagnostics() {
    std::lock_guard<std::mutex> l(mu);
    return diagnostics_;
}
std::vector<OutMsg> Recorder::outs() {
    std::lock_guard<std::mutex> l(mu);
    return outs_;
}
std::vector<ConsoleLine> Recorder::console() {
    std::lock_guard<std::mutex> l(mu);
    return console_;
}
std::vector<std::string> Recorder::notifies() {
    std::lock_guard<std::mutex> l(mu);
    return notifies_;
}
std::vector<std::string> Recorder::out_lines() {
    std::vector<std::string> r;
    // outs() returns a copy made under the lock, so the formatting runs without it and boxes may
    // go on sending. A list 1 2.5 from the left outlet of box b becomes "b out 0 list 1 2.5".
    for (auto& m : outs()) {
        std::string line = m.box + " out " + std::to_string(m.outlet) + " " + m.sel;
        if (!m.atoms.empty()) line.append(" ").append(str(m.atoms));
        r.push_back(line);
    }
    return r;
}
std::vector<std::string> Recorder::console_lines() {
    std::vector<std::string> r;
    for (auto& c : console())
        r.push_back(c.box +
                    (c.kind == norva::ConsoleKind::error  ? " error "
                     : c.kind == norva::ConsoleKind::warn ? " warn "
                                                          : " post ") +
                    c.text);
    return r;
}

Recorder& recorder() {
    // Created on the first call and never deleted, because the callbacks keep the raw pointer and
    // may still run while the process exits.
    static Recorder* r = [] {
        auto* rec = new Recorder;
        norva::HostEvents ev;
        ev.on_outlet = [rec](t_object* box, int outlet, t_symbol* sel, long ac, const t_atom* av) {
            std::lock_guard<std::mutex> l(rec->mu);
            // The atoms are copied, so the record doesn't depend on the sender's array after the
            // callback returns.
            rec->outs_.push_back(
                {norva::box_name(box), outlet, sel ? sel->name : "", Atoms(av, av + ac)});
        };
        ev.on_console = [rec](t_object* box, norva::ConsoleKind k, const std::string& text) {
            std::lock_guard<std::mutex> l(rec->mu);
            rec->console_.push_back({norva::box_name(box), k, text});
        };
        ev.on_notify = [rec](t_object* box, t_symbol* msg) {
            std::lock_guard<std::mutex> l(rec->mu);
            rec->notifies_.push_back(norva::box_name(box) + " " + (msg ? msg->name : ""));
        };
        ev.on_diagnostic = [rec](const norva::Diagnostic& d) {
            std::lock_guard<std::mutex> l(rec->mu);
            rec->diagnostics_.push_back(norva::box_name(d.box) + " " +
                                        norva::diagnostic_kind_word(d.kind) + " " +
                                        (d.name ? d.name->name : "") + ": " + d.text);
        };
        norva::set_host_events(ev);
        return rec;
    }();
    return *r;
}

t_class* tallybank_class() {
    // The recorder is installed before the class loads, so that events raised by the loading are
    // caught too.
    recorder();
    static t_class* c = [] {
        std::string err;
        t_class* k = norva::find_class("tallybank", &err);
        // A failed load is reported once, in the test that first asks for the class. The null is
        // then kept and later calls don't try again.
        if (!k) ADD_FAILURE() << "cannot load tallybank: " << err;
        return k;
    }();
    return c;
}

void BoxTest::SetUp() {
    // Loading comes before the clear, so what the first load records doesn't show up in the first
    // test.
    tallybank_class();
    norva::faults::reset();
    recorder().clear();
}

void BoxTest::TearDown() {
    norva::faults::reset();
    // Whatever a test did, every box it leaves must still be sound.
    for (auto* b : boxes_) {
        // Every box is checked before any is freed. EXPECT rather than ASSERT lets the loop go on
        // to the frees after a fault, and the text is streamed only on failure, when f.what is not
        // null.
        const tallybank_fault f = tallybank_invariant_fault(b, true);
        EXPECT_EQ(f.what, nullptr) << norva::box_name(b) << ": " << f.what << " (slider "
                                   << f.slider << ", " << f.value << ")";
    }
    // The fixture owns what is in boxes_. A test that frees a box itself must also take it out of
    // this list, or it is freed twice here.
    for (auto* b : boxes_) norva::box_free(b);
    boxes_.clear();
}

t_object* BoxTest::make(const std::string& name, const std::string& attrs,
                        const std::string& positional) {
    AttrList list;
    for (auto& a : atoms(attrs)) {
        // A word starting with @ opens an attribute and the atoms after it become its arguments:
        // "@size 3 @setminmax 0 127" gives size with 3, and setminmax with 0 and 127. Atoms before
        // the first @ are dropped.
        if (a.type == ATOM_SYM && a.w.s->name[0] == '@') {
            list.push_back({gensym(a.w.s->name + 1), {}});
        } else if (!list.empty()) {
            list.back().second.push_back(a);
        }
    }
    std::string err;
    t_object* b = norva::box_new(tallybank_class(), atoms(positional), list, &err);
    // Only a box that was created is named and handed to TearDown; otherwise the caller gets null.
    if (b) {
        norva::box_set_name(b, name);
        boxes_.push_back(b);
    }
    return b;
}

void BoxTest::send(t_object* box, const std::string& line) {
    Atoms a = atoms(line);
    if (a.empty()) return;
    // The first atom decides: "set 1 5" sends set with two atoms, "7" sends int, "7." sends float
    // and "1 2" sends list. An empty line sends nothing.
    if (a[0].type == ATOM_SYM) {
        t_symbol* sel = a[0].w.s;
        norva::send_message(box, sel, long(a.size() - 1), a.data() + 1);
    } else if (a.size() == 1) {
        norva::send_message(box, gensym(a[0].type == ATOM_LONG ? "int" : "float"), 1, a.data());
    } else {
        norva::send_message(box, gensym("list"), long(a.size()), a.data());
    }
}

namespace {
template <class F>
auto with_lock(t_object* box, F f) {
    // The cast relies on the t_object lying at the very start of t_tallybank.
    auto* x = reinterpret_cast<t_tallybank*>(box);
    norva::scoped_lock lock(x->mutex);
    // The result is returned by value and built before the lock is released, so callers get a
    // snapshot that later messages can't change.
    return f(x);
}
}  // namespace

std::vector<double> BoxTest::values(t_object* box) {
    return with_lock(
        box, [](t_tallybank* x) { return std::vector<double>(x->values, x->values + x->size); });
}
std::vector<double> BoxTest::peaks(t_object* box) {
    return with_lock(
        box, [](t_tallybank* x) { return std::vector<double>(x->peaks, x->peaks + x->size); });
}
std::vector<int16_t> BoxTest::marks(t_object* box) {
    return with_lock(box, [](t_tallybank* x) {
        return std::vector<int16_t>(x->slider_marks, x->slider_marks + x->size);
    });
}
t_atom_long BoxTest::size(t_object* box) {
    return with_lock(box, [](t_tallybank* x) { return x->size; });
}
Atoms BoxTest::get(t_object* box, const std::string& attr) {
    Atoms out;
    norva::attr_get(box, gensym(attr.c_str()), out);
    return out;
}

int run_norva(const std::string& script, std::string& out, std::string& err,
              const std::string& args) {
    char tmpl[] = "/tmp/norva-test-XXXXXX";
    // mkstemp creates an empty file that reserves the unique name. The script and both outputs use
    // that name with a suffix, and the empty file is removed last.
    int fd = mkstemp(tmpl);
    if (fd < 0) return -1;
    close(fd);
    std::string base = tmpl;
    {
        // The inner block closes the stream, so the script is fully written before the command
        // reads it.
        std::ofstream f(base + ".txt");
        f << script;
    }
    // The line goes through the shell, which splits and expands args. Input from /dev/null gives a
    // program that reads stdin an end of file instead of a wait.
    std::string cmd = std::string(NORVA_RUN_PATH) + " " + args + " " + base + ".txt >" + base +
                      ".out 2>" + base + ".err </dev/null";
    int rc = std::system(cmd.c_str());
    // A file that can't be opened reads as an empty string.
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    out = slurp(base + ".out");
    err = slurp(base + ".err");
    std::remove((base + ".txt").c_str());
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    std::remove(base.c_str());
    // system() returns a wait status, not the exit code, so it is decoded here. The result is -1
    // when the shell didn't exit normally, the same value as when no temporary file could be made.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace tbtest
