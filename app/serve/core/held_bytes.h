// The bytes of answers written to clients and not yet taken by them, within
// one cap for the server: past it, the writes held longest give way, so the
// slowest readers are dropped first and memory stays bounded.
#ifndef NORVA_RUN_CORE_HELD_BYTES_H
#define NORVA_RUN_CORE_HELD_BYTES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace norvarun {

// Of all answers being written at once: frames, polls, saved scripts.
constexpr size_t kMaxHeldBytes = 256 << 20;

class HeldBytes {
public:
    using Id = uint64_t;  // a connection's
    explicit HeldBytes(size_t cap) : cap_(cap) {}

    // Holds `bytes` for the write a connection starts (one at a time: it
    // replaces the connection's last hold). Returns the connections to drop
    // so that the rest fit the cap, those that held theirs longest first,
    // and `id` itself when its bytes alone pass the cap; their holds are
    // gone. [any thread]
    std::vector<Id> hold(Id id, size_t bytes);
    // The write is done, or its connection ended. [any thread]
    void release(Id id);
    size_t held() const;  // [any thread]

private:
    void release_locked(Id id);
    struct Hold {
        size_t bytes;
        uint64_t age;  // order of the hold: smaller is older
    };
    const size_t cap_;
    mutable std::mutex mu_;
    size_t total_ = 0;                    // guarded by mu_
    uint64_t next_age_ = 0;               // guarded by mu_
    std::unordered_map<Id, Hold> by_id_;  // guarded by mu_
    std::map<uint64_t, Id> by_age_;       // guarded by mu_
};

}  // namespace norvarun

#endif
