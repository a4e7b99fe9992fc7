// Conversion buffers for atoms crossing the bridge, one per depth of nesting:
// an outlet call may lead into another box's inlet before the first call's
// atoms are used up, so one buffer per thread would be overwritten under its
// reader. Kept between calls, so that a long list does not allocate each time.
#ifndef NORVA_PD_SCRATCH_H
#define NORVA_PD_SCRATCH_H

#include <cstddef>
#include <memory>
#include <vector>

namespace norvapd {

inline thread_local size_t t_scratch_depth = 0;

// Holds one level of nesting for the life of a conversion. [any thread]
class ScratchLevel {
public:
    ScratchLevel() : level_(t_scratch_depth++) {}
    ~ScratchLevel() { t_scratch_depth--; }
    ScratchLevel(const ScratchLevel&) = delete;
    ScratchLevel& operator=(const ScratchLevel&) = delete;

    // This level's buffer of T, holding what it held last: a caller resizes
    // it, which only initialises elements beyond its last size. Each level's
    // buffer stays in place while deeper ones are added.
    template <class T>
    std::vector<T>& buffer() {
        thread_local std::vector<std::unique_ptr<std::vector<T>>> buffers;
        while (buffers.size() <= level_) buffers.push_back(std::make_unique<std::vector<T>>());
        return *buffers[level_];
    }

private:
    size_t level_;
};

}  // namespace norvapd

#endif
