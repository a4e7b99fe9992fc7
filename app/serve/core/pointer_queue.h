// The pointer events of one box waiting for the drawing thread, merged so
// that however fast a page sends them the queue stays a few events a touch.
#ifndef NORVA_RUN_POINTER_QUEUE_H
#define NORVA_RUN_POINTER_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mouse_events.h"

namespace norvarun {

using PointerEvent = MouseEvent;

// The events not yet delivered to a box, oldest first. A move replaces the
// move of its touch still waiting after that touch's last press or release,
// so a drag costs one event however many moves came; presses and releases
// are kept, up to kMaxPerTouch events a touch. Not thread-safe.
class PointerQueue {
public:
    static constexpr size_t kMaxPerTouch = 8;

    // Queues the events in order up to the first that finds its touch full;
    // returns how many were queued. Those after it are dropped too, so that
    // what is delivered is a prefix of what was sent, in its order.
    size_t push(std::span<const PointerEvent> events);
    // Moves the waiting events into `out` (cleared first), oldest first.
    void take(std::vector<PointerEvent>& out);
    bool empty() const { return events_.empty(); }
    size_t size() const { return events_.size(); }

private:
    bool push_one(const PointerEvent& e);
    std::vector<PointerEvent> events_;  // at most kMaxPerTouch of each touch
};

}  // namespace norvarun

#endif
