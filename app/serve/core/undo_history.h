// Undo and redo for the browser view, kept by the server: each edit made
// from a page (a drag or touch gesture, a key, a typed number or line, an
// inspector change, a resize) is the box's state before and after it, taken
// on the server where the edit runs, so undo puts back what the box held.
#ifndef NORVA_RUN_CORE_UNDO_HISTORY_H
#define NORVA_RUN_CORE_UNDO_HISTORY_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "norva_host.h"

namespace norvarun {

// What an undo puts back: the saved attributes, the stored value and the
// box's rectangle.
struct BoxState {
    norva::AttrList attrs;
    norva::Atoms values;
    t_rect rect{};
    size_t atoms() const;
};
BoxState box_state(t_object* box);
bool same_state(const BoxState& a, const BoxState& b);
using norva::same_atoms;  // atom for atom, floats bit for bit
// Sets the rectangle and the attributes of `to` that differ from `now`, in
// the order the class registered them (a size before the values that need
// it). The values are the caller's: they go to the box as the message the
// page would send. [any thread the box takes messages on]
void restore_attributes(t_object* box, const BoxState& to, const BoxState& now);

// The edits of every box, newest last; the oldest go past kMaxEdits or
// kMaxAtoms. [any thread]
class UndoHistory {
public:
    static constexpr size_t kMaxEdits = 200;
    static constexpr size_t kMaxAtoms = size_t(1) << 21;  // over all kept states

    struct Edit {
        std::string box;
        std::string what;  // "drag", "line", "attribute", "size"
        BoxState before, after;
        uint64_t gesture = 0;  // a resize's edits of one gesture merge
    };
    // Keeps an edit and forgets what could be redone; an edit that changed
    // nothing is not kept. An edit of the same box and nonzero gesture as
    // the newest one extends it.
    void record(Edit edit);
    // The edit to undo (moved to the redo side), or nothing.
    std::optional<Edit> undo();
    std::optional<Edit> redo();  // the edit to redo (moved back)
    // Puts an edit taken by undo() or redo() back where it came from, when
    // it could not be applied (its box is gone).
    void put_back(Edit edit, bool was_undo);
    void clear();
    // A change number, and what the next undo and redo would do ("drag of A"
    // or ""), for the page's controls.
    struct Summary {
        uint64_t version = 0;
        size_t undo_count = 0, redo_count = 0;
        std::string next_undo, next_redo;
    };
    Summary summary() const;

private:
    void trim_locked();
    mutable std::mutex mu_;
    std::deque<Edit> done_, undone_;  // guarded by mu_
    size_t atoms_ = 0;                // in both; guarded by mu_
    uint64_t version_ = 0;            // guarded by mu_
};

}  // namespace norvarun

#endif
