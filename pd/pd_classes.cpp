// The Pd library "norva": every Norva module libnorva finds becomes a Pd class
// of the same name, whose boxes pass Pd's messages to a Norva box and its
// answers back out. Pd's side only: Norva's lives in norva_boxes.cpp.
//
// Threads: Pd is called on its own thread only, the one that ran norva_setup.
// A box's events from any other thread wait in a queue that a clock drains.
#include <m_pd.h>
// Unlike m_pd.h, this header declares its C functions without C linkage.
extern "C" {
#include <s_stuff.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "norva_boxes.h"
#include "pd_box.h"
#include "scratch.h"

namespace {

using norvapd::Atom;
using norvapd::BoxState;

// How long a box label may grow before it is cut: it names the box in the
// console, where a box made with a long list of values would drown the line.
constexpr size_t kLabelMax = 60;
// How often events from other threads are looked at, in milliseconds.
constexpr double kPollInterval = 1000.0 / 60.0;

// ---- Events from other threads --------------------------------------------

struct Pending {
    enum class Event { outlet, console, redraw };
    t_pdbox* box;
    Event event;
    norvapd::Console kind;
    int outlet;
    std::string sel;          // or the console text
    std::vector<Atom> atoms;  // its symbols are Norva's, which live for ever
};

struct Bridge {
    std::thread::id pd_thread;
    std::set<t_pdbox*> live;  // [Pd's thread]
    t_clock* poll = nullptr;  // runs while boxes live
    std::mutex mu;            // guards `pending`
    std::vector<Pending> pending;
    std::atomic<bool> any_pending{false};
};
Bridge& bridge() {
    static Bridge* b = new Bridge;  // never destroyed: Pd never unloads a library
    return *b;
}

bool on_pd_thread() { return std::this_thread::get_id() == bridge().pd_thread; }

void post_later(Pending p) {
    Bridge& b = bridge();
    std::lock_guard<std::mutex> l(b.mu);
    b.pending.push_back(std::move(p));
    b.any_pending.store(true, std::memory_order_release);
}

// ---- Atoms -------------------------------------------------------------------

// Pd has one kind of number, where Norva tells integers from floats: a Pd user
// who types 2 means an integer. A float with no fraction that a 64-bit integer
// holds exactly becomes one; any other (a fraction, inf, nan) stays a float.
Atom number_from_pd(t_float f) {
    constexpr double kTwo63 = 9223372036854775808.0;
    const double d = f;
    if (d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) {
        Atom a{};
        a.kind = Atom::integer;
        a.w.integer = int64_t(d);
        return a;
    }
    return norvapd::number_atom(d);
}

void to_neutral(int ac, const t_atom* av, Atom* out) {
    for (int i = 0; i < ac; i++) {
        const t_atom& a = av[i];
        switch (a.a_type) {
            case A_FLOAT:
                out[i] = number_from_pd(a.a_w.w_float);
                break;
            case A_SYMBOL:
                out[i] = norvapd::symbol_atom(a.a_w.w_symbol->s_name);
                break;
            case A_SEMI:
                out[i] = norvapd::symbol_atom(";");
                break;
            case A_COMMA:
                out[i] = norvapd::symbol_atom(",");
                break;
            // A pointer means nothing to a Norva box: it arrives as a name the box
            // can refuse in its own words.
            default:
                out[i] = norvapd::symbol_atom("(pointer)");
                break;
        }
    }
}

void to_neutral(int ac, const t_atom* av, std::vector<Atom>& out) {
    out.resize(size_t(std::max(ac, 0)));
    to_neutral(ac, av, out.data());
}

void to_pd(long ac, const Atom* av, std::vector<t_atom>& out) {
    out.resize(size_t(ac));
    // Pd's floats are 32-bit: integers beyond 2^24 and doubles lose digits here.
    for (long i = 0; i < ac; i++) {
        const Atom& a = av[i];
        switch (a.kind) {
            case Atom::number:
                SETFLOAT(&out[i], t_float(a.w.number));
                break;
            case Atom::integer:
                SETFLOAT(&out[i], t_float(a.w.integer));
                break;
            case Atom::symbol:
                SETSYMBOL(&out[i], gensym(norvapd::symbol_name(a.w.symbol)));
                break;
            default:
                SETSYMBOL(&out[i], gensym("(object)"));
                break;
        }
    }
}

std::string atoms_text(int ac, const t_atom* av) {
    t_binbuf* b = binbuf_new();
    binbuf_add(b, ac, av);
    char* text = nullptr;
    int len = 0;
    binbuf_gettext(b, &text, &len);
    std::string s(text ? text : "", size_t(len));
    if (text) freebytes(text, size_t(len));
    binbuf_free(b);
    return s;
}

// ---- Delivery on Pd's thread ------------------------------------------------

void deliver_outlet(t_pdbox* x, int n, const char* sel, long ac, const Atom* av) {
    BoxState& st = *x->state;
    if (n < 0 || size_t(n) >= st.outlets.size()) return;
    t_outlet* o = st.outlets[size_t(n)];
    norvapd::ScratchLevel level;
    std::vector<t_atom>& atoms = level.buffer<t_atom>();
    to_pd(ac, av, atoms);
    t_atom* a = atoms.data();
    const bool number = ac >= 1 && (av[0].kind == Atom::number || av[0].kind == Atom::integer);
    if ((!std::strcmp(sel, "int") || !std::strcmp(sel, "float")) && number)
        outlet_float(o, atom_getfloat(a));
    else if (!std::strcmp(sel, "list"))
        outlet_list(o, &s_list, int(ac), a);
    else if (!std::strcmp(sel, "bang") && ac == 0)
        outlet_bang(o);
    else
        outlet_anything(o, gensym(sel), int(ac), a);
}

void deliver_console(t_pdbox* x, norvapd::Console kind, const char* text) {
    const char* label = x->state->label.c_str();
    switch (kind) {
        case norvapd::Console::error:
            pd_error(x, "%s: %s", label, text);
            break;
        case norvapd::Console::warn:
            logpost(x, PD_NORMAL, "%s: warning: %s", label, text);
            break;
        case norvapd::Console::post:
            logpost(x, PD_NORMAL, "%s: %s", label, text);
            break;
    }
}

void drain_pending() {
    Bridge& b = bridge();
    if (!b.any_pending.load(std::memory_order_acquire)) return;
    std::vector<Pending> now;
    {
        std::lock_guard<std::mutex> l(b.mu);
        now.swap(b.pending);
        b.any_pending.store(false, std::memory_order_relaxed);
    }
    for (Pending& p : now) {
        if (!b.live.count(p.box)) continue;  // freed since
        switch (p.event) {
            case Pending::Event::outlet:
                deliver_outlet(p.box, p.outlet, p.sel.c_str(), long(p.atoms.size()),
                               p.atoms.data());
                break;
            case Pending::Event::console:
                deliver_console(p.box, p.kind, p.sel.c_str());
                break;
            case Pending::Event::redraw:
                norvapd::view_request_paint(p.box);
                break;
        }
    }
}

void poll_tick(void*) {
    Bridge& b = bridge();
    drain_pending();
    if (!b.live.empty()) clock_delay(b.poll, kPollInterval);
}

// ---- Events from the Norva side (any thread) --------------------------------

void on_outlet(void* owner, int outlet, const char* sel, long ac, const Atom* av) {
    auto* x = static_cast<t_pdbox*>(owner);
    if (on_pd_thread()) {
        deliver_outlet(x, outlet, sel, ac, av);
        return;
    }
    post_later({x, Pending::Event::outlet, norvapd::Console::post, outlet, sel,
                std::vector<Atom>(av, av + ac)});
}

void on_console(void* owner, norvapd::Console kind, const char* text) {
    auto* x = static_cast<t_pdbox*>(owner);
    if (on_pd_thread()) {
        deliver_console(x, kind, text);
        return;
    }
    post_later({x, Pending::Event::console, kind, 0, text, {}});
}

void on_redraw(void* owner) {
    auto* x = static_cast<t_pdbox*>(owner);
    if (on_pd_thread()) {
        norvapd::view_request_paint(x);
        return;
    }
    post_later({x, Pending::Event::redraw, norvapd::Console::post, 0, {}, {}});
}

// ---- Creation -----------------------------------------------------------------

t_symbol* keep_values_flag() { return gensym("-k"); }
// The symbol that Pd's own savers use for the lines that follow an object in
// a patch file; the box bound to it receives them while the patch loads.
t_symbol* follow_symbol() { return gensym("#A"); }
t_symbol* restore_selector() { return gensym("norva_setvalue"); }

bool is_attr_key(const t_atom& a) {
    return a.a_type == A_SYMBOL && a.a_w.w_symbol->s_name[0] == '@';
}

// Splits Pd's creation arguments: "-k" first, numbers and names before the
// first @word in the old positional form, then @attr groups.
norvapd::Creation split_arguments(t_pdbox* x, int argc, t_atom* argv) {
    norvapd::Creation c;
    int i = 0;
    if (argc > 0 && argv[0].a_type == A_SYMBOL && argv[0].a_w.w_symbol == keep_values_flag()) {
        x->state->keep_values = true;
        i = 1;
    }
    std::vector<Atom> one;
    for (; i < argc; i++) {
        to_neutral(1, argv + i, one);
        if (is_attr_key(argv[i])) {
            const char* name = argv[i].a_w.w_symbol->s_name + 1;
            if (!*name) {
                pd_error(x, "%s: \"@\" without an attribute name: its atoms are ignored",
                         x->state->label.c_str());
                for (; i + 1 < argc && !is_attr_key(argv[i + 1]); i++) {
                }
                continue;
            }
            c.attrs.push_back({name, {}});
        } else if (c.attrs.empty()) {
            c.positional.push_back(one[0]);
        } else {
            c.attrs.back().atoms.push_back(one[0]);
        }
    }
    return c;
}

std::string make_label(t_symbol* cls, int argc, t_atom* argv) {
    std::string text = cls->s_name;
    if (argc > 0) {
        text += ' ';
        text += atoms_text(argc, argv);
    }
    if (text.size() > kLabelMax) {
        text.resize(kLabelMax - 3);
        text += "...";
    }
    // Appending, not prepending a literal, which GCC 12 misreads as an overlap.
    std::string label = "[";
    label += text;
    label += ']';
    return label;
}

// The box bound to the follow symbol is the one made last, as Pd's own savers
// have it: a box made later takes the symbol over.
void bind_follow(t_pdbox* x) {
    t_symbol* s = follow_symbol();
    s->s_thing = nullptr;
    pd_bind(&x->ob.ob_pd, s);
}

void unbind_follow(t_pdbox* x) {
    t_symbol* s = follow_symbol();
    if (s->s_thing == &x->ob.ob_pd) pd_unbind(&x->ob.ob_pd, s);
}

void* pdbox_new(t_symbol* cls, int argc, t_atom* argv);
void pdbox_free(t_pdbox* x);

void pdbox_bang(t_pdbox* x) { norvapd::box_send(x->state->box, "bang", 0, nullptr); }

// A lone number is Norva's "int" or "float" message, by the kind it converts to.
void pdbox_float(t_pdbox* x, t_floatarg f) {
    Atom a = number_from_pd(t_float(f));
    norvapd::box_send(x->state->box, a.kind == Atom::integer ? "int" : "float", 1, &a);
}

struct PdAtoms {
    int argc;
    const t_atom* argv;
};

void fill_from_pd(const void* context, Atom* out, long n) {
    const auto* pd = static_cast<const PdAtoms*>(context);
    to_neutral(int(n), pd->argv, out);
}

void send_atoms(t_pdbox* x, const char* sel, int argc, t_atom* argv) {
    PdAtoms pd{argc, argv};
    norvapd::box_send_filled(x->state->box, sel, std::max(argc, 0), fill_from_pd, &pd);
}
void pdbox_list(t_pdbox* x, t_symbol*, int argc, t_atom* argv) {
    send_atoms(x, "list", argc, argv);
}

void pdbox_symbol(t_pdbox* x, t_symbol* s) {
    t_atom a;
    SETSYMBOL(&a, s);
    send_atoms(x, "symbol", 1, &a);
}

void pdbox_pointer(t_pdbox* x, t_gpointer*) {
    t_atom a;
    SETSYMBOL(&a, gensym("(pointer)"));
    send_atoms(x, "pointer", 1, &a);
}

void pdbox_anything(t_pdbox* x, t_symbol* s, int argc, t_atom* argv) {
    send_atoms(x, s->s_name, argc, argv);
}

// The values a saved patch kept, on the line after the box.
void pdbox_restore(t_pdbox* x, t_symbol*, int argc, t_atom* argv) {
    norvapd::ScratchLevel level;
    std::vector<Atom>& atoms = level.buffer<Atom>();
    to_neutral(argc, argv, atoms);
    norvapd::box_restore_value(x->state->box, long(atoms.size()), atoms.data());
    unbind_follow(x);
}

void add_atoms(t_binbuf* b, const std::vector<Atom>& atoms) {
    std::vector<t_atom> pd;
    to_pd(long(atoms.size()), atoms.data(), pd);
    binbuf_add(b, int(pd.size()), pd.data());
}

// The box as a patch line: its class, "-k" when asked, and every attribute
// that differs from a fresh box's; with "-k", a line of values follows.
void pdbox_save(t_gobj* z, t_binbuf* b) {
    auto* x = reinterpret_cast<t_pdbox*>(z);
    BoxState& st = *x->state;
    binbuf_addv(b, "ssiis", gensym("#X"), gensym("obj"), int(x->ob.te_xpix), int(x->ob.te_ypix),
                st.cls);
    if (st.keep_values) binbuf_addv(b, "s", keep_values_flag());
    for (const norvapd::Attr& a : norvapd::box_changed_attrs(st.box)) {
        binbuf_addv(b, "s", gensym(("@" + a.name).c_str()));
        add_atoms(b, a.atoms);
    }
    binbuf_addsemi(b);
    std::vector<Atom> value;
    if (st.keep_values && norvapd::box_value(st.box, value) && !value.empty()) {
        binbuf_addv(b, "ss", follow_symbol(), restore_selector());
        add_atoms(b, value);
        binbuf_addsemi(b);
    }
}

// The Pd class of each module class registered. [Pd's thread]
std::map<std::string, t_class*>& registered() {
    static auto* r = new std::map<std::string, t_class*>;
    return *r;
}

void register_class(const std::string& name) {
    t_symbol* s = gensym(name.c_str());
    if (registered().count(name)) return;
    // A name Pd already knows stays Pd's: its patches rely on it.
    if (zgetfn(&pd_objectmaker, s)) {
        logpost(nullptr, PD_NORMAL, "norva: %s is already a Pd class; its module is not loaded",
                name.c_str());
        return;
    }
    t_class* c = class_new(s, reinterpret_cast<t_newmethod>(pdbox_new),
                           reinterpret_cast<t_method>(pdbox_free), sizeof(t_pdbox), CLASS_DEFAULT,
                           A_GIMME, A_NULL);
    class_addbang(c, reinterpret_cast<t_method>(pdbox_bang));
    class_addfloat(c, reinterpret_cast<t_method>(pdbox_float));
    class_addsymbol(c, reinterpret_cast<t_method>(pdbox_symbol));
    class_addpointer(c, reinterpret_cast<t_method>(pdbox_pointer));
    class_addlist(c, reinterpret_cast<t_method>(pdbox_list));
    class_addanything(c, reinterpret_cast<t_method>(pdbox_anything));
    class_addmethod(c, reinterpret_cast<t_method>(pdbox_restore), restore_selector(), A_GIMME,
                    A_NULL);
    class_setsavefn(c, pdbox_save);
    norvapd::view_setup(c);
    registered()[name] = c;
}

void* pdbox_new(t_symbol* cls, int argc, t_atom* argv) {
    auto it = registered().find(cls->s_name);
    if (it == registered().end()) return nullptr;
    auto* x = reinterpret_cast<t_pdbox*>(pd_new(it->second));
    x->state = new BoxState;
    BoxState& st = *x->state;
    st.cls = cls;
    st.label = make_label(cls, argc, argv);
    norvapd::Creation args = split_arguments(x, argc, argv);
    std::string err;
    st.box = norvapd::box_new(cls->s_name, x, args, &err);
    if (!st.box) {
        pd_error(nullptr, "%s: no box: %s", st.label.c_str(), err.c_str());
        delete x->state;
        x->state = nullptr;
        pd_free(&x->ob.ob_pd);
        return nullptr;
    }
    for (int i = 0, n = norvapd::box_outlets(st.box); i < n; i++)
        st.outlets.push_back(outlet_new(&x->ob, nullptr));
    if (st.keep_values) bind_follow(x);
    norvapd::view_init(x);
    Bridge& b = bridge();
    if (b.live.empty()) clock_delay(b.poll, kPollInterval);
    b.live.insert(x);
    return x;
}

void pdbox_free(t_pdbox* x) {
    Bridge& b = bridge();
    unbind_follow(x);
    if (x->state) {
        norvapd::view_free(x);
        norvapd::box_free(x->state->box);
        delete x->state;
        x->state = nullptr;
    }
    b.live.erase(x);
    std::lock_guard<std::mutex> l(b.mu);
    b.pending.erase(std::remove_if(b.pending.begin(), b.pending.end(),
                                   [x](const Pending& p) { return p.box == x; }),
                    b.pending.end());
}

// Pd asks each loader for a name it does not know: a module found since the
// library loaded becomes a class then.
int norva_loader(t_canvas*, const char* classname, const char*) {
    std::string err;
    if (registered().count(classname) || !norvapd::has_class(classname, &err)) return 0;
    register_class(classname);
    return registered().count(classname) ? 1 : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void norva_setup(void) {
    Bridge& b = bridge();
    b.pd_thread = std::this_thread::get_id();
    b.poll = clock_new(nullptr, reinterpret_cast<t_method>(poll_tick));
    // Folders of the user's own modules, searched before libnorva's.
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("NORVA_MODULE_PATH")) {
        std::string p = path;
        for (size_t at = 0; at <= p.size();) {
            size_t end = p.find(':', at);
            if (end == std::string::npos) end = p.size();
            if (end > at) dirs.push_back(p.substr(at, end - at));
            at = end + 1;
        }
    }
    norvapd::start({on_outlet, on_console, on_redraw}, dirs);
    std::string names;
    for (const std::string& name : norvapd::module_classes()) {
        std::string err;
        if (!norvapd::has_class(name, &err)) {
            pd_error(nullptr, "norva: %s", err.c_str());
            continue;
        }
        register_class(name);
        if (registered().count(name)) names += " " + name;
    }
    sys_register_loader(norva_loader);
    post("norva: Norva modules as Pd classes:%s", names.empty() ? " (none found)" : names.c_str());
}
