// Point-to-slider mapping and the mouse and touch gestures.
#ifndef TALLYBANK_MOUSE_H
#define TALLYBANK_MOUSE_H

#include "record/tallybank.h"

// The slider under a box-local point of r, whose value it sets from the point.
// [with the object's lock]
int32_t tallybank_map_point(t_tallybank* x, t_pt pt, t_rect r);
// The gestures; each may send the bank once it has let the lock go. [drawing thread]
void tallybank_mt_mousedown(t_tallybank* x, t_object* view, const t_mouseevent* e);
void tallybank_mt_mousedrag(t_tallybank* x, t_object* view, const t_mouseevent* e);
void tallybank_mt_mouseup(t_tallybank* x, t_object* view, const t_mouseevent* e);
// Makes a proposed size whole and at least 8 by 8. [drawing thread]
long tallybank_oksize(t_tallybank* x, t_rect* proposed);
// Drags fill the sliders they skip, or not. [any thread]
void tallybank_interp(t_tallybank* x, t_atom_long n);

#endif
