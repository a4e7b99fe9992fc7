// Norva boxes for the bridge: libnorva's host calls behind the neutral types
// of norva_boxes.h. Only namespaced host calls are made here, never a C name
// of libnorva: in Pd's process those names are Pd's own.
#include "norva_boxes.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include "norva_host.h"
#include "norva_side.h"
#include "scratch.h"

namespace norvapd {

namespace {

// The callbacks below read this without a lock, so start() has to fill it before boxes can raise
// events. An entry left empty means that events of that kind are dropped.
Events g_events{};

// Boxes by their Norva object, for events that arrive on any thread.
struct Owners {
    // Guards by_object, and also keeps a box's painter alive while on_redraw uses it.
    std::mutex mu;
    // Holds only boxes that are fully made: box_new adds one once its painter exists, and box_free
    // erases it before anything is torn down.
    std::unordered_map<t_object*, Box*> by_object;
};
Owners& owners() {
    static Owners* o = new Owners;  // never destroyed: late events may still look
    return *o;
}
// The owner of the box being made on this thread, whose object is not yet known.
thread_local void* t_creating = nullptr;

// Bumped whenever a box goes, so that a remembered lookup is not trusted after.
std::atomic<uint64_t> g_freed{0};

// Tries the thread's remembered pair, then the map, then the owner of the box being made. Null
// means that nobody is to be told.
void* owner_of(t_object* object) {
    // Most events come from the box last looked up on the thread: a box's
    // answers to the message just sent. The remembered pair saves the lock.
    struct Last {
        t_object* object = nullptr;
        void* owner = nullptr;
        // The value of g_freed when the pair was stored. An address can be reused: if the box at P
        // is freed and another is made at P, the count has gone from, say, 4 to 5, so the pair
        // stored at 4 no longer matches.
        uint64_t freed = 0;
    };
    thread_local Last last;
    // Read before the map lookup: if a box goes in between, the pair is stored with the older
    // count and simply misses next time.
    const uint64_t freed = g_freed.load(std::memory_order_acquire);
    // The test for a null object matters on a new thread, where the empty pair (null, 0) could
    // match it and hide t_creating.
    if (last.object == object && last.freed == freed && object) return last.owner;
    Owners& o = owners();
    {
        std::lock_guard<std::mutex> l(o.mu);
        auto it = o.by_object.find(object);
        if (it != o.by_object.end()) {
            last = {object, it->second->owner, freed};
            return last.owner;
        }
    }
    // Not remembered in `last`, since this answer holds only while the box is being made.
    return t_creating;
}

// The two atoms are one layout: a buffer crosses by copying its bytes.
static_assert(sizeof(Atom) == sizeof(t_atom) && alignof(Atom) == alignof(t_atom));
static_assert(offsetof(Atom, kind) == offsetof(t_atom, type) &&
              offsetof(Atom, w) == offsetof(t_atom, w));
static_assert(sizeof(Atom{}.w.integer) == sizeof(t_atom_long) &&
              sizeof(Atom{}.w.number) == sizeof(t_atom_float) &&
              sizeof(Atom{}.w.symbol) == sizeof(t_symbol*));
// The kind is copied as a raw number with the rest of the atom, so both enumerations must agree
// value by value.
static_assert(int(Atom::none) == int(ATOM_NONE) && int(Atom::integer) == int(ATOM_LONG) &&
              int(Atom::number) == int(ATOM_FLOAT) && int(Atom::symbol) == int(ATOM_SYM) &&
              int(Atom::object) == int(ATOM_OBJ));

// Replaces what `out` held. `ac` must not be negative, as it is cast to an unsigned size; with 0,
// `av` may be null because memcpy is skipped.
void to_neutral(long ac, const t_atom* av, std::vector<Atom>& out) {
    out.resize(size_t(ac));
    if (ac > 0) std::memcpy(out.data(), av, size_t(ac) * sizeof(t_atom));
}

void to_norva(long ac, const Atom* av, std::vector<t_atom>& out) {
    out.resize(size_t(ac));
    if (ac > 0) std::memcpy(out.data(), av, size_t(ac) * sizeof(t_atom));
}

norva::Atoms to_norva(const std::vector<Atom>& atoms) {
    norva::Atoms out;
    to_norva(long(atoms.size()), atoms.data(), out);
    return out;
}

// The Norva symbol of a selector name that stays valid for ever, found once.
t_symbol* selector(const char* name) {
    // Keyed by the pointer, not the text: a buffer refilled with another name would still give the
    // first name's symbol. Being per thread, it needs no lock.
    thread_local std::unordered_map<const char*, t_symbol*> known;
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    t_symbol* s = norva::intern(name);
    known.emplace(name, s);
    return s;
}

void on_outlet(t_object* box, int outlet, t_symbol* sel, long ac, const t_atom* av) {
    void* owner = owner_of(box);
    if (!owner || !g_events.outlet) return;
    // Read where the box keeps them: Atom may alias t_atom.
    g_events.outlet(owner, outlet, sel ? sel->name : "", ac, reinterpret_cast<const Atom*>(av));
}

void on_console(t_object* box, norva::ConsoleKind kind, const std::string& text) {
    void* owner = owner_of(box);
    if (!owner || !g_events.console) return;
    Console k = kind == norva::ConsoleKind::error  ? Console::error
                : kind == norva::ConsoleKind::warn ? Console::warn
                                                   : Console::post;
    g_events.console(owner, k, text.c_str());
}

void on_diagnostic(const norva::Diagnostic& d) {
    Silent kind;
    switch (d.kind) {
        case norva::DiagnosticKind::catch_all:
            kind = Silent::catch_all;
            break;
        case norva::DiagnosticKind::attr_refused:
            kind = Silent::attr_refused;
            break;
        case norva::DiagnosticKind::attr_short:
            kind = Silent::attr_short;
            break;
        case norva::DiagnosticKind::missing_value:
            kind = Silent::missing_value;
            break;
        case norva::DiagnosticKind::unused_args:
            kind = Silent::unused_args;
            break;
        case norva::DiagnosticKind::no_inlet:
            kind = Silent::no_inlet;
            break;
        default:
            // A kind without a counterpart in Silent is dropped here, so a new one needs its own
            // case above.
            return;
    }
    void* owner = owner_of(d.box);
    if (owner && g_events.silent)
        g_events.silent(owner, kind, d.name ? d.name->name : "", d.text.c_str());
}

// Asked under the owners' lock, so that the box is not freed meanwhile.
void on_redraw(t_object* box) {
    // painter_redraw runs with this lock held and the mutex is not recursive, so it must not lead
    // back to box_free or to a map lookup in owner_of. A box still being made is not in the map,
    // and its redraws are dropped.
    Owners& o = owners();
    std::lock_guard<std::mutex> l(o.mu);
    auto it = o.by_object.find(box);
    if (it != o.by_object.end() && it->second->painter) painter_redraw(it->second->painter);
}

bool same_atoms(const norva::Atoms& a, const norva::Atoms& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        // Kinds are compared first, so integer 1 and float 1.0 differ.
        if (a[i].type != b[i].type) return false;
        // Symbols are compared by pointer, which works because they are interned. Kinds other than
        // these three count as equal once their types match.
        bool same = a[i].type == ATOM_LONG    ? a[i].w.l == b[i].w.l
                    : a[i].type == ATOM_FLOAT ? a[i].w.f == b[i].w.f
                    : a[i].type == ATOM_SYM   ? a[i].w.s == b[i].w.s
                                              : true;
        if (!same) return false;
    }
    return true;
}

// What a fresh box of the class saves, made once per class.
const norva::AttrList& defaults_of(const std::string& cls) {
    // Has no lock, so calls must not overlap. A class that could not be loaded or made is
    // remembered with an empty list, and all its saved attributes then count as changed.
    static std::map<std::string, norva::AttrList> cache;
    auto it = cache.find(cls);
    if (it != cache.end()) return it->second;
    norva::AttrList saved;
    std::string err;
    if (t_class* c = norva::find_class(cls, &err)) {
        void* was = t_creating;
        t_creating = nullptr;  // its console output goes nowhere
        if (t_object* fresh = norva::box_new(c, {}, {}, &err)) {
            saved = norva::box_save(fresh);
            norva::box_free(fresh);
        }
        t_creating = was;
    }
    return cache.emplace(cls, std::move(saved)).first->second;
}

}  // namespace

const Events& events() { return g_events; }

const void* intern(const char* name) { return norva::intern(name ? name : ""); }

const char* symbol_name(const void* symbol) {
    return symbol ? static_cast<const t_symbol*>(symbol)->name : "";
}

void start(const Events& events) {
    // Set before the handlers are registered, so that the first event already finds its callback.
    g_events = events;
    norva::HostEvents ev;
    ev.on_outlet = on_outlet;
    ev.on_console = on_console;
    ev.on_redraw = on_redraw;
    ev.on_diagnostic = on_diagnostic;
    norva::set_host_events(std::move(ev));
}

std::vector<std::string> module_classes() { return norva::module_class_names(); }

// The first folder in search order that holds the module wins; an unreadable one counts as not
// holding it, since the error code form does not throw.
std::string module_folder(const std::string& cls) {
    for (const std::string& dir : norva::module_search_path()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(dir) / (cls + ".so"), ec))
            return dir;
    }
    return "";
}

std::string module_search_text() { return norva::module_search_path_text(); }

bool has_class(const std::string& name, std::string* err) {
    return norva::find_class(name, err) != nullptr;
}

Box* box_new(const std::string& cls, void* owner, const Creation& args, std::string* err) {
    t_class* c = norva::find_class(cls, err);
    if (!c) return nullptr;
    norva::AttrList attrs;
    try {
        for (const Attr& a : args.attrs)
            attrs.push_back({norva::intern(a.name.c_str()), to_norva(a.atoms)});
        // Kept and put back so that a box made while another is being made leaves the outer owner
        // in place.
        void* was = t_creating;
        t_creating = owner;
        t_object* object = norva::box_new(c, to_norva(args.positional), attrs, err);
        t_creating = was;
        if (!object) return nullptr;
        Box* box = new Box{object, owner, cls, nullptr};
        box->painter = painter_new(box);
        Owners& o = owners();
        std::lock_guard<std::mutex> l(o.mu);
        o.by_object[object] = box;
        return box;
    } catch (const std::exception& e) {
        if (err) *err = e.what();
        return nullptr;
    }
}

void box_free(Box* box) {
    if (!box) return;
    {
        // Erased first: a redraw on another thread either finishes with the painter before this
        // lock is gained or no longer finds the box.
        Owners& o = owners();
        std::lock_guard<std::mutex> l(o.mu);
        o.by_object.erase(box->object);
        // Makes every thread's remembered pair in owner_of stale, including pairs for boxes that
        // still exist.
        g_freed.fetch_add(1, std::memory_order_release);
    }
    painter_free(box->painter);
    norva::box_free(box->object);
    delete box;
}

void box_send_filled(Box* box, const char* sel, long n, AtomFill fill, const void* context) {
    if (!box || n < 0) return;
    // Must outlive send_message, because `atoms` refers to a buffer of this level.
    ScratchLevel level;
    std::vector<t_atom>& atoms = level.buffer<t_atom>();
    // Does not reset atoms already in the buffer, so `fill` has to write all n of them. With n ==
    // 0 it is not called, and the bare selector is sent.
    atoms.resize(size_t(n));
    // Written in place: Atom may alias t_atom.
    if (n > 0) fill(context, reinterpret_cast<Atom*>(atoms.data()), n);
    norva::send_message(box->object, selector(sel), n, atoms.data());
}

int box_outlets(Box* box) { return box ? norva::outlet_count(box->object) : 0; }

void box_send(Box* box, const char* sel, long ac, const Atom* av) {
    if (!box) return;
    ScratchLevel level;
    std::vector<t_atom>& atoms = level.buffer<t_atom>();
    // The message works on this copy, not on the caller's atoms.
    to_norva(ac, av, atoms);
    norva::send_message(box->object, selector(sel), ac, atoms.data());
}

// Keeps what differs from a fresh box of the class: with a default of 0. 1., a saved 0. 2. is
// returned and a saved 0. 1. is left out.
std::vector<Attr> box_changed_attrs(Box* box) {
    std::vector<Attr> out;
    if (!box) return out;
    const norva::AttrList& defaults = defaults_of(box->cls);
    for (const norva::AttrEntry& e : norva::box_save(box->object)) {
        // Stays false for an attribute that the defaults lack, which is therefore returned.
        bool same = false;
        for (const norva::AttrEntry& d : defaults)
            if (d.first == e.first) same = same_atoms(d.second, e.second);
        if (same) continue;
        Attr a{e.first->name, {}};
        to_neutral(long(e.second.size()), e.second.data(), a.atoms);
        out.push_back(std::move(a));
    }
    return out;
}

// On failure `out` keeps its old contents. The name is interned on each call, so unlike a selector
// it may sit in a temporary buffer.
bool box_attr(Box* box, const char* name, std::vector<Atom>& out) {
    norva::Atoms value;
    if (!box || norva::attr_get(box->object, norva::intern(name), value) != NORVA_ERR_NONE)
        return false;
    to_neutral(long(value.size()), value.data(), out);
    return true;
}

bool box_value(Box* box, std::vector<Atom>& out) {
    norva::Atoms value;
    if (!box || norva::box_getvalue(box->object, value) != NORVA_ERR_NONE) return false;
    to_neutral(long(value.size()), value.data(), out);
    return true;
}

// The way back for atoms read by box_value.
void box_restore_value(Box* box, long ac, const Atom* av) {
    if (!box) return;
    std::vector<t_atom> atoms;
    to_norva(ac, av, atoms);
    norva::box_setvalue(box->object, ac, atoms.data());
}

void box_size(Box* box, double& width, double& height) {
    // A null box measures 0 by 0.
    t_rect r = box ? norva::box_rect(box->object) : t_rect{};
    width = r.width;
    height = r.height;
}

}  // namespace norvapd
