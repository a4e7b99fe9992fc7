// The slots of the server's connections: who waits for the token, who gives way.
#include "slots.h"

#include <algorithm>

namespace norvarun {

// A null address matches any address; nothing comes back when no candidate is unproven.
std::optional<SlotTable::Id> SlotTable::oldest_unproven_locked(const std::string* address) const {
    // O(n) over at most the slots, on an accept that finds the server full
    // or an address at its bound.
    for (const auto& [id, e] : entries_)
        if (!e.proven && (!address || e.address == *address)) return id;
    return std::nullopt;
}

SlotTable::Decision SlotTable::open(Id id, const std::string& address) {
    std::lock_guard<std::mutex> l(mu_);
    Decision d;
    // The address's own bound is tested first: at 16 unproven it gives up its own oldest, even
    // while slots are free, and not another address's.
    if (unproven_[address] >= kMaxUnprovenPerAddress)
        d.evict = oldest_unproven_locked(&address);
    else if (entries_.size() >= slots_)
        d.evict = oldest_unproven_locked(nullptr);
    if (entries_.size() - (d.evict ? 1 : 0) >= slots_) {
        // The lookup above made a zero count for a new address; a refused one must not leave it
        // behind.
        if (unproven_[address] == 0) unproven_.erase(address);
        return Decision{};
    }
    if (d.evict) {
        auto it = entries_.find(*d.evict);
        // The entry goes at once, so a later closed() for this id finds nothing and the count
        // drops only once.
        if (--unproven_[it->second.address] == 0) unproven_.erase(it->second.address);
        entries_.erase(it);
    }
    entries_[id] = Entry{address, false};
    unproven_[address]++;
    d.serve = true;
    return d;
}

void SlotTable::proven(Id id) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(id);
    // A second call must not lower the count again.
    if (it == entries_.end() || it->second.proven) return;
    it->second.proven = true;
    if (--unproven_[it->second.address] == 0) unproven_.erase(it->second.address);
}

void SlotTable::closed(Id id) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    if (!it->second.proven && --unproven_[it->second.address] == 0)
        unproven_.erase(it->second.address);
    entries_.erase(it);
}

size_t SlotTable::held() const {
    std::lock_guard<std::mutex> l(mu_);
    return entries_.size();
}

SlotTable::Clock::duration SlotTable::read_time(bool proven, Clock::time_point accepted,
                                                Clock::time_point now, Clock::duration idle) {
    if (proven) return idle;
    // Accepted 3 s ago leaves 2 s, or `idle` if that is shorter; after 6 s the -1 s left becomes
    // zero. `idle` must not be negative.
    Clock::duration left = accepted + kProveTime - now;
    return std::clamp(left, Clock::duration::zero(), idle);
}

}  // namespace norvarun
