// What the bridge writes in Pd's window about a box: the box's own console
// lines, and the bridge's Pd-style errors about what the box was sent. Pd's
// side only. Every function here is [Pd's thread].
#ifndef NORVA_PD_PD_CONSOLE_H
#define NORVA_PD_PD_CONSOLE_H

#include "norva_boxes.h"
#include "pd_box.h"

namespace norvapd {

// A line of the box's own: "CLASS: SELECTOR: TEXT" while the box handles a
// message from its inlet (unless TEXT starts with that selector), else
// "CLASS: TEXT"; an error is tied to the box, so
// that Pd's Find Last Error finds it.
void console_box_line(t_pdbox* x, Console kind, const char* text);
// A Pd-style error of the bridge's about the box: "CLASS: TEXT". `x` may be
// null for a box that was not made.
void console_error(t_pdbox* x, t_symbol* cls, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// What the box took in silence, as a Pd error tied to the box: "CLASS: no
// method for 'foo'" for a message only its catch-all took, else "CLASS:
// TEXT" with the host's text.
void console_silent(t_pdbox* x, Silent kind, const char* name, const char* text);

// Marks the message the box handles, for its console lines, for the life of
// the scope; nested messages into the same box mark theirs.
class HandlingMessage {
public:
    HandlingMessage(t_pdbox* x, const char* sel) : st_(*x->state), was_(st_.handling) {
        st_.handling = sel;
    }
    ~HandlingMessage() { st_.handling = was_; }
    HandlingMessage(const HandlingMessage&) = delete;
    HandlingMessage& operator=(const HandlingMessage&) = delete;

private:
    BoxState& st_;
    const char* was_;
};

}  // namespace norvapd

#endif
