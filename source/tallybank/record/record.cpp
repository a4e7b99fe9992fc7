// The object record's life: module-level state, creation and free, and the
// parameter type check that follows every size change.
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

void* tallybank_new(t_symbol* s, long argc, t_atom* argv) {
    t_dictionary* d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto* x = static_cast<t_tallybank*>(object_alloc(tallybank_class));
    if (!x) return nullptr;
    jbox_new(&x->box,
             NORVA_BOX_PAINTS_BACKGROUND | NORVA_BOX_NO_HOST_FRAME | NORVA_BOX_TAKES_MOUSE |
                 NORVA_BOX_RESIZES_BOTH | NORVA_BOX_TAKES_TOUCH,
             argc, argv);
    tb_store(x->values, static_cast<double*>(nullptr));
    x->peaks = nullptr;
    x->slider_marks = nullptr;
    x->scroll_surface = nullptr;
    x->scroll_graphics = nullptr;
    x->scroll_column = nullptr;
    x->column_room = 0;

    // Without its mutex the object could not guard its arrays against the
    // drawing thread, so it is not made at all.
    if (systhread_mutex_new(&x->mutex, 2) != NORVA_ERR_NONE || !x->mutex) {
        freeobject(&x->box.ob);
        return nullptr;
    }
    tb_store(x->size, 1);
    bool allocated;
    {
        // No other thread knows the box yet; the lock keeps the arrays' one rule.
        norva::scoped_lock lock(x->mutex);
        allocated = tallybank_alloc_arrays(x);
        if (!allocated) tallybank_free_arrays(x);
    }
    if (!allocated) {
        object_error(&x->box.ob, "not enough memory for this many sliders!");
        freeobject(&x->box.ob);
        return nullptr;
    }
    tb_store(x->out_selector, tallybank_sym.list);
    tb_store(x->values_changed, 0);
    tb_store(x->clear_scroll, 1);
    tb_store(x->echo, 1);
    tb_store(x->interp, 1);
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
    sysmem_freeptr(x->scroll_column);
    x->scroll_column = nullptr;
    {
        norva::scoped_lock lock(x->mutex);
        tallybank_free_arrays(x);
    }
    if (x->mutex) systhread_mutex_free(x->mutex);
    x->mutex = nullptr;
    jbox_free(&x->box);
}

void tallybank_check_parameter_type(t_tallybank* x) {
    t_atom_long size;
    {
        norva::scoped_lock lock(x->mutex);
        size = x->size;
    }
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
