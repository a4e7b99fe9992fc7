// A bridge box on Pd's side: the Pd object, the state it keeps beside its
// Norva box, and the view that shows it in a patch window. Pd's side only.
//
// Every function here is [Pd's thread].
#ifndef NORVA_PD_PD_BOX_H
#define NORVA_PD_PD_BOX_H

#include <m_pd.h>

#include <string>
#include <vector>

#include "norva_boxes.h"

namespace norvapd {

// Where a box is shown and how its frames reach Pd's Tk canvas. Empty while
// the box is not visible.
struct ViewState {
    t_glist* glist = nullptr;  // the patch showing the box; null while hidden
    t_clock* paint = nullptr;  // fires a paint, at most one per kFrameInterval
    double last_paint = -1e9;  // Pd's logical time of the last paint, ms
    bool selected = false;
    bool dragging = false;
    bool drag_shift = false;        // Shift was held at the press
    double drag_x = 0, drag_y = 0;  // the pointer during a drag, box-local pixels
    std::string image, tag;         // the Tk photo image and the canvas items' tag
};

struct BoxState {
    Box* box = nullptr;
    std::vector<t_outlet*> outlets;
    t_symbol* cls = nullptr;         // the class name, as saved
    const char* handling = nullptr;  // the selector of the message being handled, or null
    bool keep_values = false;        // "-k": the saved patch keeps the values too
    ViewState view;
};

}  // namespace norvapd

struct t_pdbox {
    t_object ob;
    norvapd::BoxState* state;  // made in the new method, freed in the free method
};

namespace norvapd {

// The shortest time between two paints of a box, in milliseconds.
constexpr double kFrameInterval = 1000.0 / 60.0;

// Makes a class's boxes draw themselves (instead of showing their text).
void view_setup(t_class* c);
// The box's paint clock and names; the view appears when Pd makes it visible.
void view_init(t_pdbox* x);
// Takes the view down and frees the clock.
void view_free(t_pdbox* x);
// The box asked to be repainted: paints soon, when visible.
void view_request_paint(t_pdbox* x);

}  // namespace norvapd

#endif
