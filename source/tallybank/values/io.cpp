// Values in and out by message: int, float, list, set, select, setlist, fetch,
// bang, echo and peakreset, and the routine that sends the whole bank.
#include <algorithm>
#include <cinttypes>
#include <cstdint>

#include "values/bank_loops.h"
#include "values/values.h"

namespace {

// Banks up to this size are output from a stack buffer, with no allocation.
constexpr long kStackAtoms = 1024;

bool atom_number(const t_atom* a, double* out) {
    if (a->type == ATOM_FLOAT) {
        *out = a->w.f;
        return true;
    }
    if (a->type == ATOM_LONG) {
        *out = static_cast<double>(a->w.l);
        return true;
    }
    return false;
}

// One slider's value as it leaves the object: a float, or an int truncated.
void send_single(void* outlet, double v, bool floats) {
    if (floats)
        outlet_float(outlet, v);
    else
        outlet_int(outlet, tallybank_truncate(v));
}

// The end of every storing message: the paint routine and the host learn of it.
void values_stored(t_tallybank* x, bool notify) {
    tb_store(x->values_changed, 1);
    if (notify) object_notify(x, tallybank_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

// Stores the first n atoms of a list into sliders 0..n-1 with their peaks
// raised; a non-number stores as 0, clipped like any value.
void store_list_locked(t_tallybank* x, const t_atom* argv, t_atom_long n) {
    TB_ASSERT_LOCKED(x);
    tallybank_loops::store_atoms(argv, n, tb_load(x->setminmax[0]), tb_load(x->setminmax[1]),
                                 x->values, x->peaks);
}

// Every slider takes v, clipped twice as a single store of a pre-clipped value
// would: with an inverted range the second clip sends it to the minimum.
void store_all(t_tallybank* x, double v) {
    {
        norva::scoped_lock lock(x->mutex);
        const double lo = tb_load(x->setminmax[0]), hi = tb_load(x->setminmax[1]);
        const double c = tallybank_clip_to(tallybank_clip_to(v, lo, hi), lo, hi);
        for (t_atom_long i = 0; i < x->size; i++) tallybank_store_clipped_locked(x, i, c);
    }
    values_stored(x, true);
    if (tb_load(x->echo)) tallybank_output(x);
}

}  // namespace

// Fills atoms straight in the host's public atom record: this loop runs for
// every output of up to 32767 sliders.
void tallybank_bank_as_atoms_locked(const t_tallybank* x, t_atom* out, bool floats) {
    TB_ASSERT_LOCKED(x);
    const double* v = x->values;
    const t_atom_long n = x->size;
    if (floats) {
        tallybank_loops::fill_float_atoms(v, n, out);
    } else {
        for (t_atom_long i = 0; i < n; i++) {
            out[i].type = ATOM_LONG;
            out[i].w.l = tallybank_truncate(v[i]);
        }
    }
}

void tallybank_output(t_tallybank* x) {
    t_atom stack_atoms[kStackAtoms];
    norva::scoped_lock lock(x->mutex);
    const bool floats = tb_load(x->settype) != 0;
    const t_atom_long n = x->size;
    if (n == 1) {
        const double v = x->values[0];
        lock.unlock();
        send_single(x->left_outlet, v, floats);
        return;
    }
    // Taken under the lock so that the count cannot change before the copy.
    t_atom* out = atom_dynamic_start(stack_atoms, kStackAtoms, long(n));
    if (!out) {
        lock.unlock();
        object_error(&x->box.ob, "not enough memory to output the list");
        return;
    }
    tallybank_bank_as_atoms_locked(x, out, floats);
    t_symbol* sel = tb_load(x->out_selector);
    lock.unlock();
    outlet_anything(x->left_outlet, sel, long(n), out);
    atom_dynamic_end(stack_atoms, out);
}

void tallybank_bang(t_tallybank* x) { tallybank_output(x); }

void tallybank_int(t_tallybank* x, t_atom_long n) { store_all(x, static_cast<double>(n)); }

void tallybank_float(t_tallybank* x, double f) { store_all(x, f); }

void tallybank_list(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    if (argc <= 0 || !argv) return;
    t_atom_long n = std::min<t_atom_long>(argc, TALLYBANK_MAX_SLIDERS);
    bool resized = false;

    norva::scoped_lock lock(x->mutex);
    if (tb_load(x->listresize) && n != x->size) {
        // Every value is about to be written, so only peaks and marks carry over.
        if (!tallybank_replace_arrays_locked(x, n, tallybank_carry::all_but_values)) {
            lock.unlock();
            object_error(&x->box.ob, "not enough memory to resize list");
            return;
        }
        resized = true;
    } else {
        n = std::min(n, x->size);
    }
    store_list_locked(x, argv, n);
    lock.unlock();

    // A null selector is the stored-value restore, which the host must not
    // hear about as an edit.
    values_stored(x, s != nullptr);
    if (resized) {
        tallybank_check_parameter_type(x);
        object_attr_touch(&x->box.ob, gensym("size"));
    }
    if (tb_load(x->echo)) tallybank_output(x);
}

void tallybank_set_sliders(t_tallybank* x, long argc, t_atom* argv, bool output) {
    t_atom_long out_of_range = 0;
    bool report_range = false;
    norva::scoped_lock lock(x->mutex);
    const double lo = tb_load(x->setminmax[0]), hi = tb_load(x->setminmax[1]);
    double v;
    if (argc == 1) {
        if (atom_number(argv, &v))
            std::fill(x->values, x->values + x->size, tallybank_clip_to(v, lo, hi));
    } else {
        for (long i = 0; i < argc; i += 2) {
            if (argv[i].type != ATOM_LONG) {
                // Nothing of the message is acknowledged: the sender got it wrong.
                lock.unlock();
                object_error(&x->box.ob, "Arguments are wrong type.");
                return;
            }
            const t_atom_long slider = argv[i].w.l;
            if (slider < 1 || slider > x->size) {
                out_of_range = slider;
                report_range = true;
                break;
            }
            if (i + 1 >= argc) break;
            if (atom_number(argv + i + 1, &v)) x->values[slider - 1] = tallybank_clip_to(v, lo, hi);
        }
    }
    lock.unlock();

    if (report_range) object_error(&x->box.ob, "Slider %" PRId64 " Out of Range.", out_of_range);
    tb_store(x->values_changed, 1);
    object_notify(x, tallybank_sym.modified, nullptr);
    if (output) tallybank_output(x);
    jbox_redraw(&x->box);
}

void tallybank_set(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    tallybank_set_sliders(x, argv ? argc : 0, argv, false);
}

void tallybank_select(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    tallybank_set_sliders(x, argv ? argc : 0, argv, true);
}

void tallybank_setlist(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    if (!argv) argc = 0;
    t_atom_long out_of_range = 0;
    norva::scoped_lock lock(x->mutex);
    const double lo = tb_load(x->setminmax[0]), hi = tb_load(x->setminmax[1]);
    const t_atom_long n = std::min<t_atom_long>(argc, x->size);
    for (t_atom_long i = 0; i < n; i++) {
        // Symbols count as numbers here (0), unlike in set.
        const double v =
            argv[i].type == ATOM_LONG ? static_cast<double>(argv[i].w.l) : atom_getfloat(argv + i);
        x->values[i] = tallybank_clip_to(v, lo, hi);
    }
    if (argc > x->size) out_of_range = x->size + 1;
    lock.unlock();

    if (out_of_range) object_error(&x->box.ob, "Slider %" PRId64 " Out of Range.", out_of_range);
    values_stored(x, true);
}

void tallybank_fetch(t_tallybank* x, t_atom_long n) {
    double v;
    {
        norva::scoped_lock lock(x->mutex);
        const t_atom_long slider = n <= 0 ? 1 : std::min(n, x->size);
        v = x->values[slider - 1];
    }
    send_single(x->right_outlet, v, tb_load(x->settype) != 0);
}

void tallybank_echo(t_tallybank* x, t_atom_long n) { tb_store(x->echo, n != 0 ? 1 : 0); }

void tallybank_peakreset(t_tallybank* x) {
    // Peaks are drawn only by the two slider styles; the scroll styles keep theirs.
    const int32_t style = tb_load(x->setstyle);
    if (style != TALLYBANK_STYLE_THIN_LINE && style != TALLYBANK_STYLE_BAR) return;
    {
        norva::scoped_lock lock(x->mutex);
        std::copy(x->values, x->values + x->size, x->peaks);
    }
    jbox_redraw(&x->box);
}
