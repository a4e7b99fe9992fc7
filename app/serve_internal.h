// What the browser view's files share: the log of changes the page polls, the
// drawing thread that paints the boxes and delivers their mouse events, and
// the pieces the HTTP routes are made of.
#ifndef NORVA_RUN_SERVE_INTERNAL_H
#define NORVA_RUN_SERVE_INTERNAL_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "script.h"

namespace norvarun {

// A box the page shows. The list is fixed while serving: no box is made or
// freed, so HTTP threads may read it without a lock.
struct ServedBox {
    std::string name;
    BoxSlot* slot;  // the script's slot, for compiling message lines
    t_object* box;
};

// Every change the page can see, a console line or a new frame, takes the
// next number of one sequence; the page polls with the last number it saw
// and gets what came after it.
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
    // Waits until the sequence passes `since`, the timeout ends or stop() is
    // called; returns the sequence then. [any thread]
    uint64_t wait_after(uint64_t since, std::chrono::milliseconds timeout);
    // At most `limit` lines after `since`, oldest first; `missed` tells that
    // some lines after `since` are no longer kept. [any thread]
    std::vector<Line> lines_after(uint64_t since, size_t limit, bool& missed) const;
    // Wakes every waiter for good. [any thread]
    void stop();

private:
    uint64_t append_locked(std::string_view text, std::string kind);

    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Line> lines_;  // oldest first, seq increasing
    size_t bytes_ = 0;        // text bytes in lines_
    uint64_t last_dropped_ = 0;  // seq of the newest line let go, 0 for none
    uint64_t seq_ = 0;        // the last number given
    bool stopped_ = false;
};

// The word after the box name of a printed line ("A out 0 list 1" gives "out").
std::string line_kind(std::string_view text);

// The latest paint of a box, as the page fetches it.
struct Frame {
    std::shared_ptr<const std::string> png;  // null until the first paint
    uint64_t version = 0;                    // the change number of this paint
    double width = 0, height = 0;            // the box's size at that paint, pixels
};

// One thread that paints every box that asked for a redraw (at most
// kMaxPaintsPerSecond a box) and runs what the HTTP threads post to it, the
// mouse events and size changes, in the order they were posted. Messages do
// not go through it: they reach the boxes on the HTTP threads, concurrently
// with paint, as Norva delivers them.
class DrawingThread {
public:
    static constexpr int kMaxPaintsPerSecond = 60;

    DrawingThread(const std::vector<ServedBox>& boxes, ConsoleLog& log);
    ~DrawingThread();  // stops the thread
    void start();      // [main thread]
    void stop();       // runs what was posted, then ends the thread [main thread]
    // Runs the task on the drawing thread after the tasks posted before it. [any thread]
    void post(std::function<void()> task);
    // Paints box i at the next chance, although it requested nothing. [drawing thread]
    void invalidate(size_t i);
    Frame frame(size_t i) const;  // [any thread]

private:
    struct Slot {
        t_object* box;
        std::unique_ptr<norva::View> view;
        bool pending = true;  // a paint is owed: the first one, or a request
        std::chrono::steady_clock::time_point last_paint{};
    };
    void loop();
    void run_tasks();
    // Paints what is due; returns the time until the next owed paint.
    std::chrono::milliseconds paint_due();
    void paint(size_t i);

    ConsoleLog& log_;
    std::vector<Slot> slots_;  // touched by the drawing thread only

    mutable std::mutex frames_mu_;
    std::vector<Frame> frames_;  // guarded by frames_mu_

    std::mutex tasks_mu_;
    std::condition_variable tasks_cv_;
    std::deque<std::function<void()>> tasks_;  // guarded by tasks_mu_
    bool stopping_ = false;                    // guarded by tasks_mu_
    std::thread thread_;
};

// ---- Inspector and saving (serve_attrs.cpp) --------------------------------------
// Atoms as JSON: integers and floats as numbers (non-finite floats as their
// printed text), symbols as strings.
nlohmann::json atoms_json(const norva::Atoms& atoms);
// The box's visible attributes, grouped by category in order of first
// appearance: label, style, enum values, value, disabled state. [any thread]
nlohmann::json inspector_json(t_object* box);
enum class SetResult { ok, unknown_attribute, bad_value };
// Sets the attribute from atoms written as in a script line. [any thread]
SetResult set_attr_text(t_object* box, const std::string& name, std::string_view text,
                        std::string* err);
// A script that makes the boxes again: "new" lines as "save" prints them, the
// stored values, then the connections between them. [any thread]
std::string saved_script(const std::vector<ServedBox>& boxes);

}  // namespace norvarun

#endif
