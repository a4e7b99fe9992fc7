// A box's events (outlets, console lines, frames ready) on their way to
// Pd: straight out on Pd's thread, else held in a queue that a clock drains
// on Pd's thread. Pd's side only.
#ifndef NORVA_PD_PD_QUEUE_H
#define NORVA_PD_PD_QUEUE_H

#include "norva_boxes.h"
#include "pd_box.h"

namespace norvapd {

// Once, from the library's setup, on the thread that is Pd's: remembers it
// and makes the clock.
void queue_setup();
// The callbacks for start(): each may be called on any thread.
Events queue_events();
// A box made: the clock runs while boxes live. [Pd's thread]
void queue_add_box(t_pdbox* x);
// A box about to be freed: its waiting events are dropped. [Pd's thread]
void queue_remove_box(t_pdbox* x);
// Whether the caller runs on Pd's thread. [any thread]
bool on_pd_thread();

}  // namespace norvapd

#endif
