// The accessors and messages that choose the drawing style and colours, and
// keep the inspector's greying in step with what the current state draws.
#include "drawing/drawing.h"

namespace {

// The candycane colour attributes, in the order the candycane rule numbers them.
constexpr long candycane_colour_count = 7;

constexpr t_atom_long STYLE_THIN_LINE = 0, STYLE_BAR = 1, STYLE_LAST = 5;

// Paint reads colours on its own thread: each component is one relaxed store.
void store_colour(t_jrgba& field, const t_jrgba& c) {
    tb_store(field.red, c.red);
    tb_store(field.green, c.green);
    tb_store(field.blue, c.blue);
    tb_store(field.alpha, c.alpha);
}

}  // namespace

t_err tallybank_setstyle_get(t_tallybank* x, t_object* attr, long* argc, t_atom** argv) {
    char alloc = 0;
    if (atom_alloc(argc, argv, &alloc) != NORVA_ERR_NONE) {
        *argc = 0;
        return NORVA_ERR_NONE;
    }
    atom_setlong(*argv, tb_load(x->setstyle) - TALLYBANK_STYLE_THIN_LINE);
    *argc = 1;
    return NORVA_ERR_NONE;
}

t_err tallybank_setstyle_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv) {
    if (argc < 1 || !argv) return NORVA_ERR_NONE;
    // Compared as a double first, so that huge or fractional input truncates
    // toward zero without an out-of-range conversion.
    double f = atom_getfloat(argv);
    t_atom_long s = !(f > 0) ? 0 : f > double(STYLE_LAST) ? STYLE_LAST : t_atom_long(f);
    return tallybank_apply_style(x, s);
}

t_err tallybank_apply_style(t_tallybank* x, t_atom_long style) {
    t_atom_long s = style <= 0 ? 0 : style > STYLE_LAST ? STYLE_LAST : style;
    tb_store(x->setstyle, s + TALLYBANK_STYLE_THIN_LINE);
    tb_store(x->drawbars, s == STYLE_BAR ? 1 : 0);
    tb_store(x->drawlines, s == STYLE_THIN_LINE ? 1 : 0);
    // The ghost bar belongs to the thin line; other styles never draw it.
    return object_attr_setdisabled(&x->box.ob, tallybank_sym.ghostbar, s != STYLE_THIN_LINE);
}

t_err tallybank_candycane_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv) {
    if (argc < 1 || !argv) return NORVA_ERR_NONE;
    t_atom_long m = atom_getlong(argv);
    m = m <= 1 ? 1 : m >= 23 ? 23 : m;
    tb_store(x->candycane, m);
    // Colour j is in use only while the cycle is long enough to reach it.
    for (long j = 0; j < candycane_colour_count; j++)
        object_attr_setdisabled(&x->box.ob, tallybank_sym.candicane[j], j >= m - 1);
    return NORVA_ERR_NONE;
}

t_err tallybank_drawpeaks_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv) {
    if (argc < 1 || !argv) return NORVA_ERR_NONE;
    bool on = atom_getlong(argv) != 0;
    tb_store(x->drawpeaks, on ? 1 : 0);
    object_attr_setdisabled(&x->box.ob, tallybank_sym.peakcolor, on ? 0 : 1);
    return NORVA_ERR_NONE;
}

void tallybank_drawbars(t_tallybank* x, t_atom_long n) {
    tb_store(x->drawbars, n != 0 ? 1 : 0);
    jbox_redraw(&x->box);
}

void tallybank_drawlines(t_tallybank* x, t_atom_long n) {
    tb_store(x->drawlines, n != 0 ? 1 : 0);
    jbox_redraw(&x->box);
}

void tallybank_color(t_tallybank* x, t_atom_long n) {
    t_jrgba slider{0, 0, 0, 1};  // black
    if (n > 0) set_jrgba_from_boxcolor_index(n > 15 ? 15 : long(n), &slider);
    store_colour(x->slidercolor, slider);
    store_colour(x->bgcolor, t_jrgba{1, 1, 1, 1});          // white
    store_colour(x->peakcolor, t_jrgba{0.5, 0.5, 0.5, 1});  // middle grey
    jbox_redraw(&x->box);
}
