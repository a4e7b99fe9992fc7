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

struct t_guiproxy;  // pd_view.cpp: receives the GUI's answers

// Where a box is shown and how its frames reach Pd's Tk canvas. Empty while
// the box is not visible.
struct ViewState {
    t_glist* glist = nullptr;  // the patch showing the box; null while hidden
    bool selected = false;
    bool editing = false;  // its text is shown for Pd's editor
    bool dragging = false;
    bool drag_shift = false;                // Shift was held at the press
    double drag_x = 0, drag_y = 0;          // the pointer during a drag, box-local pixels
    std::string image, tag;                 // the Tk photo image and the canvas items' tag
    int image_width = 0, image_height = 0;  // the photo's size, pixels; 0 until the first frame
    t_guiproxy* proxy = nullptr;            // bound to `tag`, made with the box
    double resize_w = 0, resize_h = 0;      // the box's size when an edge drag began
    Frame frame;                            // the frame being sent, chunk by chunk
    size_t next_chunk = 0;                  // its first chunk not yet sent
    std::string image_tag() const { return tag + "picture"; }
};

struct BoxState {
    Box* box = nullptr;
    std::vector<t_outlet*> outlets;
    t_symbol* cls = nullptr;           // the class name, as saved
    const char* handling = nullptr;    // the selector of the message being handled, or null
    bool keep_values = true;           // the saved patch keeps the values; "-nokeep" not
    t_symbol* send_name = nullptr;     // "-send NAME": the left outlet's messages go there too
    t_symbol* receive_name = nullptr;  // "-receive NAME": messages to NAME reach the box
    ViewState view;
};

}  // namespace norvapd

struct t_pdbox {
    t_object ob;
    norvapd::BoxState* state;  // made in the new method, freed in the free method
};

namespace norvapd {

// Makes a class's boxes draw themselves (instead of showing their text).
void view_setup(t_class* c);
// The box's names; the view appears when Pd makes it visible.
void view_init(t_pdbox* x);
// Takes the view down.
void view_free(t_pdbox* x);
// A frame of the box is ready: hands it to Tk.
void view_show_frame(t_pdbox* x);

// The Properties dialog of Pd's context menu (pd_dialog.cpp).
void dialog_setup(t_class* c);
// What the dialog's Apply sent, through the box's attributes.
void dialog_apply(t_pdbox* x, int argc, t_atom* argv);
// Records the box's state for Pd's undo, before a change of its own.
void record_undo(t_pdbox* x, const char* name);

}  // namespace norvapd

#endif
