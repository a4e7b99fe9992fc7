// The browser view's drawing thread: it paints the boxes that asked for a
// redraw and runs the mouse events and size changes posted to it.
#ifndef NORVA_RUN_DRAWING_THREAD_H
#define NORVA_RUN_DRAWING_THREAD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "console_log.h"
#include "page_scales.h"
#include "pointer_queue.h"
#include "served_box.h"

namespace norvarun {

// The latest paint of a box, as the page fetches it.
struct Frame {
    std::shared_ptr<const std::string> png;  // null until the first paint
    uint64_t version = 0;                    // the change number of this paint
    double width = 0, height = 0;            // the box's size at that paint, pixels
    int scale = 1;                           // image pixels to a box pixel
};

// One thread that paints every box that asked for a redraw (at most
// kMaxPaintsPerSecond a box), delivers the pointer events queued for each
// box and runs the tasks the HTTP threads post to it (size changes) in the
// order they were posted. Messages do not go through it: they reach the
// boxes on the HTTP threads, concurrently with paint, as Norva delivers
// them. Everything queued for it is bounded: kMaxTasks tasks, and a
// PointerQueue a box.
class DrawingThread {
public:
    static constexpr int kMaxPaintsPerSecond = 60;
    static constexpr size_t kMaxTasks = 64;

    DrawingThread(const std::vector<ServedBox>& boxes, ConsoleLog& log);
    ~DrawingThread();  // stops the thread
    void start();      // [main thread]
    // Ends the thread once the event or task it runs is over; what still
    // waits is dropped, so that a stop signal ends the server soon whatever
    // the pages sent. [main thread]
    void stop();
    // Runs the task on the drawing thread after the tasks posted before it;
    // false, and the task dropped, when kMaxTasks are waiting. [any thread]
    bool post(std::function<void()> task);
    // Queues pointer events for box i, merged with those still waiting
    // (PointerQueue::push); returns how many were queued, a prefix of
    // `events`. [any thread]
    size_t post_pointer(size_t i, std::span<const PointerEvent> events);
    // Who delivers box i's pointer events: by default each goes straight to
    // the box; a hook set here (before start) is handed each one instead, in
    // order, on the drawing thread, and delivers it itself, so that it can
    // look at the box before and after. [main thread, before start]
    using PointerHook = std::function<void(size_t i, const PointerEvent& e)>;
    void set_pointer_hook(PointerHook hook) { pointer_hook_ = std::move(hook); }
    // Paints box i at the next chance, although it requested nothing. [any thread]
    void invalidate(size_t i);
    Frame frame(size_t i) const;  // [any thread]
    // A page asks for frames at `to` image pixels a box pixel instead of
    // `from` (0: none, for a page that comes or goes). Boxes are painted at
    // the largest scale any page asks for, 1 when none does; a change
    // repaints every box. [any thread]
    void ask_scale(int from, int to);

private:
    struct Slot {
        t_object* box;
        std::unique_ptr<norva::View> view;
        bool pending = true;  // a paint is owed: the first one, or a request
        std::chrono::steady_clock::time_point last_paint{};
    };
    void loop();
    void run_tasks();
    void deliver_pointers();
    bool has_work_locked() const;
    // Paints what is due; returns the time until the next owed paint.
    std::chrono::milliseconds paint_due();
    void paint(size_t i);

    ConsoleLog& log_;
    std::vector<Slot> slots_;  // touched by the drawing thread only
    int scale_ = 1;            // of the paints; touched by the drawing thread only

    PageScales scales_;

    mutable std::mutex frames_mu_;
    std::vector<Frame> frames_;  // guarded by frames_mu_

    // Paints asked for from other threads, one flag a box.
    std::unique_ptr<std::atomic<bool>[]> paint_asked_;

    std::mutex tasks_mu_;
    std::condition_variable tasks_cv_;
    std::deque<std::function<void()>> tasks_;  // guarded by tasks_mu_
    std::vector<PointerQueue> pointers_;       // one a box; guarded by tasks_mu_
    bool pointers_waiting_ = false;            // some queue is not empty; guarded by tasks_mu_
    std::atomic<bool> stopping_{false};        // written under tasks_mu_
    std::vector<PointerEvent> delivering_;     // touched by the drawing thread only
    PointerHook pointer_hook_;                 // set before start, then read only
    std::thread thread_;
};

}  // namespace norvarun

#endif
