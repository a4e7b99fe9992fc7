// Point-to-slider mapping and the mouse and touch gestures.
#ifndef TALLYBANK_MOUSE_H
#define TALLYBANK_MOUSE_H

#include "record/tallybank.h"

int32_t tallybank_map_point(t_tallybank* x, t_pt pt, t_rect r);  // mutex held
void tallybank_mt_mousedown(t_tallybank* x, t_object* view, const t_mouseevent* e);
void tallybank_mt_mousedrag(t_tallybank* x, t_object* view, const t_mouseevent* e);
void tallybank_mt_mouseup(t_tallybank* x, t_object* view, const t_mouseevent* e);
long tallybank_oksize(t_tallybank* x, t_rect* proposed);
void tallybank_interp(t_tallybank* x, t_atom_long n);

#endif
