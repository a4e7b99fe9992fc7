// Parameter information: the host's record of a box as an automatable
// parameter, and the classes whose range the host's mapping may drive.
#include "internal.h"

namespace {

// The instance state of a parameter, or null when the object is not one now.
t_object_impl* enabled_param(t_object* x) {
    if (!x || !x->impl) return nullptr;
    return x->impl->param_enabled.load() ? x->impl : nullptr;
}

bool valid_type(t_atom_long t) { return t >= PARAM_TYPE_FLOAT && t <= PARAM_TYPE_BLOB; }

}  // namespace

// Reads one item of the parameter information into at most *ac atoms; *ac
// becomes the count filled. Only the type (item 1) is kept; any other item,
// and every item of an object that is not a parameter, is NORVA_ERR_NOT_FOUND.
// [any thread]
t_err object_parameter_getinfo(t_object* x, long item, long* ac, t_atom* av) {
    if (!x) return NORVA_ERR_INVALID_PTR;
    t_object_impl* p = enabled_param(x);
    if (!p || item != PARAM_ITEM_TYPE) return NORVA_ERR_NOT_FOUND;
    if (!ac || !av || *ac < 1) return NORVA_ERR_BAD_ARG;
    atom_setlong(av, p->param_type.load());
    *ac = 1;
    return NORVA_ERR_NONE;
}

// Writes one item: item 1 takes one number, a parameter type 0..3. Another
// value is refused with NORVA_ERR_BAD_ARG and the type kept. [any thread]
t_err object_parameter_setinfo(t_object* x, long item, long ac, t_atom* av) {
    if (!x) return NORVA_ERR_INVALID_PTR;
    t_object_impl* p = enabled_param(x);
    if (!p || item != PARAM_ITEM_TYPE) return NORVA_ERR_NOT_FOUND;
    if (ac < 1 || !av) return NORVA_ERR_BAD_ARG;
    long kind = atom_gettype(av);
    if (kind != ATOM_LONG && kind != ATOM_FLOAT) return NORVA_ERR_BAD_ARG;
    t_atom_long t = atom_getlong(av);
    if (!valid_type(t)) return NORVA_ERR_BAD_ARG;
    p->param_type.store(long(t));
    return NORVA_ERR_NONE;
}

// Keeps a copy of the class's mapping record; registering again replaces it.
// [registration]
t_err class_parameter_mappable(t_class* c, const t_param_mapping* m) {
    if (!c || !m) return NORVA_ERR_INVALID_PTR;
    c->param = *m;
    return NORVA_ERR_NONE;
}
