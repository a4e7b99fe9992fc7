// Objects made from module classes: allocation and free, and the dispatch of
// public messages to their handlers through typed trampolines.
#include <mutex>
#include <unordered_set>

#include "internal.h"

using norva::ConsoleKind;
using norva::detail::MethodEntry;

namespace {

// Every live object made by object_alloc, so that the host's calls can refuse
// a pointer to a freed one.
struct LiveObjects {
    std::mutex mu;
    std::unordered_set<t_object*> set;
};
LiveObjects& live() {
    static LiveObjects* l = new LiveObjects;
    return *l;
}

// Calls a handler through the exact function type of its signature code.
t_err call_handler(t_object* x, const MethodEntry* m, t_symbol* sel, long ac, t_atom* av) {
    switch (m->sig) {
        case SIG_NONE:
            reinterpret_cast<void (*)(t_object*)>(m->fn)(x);
            break;
        case SIG_LONG:
            reinterpret_cast<void (*)(t_object*, t_atom_long)>(m->fn)(
                x, ac > 0 ? atom_getlong(av) : 0);
            break;
        case SIG_FLOAT:
            reinterpret_cast<void (*)(t_object*, double)>(m->fn)(x,
                                                                 ac > 0 ? atom_getfloat(av) : 0.0);
            break;
        case SIG_VARIADIC:
            reinterpret_cast<void (*)(t_object*, t_symbol*, long, t_atom*)>(m->fn)(x, sel, ac, av);
            break;
        default:
            return NORVA_ERR_REFUSED;  // private handlers are the host's to call
    }
    return NORVA_ERR_NONE;
}

// The handler of a selector, where a number of the other kind is accepted: a
// class that takes only floats also takes "int" and the reverse.
const MethodEntry* public_method(t_class* c, t_symbol* sel) {
    static t_symbol* const s_int = gensym("int");
    static t_symbol* const s_float = gensym("float");
    const MethodEntry* m = norva::detail::find_method(c, sel);
    if (m) return m;
    if (sel == s_int) return norva::detail::find_method(c, s_float);
    if (sel == s_float) return norva::detail::find_method(c, s_int);
    return nullptr;
}

std::string quoted(t_symbol* s) { return std::string("\"") + (s ? s->name : "") + "\""; }

void not_understood(t_object* x, t_symbol* sel) {
    norva::detail::console(x, ConsoleKind::error,
                           std::string("doesn't understand \"") + sel->name + "\"");
}

}  // namespace

namespace norva::detail {

bool is_live_object(t_object* x) {
    LiveObjects& l = live();
    std::lock_guard<std::mutex> g(l.mu);
    return l.set.count(x) != 0;
}

t_err dispatch(t_object* x, t_symbol* sel, long ac, t_atom* av) {
    static t_symbol* const s_anything = gensym("anything");
    if (!x || !x->cls || !sel) return NORVA_ERR_INVALID_PTR;
    if (!av || ac < 0) ac = 0;
    t_class* c = x->cls;
    t_object* const box = x;
    // A box's inlet delivers to whatever its first-inlet pointer names, and
    // to nothing before the box has set it.
    if (c->is_box) {
        auto* target = static_cast<t_object*>(reinterpret_cast<t_jbox*>(x)->first_inlet);
        if (!target) {
            if (diagnostics_observed())
                diagnose(box, norva::DiagnosticKind::no_inlet, sel,
                         "the box has no inlet: " + quoted(sel) + " was dropped");
            return NORVA_ERR_REFUSED;
        }
        x = target;
        c = x->cls;
        if (!c) return NORVA_ERR_INVALID_PTR;
    }
    // class_addmethod registers the host's private selectors as private and
    // nothing else so, which lets a public handler run before the private
    // check, on the path every message takes.
    const MethodEntry* m = public_method(c, sel);
    if (m && m->sig != SIG_PRIVATE) return call_handler(x, m, sel, ac, av);
    if (is_private_selector(sel)) {
        not_understood(x, sel);
        return NORVA_ERR_REFUSED;
    }
    if (m) return call_handler(x, m, sel, ac, av);
    if (Attribute* a = find_attr(c, sel)) return attr_set_instance(x, a, ac, av);
    const MethodEntry* any = find_method(c, s_anything);
    if (any && any->sig != SIG_PRIVATE) {
        // Old selectors the class says its catch-all answers are its own;
        // for any other, a tool can tell its user that no name matched.
        if (diagnostics_observed() && !c->anything_understands.count(sel))
            diagnose(box, norva::DiagnosticKind::catch_all, sel,
                     std::string(c->name ? c->name->name : "the class") +
                         " has no message or attribute " + quoted(sel) +
                         ": only its catch-all took it");
        return call_handler(x, any, sel, ac, av);
    }
    not_understood(x, sel);
    return NORVA_ERR_NOT_FOUND;
}

}  // namespace norva::detail

extern "C" {

void* object_alloc(t_class* c) {
    if (!c || c->size < long(sizeof(t_object))) return nullptr;
    auto* x = static_cast<t_object*>(sysmem_newptrclear(c->size));
    if (!x) return nullptr;
    x->cls = c;
    x->impl = new (std::nothrow) t_object_impl;
    if (!x->impl) {
        sysmem_freeptr(x);
        return nullptr;
    }
    try {
        LiveObjects& l = live();
        std::lock_guard<std::mutex> g(l.mu);
        l.set.insert(x);
    } catch (...) {
        delete x->impl;
        sysmem_freeptr(x);
        return nullptr;
    }
    return x;
}

void freeobject(t_object* x) {
    if (!x) return;
    if (!x->impl) {  // a host-made object
        object_free(x);
        return;
    }
    if (x->cls && x->cls->freefn) x->cls->freefn(x);
    {
        LiveObjects& l = live();
        std::lock_guard<std::mutex> g(l.mu);
        l.set.erase(x);
    }
    // No message may reach the object once its record is gone.
    norva::detail::free_outlets(x);
    norva::detail::symbol_unbind_object(x);
    delete x->impl;
    x->impl = nullptr;
    sysmem_freeptr(x);
}

void object_free(void* p) {
    auto* x = static_cast<t_object*>(p);
    if (!x) return;
    if (x->impl) {  // made by object_alloc
        freeobject(x);
        return;
    }
    if (x->cls && x->cls->freefn) x->cls->freefn(x);
}

t_symbol* object_classname(void* p) {
    auto* x = static_cast<t_object*>(p);
    return (x && x->cls) ? x->cls->name : nullptr;
}

void object_method_obsolete(t_object* x, t_symbol* s, long ac, t_atom* av) {
    if (!x || !x->impl || !s) return;
    bool first;
    {
        std::lock_guard<std::mutex> l(x->impl->mu);
        try {
            first = x->impl->warned_obsolete.insert(s).second;
        } catch (...) {
            first = false;
        }
    }
    if (first) object_warn(x, "message \"%s\" is obsolete and does nothing", s->name);
}

}  // extern "C"
