// The shared range and output type: the one clip rule every stored value
// passes, the store that raises peaks, and the four ways to change the range.
#include <cmath>

#include "values/values.h"

double tallybank_clip_value(const t_tallybank* x, double v) {
    return tallybank_clip_to(v, tb_load(x->setminmax[0]), tb_load(x->setminmax[1]));
}

void tallybank_store_value(t_tallybank* x, t_atom_long i, double v) {
    TB_ASSERT_LOCKED(x);
    if (i < 0 || i >= x->size) return;
    tallybank_store_clipped_locked(x, i, tallybank_clip_value(x, v));
}

namespace {

void reclip_locked(t_tallybank* x, double lo, double hi) {
    TB_ASSERT_LOCKED(x);
    for (t_atom_long i = 0; i < x->size; i++)
        tallybank_store_clipped_locked(x, i, tallybank_clip_to(x->values[i], lo, hi));
}

// Writes both ends and re-clips in one locked section, so that no reader
// holding the lock sees one end of the old range with one of the new.
void set_range(t_tallybank* x, double lo, double hi) {
    norva::scoped_lock lock(x->mutex);
    tb_store(x->setminmax[0], lo);
    tb_store(x->setminmax[1], hi);
    reclip_locked(x, lo, hi);
}

bool is_number(const t_atom* a) {
    const long t = atom_gettype(a);
    // NaN is refused as a range end: every value clipped against it would
    // become NaN, which no range allows.
    return t == ATOM_LONG || (t == ATOM_FLOAT && !std::isnan(atom_getfloat(a)));
}

}  // namespace

void tallybank_apply_range(t_tallybank* x) {
    norva::scoped_lock lock(x->mutex);
    reclip_locked(x, tb_load(x->setminmax[0]), tb_load(x->setminmax[1]));
}

t_err tallybank_setminmax_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv) {
    // Fewer than two ends, or an end that is no number, say nothing about a
    // range: the range in force stays.
    if (argc < 2 || !argv || !is_number(argv) || !is_number(argv + 1)) return NORVA_ERR_NONE;
    // The range is kept to single precision, as saved patches store it.
    const double a = static_cast<float>(atom_getfloat(argv));
    const double b = static_cast<float>(atom_getfloat(argv + 1));
    if (a != b)
        set_range(x, std::fmin(a, b), std::fmax(a, b));
    else
        tallybank_apply_range(x);
    return NORVA_ERR_NONE;
}

void tallybank_range(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    if (argc < 2 || !argv) return;
    const int32_t old_type = tb_load(x->settype);
    if (is_number(argv) && is_number(argv + 1)) {
        // Two integers ask for integer output; any float among them for floats.
        const bool integers =
            atom_gettype(argv) == ATOM_LONG && atom_gettype(argv + 1) == ATOM_LONG;
        tb_store(x->settype, integers ? 0 : 1);
        // Stored as given, unordered: an inverted or empty range is the user's choice.
        set_range(x, atom_getfloat(argv), atom_getfloat(argv + 1));
    } else {
        tallybank_apply_range(x);
    }
    object_notify(x, tallybank_sym.modified, nullptr);
    if (tb_load(x->settype) != old_type) object_attr_touch(&x->box.ob, tallybank_sym.settype);
    object_attr_touch(&x->box.ob, tallybank_sym.setminmax);
    jbox_redraw(&x->box);
}

void tallybank_setmin(t_tallybank* x, double v) {
    if (std::isnan(v)) return;
    const double hi = tb_load(x->setminmax[1]);
    // A minimum above the maximum swaps the roles, keeping the range ordered.
    if (v > hi)
        set_range(x, hi, v);
    else
        set_range(x, v, hi);
    jbox_redraw(&x->box);
}

void tallybank_setmax(t_tallybank* x, double v) {
    if (std::isnan(v)) return;
    const double lo = tb_load(x->setminmax[0]);
    if (lo > v)
        set_range(x, v, lo);
    else
        set_range(x, lo, v);
    jbox_redraw(&x->box);
}
