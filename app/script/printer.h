// The printed side of norva-run: one line per event on standard output, in the
// order the events happen, from whichever thread caused them.
#ifndef NORVA_RUN_PRINTER_H
#define NORVA_RUN_PRINTER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norva_host.h"

namespace norvarun {

// The host's diagnostics of one script line, each text once with how often
// it came: a repeated line says a thing once, and a flood keeps its memory.
struct Warnings {
    static constexpr size_t kMaxDistinct = 16;
    std::vector<std::pair<std::string, long>> distinct;  // text, times; in order of arrival
    long others = 0;                                     // past kMaxDistinct distinct texts
    void add(std::string text);
    bool empty() const { return distinct.empty(); }
    void clear() {
        distinct.clear();
        others = 0;
    }
};

// How much a bounded printer writes: a drag on a large bank makes a line of
// every value at every event, which no reader follows and which once filled
// a disk. A line of more words than kFoldWords shows the first of them and
// how many more there were; a box prints at most kLinesPerSecond lines a
// second and then says how many it left out.
struct PrintBounds {
    static constexpr size_t kFoldWords = 14;  // "A out 0 list" and ten values
    static constexpr size_t kFoldBytes = 1024;
    static constexpr uint32_t kLinesPerSecond = 20;
};

// The line as a bounded printer writes it into `out` (without a newline):
// itself when short enough, else its first words (no more than kFoldBytes
// of them) and " ... N more", N the words left out. A quoted word with
// blanks is one word. Returns whether the line was folded.
bool fold_line(std::string_view line, std::string& out);

// The lines of each box (named by a line's first word) within a second: past
// kLinesPerSecond a line is left out and counted; the count is handed back
// once the box may print again or the second is over. Not thread-safe.
class LineRate {
public:
    using Clock = std::chrono::steady_clock;
    // Whether the line of `box` at `now` is printed; when it is, *left_out
    // is the number of its lines left out before it (0 for none).
    bool admit(std::string_view box, Clock::time_point now, uint64_t* left_out);
    // Calls note(box, n) for every box whose second ended with n > 0 lines
    // left out, and forgets the boxes that printed nothing for a second.
    void expire(Clock::time_point now,
                const std::function<void(const std::string&, uint64_t)>& note);

private:
    struct Window {
        Clock::time_point start;
        uint32_t printed = 0;
        uint64_t left_out = 0;
    };
    std::unordered_map<std::string, Window> boxes_;
};

struct PrintOptions {
    bool quiet = false;        // no "out" lines; outlets still send and deliver
    bool notify = false;       // a "notify" line per object_notify
    bool interactive = false;  // flush after every script line (reading standard input)
    bool verbose = false;      // while serving too, every line whole
};

class Printer {
public:
    // Installs the host observers that print outlet, console and notify lines.
    explicit Printer(PrintOptions options);  // [main thread], before boxes exist

    // A buffer for building one line, reused by the calling thread so that
    // printing in a loop allocates nothing.
    static std::string& scratch();
    // Ends the text with a newline and writes it as one piece. [any thread]
    void line(std::string& text);
    // Starts "NAME WORD" in scratch() for the box.
    static std::string& begin(t_object* box, std::string_view word);
    void flush();
    // The errno of the first write to standard output that failed, else 0:
    // output lost to a full disk or a closed descriptor fails the run.
    // [any thread]
    int write_error() const { return write_error_.load(std::memory_order_relaxed); }
    // Names the box that this thread is creating: until it returns, the box
    // has no name of its own, and what it prints during creation (attribute
    // errors, notifications) is attributed to this name. Null clears it.
    static void set_creating(const std::string* name);
    // Collects the host's diagnostics caused on this thread into `into`
    // ("BOX: WHAT") until cleared with null; diagnostics with no collector
    // set (lines from a page) are not shown.
    static void set_warnings(Warnings* into);
    const PrintOptions& options() const { return options_; }
    // Also hands every line, without its newline, to `tap` (the browser
    // view's console); the tap runs under the printer's lock, so it sees the
    // lines in the order they are written and must not print. [any thread]
    void set_tap(std::function<void(std::string_view)> tap);
    // From now on, unless the options say verbose, standard output gets the
    // lines folded and at most PrintBounds::kLinesPerSecond a box; the tap
    // still gets every line whole. [any thread]
    void set_bounded(bool on);

private:
    PrintOptions options_;
    std::mutex mu_;  // keeps lines from different threads whole and in order
    std::function<void(std::string_view)> tap_;  // guarded by mu_
    std::atomic<int> write_error_{0};            // set once, under mu_; read anywhere
    bool bounded_ = false;                       // guarded by mu_
    LineRate rate_;                              // guarded by mu_
    std::string folded_;                         // guarded by mu_
    void note_write_error_locked(int error);
    void write_locked(std::string_view text);  // `text` ends with its newline
    void write_bounded_locked(std::string_view line);
    void write_left_out_locked(const std::string& box, uint64_t n);
};

}  // namespace norvarun

#endif
