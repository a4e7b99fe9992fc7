// Dictionaries of saved attributes and their application to a new instance:
// the class's defaults first, then the saved entries, all through the filters
// and setters.
#include <new>
#include <string>

#include "attr_support.h"

namespace norva::detail {

namespace {

Dictionary* as_dictionary(void* d) {
    Dictionary* dict = static_cast<Dictionary*>(d);
    return (dict && dict->ob.cls == host_class("dictionary")) ? dict : nullptr;
}

t_symbol* sym_legacy() {
    static t_symbol* s = gensym("legacy");
    return s;
}

// The value an attribute starts with: its legacy default for a box of the
// old format, else its registered default, else for a style colour the
// host's style. False when it has none.
bool start_value(t_class* c, const Dictionary* d, const Attribute* a, std::vector<t_atom>& out) {
    static t_symbol* s_default = gensym("default");
    const std::vector<t_atom>* v = legacy_default_for(c, d, a);
    if (!v) v = attr_prop(a, s_default);
    if (v) {
        out = *v;
        return !out.empty();
    }
    t_jrgba col;
    if (!a->style || !default_style_colour(a->style_map ? a->style_map : a->name, &col))
        return false;
    out.assign(4, t_atom{});
    atom_setfloat(&out[0], col.red);
    atom_setfloat(&out[1], col.green);
    atom_setfloat(&out[2], col.blue);
    atom_setfloat(&out[3], col.alpha);
    return true;
}

void apply_defaults(t_object* x, const Dictionary* d) {
    // A copy: a setter may not add attributes, but the walk must not depend on it.
    for (Attribute* a : std::vector<Attribute*>(x->cls->attrs)) {
        if (attr_is_stand_in(x->cls, a)) continue;
        std::vector<t_atom> v;
        if (start_value(x->cls, d, a, v)) attr_set_instance(x, a, long(v.size()), v.data());
    }
}

void apply_entries(t_object* x, const Dictionary* d) {
    for (const auto& [key, atoms] : PropList(d->entries)) {
        if (key == sym_legacy()) continue;
        Attribute* a = find_attr(x->cls, key);
        const std::string name = std::string("@") + (key ? key->name : "");
        if (!a) {
            console(x, ConsoleKind::error,
                    std::string("no attribute \"") + (key ? key->name : "") + "\"");
            diagnose(x, norva::DiagnosticKind::unknown_attr, key,
                     "creation argument " + name + " names no attribute of " + x->cls->name->name);
            continue;
        }
        std::vector<t_atom> v = atoms;
        if (v.empty()) {
            diagnose(x, norva::DiagnosticKind::missing_value, key,
                     "creation argument " + name + " has no value");
            ScopedRefusalSaid said;
            attr_set_instance(x, a, 0, v.data());
            continue;
        }
        attr_set_instance(x, a, long(v.size()), v.data());
    }
}

}  // namespace

bool dictionary_is_legacy(const Dictionary* d) {
    if (!d) return false;
    if (d->legacy) return true;
    for (const auto& [key, atoms] : d->entries)
        if (key == sym_legacy() && !atoms.empty() && atom_getlong(&atoms[0]) != 0) return true;
    return false;
}

bool dictionary_has(const Dictionary* d, t_symbol* key) {
    if (!d) return false;
    for (const auto& e : d->entries)
        if (e.first == key) return true;
    return false;
}

}  // namespace norva::detail

using namespace norva::detail;

t_dictionary* object_dictionaryarg(long ac, t_atom* av) {
    if (ac <= 0 || !av) return nullptr;
    for (long i = 0; i < ac; i++)
        if (av[i].type == ATOM_OBJ && as_dictionary(av[i].w.o))
            return reinterpret_cast<t_dictionary*>(av[i].w.o);
    return nullptr;
}

t_dictionary* dictionary_new(void) {
    Dictionary* d = new (std::nothrow) Dictionary();
    if (!d) return nullptr;
    d->ob.cls = host_class("dictionary");
    d->ob.impl = nullptr;
    count_live(LiveKind::dictionary, 1);
    return reinterpret_cast<t_dictionary*>(d);
}

t_err dictionary_appendatoms(t_dictionary* d, t_symbol* key, long ac, t_atom* av) {
    Dictionary* dict = as_dictionary(d);
    if (!dict || !key) return NORVA_ERR_INVALID_PTR;
    if (ac < 0 || (ac > 0 && !av)) return NORVA_ERR_BAD_ARG;
    try {
        dict->entries.emplace_back(key, std::vector<t_atom>(av, av + ac));
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

t_err dictionary_appendlong(t_dictionary* d, t_symbol* key, t_atom_long v) {
    t_atom a{};
    atom_setlong(&a, v);
    return dictionary_appendatoms(d, key, 1, &a);
}

long dictionary_hasentry(t_dictionary* d, t_symbol* key) {
    return dictionary_has(as_dictionary(d), key) ? 1 : 0;
}

// Defaults come first for every attribute, also those the dictionary sets, so
// that a saved value the setter cannot use leaves the default in force rather
// than a zeroed field.
t_err attr_dictionary_process(void* x, t_dictionary* d) {
    t_object* o = static_cast<t_object*>(x);
    if (!o || !o->cls) return NORVA_ERR_INVALID_PTR;
    const Dictionary* dict = as_dictionary(d);
    try {
        apply_defaults(o, dict);
        if (dict) apply_entries(o, dict);
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}
