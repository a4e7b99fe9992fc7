// Attribute values of instances: the default getter and setter over record
// fields, the clip filter, aliases, the redraw and change notification after a
// set, the instance calls of norva_attr.h and the colour and obsolete setters.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>

#include "attr_support.h"

namespace norva::detail {

FieldKind type_kind(t_symbol* type) {
    static t_symbol* s_atom_long = gensym("atom_long");
    static t_symbol* s_long = gensym("long");
    static t_symbol* s_char = gensym("char");
    static t_symbol* s_float64 = gensym("float64");
    static t_symbol* s_float32 = gensym("float32");
    static t_symbol* s_symbol = gensym("symbol");
    if (type == s_atom_long) return FieldKind::i64;
    if (type == s_long) return FieldKind::i32;
    if (type == s_char) return FieldKind::i8;
    if (type == s_float64) return FieldKind::f64;
    if (type == s_float32) return FieldKind::f32;
    if (type == s_symbol) return FieldKind::symbol;
    return FieldKind::none;
}

namespace {

FieldKind field_kind(const Attribute* a) { return type_kind(a->type); }

// Fields are read and written whole with relaxed atomics of their own width,
// so that a paint on another thread never sees a torn or racing value.
template <class T>
T load_relaxed(const char* p) {
    T v;
    __atomic_load(reinterpret_cast<T*>(const_cast<char*>(p)), &v, __ATOMIC_RELAXED);
    return v;
}
template <class T>
void store_relaxed(char* p, T v) {
    __atomic_store(reinterpret_cast<T*>(p), &v, __ATOMIC_RELAXED);
}

size_t element_size(FieldKind k) {
    switch (k) {
        case FieldKind::i64:
            return 8;
        case FieldKind::i32:
            return 4;
        case FieldKind::i8:
            return 1;
        case FieldKind::f64:
            return 8;
        case FieldKind::f32:
            return 4;
        case FieldKind::symbol:
            return sizeof(t_symbol*);
        default:
            return 0;
    }
}

template <class T>
T saturate(t_atom_long v) {
    if (v < t_atom_long(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > t_atom_long(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(v);
}

// Writes one element from a usable atom (numbers for numeric fields, a
// symbol for a symbol field); anything else leaves the element as it was.
void write_element(FieldKind k, char* p, const t_atom& a) {
    bool number = a.type == ATOM_LONG || a.type == ATOM_FLOAT;
    if (k == FieldKind::symbol) {
        if (a.type == ATOM_SYM && a.w.s) store_relaxed<t_symbol*>(p, a.w.s);
        return;
    }
    if (!number || (a.type == ATOM_FLOAT && std::isnan(a.w.f))) return;
    switch (k) {
        case FieldKind::i64:
            store_relaxed<int64_t>(p, atom_getlong(&a));
            break;
        case FieldKind::i32:
            store_relaxed<int32_t>(p, saturate<int32_t>(atom_getlong(&a)));
            break;
        case FieldKind::i8:
            store_relaxed<int8_t>(p, saturate<int8_t>(atom_getlong(&a)));
            break;
        case FieldKind::f64:
            store_relaxed<double>(p, atom_getfloat(&a));
            break;
        case FieldKind::f32:
            store_relaxed<float>(p, float(atom_getfloat(&a)));
            break;
        default:
            break;
    }
}

t_atom read_element(FieldKind k, const char* p) {
    t_atom a{};
    switch (k) {
        case FieldKind::i64:
            atom_setlong(&a, load_relaxed<int64_t>(p));
            break;
        case FieldKind::i32:
            atom_setlong(&a, load_relaxed<int32_t>(p));
            break;
        case FieldKind::i8:
            atom_setlong(&a, load_relaxed<int8_t>(p));
            break;
        case FieldKind::f64:
            atom_setfloat(&a, load_relaxed<double>(p));
            break;
        case FieldKind::f32:
            atom_setfloat(&a, load_relaxed<float>(p));
            break;
        case FieldKind::symbol: {
            t_symbol* s = load_relaxed<t_symbol*>(p);
            atom_setsym(&a, s ? s : gensym(""));
            break;
        }
        default:
            break;
    }
    return a;
}

char* field_of(t_object* x, const Attribute* a) { return reinterpret_cast<char*>(x) + a->offset; }

// A value the setter can act on: numeric attributes need numbers (not NaN)
// in every element given, a symbol attribute a symbol first. Unusable input
// keeps the previous value without reaching any setter.
bool usable(const Attribute* a, long ac, const t_atom* av) {
    FieldKind k = field_kind(a);
    if (k == FieldKind::none) return true;
    if (ac < 1) return false;
    if (k == FieldKind::symbol) return av[0].type == ATOM_SYM;
    long n = ac < a->count ? ac : a->count;
    for (long i = 0; i < n; i++) {
        if (av[i].type == ATOM_LONG) continue;
        if (av[i].type != ATOM_FLOAT || std::isnan(av[i].w.f)) return false;
    }
    return true;
}

}  // namespace

std::string atom_word(const t_atom& a) {
    switch (a.type) {
        case ATOM_LONG:
            return std::to_string(a.w.l);
        case ATOM_FLOAT: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", a.w.f);
            return buf;
        }
        case ATOM_SYM:
            return std::string("\"").append(a.w.s ? a.w.s->name : "").append("\"");
        default:
            return "an object";
    }
}

namespace {

// Set while a creation argument without a value is applied, which has its
// own diagnostic: the refusal that follows would say the same thing again.
thread_local bool refusal_said = false;

void say_refused(t_object* x, const Attribute* a, long ac, const t_atom* av) {
    if (refusal_said || !diagnostics_observed()) return;
    FieldKind k = field_kind(a);
    std::string what = ac < 1 ? "no value" : atom_word(av[0]);
    if (k != FieldKind::symbol)
        for (long i = 1; i < ac && i < 4; i++) what.append(" ").append(atom_word(av[i]));
    if (ac > 4 && k != FieldKind::symbol) what += " ...";
    // Built by appending: GCC 12 warns falsely (-Wrestrict) where a literal
    // is prepended to a temporary string with operator+.
    std::string text("attribute \"");
    text.append(a->name->name).append("\" refused ").append(what).append(": it takes ");
    text.append(k == FieldKind::symbol ? "a symbol" : "numbers").append("; it keeps its value");
    diagnose(x, norva::DiagnosticKind::attr_refused, a->name, text);
}

// How many numbers an attribute of several takes at the least: all of them,
// but for the host's colours, whose alpha may be left out.
long least_count(const Attribute* a) {
    if (a->set == jgraphics_attr_setrgba) return 3;
    return a->count;
}

// A range or a colour given in part is a slip its setter may take in
// silence; said whatever the setter made of it, after it ran.
void say_if_short(t_object* x, const Attribute* a, long ac, const t_atom* av) {
    FieldKind k = field_kind(a);
    if (a->count < 2 || k == FieldKind::symbol || k == FieldKind::none) return;
    const long least = least_count(a);
    if (ac >= least || !diagnostics_observed()) return;
    std::string text("attribute \"");
    text.append(a->name->name).append("\" takes ").append(std::to_string(least));
    if (least < a->count) text.append(" or ").append(std::to_string(a->count));
    text.append(" values and was given ").append(std::to_string(ac)).append(" (");
    for (long i = 0; i < ac && i < 4; i++) text.append(i ? " " : "").append(atom_word(av[i]));
    text.append(ac > 4 ? " ...)" : ")");
    diagnose(x, norva::DiagnosticKind::attr_short, a->name, text);
}

void clip_atom(const Attribute* a, t_atom& at) {
    if (at.type != ATOM_LONG && at.type != ATOM_FLOAT) return;
    double v = atom_getfloat(&at);
    double bound;
    if (a->use_min && v < a->clip_min) {
        bound = a->clip_min;
    } else if (a->use_max && v > a->clip_max) {
        bound = a->clip_max;
    } else {
        return;
    }
    // A long stays a long when the bound is a whole number it can hold.
    if (at.type == ATOM_LONG && bound == std::floor(bound) && std::fabs(bound) < 9.0e18)
        atom_setlong(&at, t_atom_long(bound));
    else
        atom_setfloat(&at, bound);
}

t_err default_setter(t_object* x, t_object* attr, long ac, t_atom* av) {
    Attribute* a = reinterpret_cast<Attribute*>(attr);
    if (a->offset < 0) {
        if (!x->impl) return NORVA_ERR_INVALID_PTR;
        std::lock_guard<std::mutex> l(x->impl->mu);
        x->impl->attr_values[a->name].assign(av, av + ac);
        return NORVA_ERR_NONE;
    }
    FieldKind k = field_kind(a);
    size_t step = element_size(k);
    if (!step) return NORVA_ERR_BAD_ARG;
    long n = ac < a->count ? ac : a->count;
    for (long i = 0; i < n; i++) write_element(k, field_of(x, a) + step * size_t(i), av[i]);
    return NORVA_ERR_NONE;
}

t_err default_getter(t_object* x, t_object* attr, long* ac, t_atom** av) {
    Attribute* a = reinterpret_cast<Attribute*>(attr);
    char alloc = 0;
    if (a->offset < 0) {
        if (!x->impl) return NORVA_ERR_INVALID_PTR;
        std::vector<t_atom> v;
        {
            std::lock_guard<std::mutex> l(x->impl->mu);
            auto it = x->impl->attr_values.find(a->name);
            if (it != x->impl->attr_values.end()) v = it->second;
        }
        if (v.empty()) {
            *ac = 0;
            return NORVA_ERR_NONE;
        }
        if (atom_alloc_array(long(v.size()), ac, av, &alloc)) return NORVA_ERR_OUT_OF_MEM;
        for (size_t i = 0; i < v.size(); i++) (*av)[i] = v[i];
        *ac = long(v.size());
        return NORVA_ERR_NONE;
    }
    FieldKind k = field_kind(a);
    size_t step = element_size(k);
    if (!step) return NORVA_ERR_BAD_ARG;
    if (atom_alloc_array(a->count, ac, av, &alloc)) return NORVA_ERR_OUT_OF_MEM;
    for (long i = 0; i < a->count; i++)
        (*av)[i] = read_element(k, field_of(x, a) + step * size_t(i));
    *ac = a->count;
    return NORVA_ERR_NONE;
}

bool box_ready(t_object* x) {
    if (!x->cls || !x->cls->is_box) return false;
    return x->impl && x->impl->ready.load(std::memory_order_acquire);
}

// Aliases of aliases are not followed further than this, so that a cycle made
// by a careless registration ends instead of recursing.
constexpr int kMaxAliasDepth = 4;

t_err set_at_depth(t_object* x, Attribute* a, long ac, t_atom* av, int depth) {
    if (!x || !a) return NORVA_ERR_INVALID_PTR;
    if (ac < 0 || (ac > 0 && !av)) return NORVA_ERR_BAD_ARG;
    // An alias sets what it stands for; the target redraws and notifies.
    if (Attribute* target = alias_target(x->cls, a)) {
        if (depth >= kMaxAliasDepth) return NORVA_ERR_REFUSED;
        return set_at_depth(x, target, ac, av, depth + 1);
    }
    if (!usable(a, ac, av)) {
        say_refused(x, a, ac, av);
        return NORVA_ERR_BAD_ARG;
    }
    std::vector<t_atom> v(av, av + ac);
    if (a->clip)
        for (t_atom& at : v) clip_atom(a, at);
    attr_setter set = a->set ? a->set : default_setter;
    t_err e = set(x, &a->ob, long(v.size()), v.data());
    say_if_short(x, a, ac, av);
    if (e) return e;
    // A box still being created has no view yet; its first paint shows it all.
    static t_symbol* s_paint = gensym("paint");
    if (attr_prop_long(a, s_paint, 0) && box_ready(x)) jbox_redraw(reinterpret_cast<t_jbox*>(x));
    notify_attr_changed(x, a);
    return NORVA_ERR_NONE;
}

// Runs the getter and hands the atoms it gave to take(atoms, count), which
// may throw; what the getter allocated is freed either way.
template <class Take>
t_err get_at_depth(t_object* x, Attribute* a, int depth, Take&& take) {
    if (!x || !a) return NORVA_ERR_INVALID_PTR;
    if (Attribute* target = alias_target(x->cls, a)) {
        if (depth >= kMaxAliasDepth) return NORVA_ERR_REFUSED;
        return get_at_depth(x, target, depth + 1, take);
    }
    // Room for any colour or range, so that the getters' atom_alloc finds it
    // and paint's colour reads make no allocation; a getter that needs more
    // allocates, and what it allocated is freed here.
    enum { kLocalAtoms = 8 };
    t_atom local[kLocalAtoms] = {};
    long ac = kLocalAtoms;
    t_atom* av = local;
    attr_getter get = a->get ? a->get : default_getter;
    t_err e = get(x, &a->ob, &ac, &av);
    struct Release {
        t_atom* av;
        const t_atom* local;
        ~Release() {
            if (av && av != local) sysmem_freeptr(av);
        }
    } release{av, local};
    if (!e && av && ac > 0) take(static_cast<const t_atom*>(av), ac);
    return e;
}

Attribute* instance_attr(void* x, t_symbol* name) {
    t_object* o = static_cast<t_object*>(x);
    return (o && name) ? find_attr(o->cls, name) : nullptr;
}

}  // namespace

ScopedRefusalSaid::ScopedRefusalSaid() : was_(refusal_said) { refusal_said = true; }
ScopedRefusalSaid::~ScopedRefusalSaid() { refusal_said = was_; }

t_err attr_set_instance(t_object* x, Attribute* a, long ac, t_atom* av) {
    try {
        return set_at_depth(x, a, ac, av, 0);
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
}

t_err attr_get_instance(t_object* x, Attribute* a, std::vector<t_atom>& out) {
    out.clear();
    try {
        return get_at_depth(x, a, 0, [&](const t_atom* av, long ac) { out.assign(av, av + ac); });
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
}

void notify_attr_changed(t_object* x, Attribute* a) {
    if (!x || !a) return;
    static t_symbol* s_modified = gensym(NORVA_ATTR_MODIFIED);
    if (notify_fn fn = private_method<notify_fn>(x, "notify")) fn(x, a->name, s_modified, a, a);
}

}  // namespace norva::detail

using namespace norva::detail;

// ---- instance access ------------------------------------------------------------

t_err object_attr_setvalueof(void* x, t_symbol* name, long ac, t_atom* av) {
    Attribute* a = instance_attr(x, name);
    if (!a) return NORVA_ERR_NOT_FOUND;
    return attr_set_instance(static_cast<t_object*>(x), a, ac, av);
}

t_err object_attr_getvalueof(void* x, t_symbol* name, long* ac, t_atom** av) {
    Attribute* a = instance_attr(x, name);
    if (!a) return NORVA_ERR_NOT_FOUND;
    if (!ac || !av) return NORVA_ERR_INVALID_PTR;
    std::vector<t_atom> v;
    t_err e = attr_get_instance(static_cast<t_object*>(x), a, v);
    if (e) return e;
    if (!*av || *ac < long(v.size())) {
        if (v.empty()) {
            *ac = 0;
            return NORVA_ERR_NONE;
        }
        t_atom* p = static_cast<t_atom*>(sysmem_newptr(long(v.size() * sizeof(t_atom))));
        if (!p) return NORVA_ERR_OUT_OF_MEM;
        *av = p;
    }
    for (size_t i = 0; i < v.size(); i++) (*av)[i] = v[i];
    *ac = long(v.size());
    return NORVA_ERR_NONE;
}

t_atom_long object_attr_getlong(void* x, t_symbol* name) {
    Attribute* a = instance_attr(x, name);
    std::vector<t_atom> v;
    if (!a || attr_get_instance(static_cast<t_object*>(x), a, v) || v.empty()) return 0;
    return atom_getlong(&v[0]);
}

t_err object_attr_setdouble_array(void* x, t_symbol* name, long count, double* vals) {
    Attribute* a = instance_attr(x, name);
    if (!a) return NORVA_ERR_NOT_FOUND;
    if (count < 0 || (count > 0 && !vals)) return NORVA_ERR_BAD_ARG;
    std::vector<t_atom> v(static_cast<size_t>(count));
    for (long i = 0; i < count; i++) atom_setfloat(&v[size_t(i)], vals[i]);
    return attr_set_instance(static_cast<t_object*>(x), a, count, v.data());
}

t_err object_attr_getjrgba(void* x, t_symbol* name, t_jrgba* out) {
    if (!out) return NORVA_ERR_INVALID_PTR;
    Attribute* a = instance_attr(x, name);
    // Straight from the getter's atoms, with no vector between: paint reads
    // colours on every pass and must not allocate.
    double c[4] = {0, 0, 0, 1};
    long n = 0;
    t_err e = NORVA_ERR_NOT_FOUND;
    if (a) {
        try {
            e = get_at_depth(static_cast<t_object*>(x), a, 0, [&](const t_atom* av, long ac) {
                n = ac;
                for (long i = 0; i < ac && i < 4; i++) c[i] = atom_getfloat(&av[i]);
            });
        } catch (...) {
            e = NORVA_ERR_OUT_OF_MEM;
        }
    }
    if (!e && n < 3) e = NORVA_ERR_BAD_ARG;
    if (e) {
        // Callers paint with the result: give them opaque black, never garbage.
        *out = t_jrgba{0, 0, 0, 1};
        return e;
    }
    *out = t_jrgba{c[0], c[1], c[2], n > 3 ? c[3] : 1.0};
    return NORVA_ERR_NONE;
}

t_err object_attr_setdisabled(t_object* x, t_symbol* name, long disabled) {
    if (!x || !x->impl) return NORVA_ERR_INVALID_PTR;
    if (!instance_attr(x, name)) return NORVA_ERR_NOT_FOUND;
    std::lock_guard<std::mutex> l(x->impl->mu);
    if (disabled)
        x->impl->disabled.insert(name);
    else
        x->impl->disabled.erase(name);
    return NORVA_ERR_NONE;
}

long object_attr_getdisabled(t_object* x, t_symbol* name) {
    if (!x || !x->impl || !name) return 0;
    std::lock_guard<std::mutex> l(x->impl->mu);
    return x->impl->disabled.count(name) ? 1 : 0;
}

t_err object_attr_touch(t_object* x, t_symbol* name) {
    Attribute* a = instance_attr(x, name);
    if (!a) return NORVA_ERR_NOT_FOUND;
    notify_attr_changed(x, a);
    return NORVA_ERR_NONE;
}

// ---- host accessors -------------------------------------------------------------

t_err object_attr_obsolete_getter(t_object* x, t_object* attr, long* ac, t_atom** av) {
    if (ac) *ac = 0;
    return NORVA_ERR_NONE;
}

t_err object_attr_obsolete_setter(t_object* x, t_object* attr, long ac, t_atom* av) {
    return NORVA_ERR_NONE;
}

t_err jgraphics_attr_setrgba(t_object* x, t_object* attr, long ac, t_atom* av) {
    Attribute* a = reinterpret_cast<Attribute*>(attr);
    if (!x || !a || a->offset < 0 || a->count < 4) return NORVA_ERR_INVALID_PTR;
    if (ac < 3 || !av) return NORVA_ERR_BAD_ARG;
    double c[4] = {0, 0, 0, 1};
    long n = ac < 4 ? ac : 4;
    for (long i = 0; i < n; i++) {
        if (av[i].type != ATOM_LONG && av[i].type != ATOM_FLOAT) return NORVA_ERR_BAD_ARG;
        double v = atom_getfloat(&av[i]);
        if (std::isnan(v)) return NORVA_ERR_BAD_ARG;
        c[i] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
    char* p = reinterpret_cast<char*>(x) + a->offset;
    for (int i = 0; i < 4; i++) store_relaxed<double>(p + 8 * i, c[i]);
    return NORVA_ERR_NONE;
}

t_err jgraphics_attr_setrgb_alias(t_object* x, t_object* attr, long ac, t_atom* av) {
    Attribute* a = reinterpret_cast<Attribute*>(attr);
    if (!x || !a) return NORVA_ERR_INVALID_PTR;
    Attribute* target = alias_target(x->cls, a);
    if (!target) return NORVA_ERR_NOT_FOUND;
    return attr_set_instance(x, target, ac, av);
}
