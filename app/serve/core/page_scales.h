// The pixel ratios the open pages ask their frames at.
#ifndef NORVA_RUN_CORE_PAGE_SCALES_H
#define NORVA_RUN_CORE_PAGE_SCALES_H

#include <mutex>
#include <set>

namespace norvarun {

constexpr int kMaxPageScale = 3;

// One entry a page that asked. [any thread]
class PageScales {
public:
    // A page asks for `to` instead of `from` (0: none, for a page that comes
    // or goes).
    void ask(int from, int to) {
        std::lock_guard<std::mutex> l(mu_);
        if (from > 0) {
            auto it = asked_.find(from);
            if (it != asked_.end()) asked_.erase(it);
        }
        if (to > 0) asked_.insert(to);
    }
    // The scale that shows every page sharp: the largest asked, 1 when none.
    int largest() const {
        std::lock_guard<std::mutex> l(mu_);
        return asked_.empty() ? 1 : *asked_.rbegin();
    }

    // A bit a scale some page asks for (bit s for scale s); scale 1 when
    // none does.
    unsigned in_use() const {
        std::lock_guard<std::mutex> l(mu_);
        if (asked_.empty()) return 1u << 1;
        unsigned bits = 0;
        for (int s : asked_) bits |= 1u << s;
        return bits;
    }

private:
    mutable std::mutex mu_;
    std::multiset<int> asked_;  // guarded by mu_
};

}  // namespace norvarun

#endif
