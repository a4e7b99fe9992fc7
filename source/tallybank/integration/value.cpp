// The stored value (the bank as one list of atoms), the reaction to parameter
// mode being switched on, and the callbacks of the host's range mapping.
#include "integration/integration.h"
#include "values/values.h"

t_err tallybank_getvalueof(t_tallybank* x, long* argc, t_atom** argv) {
    // The room is made under the lock so that a concurrent size change cannot
    // leave it shorter than the bank it is filled from.
    norva::scoped_lock lock(x->mutex);
    long n = long(x->size);
    char alloc = 0;
    if (atom_alloc_array(n, argc, argv, &alloc) == NORVA_ERR_NONE) {
        tallybank_bank_as_atoms_locked(x, *argv, tb_load(x->settype) != 0);
        *argc = n;
    }
    return NORVA_ERR_NONE;
}

t_err tallybank_setvalueof(t_tallybank* x, long argc, t_atom* argv) {
    // No selector: a restored value is not an edit, so no "modified".
    if (argc > 0 && argv) tallybank_list(x, nullptr, argc, argv);
    return NORVA_ERR_NONE;
}

t_err tallybank_notify(t_tallybank* x, t_symbol* s, t_symbol* msg, void* sender, void* data) {
    static t_symbol* const attr_modified = gensym(NORVA_ATTR_MODIFIED);
    static t_symbol* const getname = gensym("getname");
    if (msg == attr_modified && data) {
        auto* name = static_cast<t_symbol*>(
            object_method_imp(data, getname, nullptr, nullptr, nullptr, nullptr));
        if (name && name == tallybank_sym.parameter_enable &&
            object_attr_getlong(x, tallybank_sym.parameter_enable) != 0)
            tallybank_check_parameter_type(x);
    }
    return jbox_notify(&x->box, s, msg, sender, data);
}

t_err tallybank_param_getrange(t_tallybank* x, double* lo, double* hi) {
    if (lo) *lo = tb_load(x->setminmax[0]);
    if (hi) *hi = tb_load(x->setminmax[1]);
    return NORVA_ERR_NONE;
}

t_err tallybank_param_setrange(t_tallybank* x, double lo, double hi) {
    // Through the attribute, so that its setter orders, rounds and re-clips.
    double range[2] = {lo, hi};
    return object_attr_setdouble_array(x, tallybank_sym.setminmax, 2, range);
}

long tallybank_param_is_single(t_tallybank* x) {
    norva::scoped_lock lock(x->mutex);
    return x->size == 1;
}
