// Messages and box arguments of older forms of the slider bank: the selectors
// that `anything` still understands, and stdargs, which turns the old
// positional box arguments into attribute entries.
#include <cmath>

#include "integration/integration.h"
#include "values/values.h"

namespace {

enum { SLIDER_MARK_ENTRY = 627, MARK_MODULUS = 16 };

// The argument of an old message: an integer atom's low 32 bits, a float
// truncated toward zero and held inside the 32-bit range, anything else 0.
int32_t legacy_arg(long argc, const t_atom* argv, long i) {
    if (i >= argc || !argv) return 0;
    const t_atom* a = argv + i;
    if (atom_gettype(a) == ATOM_LONG) return int32_t(uint32_t(uint64_t(atom_getlong(a))));
    if (atom_gettype(a) != ATOM_FLOAT) return 0;
    double f = std::trunc(atom_getfloat(a));
    if (std::isnan(f)) return 0;
    if (f <= double(INT32_MIN)) return INT32_MIN;
    if (f >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(f);
}

t_symbol* slider_mark_selector() {
    t_common_symbols_table* table = tallybank_common_symbols_get();
    return table ? table->entries[SLIDER_MARK_ENTRY] : nullptr;
}

// Marks are kept in -15..15: the remainder keeps the sign of the mark.
void legacy_slider_mark(t_tallybank* x, long argc, t_atom* argv) {
    int32_t n = legacy_arg(argc, argv, 0);
    int16_t mark = int16_t(legacy_arg(argc, argv, 1) % MARK_MODULUS);
    {
        norva::scoped_lock lock(x->mutex);
        t_atom_long slider = n <= 1 ? 1 : (n >= x->size ? x->size : n);
        x->slider_marks[slider - 1] = mark;
    }
    jbox_redraw(&x->box);
}

// Legacy switches write their fields directly, bypassing the attribute
// setters; relaxed stores because paint reads them on another thread.
template <class T>
void toggle(T& field) {
    tb_store(field, tb_load(field) == 0 ? 1 : 0);
}

// One old selector; returns whether it matched.
bool legacy_message(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    const tallybank_symbols& k = tallybank_sym;
    bool on = legacy_arg(argc, argv, 0) != 0;
    if (s == k.cont_data) {
        toggle(x->contdata);
    } else if (s == k.setcontdata) {
        tb_store(x->contdata, on);
    } else if (s == k.peak_reset) {
        tallybank_peakreset(x);
    } else if (s == k.peakhold || s == k.setpeakhold) {
        tb_store(x->drawpeaks, on);
        jbox_redraw(&x->box);
    } else if (s == k.peak_hold) {
        toggle(x->drawpeaks);
        jbox_redraw(&x->box);
    } else if (s == k.interpolate) {
        toggle(x->interp);
    } else if (s == k.setone) {
        tallybank_set_sliders(x, argc, argv, false);
    } else if (s == k.pixborder) {
        tb_store(x->spacing, legacy_arg(argc, argv, 0));
        jbox_redraw(&x->box);
    } else if (s == k.displayonly) {
        tb_store(x->box.display_only, on);
    } else if (s == k.setMessage) {
        tb_store(x->out_selector, k.setMessage);
    } else if (s == slider_mark_selector()) {
        legacy_slider_mark(x, argc, argv);
    } else if (s == k.setorientation) {
        tb_store(x->orientation, on);
        jbox_redraw(&x->box);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void tallybank_anything(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    // A selector of neither table is ignored without a word, as old patches
    // send messages that no version answered.
    if (!s) return;
    legacy_message(x, s, argc, argv);
}

void tallybank_register_legacy_selectors(t_class* c) {
    const tallybank_symbols& k = tallybank_sym;
    t_symbol* const old[] = {k.cont_data,           k.setcontdata, k.peak_reset,  k.peakhold,
                             k.setpeakhold,         k.peak_hold,   k.interpolate, k.setone,
                             k.pixborder,           k.displayonly, k.setMessage,  k.setorientation,
                             slider_mark_selector()};
    for (t_symbol* s : old)
        if (s) class_anything_understands(c, s->name);
}

namespace {

// The packed style word of the old arguments: style + 10 in bits 8-11, value
// type + 6 in bits 4-7, orientation in bits 0-2.
void append_style_word(t_dictionary* d, uint32_t w) {
    dictionary_appendlong(d, gensym("setstyle"), t_atom_long((w >> 8) & 0xF) - 10);
    dictionary_appendlong(d, gensym("settype"), t_atom_long((w >> 4) & 0xF) - 6);
    dictionary_appendlong(d, gensym("orientation"), t_atom_long(w & 0x7));
}

// The packed flags word: bit 5 continuous output, bit 4 peak drawing.
void append_flags_word(t_dictionary* d, uint32_t w) {
    dictionary_appendlong(d, gensym("contdata"), (w >> 5) & 1);
    dictionary_appendlong(d, gensym("drawpeaks"), (w >> 4) & 1);
}

uint32_t low_word(const t_atom* a) { return uint32_t(uint64_t(atom_getlong(a))); }

}  // namespace

t_err tallybank_stdargs(t_dictionary* d, t_symbol* s, long argc, t_atom* argv) {
    if (!d || !argv || argc < 4) return NORVA_ERR_NONE;
    // Plain integer entries at positions 9 to 14, in order.
    static const char* const plain[] = {"signed",    "spacing",  "thickness",
                                        "candycane", "ghostbar", "compatibility"};
    dictionary_appendatoms(d, gensym("patching_rect"), 4, argv);
    if (argc >= 6) dictionary_appendatoms(d, gensym("setminmax"), 2, argv + 4);
    if (argc >= 7) dictionary_appendlong(d, gensym("size"), atom_getlong(argv + 6));
    if (argc >= 8) append_style_word(d, low_word(argv + 7));
    if (argc >= 9) append_flags_word(d, low_word(argv + 8));
    for (long pos = 9; pos < 15 && pos < argc; pos++)
        dictionary_appendlong(d, gensym(plain[pos - 9]), atom_getlong(argv + pos));
    return NORVA_ERR_NONE;
}
