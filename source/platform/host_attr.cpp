// The host's view of attributes, for norva-run, tests and benchmarks: get and
// set by name, the registered properties, and the saved form of a box.
#include "attr_support.h"

namespace norva {

using detail::Attribute;

t_err attr_get(t_object* box, t_symbol* name, Atoms& out) {
    out.clear();
    Attribute* a = box ? detail::find_attr(box->cls, name) : nullptr;
    if (!a) return NORVA_ERR_NOT_FOUND;
    return detail::attr_get_instance(box, a, out);
}

t_err attr_set(t_object* box, t_symbol* name, long ac, t_atom* av) {
    Attribute* a = box ? detail::find_attr(box->cls, name) : nullptr;
    if (!a) return NORVA_ERR_NOT_FOUND;
    return detail::attr_set_instance(box, a, ac, av);
}

bool attr_info(t_object* box, t_symbol* name, AttrList& props, bool& disabled) {
    props.clear();
    disabled = false;
    Attribute* a = box ? detail::find_attr(box->cls, name) : nullptr;
    if (!a) return false;
    try {
        props = a->props;
    } catch (...) {
        props.clear();  // out of memory: the caller learns nothing, not a part
        return false;
    }
    disabled = object_attr_getdisabled(box, a->name) != 0;
    return true;
}

std::vector<t_symbol*> class_attr_names(t_class* c) {
    std::vector<t_symbol*> names;
    if (!c) return names;
    try {
        names.reserve(c->attrs.size());
    } catch (...) {
        return names;  // out of memory: empty, as for no class
    }
    for (Attribute* a : c->attrs) names.push_back(a->name);
    return names;
}

// Stand-ins (aliases, obsolete attributes) are skipped: what they stand for
// is saved under its own name.
AttrList box_save(t_object* box) {
    AttrList out;
    if (!box || !box->cls) return out;
    static t_symbol* s_save = gensym("save");
    try {
        for (Attribute* a : box->cls->attrs) {
            if (!detail::attr_prop_long(a, s_save, 0) || detail::attr_is_stand_in(box->cls, a))
                continue;
            Atoms v;
            if (detail::attr_get_instance(box, a, v) == NORVA_ERR_NONE && !v.empty())
                out.emplace_back(a->name, std::move(v));
        }
    } catch (...) {
        // Out of memory: a part of a box would save as a different box.
        out.clear();
    }
    return out;
}

}  // namespace norva
