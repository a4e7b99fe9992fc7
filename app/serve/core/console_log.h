// The log of changes the page polls: printed console lines and frame numbers
// in one sequence.
#ifndef NORVA_RUN_CONSOLE_LOG_H
#define NORVA_RUN_CONSOLE_LOG_H

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvarun {

// Every change the page can see, a console line or a new frame, takes the
// next number of one sequence; the page polls with the last number it saw
// and gets what came after it. Nothing blocks on it: a poll that must wait
// is woken by the listener, on the server's own loop.
class ConsoleLog {
public:
    struct Line {
        uint64_t seq;      // > 0
        std::string kind;  // "out", "error", "warn", "input", or another printed word
        std::string text;  // at most kMaxLineBytes bytes
    };
    static constexpr size_t kMaxLines = 5000;
    static constexpr size_t kMaxBytes = 4 << 20;       // over all kept lines
    static constexpr size_t kMaxLineBytes = 16 << 10;  // longer lines are cut

    // A printed line; its kind is the word after the box name. [any thread]
    uint64_t add_line(std::string_view text);
    // A line with a kind of its own (what the page sent). [any thread]
    uint64_t add_line(std::string_view text, std::string kind);
    // A change without a line (a frame). [any thread]
    uint64_t bump();
    uint64_t seq() const;
    // At most `limit` lines after `since`, oldest first, of at most
    // `max_bytes` as JSON escapes their texts (the first line always comes);
    // `missed` tells that some lines after `since` are no longer kept, and
    // *cut that more lines came after these. [any thread]
    std::vector<Line> lines_after(uint64_t since, size_t limit, bool& missed,
                                  size_t max_bytes = SIZE_MAX, bool* cut = nullptr) const;
    // Called after every change, under the log's lock, so that it cannot run
    // once set_listener(nullptr) has returned; it must be quick and must not
    // come back into the log. [main thread, while nothing else may change it]
    void set_listener(std::function<void()> listener);

private:
    uint64_t append_locked(std::string_view text, std::string kind);

    mutable std::mutex mu_;
    std::deque<Line> lines_;          // oldest first, seq increasing
    size_t bytes_ = 0;                // text bytes in lines_
    uint64_t last_dropped_ = 0;       // seq of the newest line let go, 0 for none
    uint64_t seq_ = 0;                // the last number given
    std::function<void()> listener_;  // guarded by mu_
};

// The bytes of the text as a JSON string holds it: a control character
// takes six, a quote or a backslash two.
size_t json_text_bytes(std::string_view text);

// The word after the box name of a printed line ("A out 0 list 1" gives "out").
std::string line_kind(std::string_view text);

}  // namespace norvarun

#endif
