// The printed side of norva-run: one line per event on standard output, in the
// order the events happen, from whichever thread caused them.
#ifndef NORVA_RUN_PRINTER_H
#define NORVA_RUN_PRINTER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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

struct PrintOptions {
    bool quiet = false;        // no "out" lines; outlets still send and deliver
    bool notify = false;       // a "notify" line per object_notify
    bool interactive = false;  // flush after every script line (reading standard input)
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

private:
    PrintOptions options_;
    std::mutex mu_;  // keeps lines from different threads whole and in order
    std::function<void(std::string_view)> tap_;  // guarded by mu_
    std::atomic<int> write_error_{0};            // set once, under mu_; read anywhere
    void note_write_error_locked(int error);
};

}  // namespace norvarun

#endif
