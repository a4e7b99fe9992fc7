// The object record's life: module-level state, creation and free, the three
// per-slider arrays, size changes and the parameter type check that follows them.
#include <algorithm>
#include <cmath>

#include "record/tallybank.h"

t_class* tallybank_class = nullptr;
t_common_symbols_table* tallybank_common_symbols = nullptr;
tallybank_symbols tallybank_sym = {};

t_common_symbols_table* tallybank_common_symbols_get() {
    // Any thread may be the first to need it; each stores the same pointer.
    t_common_symbols_table* t = tb_load(tallybank_common_symbols);
    if (!t) {
        t = common_symbols_gettable();
        tb_store(tallybank_common_symbols, t);
    }
    return t;
}

namespace {

t_atom_long clamp_slider_count(t_atom_long n) {
    return std::clamp<t_atom_long>(n, 1, TALLYBANK_MAX_SLIDERS);
}

struct slider_arrays {
    double* values;
    double* peaks;
    int16_t* marks;
    t_atom_long size;
};

// Detaches the arrays from the record so that new ones can be allocated in
// their place; the caller either frees them or puts them back. Mutex held.
// `values` is written with tb_store everywhere: paint tests it before it locks.
slider_arrays take_arrays_locked(t_tallybank* x) {
    slider_arrays old{x->values, x->peaks, x->slider_marks, x->size};
    tb_store(x->values, static_cast<double*>(nullptr));
    x->peaks = nullptr;
    x->slider_marks = nullptr;
    return old;
}

void put_back_arrays_locked(t_tallybank* x, const slider_arrays& old) {
    tallybank_free_arrays(x);
    tb_store(x->values, old.values);
    x->peaks = old.peaks;
    x->slider_marks = old.marks;
    x->size = old.size;
}

void free_detached(slider_arrays& a) {
    sysmem_freeptr(a.values);
    sysmem_freeptr(a.peaks);
    sysmem_freeptr(a.marks);
}

// Copies what survives a size change and fills the sliders that are new.
// Copied values are not clipped again: they were clipped when stored. Mutex held.
void carry_over_locked(t_tallybank* x, const slider_arrays& old) {
    const double fill = std::max(0.0, tb_load(x->setminmax[0]));
    const t_atom_long kept = std::min(old.size, x->size);
    std::copy(old.values, old.values + kept, x->values);
    std::copy(old.peaks, old.peaks + kept, x->peaks);
    std::copy(old.marks, old.marks + kept, x->slider_marks);
    std::fill(x->values + kept, x->values + x->size, fill);
    std::fill(x->peaks + kept, x->peaks + x->size, fill);
    // marks beyond `kept` are already zero from the cleared allocation
}

}  // namespace

bool tallybank_alloc_arrays(t_tallybank* x) {
    const long n = long(x->size);
    // Each pointer is stored as soon as it is obtained so that a later failure
    // leaves tallybank_free_arrays able to release the earlier ones.
    tb_store(x->values, static_cast<double*>(sysmem_newptrclear(n * long(sizeof(double)))));
    if (!x->values) return false;
    x->peaks = static_cast<double*>(sysmem_newptrclear(n * long(sizeof(double))));
    if (!x->peaks) return false;
    x->slider_marks = static_cast<int16_t*>(sysmem_newptrclear(n * long(sizeof(int16_t))));
    return x->slider_marks != nullptr;
}

void tallybank_free_arrays(t_tallybank* x) {
    if (x->values) sysmem_freeptr(x->values);
    if (x->peaks) sysmem_freeptr(x->peaks);
    if (x->slider_marks) sysmem_freeptr(x->slider_marks);
    tb_store(x->values, static_cast<double*>(nullptr));
    x->peaks = nullptr;
    x->slider_marks = nullptr;
}

void* tallybank_new(t_symbol* s, long argc, t_atom* argv) {
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto* x = static_cast<t_tallybank*>(object_alloc(tallybank_class));
    if (!x) return nullptr;
    jbox_new(&x->box, 0x10047, argc, argv);
    x->values = nullptr;
    x->peaks = nullptr;
    x->slider_marks = nullptr;
    x->scroll_surface = nullptr;
    x->scroll_graphics = nullptr;

    // Without its mutex the object could not guard its arrays against the
    // drawing thread, so it is not made at all.
    if (systhread_mutex_new(&x->mutex, 2) != NORVA_ERR_NONE || !x->mutex) {
        freeobject(&x->box.ob);
        return nullptr;
    }
    x->size = 1;
    if (!tallybank_alloc_arrays(x)) {
        object_error(&x->box.ob, "not enough memory for this many sliders!");
        tallybank_free_arrays(x);
        freeobject(&x->box.ob);
        return nullptr;
    }
    x->out_selector = tallybank_sym.list;
    tb_store(x->values_changed, 0);
    tb_store(x->clear_scroll, 1);
    tb_store(x->echo, 1);
    x->interp = 1;
    x->right_outlet = outlet_new(x, nullptr);  // created first, so it stands rightmost
    x->left_outlet = outlet_new(x, nullptr);
    tb_store(x->listresize, 1);
    symbol_bind(tallybank_sym.hash_m, x);
    x->box.first_inlet = x;

    jbox_processlegacydefaults(&x->box, d, 0);
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void tallybank_free(t_tallybank* x) {
    // "#M" must not go on naming a record that is about to be released.
    if (tallybank_sym.hash_m) symbol_unbind_if(tallybank_sym.hash_m, x);
    // The context draws on the surface, so it goes first.
    if (x->scroll_graphics) jgraphics_destroy(x->scroll_graphics);
    if (x->scroll_surface) jgraphics_surface_destroy(x->scroll_surface);
    x->scroll_graphics = nullptr;
    x->scroll_surface = nullptr;
    tallybank_free_arrays(x);
    if (x->mutex) systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
    jbox_free(&x->box);
}

void tallybank_resize(t_tallybank* x, t_atom_long n) {
    n = clamp_slider_count(n);
    systhread_mutex_lock(x->mutex);
    if (n == x->size) {
        systhread_mutex_unlock(x->mutex);
        tallybank_check_parameter_type(x);
        jbox_redraw(&x->box);
        return;
    }
    slider_arrays old = take_arrays_locked(x);
    x->size = n;
    const bool ok = tallybank_alloc_arrays(x);
    if (ok) {
        carry_over_locked(x, old);
        free_detached(old);
    } else {
        put_back_arrays_locked(x, old);
    }
    systhread_mutex_unlock(x->mutex);

    if (!ok) object_error(&x->box.ob, "not enough memory to resize");
    tallybank_check_parameter_type(x);
    object_notify(x, tallybank_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

t_err tallybank_size_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv) {
    // A symbol or a missing atom says nothing about a size, so the bank keeps
    // its own; atom_getlong would have read either as 0, that is one slider.
    if (argc < 1 || !argv) return NORVA_ERR_NONE;
    const long type = atom_gettype(argv);
    if (type != ATOM_LONG && type != ATOM_FLOAT) return NORVA_ERR_NONE;
    if (type == ATOM_FLOAT && std::isnan(atom_getfloat(argv))) return NORVA_ERR_NONE;
    tallybank_resize(x, atom_getlong(argv));
    return NORVA_ERR_NONE;
}

void tallybank_check_parameter_type(t_tallybank* x) {
    systhread_mutex_lock(x->mutex);
    const t_atom_long size = x->size;
    systhread_mutex_unlock(x->mutex);
    // A single slider may be a parameter of any type; it is never changed back.
    if (size <= 1) return;

    t_atom type{};
    long count = 1;
    if (object_parameter_getinfo(&x->box.ob, PARAM_ITEM_TYPE, &count, &type) != NORVA_ERR_NONE)
        return;  // not a parameter
    if (atom_getlong(&type) == PARAM_TYPE_BLOB) return;
    atom_setlong(&type, PARAM_TYPE_BLOB);
    if (object_parameter_setinfo(&x->box.ob, PARAM_ITEM_TYPE, 1, &type) == NORVA_ERR_NONE)
        object_warn(&x->box.ob, "parameter type changed to Blob (size > 1)");
}
