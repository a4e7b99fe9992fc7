// The browser view's drawing thread: it paints the boxes that asked for a
// redraw and runs the mouse events and size changes posted to it.
#ifndef NORVA_RUN_DRAWING_THREAD_H
#define NORVA_RUN_DRAWING_THREAD_H

#include <array>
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
#include "norva_frames.h"
#include "page_scales.h"
#include "pointer_queue.h"
#include "served_box.h"

namespace norvarun {

// The latest paint of a box at any scale.
struct Frame {
    uint64_t version = 0;          // the change number of this paint, 0 before the first
    double width = 0, height = 0;  // the box's size at that paint, pixels
};

// A change of a box's image at one scale, as a page draws it: the pixels of
// the rectangle that changed since frame `base` (0: a whole image starts),
// PNG. A large change comes as bands of rows, each a piece on top of the one
// before, so that no message is one huge image.
struct FramePiece {
    uint64_t version = 0, base = 0;
    int scale = 1;  // image pixels to a box pixel, as painted
    int image_width = 0, image_height = 0;
    norva::PixelRect rect;         // where the PNG goes in the image
    double width = 0, height = 0;  // the box's size, pixels
    bool more = false;             // a band whose paint's next band follows
    std::shared_ptr<const std::string> png;
};

// One thread that paints every box that asked for a redraw (at most
// kMaxPaintsPerSecond a box), delivers the pointer events queued for each
// box and runs the tasks the HTTP threads post to it (size changes) in the
// order they were posted. What changed is encoded by a few encoder threads
// while it paints on, each box's pieces published in the order painted. Messages do not go through
// it: they reach the boxes on the HTTP threads, concurrently with paint, as Norva delivers them.
// Everything queued for it is bounded: kMaxTasks tasks, and a PointerQueue a box.
class DrawingThread {
public:
    static constexpr int kMaxPaintsPerSecond = 60;
    static constexpr size_t kMaxTasks = 64;
    // A band's pixels at most (256 KiB of them before deflating).
    static constexpr int kMaxBandPixels = 1 << 16;
    // Paints of a box at one scale waiting for their encoding; past it the
    // box waits, its changes gathering into its next piece.
    static constexpr int kMaxPaintsEncoding = 2;

    DrawingThread(const std::vector<ServedBox>& boxes, ConsoleLog& log);
    ~DrawingThread();  // stops the thread
    void start();      // starts the thread and its encoders [main thread]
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
    // Calls `observer` right before (after false) and right after (true)
    // each pointer event reaches its box i, on the drawing thread. [main
    // thread, before start()]
    using PointerObserver = std::function<void(size_t i, const PointerEvent& e, bool after)>;
    void observe_pointers(PointerObserver observer) { observer_ = std::move(observer); }
    // Paints box i at the next chance, although it requested nothing. [any thread]
    void invalidate(size_t i);
    Frame frame(size_t i) const;  // [any thread]
    // What a page that has frame `sent` of box i at `scale` draws next: the
    // piece on top of it, or the whole latest image when `sent` is not one
    // it can build on (0, another scale's, too old). False when it has the
    // latest. [any thread]
    bool next_piece(size_t i, int scale, uint64_t sent, FramePiece& out) const;
    // The box's latest image, whole, as PNG (at the largest scale in use);
    // null when it has none or the drawing thread is busy. [any thread but
    // the drawing thread]
    std::shared_ptr<const std::string> whole_png(size_t i, int* scale);
    // A page asks for frames at `to` image pixels a box pixel instead of
    // `from` (0: none, for a page that comes or goes). Boxes are painted at
    // every scale some page asks for, 1 when none does; a scale new to them
    // paints every box at it. [any thread]
    void ask_scale(int from, int to);

private:
    struct Slot {
        t_object* box;
        // A view a scale, each with the frame number its changes were
        // taken at and the paints since its last whole image; painted only
        // at the scales pages ask for.
        std::array<std::unique_ptr<norva::View>, kMaxPageScale + 1> views{};
        std::array<uint64_t, kMaxPageScale + 1> taken{};
        std::array<size_t, kMaxPageScale + 1> since_whole{};
        // A paint owed at each scale (the first one, or a request), and
        // when it last painted there.
        std::array<bool, kMaxPageScale + 1> owed{true, true, true, true};
        std::array<std::chrono::steady_clock::time_point, kMaxPageScale + 1> last_paint{};
    };
    void loop();
    void run_tasks();
    void deliver_pointers();
    bool has_work_locked() const;
    // Paints what is due; returns the time until the next owed paint.
    std::chrono::microseconds paint_due();
    bool events_waiting();

    ConsoleLog& log_;
    std::vector<Slot> slots_;           // touched by the drawing thread only
    unsigned scales_in_use_ = 1u << 1;  // touched by the drawing thread only

    PageScales scales_;

    mutable std::mutex frames_mu_;
    std::vector<Frame> frames_;  // guarded by frames_mu_
    // A band of a paint, from the drawing thread through an encoder to its
    // stream.
    struct Band {
        size_t box = 0;
        int scale = 1;
        bool starts_whole = false;  // the first band of a whole image
        bool ready = false, failed = false;
        FramePiece piece;  // numbered when published
        norva::FrameRegion pixels;
    };
    // A box's frames at one scale: the latest whole image and the pieces
    // painted on top of it since, in order. A new whole image is kept every
    // kMaxPieces paints, so that a page that comes late starts from it.
    static constexpr size_t kMaxPieces = 30;
    struct Stream {
        std::vector<FramePiece> whole;  // its bands; empty before the first paint
        bool whole_open = false;        // its last band is still to come
        std::vector<FramePiece> pieces;
        uint64_t latest = 0;
        std::deque<std::shared_ptr<Band>> waiting;  // painted, in order
        int paints_waiting = 0;
        // An encoding failed: what builds on it is dropped until a whole
        // image, which the drawing thread paints next.
        bool broken = false, want_whole = false;
    };
    std::vector<std::array<Stream, kMaxPageScale + 1>> streams_;  // guarded by frames_mu_
    // False when the scale's encoding lags: the paint is still owed.
    bool paint_at(size_t i, int scale);
    void encode_loop();
    void publish_locked(size_t i, int scale);

    std::mutex jobs_mu_;
    std::condition_variable jobs_cv_;
    std::deque<std::shared_ptr<Band>> jobs_;  // guarded by jobs_mu_
    bool encoders_stopping_ = false;          // guarded by jobs_mu_
    std::vector<std::thread> encoders_;

    // Paints asked for from other threads, one flag a box.
    std::unique_ptr<std::atomic<bool>[]> paint_asked_;

    std::mutex tasks_mu_;
    std::condition_variable tasks_cv_;
    std::deque<std::function<void()>> tasks_;  // guarded by tasks_mu_
    std::vector<PointerQueue> pointers_;       // one a box; guarded by tasks_mu_
    bool pointers_waiting_ = false;            // some queue is not empty; guarded by tasks_mu_
    std::atomic<bool> stopping_{false};        // written under tasks_mu_
    std::vector<PointerEvent> delivering_;     // touched by the drawing thread only
    PointerObserver observer_;
    std::thread thread_;
};

}  // namespace norvarun

#endif
