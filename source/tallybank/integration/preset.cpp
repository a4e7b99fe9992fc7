// Presets: the snapshot message that gives the bank back its values, and the
// chunked restore (size, runs of values, publish) of recall_preset.
#include "integration/integration.h"
#include "values/values.h"

namespace {

enum { PRESET_STATIC_ATOMS = 256, PRESET_HEADER_ATOMS = 3 };

double number_or_zero(const t_atom* a) {
    long t = atom_gettype(a);
    return (t == ATOM_FLOAT || t == ATOM_LONG) ? atom_getfloat(a) : 0.0;
}

// The size message: a fresh bank of n sliders, every value, peak and mark zero
// whatever the range (the publish message and the runs that follow bring the
// values), or the old one kept when memory runs out.
// Returns whether the size changed.
bool recall_size(t_tallybank* x, t_atom_long n) {
    bool changed = false, failed = false;
    {
        norva::scoped_lock lock(x->mutex);
        if (n != x->size) {
            changed = tallybank_replace_arrays_locked(x, n, tallybank_carry::nothing);
            failed = !changed;
        }
    }
    if (failed) object_error(&x->box.ob, "not enough memory to resize list");
    return changed;
}

// A run of values from slider `start` on. Sliders outside the bank are skipped
// on both sides: a run that begins before slider 0 loses only its part before
// slider 0, and the index arithmetic never overflows near the 64-bit limits.
void recall_run(t_tallybank* x, t_atom_long start, long argc, t_atom* argv) {
    norva::scoped_lock lock(x->mutex);
    for (long k = 0; k < argc; k++) {
        t_atom_long target;
        if (__builtin_add_overflow(start, t_atom_long(k), &target) || target >= x->size) break;
        if (target < 0) continue;
        tallybank_store_value(x, target, number_or_zero(argv + k));
    }
}

}  // namespace

void tallybank_preset(t_tallybank* x) {
    auto* buffer = static_cast<t_binbuf*>(symbol_thing(tallybank_sym.preset));
    if (!buffer) return;
    t_atom local[PRESET_STATIC_ATOMS];
    norva::scoped_lock lock(x->mutex);
    long count = long(x->size) + PRESET_HEADER_ATOMS;
    t_atom* av = atom_dynamic_start(local, PRESET_STATIC_ATOMS, count);
    if (av) {
        atom_setobj(av, x);
        atom_setsym(av + 1, object_classname(x));
        atom_setsym(av + 2, tallybank_sym.list);
        tallybank_bank_as_atoms_locked(x, av + PRESET_HEADER_ATOMS, tb_load(x->settype) != 0);
    }
    lock.unlock();
    if (!av) {
        object_error(&x->box.ob, "not enough memory to store preset");
        return;
    }
    binbuf_insert(buffer, nullptr, count, av);
    atom_dynamic_end(local, av);
}

void tallybank_recall_preset(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    if (argc > 0 && !argv) return;
    if (argc <= 0) {
        // Publishing is the one step that updates the box, whatever echo says.
        tallybank_output(x);
        object_notify(x, tallybank_sym.modified, nullptr);
        jbox_redraw(&x->box);
        return;
    }
    if (argc == 1) {
        t_atom_long n = atom_getlong(argv);
        if (n <= 1) n = 1;
        if (n > TALLYBANK_MAX_SLIDERS) n = TALLYBANK_MAX_SLIDERS;
        if (recall_size(x, n)) object_attr_touch(&x->box.ob, gensym("size"));
        return;
    }
    recall_run(x, atom_getlong(argv), argc - 1, argv + 1);
}
