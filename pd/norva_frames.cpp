// The bridge's painting thread: every shown box is painted and its changed
// pixels encoded here, off Pd's thread, and its mouse gestures run here in
// order with its paints. Norva's side only: the Pd side takes the finished
// frames on its own thread and hands them to Tk.
//
// Locks: one mutex guards every painter's shared fields. It is never held
// while a box paints or handles a gesture, since both may call back into the
// bridge (outlets, redraw requests), and a redraw takes the owners' lock
// before this one.
#include "norva_frames.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "norva_side.h"

namespace norvapd {

using Clock = std::chrono::steady_clock;

struct MouseEvent {
    Mouse kind;
    double x, y;
    bool shift;
};

struct Painter {
    Box* box = nullptr;
    // Guarded by the painting mutex:
    bool shown = false;
    bool fresh = false;        // shown again: the next frame is whole
    bool requested = false;    // a paint is due
    bool in_flight = false;    // a frame was taken or waits, and the GUI has not shown it
    bool frame_ready = false;  // `frame` waits to be taken
    bool busy = false;         // the painting thread works on it now
    int scale = 1;             // image pixels to a box pixel, 1..View::kMaxScale
    Clock::time_point last_paint{};
    std::deque<MouseEvent> mouse;
    Frame frame;
    // The painting thread's own:
    std::unique_ptr<norva::View> view;
    uint64_t since = 0;  // the frame number the GUI's picture has, 0: none
};

namespace {

struct Painting {
    std::mutex mu;
    std::condition_variable work;  // a painter has something to do
    std::condition_variable idle;  // a painter is no longer busy
    std::vector<Painter*> painters;
    bool started = false;
};
Painting& painting() {
    static Painting* p = new Painting;  // never destroyed: its thread runs for good
    return *p;
}

const Clock::duration kGap = std::chrono::duration_cast<Clock::duration>(
    std::chrono::duration<double, std::milli>(kFrameGap));

bool can_paint(const Painter& p) { return p.shown && p.requested && !p.in_flight; }

// The painter with work to do now, else null with *wake set to the earliest
// moment one will have (Clock::time_point::max() when none).
Painter* next_job(Painting& g, Clock::time_point now, Clock::time_point* wake) {
    *wake = Clock::time_point::max();
    for (Painter* p : g.painters) {
        if (!p->mouse.empty()) return p;
        if (!can_paint(*p)) continue;
        Clock::time_point due = p->last_paint + kGap;
        if (due <= now) return p;
        if (due < *wake) *wake = due;
    }
    return nullptr;
}

// Tk reads a PPM, which has no alpha: the picture is laid over Pd's white
// canvas here, from the premultiplied words (c + (255 - alpha) per channel).
void encode_ppm_base64(const norva::FrameRegion& r, std::string& out) {
    std::string ppm =
        "P6\n" + std::to_string(r.rect.width) + " " + std::to_string(r.rect.height) + "\n255\n";
    const size_t header = ppm.size();
    ppm.resize(header + r.pixels.size() * 3);
    unsigned char* o = reinterpret_cast<unsigned char*>(ppm.data()) + header;
    for (uint32_t w : r.pixels) {
        const uint32_t white = 255 - (w >> 24);
        *o++ = static_cast<unsigned char>(((w >> 16) & 255) + white);
        *o++ = static_cast<unsigned char>(((w >> 8) & 255) + white);
        *o++ = static_cast<unsigned char>((w & 255) + white);
    }
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(ppm.data());
    const size_t n = ppm.size();
    out.resize((n + 2) / 3 * 4);
    char* d = out.data();
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *d++ = digits[v >> 18];
        *d++ = digits[(v >> 12) & 63];
        *d++ = digits[(v >> 6) & 63];
        *d++ = digits[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < n) v |= uint32_t(in[i + 1]) << 8;
        *d++ = digits[v >> 18];
        *d++ = digits[(v >> 12) & 63];
        *d++ = i + 1 < n ? digits[(v >> 6) & 63] : '=';
        *d++ = '=';
    }
}

// Paints the box and encodes what changed since the GUI's picture; false when
// nothing did (or the paint failed, which the next request retries).
bool paint(Painter& p, int scale, bool fresh, Frame& out) {
    double w = 0, h = 0;
    box_size(p.box, w, h);
    if (w < 1 || h < 1) return false;
    if (!p.view) p.view = norva::View::create(norva::View::Kind::image, w, h);
    if (!p.view) return false;
    p.view->set_scale(scale);
    if (fresh) p.since = 0;
    if (norva::box_paint(p.box->object, *p.view) != NORVA_ERR_NONE) return false;
    norva::FrameRegion region;
    if (!norva::view_take_changes(*p.view, &p.since, &region)) return false;
    out.x = region.rect.x;
    out.y = region.rect.y;
    out.width = region.rect.width;
    out.height = region.rect.height;
    out.image_width = region.image_width;
    out.image_height = region.image_height;
    encode_ppm_base64(region, out.ppm_base64);
    return true;
}

void run(Painter& p, std::deque<MouseEvent>& mouse, bool paint_now, int scale, bool fresh,
         Frame& frame, bool& painted) {
    constexpr uint32_t kShiftBit = 2;  // the modifier bit Norva gives a press with Shift held
    for (const MouseEvent& m : mouse)
        norva::box_mouse(p.box->object, norva::MouseKind(int(m.kind)), m.x, m.y, 0,
                         m.shift ? kShiftBit : 0);
    painted = paint_now && paint(p, scale, fresh, frame);
}

[[noreturn]] void painting_thread() {
    Painting& g = painting();
    std::unique_lock<std::mutex> l(g.mu);
    for (;;) {
        Clock::time_point wake;
        Painter* p = next_job(g, Clock::now(), &wake);
        if (!p) {
            if (wake == Clock::time_point::max())
                g.work.wait(l);
            else
                g.work.wait_until(l, wake);
            continue;
        }
        p->busy = true;
        std::deque<MouseEvent> mouse;
        mouse.swap(p->mouse);
        const bool paint_now = can_paint(*p) && p->last_paint + kGap <= Clock::now();
        const bool fresh = p->fresh;
        const int scale = p->scale;
        if (paint_now) {
            p->requested = false;
            p->fresh = false;
            p->last_paint = Clock::now();
        }
        l.unlock();
        Frame frame;
        bool painted = false;
        run(*p, mouse, paint_now, scale, fresh, frame, painted);
        l.lock();
        void* owner = nullptr;
        if (painted && p->shown) {
            p->frame = std::move(frame);
            p->frame_ready = true;
            p->in_flight = true;
            owner = p->box->owner;
        } else if (paint_now && fresh) {
            p->fresh = true;  // the whole image is still owed
        }
        p->busy = false;
        g.idle.notify_all();
        if (owner && events().frame) {
            l.unlock();
            events().frame(owner);
            l.lock();
        }
    }
}

void start_thread(Painting& g) {
    if (g.started) return;
    g.started = true;
    std::thread(painting_thread).detach();
}

}  // namespace

Painter* painter_new(Box* box) {
    auto* p = new Painter;
    p->box = box;
    Painting& g = painting();
    std::lock_guard<std::mutex> l(g.mu);
    g.painters.push_back(p);
    return p;
}

void painter_free(Painter* p) {
    if (!p) return;
    Painting& g = painting();
    std::unique_lock<std::mutex> l(g.mu);
    g.idle.wait(l, [p] { return !p->busy; });
    std::erase(g.painters, p);
    l.unlock();
    delete p;
}

void painter_redraw(Painter* p) {
    Painting& g = painting();
    std::lock_guard<std::mutex> l(g.mu);
    p->requested = true;
    if (can_paint(*p)) g.work.notify_one();
}

void box_show(Box* box, int scale) {
    if (!box || !box->painter) return;
    Painting& g = painting();
    std::lock_guard<std::mutex> l(g.mu);
    Painter& p = *box->painter;
    p.shown = true;
    p.fresh = true;
    p.requested = true;
    p.in_flight = false;
    p.frame_ready = false;
    p.scale = std::clamp(scale, 1, norva::View::kMaxScale);
    start_thread(g);
    g.work.notify_one();
}

void box_hide(Box* box) {
    if (!box || !box->painter) return;
    Painting& g = painting();
    std::unique_lock<std::mutex> l(g.mu);
    Painter& p = *box->painter;
    p.shown = false;
    p.frame_ready = false;
    g.idle.wait(l, [&p] { return !p.busy; });
}

bool box_take_frame(Box* box, Frame& out) {
    if (!box || !box->painter) return false;
    Painting& g = painting();
    std::lock_guard<std::mutex> l(g.mu);
    Painter& p = *box->painter;
    if (!p.frame_ready) return false;
    out = std::move(p.frame);
    p.frame_ready = false;
    return true;
}

void box_frame_shown(Box* box) {
    if (!box || !box->painter) return;
    Painting& g = painting();
    std::lock_guard<std::mutex> l(g.mu);
    Painter& p = *box->painter;
    if (p.frame_ready) return;  // the answer to an older frame
    p.in_flight = false;
    if (can_paint(p)) g.work.notify_one();
}

void box_mouse(Box* box, Mouse kind, double x, double y, bool shift) {
    if (!box || !box->painter) return;
    Painting& g = painting();
    std::lock_guard<std::mutex> l(g.mu);
    box->painter->mouse.push_back({kind, x, y, shift});
    start_thread(g);
    g.work.notify_one();
}

}  // namespace norvapd
