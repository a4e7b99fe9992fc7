// The browser view's drawing thread: it paints each box that asked for a
// redraw into its own image, keeps the latest PNG of each for the HTTP
// threads, and runs the mouse events and size changes posted to it.
#include "drawing_thread.h"

#include <algorithm>

namespace norvarun {

using Clock = std::chrono::steady_clock;

namespace {
// How long the thread sleeps when nothing is owed: redraw requests are
// counters it polls, so this bounds the delay between a message and its paint.
constexpr std::chrono::milliseconds kIdleWait{5};
constexpr auto kMinPaintInterval =
    std::chrono::microseconds(1000000 / DrawingThread::kMaxPaintsPerSecond);
}  // namespace

DrawingThread::DrawingThread(const std::vector<ServedBox>& boxes, ConsoleLog& log)
    : log_(log),
      frames_(boxes.size()),
      paint_asked_(new std::atomic<bool>[boxes.size()]),
      pointers_(boxes.size()) {
    for (const ServedBox& b : boxes) slots_.push_back(Slot{b.box, nullptr});
    for (size_t i = 0; i < boxes.size(); i++) paint_asked_[i] = false;
}

DrawingThread::~DrawingThread() { stop(); }

void DrawingThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void DrawingThread::stop() {
    {
        std::lock_guard<std::mutex> l(tasks_mu_);
        stopping_ = true;
    }
    tasks_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DrawingThread::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> l(tasks_mu_);
        if (stopping_ || tasks_.size() >= kMaxTasks) return false;
        tasks_.push_back(std::move(task));
    }
    tasks_cv_.notify_all();
    return true;
}

size_t DrawingThread::post_pointer(size_t i, std::span<const PointerEvent> events) {
    size_t n = 0;
    {
        std::lock_guard<std::mutex> l(tasks_mu_);
        if (stopping_ || i >= pointers_.size()) return 0;
        n = pointers_[i].push(events);
        pointers_waiting_ = pointers_waiting_ || n > 0;
    }
    if (n > 0) tasks_cv_.notify_all();
    return n;
}

void DrawingThread::invalidate(size_t i) {
    if (i < slots_.size()) paint_asked_[i].store(true, std::memory_order_relaxed);
}

bool DrawingThread::has_work_locked() const {
    return stopping_ || !tasks_.empty() || pointers_waiting_;
}

void DrawingThread::ask_scale(int from, int to) { scales_.ask(from, to); }

Frame DrawingThread::frame(size_t i) const {
    std::lock_guard<std::mutex> l(frames_mu_);
    return i < frames_.size() ? frames_[i] : Frame{};
}

void DrawingThread::loop() {
    while (!stopping_) {
        run_tasks();
        deliver_pointers();
        if (stopping_) return;
        std::chrono::milliseconds wait = std::min(paint_due(), kIdleWait);
        std::unique_lock<std::mutex> l(tasks_mu_);
        tasks_cv_.wait_for(l, wait, [this] { return has_work_locked(); });
    }
}

// Tasks run one by one without the queue's lock, so a task may post more.
void DrawingThread::run_tasks() {
    while (!stopping_) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> l(tasks_mu_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

// Box by box, each box's events as they wait now; those that come while
// they are delivered wait for the next round, merged meanwhile.
void DrawingThread::deliver_pointers() {
    {
        // An event queued after this look sets the flag again.
        std::lock_guard<std::mutex> l(tasks_mu_);
        if (!pointers_waiting_) return;
        pointers_waiting_ = false;
    }
    for (size_t i = 0; i < pointers_.size() && !stopping_; i++) {
        {
            std::lock_guard<std::mutex> l(tasks_mu_);
            pointers_[i].take(delivering_);
        }
        for (const PointerEvent& e : delivering_) {
            if (stopping_) return;
            if (pointer_hook_)
                pointer_hook_(i, e);
            else
                norva::box_mouse(slots_[i].box, e.kind, e.x, e.y, e.touch, e.mods);
        }
    }
}

std::chrono::milliseconds DrawingThread::paint_due() {
    auto next = std::chrono::milliseconds::max();
    Clock::time_point now = Clock::now();
    if (int want = scales_.largest(); want != scale_) {
        scale_ = want;
        for (Slot& s : slots_) s.pending = true;
    }
    for (size_t i = 0; i < slots_.size(); i++) {
        Slot& s = slots_[i];
        if (paint_asked_[i].exchange(false, std::memory_order_relaxed)) s.pending = true;
        // Taking the count also for a box that owes a paint keeps requests
        // that arrive while it waits from piling up into a second paint.
        if (norva::take_redraw_requests(s.box) > 0) s.pending = true;
        if (!s.pending) continue;
        auto since = now - s.last_paint;
        if (since >= kMinPaintInterval) {
            paint(i);
            continue;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(kMinPaintInterval - since);
        next = std::min(next, left);
    }
    return next;
}

void DrawingThread::paint(size_t i) {
    Slot& s = slots_[i];
    s.pending = false;
    s.last_paint = Clock::now();
    t_rect r = norva::box_rect(s.box);
    // box_paint sizes the image to the box, so a resized box needs nothing
    // here, and says on the box's console when the image cannot be had; the
    // page keeps the box's last frame.
    if (!s.view) {
        s.view = norva::View::create(norva::View::Kind::image, 1, 1);
        if (!s.view) return;
    }
    s.view->set_scale(scale_);
    if (norva::box_paint(s.box, *s.view) != NORVA_ERR_NONE) return;
    auto png = std::make_shared<std::string>();
    if (!s.view->png_bytes(*png)) return;
    // Numbered under the frames' lock, so that a poller woken by the number
    // finds this frame and not the one before.
    std::lock_guard<std::mutex> l(frames_mu_);
    frames_[i] = Frame{std::move(png), log_.bump(), r.width, r.height, s.view->scale()};
}

}  // namespace norvarun
