// The host's driving calls: creating and freeing boxes, names, messages,
// connections, redraw counts, mouse events and size proposals.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "internal.h"

using norva::detail::Dictionary;

namespace {

// Box names are read by console observers on any thread; one lock for all
// names keeps them apart from every object's own locks.
std::mutex& names_mu() {
    static std::mutex* mu = new std::mutex;
    return *mu;
}

// A stand-in view for mouse handlers, which only hand it back to
// jbox_get_rect_for_view.
t_object* mouse_view() {
    static t_object view{norva::detail::host_class("mouseview"), nullptr};
    return &view;
}

void say_unused(t_object* box, const norva::Atoms& args) {
    std::string words;
    for (size_t i = 0; i < args.size() && i < 4; i++)
        words.append(i ? " " : "").append(norva::detail::atom_word(args[i]));
    if (args.size() > 4) words += " ...";
    std::string text(args.size() == 1 ? "creation argument " : "creation arguments ");
    text.append(words).append(args.size() == 1 ? " was" : " were");
    text.append(" not used (attributes are given as @name VALUES)");
    norva::detail::diagnose(box, norva::DiagnosticKind::unused_args, nullptr, text);
}

}  // namespace

namespace norva {

t_object* box_new(t_class* c, const Atoms& positional, const AttrList& attrs, std::string* err) {
    auto fail = [err](const char* what) -> t_object* {
        if (err) *err = what;
        return nullptr;
    };
    if (!c || !c->newfn) return fail("not a class of boxes");
    t_dictionary* d = dictionary_new();
    if (!d) return fail("not enough memory for the box's dictionary");
    // Arguments that the class turned into no entry at all are most likely
    // a slip (a name where an @attribute was meant); said once the box exists.
    bool args_unused = false;
    if (!positional.empty()) {
        auto* dict = reinterpret_cast<Dictionary*>(d);
        dict->legacy = true;
        detail::MethodEntry* m = detail::find_method(c, gensym("stdargs"));
        if (m && m->sig == SIG_PRIVATE) {
            Atoms args = positional;  // the class may not change the caller's atoms
            reinterpret_cast<stdargs_fn>(m->fn)(d, c->name, long(args.size()), args.data());
        }
        args_unused = dict->entries.empty();
    }
    for (const AttrEntry& e : attrs) {
        Atoms value = e.second;
        dictionary_appendatoms(d, e.first, long(value.size()), value.data());
    }
    t_atom dict_atom;
    atom_setobj(&dict_atom, d);
    auto* box = static_cast<t_object*>(c->newfn(c->name, 1, &dict_atom));
    object_free(d);
    if (!box) return fail("could not create the box");
    if (args_unused && detail::diagnostics_observed()) say_unused(box, positional);
    return box;
}

void box_free(t_object* box) { freeobject(box); }

void box_set_name(t_object* box, const std::string& name) {
    if (!box || !box->impl) return;
    std::lock_guard<std::mutex> l(names_mu());
    try {
        box->impl->name = name;
    } catch (...) {
        box->impl->name.clear();  // out of memory: unnamed rather than half named
    }
}

std::string box_name(t_object* box) {
    if (!box || !box->impl) return "";
    std::lock_guard<std::mutex> l(names_mu());
    try {
        return box->impl->name;
    } catch (...) {
        return {};
    }
}

t_rect box_rect(t_object* box) { return detail::box_rect_load(box); }

t_err send_message(t_object* box, t_symbol* sel, long ac, t_atom* av) {
    try {
        return detail::dispatch(box, sel, ac, av);
    } catch (...) {
        return NORVA_ERR_GENERIC;
    }
}

bool connect(t_object* from, int outlet, t_object* to) {
    if (!detail::is_live_object(from) || !detail::is_live_object(to)) return false;
    try {
        return detail::connect_outlet(from, outlet, to);
    } catch (...) {
        return false;
    }
}

std::vector<std::pair<int, t_object*>> connections(t_object* from) {
    std::vector<std::pair<int, t_object*>> out;
    if (!detail::is_live_object(from)) return out;
    std::lock_guard<std::mutex> l(from->impl->mu);
    const auto& outlets = from->impl->outlets;
    try {
        for (size_t i = 0; i < outlets.size(); i++)  // 0 is the last created
            for (t_object* to : outlets[outlets.size() - 1 - i]->targets)
                out.emplace_back(int(i), to);
    } catch (...) {
        out.clear();  // out of memory: no list rather than a part of one
    }
    return out;
}

bool same_atoms(const Atoms& a, const Atoms& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].type != b[i].type) return false;
        switch (a[i].type) {
            case ATOM_LONG:
                if (a[i].w.l != b[i].w.l) return false;
                break;
            case ATOM_FLOAT: {
                const double x = a[i].w.f, y = b[i].w.f;
                if (!(std::isnan(x) && std::isnan(y)) && std::memcmp(&x, &y, sizeof x) != 0)
                    return false;
                break;
            }
            case ATOM_SYM:
                if (a[i].w.s != b[i].w.s) return false;
                break;
            case ATOM_OBJ:
                if (a[i].w.o != b[i].w.o) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

int outlet_count(t_object* box) { return detail::count_outlets(box); }

std::vector<std::pair<t_symbol*, long>> class_method_names(t_class* c) {
    std::vector<std::pair<t_symbol*, long>> out;
    if (!c) return out;
    try {
        for (const detail::MethodEntry* m : c->method_order) out.emplace_back(m->name, m->sig);
    } catch (...) {
        out.clear();
    }
    return out;
}

std::vector<t_symbol*> class_anything_words(t_class* c) {
    std::vector<t_symbol*> out;
    if (!c) return out;
    try {
        out.assign(c->anything_understands.begin(), c->anything_understands.end());
        // By name, so that a tool drawing from them repeats itself run to run.
        std::sort(out.begin(), out.end(),
                  [](t_symbol* a, t_symbol* b) { return std::strcmp(a->name, b->name) < 0; });
    } catch (...) {
        out.clear();
    }
    return out;
}

bool box_has_inlet(t_object* box) {
    if (!box || !box->cls) return false;
    return !box->cls->is_box || reinterpret_cast<t_jbox*>(box)->first_inlet != nullptr;
}

bool class_has_invariants(t_class* c) { return c && c->invariants; }

std::string box_invariant_fault(t_object* box, bool whole) {
    if (!box || !box->cls || !box->cls->invariants) return "";
    char text[256] = "";
    if (!box->cls->invariants(box, whole ? 1 : 0, text, long(sizeof text))) return "";
    text[sizeof text - 1] = '\0';
    return text[0] ? text : "an invariant does not hold";
}

long take_redraw_requests(t_object* box) {
    if (!box || !box->impl) return 0;
    return box->impl->redraw_requests.exchange(0);
}

t_err box_mouse(t_object* box, MouseKind kind, double x, double y, int touch, uint32_t modifiers) {
    // Interned once: a drag delivers a stream of events, and interning a
    // selector per event cost as much as the handler itself.
    static t_symbol* const selectors[3] = {gensym("mt_mousedown"), gensym("mt_mousedrag"),
                                           gensym("mt_mouseup")};
    t_symbol* sel = selectors[kind == MouseKind::down ? 0 : kind == MouseKind::drag ? 1 : 2];
    detail::MethodEntry* m = box && box->cls ? detail::find_method(box->cls, sel) : nullptr;
    if (!m || m->sig != SIG_PRIVATE) return NORVA_ERR_NOT_FOUND;
    // A display-only box takes no clicks at all: the flag is the host's to
    // honour, the object's handlers never test it. It may be switched by a
    // message on another thread, hence the atomic read.
    if (box->cls->is_box &&
        __atomic_load_n(&reinterpret_cast<t_jbox*>(box)->display_only, __ATOMIC_RELAXED))
        return NORVA_ERR_NONE;
    auto handler = reinterpret_cast<mouse_fn>(m->fn);
    t_mouseevent e{uint32_t(kind), touch, 0, x, y, modifiers};
    handler(box, mouse_view(), &e);
    return NORVA_ERR_NONE;
}

t_rect box_propose_size(t_object* box, double width, double height) {
    t_rect r = box_rect(box);
    // A size that is not a number keeps the current one; infinity is a size
    // like any other too large one, held to the largest side below.
    if (!std::isnan(width)) r.width = width;
    if (!std::isnan(height)) r.height = height;
    // The class is asked about a size the host can hold; what it answers is
    // held again by the rectangle's setter below.
    const double asked_w = r.width, asked_h = r.height;
    const bool wide = detail::hold_to_largest_side(r.width);
    const bool tall = detail::hold_to_largest_side(r.height);
    if (wide || tall) detail::warn_size_clamped(box, asked_w, asked_h, r.width, r.height);
    if (auto oksize = detail::private_method<oksize_fn>(box, "oksize")) oksize(box, &r);
    if (detail::Attribute* a =
            box ? detail::find_attr(box->cls, gensym("patching_rect")) : nullptr) {
        t_atom v[4];
        atom_setfloat(v + 0, r.x);
        atom_setfloat(v + 1, r.y);
        atom_setfloat(v + 2, r.width);
        atom_setfloat(v + 3, r.height);
        detail::attr_set_instance(box, a, 4, v);
    } else {
        detail::box_rect_store(box, r);
    }
    return box_rect(box);
}

}  // namespace norva
