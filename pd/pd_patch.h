// The box in a patch file: its creation arguments as the box's line reads
// them, the line it saves, and the values kept on the line after it. Pd's
// side only. Every function here is [Pd's thread].
#ifndef NORVA_PD_PD_PATCH_H
#define NORVA_PD_PD_PATCH_H

#include <m_pd.h>

#include "norva_boxes.h"
#include "pd_box.h"

namespace norvapd {

// Splits Pd's creation arguments: the bridge's own options first, numbers
// and names before the first @word in the old positional form, then @attr
// groups. Sets the options in the box's state.
Creation split_arguments(t_pdbox* x, int argc, t_atom* argv);
// The box's text as its patch line has it (no position, no ";"): what it was
// made with, as it is now.
void patch_text(t_pdbox* x, t_binbuf* b);
// Adds the patch file's methods to the class: the restore of kept values.
void patch_setup(t_class* c);
// A new box that keeps its values listens for the line after it.
void patch_box_made(t_pdbox* x);
void patch_box_freed(t_pdbox* x);

}  // namespace norvapd

#endif
