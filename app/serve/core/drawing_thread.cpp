// The browser view's drawing thread: it paints each box that asked for a
// redraw into its own image, hands what changed to the encoders, which keep
// each box's pieces for the pages, and runs the mouse events and size
// changes posted to it.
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
// How soon a box whose encoding lags looks again.
constexpr std::chrono::milliseconds kEncodingWait{1};

// A few threads: pieces are small, and a large change comes in bands that
// they share.
size_t encoder_count() {
    unsigned n = std::thread::hardware_concurrency();
    return std::clamp<size_t>(n / 4, 1, 4);
}

// Rows [y, y + rows) of a region, as a region of their own.
norva::FrameRegion rows_of(const norva::FrameRegion& r, int y, int rows) {
    norva::FrameRegion band;
    band.frame = r.frame;
    band.image_width = r.image_width;
    band.image_height = r.image_height;
    band.scale = r.scale;
    band.rect = {r.rect.x, r.rect.y + y, r.rect.width, rows};
    auto from = r.pixels.begin() + ptrdiff_t(y) * r.rect.width;
    band.pixels.assign(from, from + ptrdiff_t(rows) * r.rect.width);
    return band;
}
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
    if (thread_.joinable()) return;
    for (size_t k = encoder_count(); k > 0; k--) encoders_.emplace_back([this] { encode_loop(); });
    thread_ = std::thread([this] { loop(); });
}

void DrawingThread::stop() {
    {
        std::lock_guard<std::mutex> l(tasks_mu_);
        stopping_ = true;
    }
    tasks_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> l(jobs_mu_);
        encoders_stopping_ = true;
        jobs_.clear();
    }
    jobs_cv_.notify_all();
    for (std::thread& t : encoders_) t.join();
    encoders_.clear();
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
        std::chrono::microseconds wait =
            std::min<std::chrono::microseconds>(paint_due(), kIdleWait);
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

bool DrawingThread::events_waiting() {
    std::lock_guard<std::mutex> l(tasks_mu_);
    return pointers_waiting_ || !tasks_.empty();
}

// Scale by scale, the smallest first: a page at a small ratio gets its
// frames as if alone, since a larger scale's paint (nine times the pixels at
// 3) gives way to the events that came meanwhile, between two boxes. A
// larger scale's frames come in the time left over, each box's at most
// kMaxPaintsPerSecond too.
std::chrono::microseconds DrawingThread::paint_due() {
    auto next = std::chrono::microseconds::max();
    Clock::time_point now = Clock::now();
    // A scale a page now asks for has no frames yet: every box paints at it.
    if (unsigned want = scales_.in_use(); want != scales_in_use_) {
        for (int scale = 1; scale <= kMaxPageScale; scale++)
            if (want & ~scales_in_use_ & (1u << scale))
                for (Slot& s : slots_) s.owed[size_t(scale)] = true;
        scales_in_use_ = want;
    }
    for (size_t i = 0; i < slots_.size(); i++) {
        Slot& s = slots_[i];
        // Taking the count also for a box that owes a paint keeps requests
        // that arrive while it waits from piling up into a second paint.
        bool asked = paint_asked_[i].exchange(false, std::memory_order_relaxed);
        if (norva::take_redraw_requests(s.box) > 0 || asked) s.owed.fill(true);
    }
    bool smallest = true;
    for (int scale = 1; scale <= kMaxPageScale; scale++) {
        if (!(scales_in_use_ & (1u << scale))) continue;
        for (size_t i = 0; i < slots_.size(); i++) {
            Slot& s = slots_[i];
            if (!s.owed[size_t(scale)]) continue;
            Clock::time_point& last = s.last_paint[size_t(scale)];
            auto since = now - last;
            if (since < kMinPaintInterval) {
                auto left = std::chrono::ceil<std::chrono::microseconds>(kMinPaintInterval - since);
                next = std::min(next, left);
                continue;
            }
            if (!paint_at(i, scale)) {
                next = std::min<std::chrono::microseconds>(next, kEncodingWait);
                continue;
            }
            s.owed[size_t(scale)] = false;
            // Paints keep to a grid of kMinPaintInterval while a box goes on
            // changing, so that a wake-up a little late costs the next gap,
            // not the rate: timed from each paint itself, every gap would be
            // the interval plus the lateness, under 60 a second. One late by
            // more than half a gap starts the grid again.
            last = (since < kMinPaintInterval * 3 / 2) ? last + kMinPaintInterval : now;
            if (!smallest && events_waiting()) return std::chrono::microseconds(0);
        }
        smallest = false;
    }
    return next;
}

bool DrawingThread::paint_at(size_t i, int scale) {
    Slot& s = slots_[i];
    t_rect r = norva::box_rect(s.box);
    bool whole = false;
    {
        std::lock_guard<std::mutex> l(frames_mu_);
        Stream& st = streams_[i][size_t(scale)];
        // The encoders lag behind this box: its changes gather in the view
        // until they catch up, and go as one piece.
        if (st.paints_waiting >= kMaxPaintsEncoding) return false;
        whole = st.want_whole;
    }
    std::unique_ptr<norva::View>& view = s.views[size_t(scale)];
    // box_paint sizes the image to the box, so a resized box needs nothing
    // here, and says on the box's console when the image cannot be had; the
    // page keeps the box's last frame.
    if (!view) {
        view = norva::View::create(norva::View::Kind::image, 1, 1);
        if (!view) return true;
        view->set_scale(scale);
    }
    if (norva::box_paint(s.box, *view) != NORVA_ERR_NONE) return true;
    norva::FrameRegion region;
    uint64_t& taken = s.taken[size_t(scale)];
    size_t& since_whole = s.since_whole[size_t(scale)];
    // Pieces past kMaxPieces since the last whole image: this one is sent
    // whole instead, for the pages that come later.
    whole = whole || since_whole >= kMaxPieces;
    if (whole) {
        uint64_t from_start = 0;
        if (!norva::view_take_changes(*view, &from_start, &region)) return true;
        taken = from_start;
    } else if (!norva::view_take_changes(*view, &taken, &region)) {
        return true;  // no pixel changed
    }
    whole = whole || region.whole();
    since_whole = whole ? 0 : since_whole + 1;

    // Bands of whole rows, each within kMaxBandPixels.
    // The height is read before a single band takes the region's pixels.
    const int height = region.rect.height;
    const int rows = std::max(1, kMaxBandPixels / std::max(1, region.rect.width));
    std::vector<std::shared_ptr<Band>> bands;
    for (int y = 0; y < height; y += rows) {
        auto b = std::make_shared<Band>();
        b->box = i;
        b->scale = scale;
        b->starts_whole = whole && y == 0;
        b->pixels =
            height <= rows ? std::move(region) : rows_of(region, y, std::min(rows, height - y));
        FramePiece& p = b->piece;
        p.scale = b->pixels.scale;
        p.image_width = b->pixels.image_width;
        p.image_height = b->pixels.image_height;
        p.rect = b->pixels.rect;
        p.width = r.width;
        p.height = r.height;
        p.more = y + rows < height;
        bands.push_back(std::move(b));
    }
    {
        std::lock_guard<std::mutex> l(frames_mu_);
        Stream& st = streams_[i][size_t(scale)];
        if (whole) st.want_whole = false;
        st.paints_waiting++;
        for (const std::shared_ptr<Band>& b : bands) st.waiting.push_back(b);
    }
    {
        std::lock_guard<std::mutex> l(jobs_mu_);
        for (std::shared_ptr<Band>& b : bands) jobs_.push_back(std::move(b));
    }
    jobs_cv_.notify_all();
    return true;
}

void DrawingThread::encode_loop() {
    for (;;) {
        std::shared_ptr<Band> b;
        {
            std::unique_lock<std::mutex> l(jobs_mu_);
            jobs_cv_.wait(l, [this] { return encoders_stopping_ || !jobs_.empty(); });
            if (encoders_stopping_) return;
            b = std::move(jobs_.front());
            jobs_.pop_front();
        }
        auto png = std::make_shared<std::string>();
        bool ok = norva::region_png(b->pixels, 1, png.get());
        b->pixels = {};
        std::lock_guard<std::mutex> l(frames_mu_);
        b->piece.png = std::move(png);
        b->failed = !ok;
        b->ready = true;
        publish_locked(b->box, b->scale);
    }
}

// Publishes the bands at the front of a stream that are encoded, in the
// order they were painted. Numbered under the frames' lock, so that a socket
// woken by the number finds this piece and not the one before.
void DrawingThread::publish_locked(size_t i, int scale) {
    Stream& st = streams_[i][size_t(scale)];
    bool failed = false;
    while (!st.waiting.empty() && st.waiting.front()->ready) {
        std::shared_ptr<Band> b = std::move(st.waiting.front());
        st.waiting.pop_front();
        FramePiece& p = b->piece;
        if (!p.more) st.paints_waiting--;
        if (b->failed) failed = true;
        if (b->starts_whole && !b->failed) st.broken = false;
        // Nothing that builds on a piece no page got is of use.
        if (b->failed || (st.broken && !b->starts_whole)) {
            st.broken = true;
            st.want_whole = true;
            continue;
        }
        p.version = log_.bump();
        p.base = b->starts_whole ? 0 : st.latest;
        st.latest = p.version;
        if (b->starts_whole) {
            st.whole.clear();
            st.pieces.clear();
            st.whole_open = true;
        }
        (st.whole_open ? st.whole : st.pieces).push_back(p);
        if (!p.more) {
            st.whole_open = false;
            frames_[i] = Frame{p.version, p.width, p.height};
        }
    }
    // The drawing thread paints the box whole next.
    if (failed) paint_asked_[i].store(true, std::memory_order_relaxed);
}

bool DrawingThread::next_piece(size_t i, int scale, uint64_t sent, FramePiece& out) const {
    if (scale < 1 || scale > kMaxPageScale) return false;
    std::lock_guard<std::mutex> l(frames_mu_);
    if (i >= streams_.size()) return false;
    const Stream& st = streams_[i][size_t(scale)];
    if (st.whole.empty() || sent == st.latest) return false;
    if (sent != 0)
        for (const std::vector<FramePiece>* list : {&st.whole, &st.pieces})
            for (const FramePiece& p : *list)
                if (p.base == sent) {
                    out = p;
                    return true;
                }
    // Anything else starts again from the whole image; its other bands and
    // the pieces after it follow.
    out = st.whole.front();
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
