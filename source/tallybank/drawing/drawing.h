// Paint and layout, slider rendering, shadows, the scroll display, and the
// style and colour setters. Drawing reads the record and nothing above it.
#ifndef TALLYBANK_DRAWING_H
#define TALLYBANK_DRAWING_H

#include "record/tallybank.h"

// ---- paint and layout ----
// Fills the background, then hands the box to its style's renderer under the
// lock. [drawing thread]
void tallybank_paint(t_tallybank* x, t_object* view);
// The gap before each slider, pixels, for a paint of r. [with the object's lock]
double tallybank_effective_spacing(const t_tallybank* x, const t_rect* r);

// ---- renderers: each [with the object's lock], on the drawing thread ----
void tallybank_draw_sliders(t_tallybank* x, t_jgraphics* g, t_rect* r);
t_jpattern* tallybank_shadow_pattern(t_tallybank* x, t_jgraphics* g, const t_jrgba* color,
                                     const t_rect* r, bool reversed, bool symmetric);
void tallybank_scroll_display(t_tallybank* x, t_jgraphics* g, t_rect* r);
void tallybank_scroll_step(t_tallybank* x, long x0, long y0, long dx, long dy);
void tallybank_draw_scroll_column(t_tallybank* x, t_jgraphics* g, const t_rect* r);
// Asks the next scroll paint to clear the history. [not with the object's lock]
void tallybank_scrollclear(t_tallybank* x);

// ---- style and colour setters: [not with the object's lock] ----
// Single-word stores that paint reads on its own thread; they grey attributes
// or redraw, so the lock is never held around them.
t_err tallybank_setstyle_get(t_tallybank* x, t_object* attr, long* argc, t_atom** argv);
t_err tallybank_setstyle_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv);
// Applies a style index, clamped to 0..5: the stored style, the bar and line
// flags and the greying of ghostbar. The setter and pastereplace share it.
t_err tallybank_apply_style(t_tallybank* x, t_atom_long style);
t_err tallybank_candycane_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv);
t_err tallybank_drawpeaks_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv);
void tallybank_drawbars(t_tallybank* x, t_atom_long n);
void tallybank_drawlines(t_tallybank* x, t_atom_long n);
void tallybank_color(t_tallybank* x, t_atom_long n);

#endif
