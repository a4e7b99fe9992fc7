// Who holds the server's connections. A connection that has not yet shown
// the run's token is unproven: it may hold a slot only briefly, a client
// address holds only a few such, and when the server is full it gives way
// to a newcomer, so that no one without the token can lock the pages out.
#ifndef NORVA_RUN_CORE_SLOTS_H
#define NORVA_RUN_CORE_SLOTS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace norvarun {

// An unproven connection is closed this long after it was accepted.
constexpr auto kProveTime = std::chrono::seconds(5);
// Unproven connections of one client address; a further one closes the
// oldest of them, so a flood from one address cycles its own connections.
constexpr size_t kMaxUnprovenPerAddress = 16;

class SlotTable {
public:
    using Id = uint64_t;
    using Clock = std::chrono::steady_clock;
    struct Decision {
        bool serve = false;       // false: answer 503, the slots are all proven
        std::optional<Id> evict;  // an unproven connection to close for it
    };
    explicit SlotTable(size_t slots) : slots_(slots) {}

    // A connection accepted from `address`; when it is served, the table
    // holds it as unproven until proven() or closed(). [any thread]
    Decision open(Id id, const std::string& address);
    // It showed the token: never evicted, and its time is its own. [any thread]
    void proven(Id id);
    // Its session ended, or it was evicted. [any thread]
    void closed(Id id);
    size_t held() const;  // [any thread]

    // How long a connection accepted at `accepted` may wait for its next
    // read: the idle time once proven, else what is left of kProveTime
    // (zero once it is over). [any thread]
    static Clock::duration read_time(bool proven, Clock::time_point accepted, Clock::time_point now,
                                     Clock::duration idle);

private:
    struct Entry {
        std::string address;
        bool proven = false;
    };
    std::optional<Id> oldest_unproven_locked(const std::string* address) const;

    const size_t slots_;
    mutable std::mutex mu_;
    std::map<Id, Entry> entries_;  // ids grow with time: the first is the oldest; guarded by mu_
    std::unordered_map<std::string, size_t> unproven_;  // by address; guarded by mu_
};

}  // namespace norvarun

#endif
