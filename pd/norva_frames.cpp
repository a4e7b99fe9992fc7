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
#include <cstdio>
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
    // The GUI's picture as this thread last encoded it (premultiplied ARGB
    // words, shown_width * shown_height), which finds the changed tiles.
    std::vector<uint32_t> shown_pixels;
    int shown_width = 0, shown_height = 0;
    std::vector<unsigned char> ppm;  // a piece's PPM, kept for its buffer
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

// Tiles in which changes are found: small enough that a few moved lines do
// not send the rectangle around them all, large enough that a piece's own
// text (its place and PPM header, some 40 bytes) stays small beside it.
constexpr int kTileWidth = 16, kTileHeight = 8;
// The most pixels one piece holds: a larger rectangle is cut into bands, so
// that a chunk can end between them.
constexpr int kPiecePixels = 16384;

struct Rect {
    int x, y, width, height;
};

// Appends in blocks from a buffer of its own: growing the string to write
// in place would first fill it with zeros.
void base64_append(const unsigned char* in, size_t n, std::string& out) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char block[4096];
    size_t used = 0;
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        block[used++] = digits[v >> 18];
        block[used++] = digits[(v >> 12) & 63];
        block[used++] = digits[(v >> 6) & 63];
        block[used++] = digits[v & 63];
        if (used == sizeof block) {
            out.append(block, used);
            used = 0;
        }
    }
    if (i < n) {
        uint32_t v = uint32_t(in[i]) << 16;
        if (i + 1 < n) v |= uint32_t(in[i + 1]) << 8;
        block[used++] = digits[v >> 18];
        block[used++] = digits[(v >> 12) & 63];
        block[used++] = i + 1 < n ? digits[(v >> 6) & 63] : '=';
        block[used++] = '=';
    }
    out.append(block, used);
}

// Tk reads a PPM, which has no alpha: the picture is laid over Pd's white
// canvas here, from the premultiplied words (c + (255 - alpha) per channel).
// `ppm` only grows, so that its bytes are not cleared for every piece.
void encode_piece(const norva::FrameRegion& r, const Rect& piece, std::vector<unsigned char>& ppm,
                  std::string& out) {
    char header[48];
    const int header_len =
        std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", piece.width, piece.height);
    const size_t size = size_t(header_len) + size_t(piece.width) * size_t(piece.height) * 3;
    if (ppm.size() < size) ppm.resize(size);
    std::copy_n(header, header_len, ppm.data());
    unsigned char* o = ppm.data() + header_len;
    for (int y = piece.y; y < piece.y + piece.height; y++) {
        const uint32_t* row = r.pixels.data() + size_t(y - r.rect.y) * size_t(r.rect.width);
        for (int x = piece.x; x < piece.x + piece.width; x++) {
            const uint32_t w = row[x - r.rect.x];
            const uint32_t white = 255 - (w >> 24);
            *o++ = static_cast<unsigned char>(((w >> 16) & 255) + white);
            *o++ = static_cast<unsigned char>(((w >> 8) & 255) + white);
            *o++ = static_cast<unsigned char>((w & 255) + white);
        }
    }
    char place[32];
    out.append(place, size_t(std::snprintf(place, sizeof place, "%d %d ", piece.x, piece.y)));
    base64_append(ppm.data(), size, out);
    out += ' ';
}

// The rectangles of the region that differ from the GUI's picture, as runs of
// changed tiles along each row of tiles; the picture takes the region's pixels.
std::vector<Rect> changed_rects(Painter& p, const norva::FrameRegion& r) {
    std::vector<Rect> rects;
    const int w = r.image_width, h = r.image_height;
    if (p.shown_width != w || p.shown_height != h || r.whole()) {
        p.shown_pixels.assign(size_t(w) * size_t(h), 0);
        p.shown_width = w;
        p.shown_height = h;
        rects.push_back({r.rect.x, r.rect.y, r.rect.width, r.rect.height});
        for (int y = 0; y < r.rect.height; y++)
            std::copy_n(
                r.pixels.data() + size_t(y) * size_t(r.rect.width), r.rect.width,
                p.shown_pixels.data() + size_t(r.rect.y + y) * size_t(w) + size_t(r.rect.x));
        return rects;
    }
    const int x_end = r.rect.x + r.rect.width, y_end = r.rect.y + r.rect.height;
    for (int ty = r.rect.y / kTileHeight * kTileHeight; ty < y_end; ty += kTileHeight) {
        const int y0 = std::max(ty, r.rect.y), y1 = std::min(ty + kTileHeight, y_end);
        int run_start = -1;
        for (int tx = r.rect.x / kTileWidth * kTileWidth; tx < x_end; tx += kTileWidth) {
            const int x0 = std::max(tx, r.rect.x), x1 = std::min(tx + kTileWidth, x_end);
            bool changed = false;
            for (int y = y0; y < y1; y++) {
                const uint32_t* from = r.pixels.data() +
                                       size_t(y - r.rect.y) * size_t(r.rect.width) +
                                       size_t(x0 - r.rect.x);
                uint32_t* to = p.shown_pixels.data() + size_t(y) * size_t(w) + size_t(x0);
                if (!changed && !std::equal(from, from + (x1 - x0), to)) changed = true;
                if (changed) std::copy(from, from + (x1 - x0), to);
            }
            if (changed && run_start < 0) run_start = x0;
            if (!changed && run_start >= 0) {
                rects.push_back({run_start, y0, x0 - run_start, y1 - y0});
                run_start = -1;
            }
        }
        if (run_start >= 0) rects.push_back({run_start, y0, x_end - run_start, y1 - y0});
    }
    return rects;
}

// The frame's chunks: each rectangle cut into bands of at most kPiecePixels,
// the pieces gathered into chunks of at most about kChunkBytes.
void encode_frame(Painter& p, const norva::FrameRegion& r, Frame& out) {
    out.image_width = r.image_width;
    out.image_height = r.image_height;
    for (std::string& c : out.chunks) c.clear();
    size_t used = 0;
    auto chunk = [&]() -> std::string& {
        if (used == 0 || out.chunks[used - 1].size() >= kChunkBytes) {
            if (used == out.chunks.size()) out.chunks.emplace_back();
            // Room for a chunk and its last piece, kept from frame to frame.
            out.chunks[used].reserve(kChunkBytes + size_t(kPiecePixels) * 4 + 64);
            out.chunks[used++] += '{';
        }
        return out.chunks[used - 1];
    };
    for (const Rect& rect : changed_rects(p, r)) {
        const int band = std::max(1, kPiecePixels / rect.width);
        for (int y = rect.y; y < rect.y + rect.height; y += band)
            encode_piece(r, {rect.x, y, rect.width, std::min(band, rect.y + rect.height - y)},
                         p.ppm, chunk());
    }
    out.chunks.resize(used);
    for (std::string& c : out.chunks) c.back() = '}';  // in place of the last blank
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
    encode_frame(p, region, out);
    return !out.chunks.empty();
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
        // The painter's spare buffers, for a paint: frame_ready is false
        // then (no frame waits while one is in flight), so nobody else
        // touches them meanwhile.
        Frame frame;
        if (paint_now) frame = std::move(p->frame);
        bool painted = false;
        run(*p, mouse, paint_now, scale, fresh, frame, painted);
        l.lock();
        if (paint_now) p->frame = std::move(frame);
        void* owner = nullptr;
        if (painted && p->shown) {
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
    std::swap(out, p.frame);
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

void box_resize(Box* box, double width, double height) {
    if (!box) return;
    norva::box_propose_size(box->object, width, height);
    if (box->painter) painter_redraw(box->painter);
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
