// The browser view's drawing thread: it paints each box that asked for a
// redraw into its own image, keeps the latest PNG of each for the HTTP
// threads, and runs the mouse events and size changes posted to it.
#include "drawing_thread.h"

#include <algorithm>
#include <future>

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
      streams_(boxes.size()),
      paint_asked_(new std::atomic<bool>[boxes.size()]),
      pointers_(boxes.size()) {
    for (const ServedBox& b : boxes) slots_.push_back(Slot{b.box});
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
// The pointer events queued before a task reach their boxes before it runs,
// as they were sent: a size after a drag finds the drag done.
void DrawingThread::run_tasks() {
    while (!stopping_) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> l(tasks_mu_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        deliver_pointers();
        if (stopping_) return;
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
            if (observer_) observer_(i, e, false);
            norva::box_mouse(slots_[i].box, e.kind, e.x, e.y, e.touch, e.mods);
            if (observer_) observer_(i, e, true);
        }
    }
}

std::chrono::milliseconds DrawingThread::paint_due() {
    auto next = std::chrono::milliseconds::max();
    Clock::time_point now = Clock::now();
    // A scale a page now asks for has no frames yet: every box paints at it.
    if (unsigned want = scales_.in_use(); want != scales_in_use_) {
        if (want & ~scales_in_use_)
            for (Slot& s : slots_) s.pending = true;
        scales_in_use_ = want;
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
    // Once at each scale a page asks for, never at one none does.
    for (int scale = 1; scale <= kMaxPageScale; scale++)
        if (scales_in_use_ & (1u << scale)) paint_at(i, scale, r);
}

void DrawingThread::paint_at(size_t i, int scale, const t_rect& r) {
    Slot& s = slots_[i];
    std::unique_ptr<norva::View>& view = s.views[size_t(scale)];
    // box_paint sizes the image to the box, so a resized box needs nothing
    // here, and says on the box's console when the image cannot be had; the
    // page keeps the box's last frame.
    if (!view) {
        view = norva::View::create(norva::View::Kind::image, 1, 1);
        if (!view) return;
        view->set_scale(scale);
    }
    if (norva::box_paint(s.box, *view) != NORVA_ERR_NONE) return;
    norva::FrameRegion region;
    uint64_t& taken = s.taken[size_t(scale)];
    if (!norva::view_take_changes(*view, &taken, &region)) return;  // no pixel changed
    bool whole = region.whole();
    {
        std::lock_guard<std::mutex> l(frames_mu_);
        // Pieces past kMaxPieces since the last whole image: this one is
        // sent whole instead, for the pages that come later.
        if (!whole && streams_[i][size_t(scale)].pieces.size() >= kMaxPieces) whole = true;
    }
    if (whole && !region.whole()) {
        uint64_t from_start = 0;
        if (!norva::view_take_changes(*view, &from_start, &region)) return;
    }
    auto png = std::make_shared<std::string>();
    if (!norva::region_png(region, 1, png.get())) return;
    FramePiece piece;
    piece.scale = region.scale;
    piece.image_width = region.image_width;
    piece.image_height = region.image_height;
    piece.rect = region.rect;
    piece.width = r.width;
    piece.height = r.height;
    piece.png = std::move(png);
    // Numbered under the frames' lock, so that a socket woken by the number
    // finds this frame and not the one before.
    std::lock_guard<std::mutex> l(frames_mu_);
    Stream& st = streams_[i][size_t(scale)];
    piece.version = log_.bump();
    piece.base = whole ? 0 : st.latest;
    st.latest = piece.version;
    if (whole) {
        st.whole = std::move(piece);
        st.pieces.clear();
    } else {
        st.pieces.push_back(std::move(piece));
    }
    frames_[i] = Frame{st.latest, r.width, r.height};
}

bool DrawingThread::next_piece(size_t i, int scale, uint64_t sent, FramePiece& out) const {
    if (scale < 1 || scale > kMaxPageScale) return false;
    std::lock_guard<std::mutex> l(frames_mu_);
    if (i >= streams_.size()) return false;
    const Stream& st = streams_[i][size_t(scale)];
    if (!st.whole.png || sent == st.latest) return false;
    for (const FramePiece& p : st.pieces)
        if (p.base == sent && sent != 0) {
            out = p;
            return true;
        }
    // Anything else starts again from the whole image; the pieces after it
    // follow.
    out = st.whole;
    return true;
}

std::shared_ptr<const std::string> DrawingThread::whole_png(size_t i, int* scale) {
    if (i >= slots_.size()) return nullptr;
    using Result = std::pair<std::shared_ptr<const std::string>, int>;
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> got = done->get_future();
    bool posted = post([this, i, done] {
        Result r{nullptr, 1};
        for (int s = kMaxPageScale; s >= 1 && !r.first; s--) {
            const std::unique_ptr<norva::View>& view = slots_[i].views[size_t(s)];
            if (!view || !(scales_in_use_ & (1u << s))) continue;
            auto png = std::make_shared<std::string>();
            if (view->png_bytes(*png)) r = {std::move(png), view->scale()};
        }
        done->set_value(std::move(r));
    });
    if (!posted || got.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        return nullptr;
    Result r = got.get();
    *scale = r.second;
    return r.first;
}

}  // namespace norvarun
