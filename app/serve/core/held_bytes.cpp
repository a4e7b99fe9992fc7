// Holding the bytes written to clients within the server's cap.
#include "held_bytes.h"

namespace norvarun {

// Takes the hold out of the total and both maps together, so that the three agree; an id that
// holds nothing changes nothing. The caller has mu_ locked.
void HeldBytes::release_locked(Id id) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return;
    total_ -= it->second.bytes;
    by_age_.erase(it->second.age);
    by_id_.erase(it);
}

std::vector<HeldBytes::Id> HeldBytes::hold(Id id, size_t bytes) {
    std::lock_guard<std::mutex> l(mu_);
    release_locked(id);
    if (bytes > cap_) return {id};
    std::vector<Id> dropped;
    // The connection's own last hold no longer counts here. With a cap of 100 and holds of 60,
    // then 30, a new 50 drops only the 60.
    while (total_ + bytes > cap_ && !by_age_.empty()) {
        Id oldest = by_age_.begin()->second;
        release_locked(oldest);
        dropped.push_back(oldest);
    }
    uint64_t age = next_age_++;
    by_id_[id] = Hold{bytes, age};
    by_age_[age] = id;
    total_ += bytes;
    return dropped;
}

void HeldBytes::release(Id id) {
    std::lock_guard<std::mutex> l(mu_);
    release_locked(id);
}

size_t HeldBytes::held() const {
    std::lock_guard<std::mutex> l(mu_);
    return total_;
}

}  // namespace norvarun
