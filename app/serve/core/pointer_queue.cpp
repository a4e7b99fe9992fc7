// Merging the pointer events of a box while they wait for the drawing thread.
#include "pointer_queue.h"

namespace norvarun {

bool PointerQueue::push_one(const PointerEvent& e) {
    PointerEvent* last = nullptr;  // the touch's newest waiting event
    size_t count = 0;
    for (PointerEvent& q : events_) {
        if (q.touch != e.touch) continue;
        last = &q;
        count++;
    }
    // The box sees where the pointer is now, with the modifiers held now; the
    // moves in between would only be painted over.
    if (e.kind == norva::MouseKind::drag && last && last->kind == norva::MouseKind::drag) {
        *last = e;
        return true;
    }
    if (count >= kMaxPerTouch) return false;
    events_.push_back(e);
    return true;
}

size_t PointerQueue::push(std::span<const PointerEvent> events) {
    size_t n = 0;
    while (n < events.size() && push_one(events[n])) n++;
    return n;
}

void PointerQueue::take(std::vector<PointerEvent>& out) {
    out.clear();
    out.swap(events_);
}

}  // namespace norvarun
