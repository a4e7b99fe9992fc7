// jgraphics over Cairo: contexts, sources, paths, linear gradients, image
// surfaces with alpha, the box colour palette, and the recorder that lets
// tests see every call a paint makes.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "fill_batch.h"
#include "graphics_common.h"
#include "internal.h"
#include "jgraphics_impl.h"
#include "rect_path.h"

// The direct pixel writer, which the calls here hand the pixels to and take
// them back from.
using norva::detail::before_cairo_draws;
using norva::detail::fill_direct;
using norva::detail::find_pixel_sync;
using norva::detail::hand_to_cairo;
using norva::detail::path_to_cairo;
using norva::detail::pixel_sync;
using norva::detail::put_pixel;
using norva::detail::settle;
using norva::detail::shift_pixels;

// Patterns and surfaces are Cairo's own objects behind the opaque names.
static cairo_pattern_t* cp(t_jpattern* p) { return reinterpret_cast<cairo_pattern_t*>(p); }
static cairo_surface_t* cs(t_jsurface* s) { return reinterpret_cast<cairo_surface_t*>(s); }

// ---- recording and counting ---------------------------------------------------

namespace {

std::atomic<long> graphics_objects{0};
// Paints that record right now; lets every call skip the thread-local look-up
// when nobody records, which is nearly always.
std::atomic<int> recording_paints{0};
thread_local std::vector<norva::DrawCall>* paint_log = nullptr;

void record_into(std::vector<norva::DrawCall>* log, const char* prefix, const char* op,
                 std::initializer_list<double> args) {
    norva::DrawCall c;
    c.op = std::string(prefix) + op;
    c.args.assign(args.begin(), args.end());
    log->push_back(std::move(c));
}

// Records a call made on context g (null for calls that name none).
inline void record(t_jgraphics* g, const char* op, std::initializer_list<double> args = {}) {
    if (g && g->log) return record_into(g->log, "", op, args);
    if (recording_paints.load(std::memory_order_relaxed) == 0 || !paint_log) return;
    record_into(paint_log, g ? "image." : "", op, args);
}

using norva::detail::kCoordLimit;

inline bool finite(std::initializer_list<double> v) {
    for (double d : v)
        if (!std::isfinite(d)) return false;
    return true;
}
inline double clampc(double v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }
inline double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

namespace norva {
long graphics_objects_created() { return graphics_objects.load(std::memory_order_relaxed); }

bool surface_pixel(t_jsurface* s, int x, int y, uint8_t rgba[4]) {
    return s && detail::image_pixel(cs(s), x, y, rgba);
}
}  // namespace norva

namespace norva::detail {

void record_call(t_jgraphics* g, const char* op, std::initializer_list<double> args) {
    record(g, op, args);
}

bool image_pixel(cairo_surface_t* s, int x, int y, uint8_t rgba[4]) {
    if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || x < 0 || y < 0 ||
        x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s))
        return false;
    // Pending fills land first; other direct writes begin only after a flush.
    settle(find_pixel_sync(s));
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    if (!data) return false;
    uint32_t px =
        reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
    uint32_t a = px >> 24;
    auto un = [a](uint32_t c) { return uint8_t(a ? std::min(255u, (c * 255 + a / 2) / a) : 0); };
    rgba[0] = un((px >> 16) & 0xff);
    rgba[1] = un((px >> 8) & 0xff);
    rgba[2] = un(px & 0xff);
    rgba[3] = uint8_t(a);
    return true;
}

void count_graphics_object() { graphics_objects.fetch_add(1, std::memory_order_relaxed); }

void set_paint_log(std::vector<DrawCall>* log) {
    // A quick owner among this thread's images would append unrecorded;
    // resolving them ends every such ownership, and changes no pixel.
    if (log && !paint_log) settle_thread_images();
    if (log && !paint_log) recording_paints.fetch_add(1);
    if (!log && paint_log) recording_paints.fetch_sub(1);
    paint_log = log;
}

t_jgraphics* jgraphics_wrap(cairo_surface_t* target, double clip_w, double clip_h) {
    cairo_t* cr = cairo_create(target);
    count_graphics_object();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    auto* g = new t_jgraphics();
    g->cr = cr;
    cairo_set_line_width(cr, 1.0);
    double sw = clip_w, sh = clip_h;
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
        sw = cairo_image_surface_get_width(target);
        sh = cairo_image_surface_get_height(target);
        g->data = cairo_image_surface_get_data(target);
        g->stride = cairo_image_surface_get_stride(target);
        g->sync = pixel_sync(target);
        if (g->sync) g->pixels = target;
    }
    // Whoever made the context may draw with Cairo straight away.
    hand_to_cairo(g->sync);
    g->clip_x1 = std::clamp(std::isfinite(clip_w) ? clip_w : 0.0, 0.0, sw);
    g->clip_y1 = std::clamp(std::isfinite(clip_h) ? clip_h : 0.0, 0.0, sh);
    cairo_rectangle(cr, 0, 0, g->clip_x1, g->clip_y1);
    cairo_clip(cr);
    return g;
}

void jgraphics_free(t_jgraphics* g) {
    if (!g) return;
    rect_path_free(&g->rect_path);
    if (g->clear_pending) clear_target(g);  // a frame nothing was drawn on
    // The image outlives the context and may next be read by Cairo alone.
    hand_to_cairo(g->sync);
    cairo_destroy(g->cr);
    delete g;
}

}  // namespace norva::detail

// ---- sources ---------------------------------------------------------------------

static void set_solid(t_jgraphics* g, double r, double gr, double b, double a) {
    g->solid = true;
    g->src_r = unit(r);
    g->src_g = unit(gr);
    g->src_b = unit(b);
    g->src_a = unit(a);
    t_fill_colour& f = g->fill;
    const double pm_a = g->src_a * 255.0;
    f.pm[0] = g->src_b * pm_a;
    f.pm[1] = g->src_g * pm_a;
    f.pm[2] = g->src_r * pm_a;
    f.pm[3] = pm_a;
    f.alpha = g->src_a;
    // What the blend of the direct fill gives at full cover, where the old
    // pixel is multiplied by 0.
    f.opaque = g->src_a == 1.0;
    if (!f.opaque) g->quick = 0;
    f.full_px = 0;
    for (int i = 0; i < 4; i++) f.full_px |= uint32_t(f.pm[i] + 0.5) << (8 * i);
    g->fill_batch = 0;
    norva::detail::lose_quick_owner(g);
    g->solid_stale = true;
}

void jgraphics_set_source_jrgba(t_jgraphics* g, const t_jrgba* c) {
    if (!g || !c) return;
    record(g, "set_source_jrgba", {c->red, c->green, c->blue, c->alpha});
    set_solid(g, c->red, c->green, c->blue, c->alpha);
}

void jgraphics_set_source_rgba(t_jgraphics* g, double r, double gr, double b, double a) {
    if (!g) return;
    record(g, "set_source_rgba", {r, gr, b, a});
    set_solid(g, r, gr, b, a);
}

void jgraphics_set_source(t_jgraphics* g, t_jpattern* p) {
    if (!g || !p) return;
    record(g, "set_source");
    g->solid = false;
    g->solid_stale = false;
    g->quick = 0;
    norva::detail::lose_quick_owner(g);
    cairo_set_source(g->cr, cp(p));
}

// ---- paths -------------------------------------------------------------------------

void jgraphics_rectangle(t_jgraphics* g, double x, double y, double w, double h) {
    if (!g) return;
    record(g, "rectangle", {x, y, w, h});
    if (!finite({x, y, w, h})) return;
    double x0 = clampc(x), y0 = clampc(y);
    const double w0 = clampc(x + w) - x0, h0 = clampc(y + h) - y0;
    // While the path is rectangles only the host keeps them, and may fill
    // them itself.
    if (g->rect_path.in_cairo || !norva::detail::rect_path_add(g, x0, y0, w0, h0)) {
        path_to_cairo(g);
        cairo_rectangle(g->cr, x0, y0, w0, h0);
    }
    g->path_pending = true;
}

void jgraphics_fill(t_jgraphics* g) {
    if (!g) return;
    record(g, "fill");
    g->path_pending = false;
    if (!g->rect_path.in_cairo && norva::detail::rect_path_fill(g)) return;
    path_to_cairo(g);
    before_cairo_draws(g);
    cairo_fill(g->cr);
    g->rect_path.in_cairo = false;
}

void jgraphics_move_to(t_jgraphics* g, double x, double y) {
    if (!g) return;
    record(g, "move_to", {x, y});
    if (!finite({x, y})) return;
    path_to_cairo(g);
    cairo_move_to(g->cr, clampc(x), clampc(y));
    g->path_pending = true;
}

void jgraphics_line_to(t_jgraphics* g, double x, double y) {
    if (!g) return;
    record(g, "line_to", {x, y});
    if (!finite({x, y})) return;
    path_to_cairo(g);
    cairo_line_to(g->cr, clampc(x), clampc(y));
    g->path_pending = true;
}

void jgraphics_stroke(t_jgraphics* g) {
    if (!g) return;
    record(g, "stroke");
    path_to_cairo(g);
    before_cairo_draws(g);
    cairo_stroke(g->cr);
    g->rect_path.in_cairo = false;
    g->path_pending = false;
}

void jgraphics_set_line_width(t_jgraphics* g, double w) {
    if (!g) return;
    record(g, "set_line_width", {w});
    if (std::isfinite(w) && w >= 0) cairo_set_line_width(g->cr, std::min(w, kCoordLimit));
}

// ---- the fast rectangle fill -----------------------------------------------------

// The parts of a fast fill that most fills never reach, out of line so that
// the common path keeps a small frame: tens of thousands of fills a paint.
__attribute__((noinline)) static void record_fill_fast(t_jgraphics* g, double x, double y, double w,
                                                       double h) {
    record(g, "rectangle_fill_fast", {x, y, w, h});
}

__attribute__((noinline)) static void fill_fast_with_cairo(t_jgraphics* g, double x, double y,
                                                           double w, double h) {
    double x0 = clampc(std::min(x, x + w)), x1 = clampc(std::max(x, x + w));
    double y0 = clampc(std::min(y, y + h)), y1 = clampc(std::max(y, y + h));
    // An opaque colour over every pixel leaves nothing of what a pending
    // clear would have left: a box's background. It becomes what the clear
    // leaves, still pending, so that the next drawing lays it, perhaps with
    // its own pixels in the same pass.
    if (g->clear_pending && g->solid && g->src_a == 1.0 && x0 <= 0 && y0 <= 0 && x1 >= g->clip_x1 &&
        y1 >= g->clip_y1) {
        if (g->sync) {
            g->clear_px = norva::detail::solid_pixel(g);
            g->clear_rgb[0] = g->src_r;
            g->clear_rgb[1] = g->src_g;
            g->clear_rgb[2] = g->src_b;
            return;
        }
        g->clear_pending = false;
    }
    // The path under construction must survive this fill.
    cairo_path_t* kept = g->path_pending ? cairo_copy_path(g->cr) : nullptr;
    cairo_new_path(g->cr);
    cairo_rectangle(g->cr, x0, y0, x1 - x0, y1 - y0);
    before_cairo_draws(g);
    cairo_fill(g->cr);
    if (kept) {
        cairo_append_path(g->cr, kept);
        cairo_path_destroy(kept);
    }
}

// Every fast fill but the quick ones: recorded, refused, drawn by the full
// checks or by Cairo.
__attribute__((noinline)) static void fill_fast_slow(t_jgraphics* g, double x, double y, double w,
                                                     double h) {
    const bool records = g->log || recording_paints.load(std::memory_order_relaxed) != 0;
    if (records) record_fill_fast(g, x, y, w, h);
    // Infinite or NaN: x - x is 0 only for a finite x.
    if (!((x - x) + (y - y) + (w - w) + (h - h) == 0)) return;
    if (!fill_direct(g, std::min(x, x + w), std::min(y, y + h), std::max(x, x + w),
                     std::max(y, y + h), !records))
        fill_fast_with_cairo(g, x, y, w, h);
}

// The quick path alone keeps no frame: the rest is a tail call.
void jgraphics_rectangle_fill_fast(t_jgraphics* g, double x, double y, double w, double h) {
    if (!g) return;
    if (norva::detail::fill_quick(g, x, y, w, h, recording_paints)) [[likely]]
        return;
    fill_fast_slow(g, x, y, w, h);
}

// ---- linear gradients ------------------------------------------------------------

t_jpattern* jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1) {
    record(nullptr, "pattern_create_linear", {x0, y0, x1, y1});
    if (!finite({x0, y0, x1, y1})) x0 = y0 = x1 = y1 = 0;
    cairo_pattern_t* p =
        cairo_pattern_create_linear(clampc(x0), clampc(y0), clampc(x1), clampc(y1));
    norva::detail::count_graphics_object();
    if (cairo_pattern_status(p) != CAIRO_STATUS_SUCCESS) {
        cairo_pattern_destroy(p);
        return nullptr;
    }
    norva::detail::count_live(norva::detail::LiveKind::pattern, 1);
    return reinterpret_cast<t_jpattern*>(p);
}

void jgraphics_pattern_add_color_stop_rgba(t_jpattern* p, double offset, double r, double g,
                                           double b, double a) {
    if (!p) return;
    record(nullptr, "pattern_add_color_stop_rgba", {offset, r, g, b, a});
    cairo_pattern_add_color_stop_rgba(cp(p), unit(offset), unit(r), unit(g), unit(b), unit(a));
}

// The proportion is where, between each two neighbouring stops, the gradient
// is half way from the first colour to the second: a stop of their mean
// colour goes there. 0.5 keeps the blend linear; smaller values bring the
// second colour in sooner, larger ones hold the first colour longer, and 0 or
// 1 make a hard edge at one end. For a shadow this is how far the bar keeps
// its own colour before it darkens. Values outside 0..1 are clamped.
void jgraphics_pattern_add_color_for_proportion(t_jpattern* p, double proportion) {
    if (!p) return;
    record(nullptr, "pattern_add_color_for_proportion", {proportion});
    if (!std::isfinite(proportion)) return;
    // Just short of 1: a stop at the very offset of the next one would sort
    // after it and undo the hold.
    double q = std::clamp(proportion, 0.0, 1.0 - 1e-9);
    int n = 0;
    if (cairo_pattern_get_color_stop_count(cp(p), &n) != CAIRO_STATUS_SUCCESS || n < 2) return;
    struct Stop {
        double o, r, g, b, a;
    };
    Stop prev{};
    cairo_pattern_get_color_stop_rgba(cp(p), 0, &prev.o, &prev.r, &prev.g, &prev.b, &prev.a);
    for (int i = 1; i < n; i++) {  // new stops sort after the ones read so far
        Stop s{};
        cairo_pattern_get_color_stop_rgba(cp(p), i, &s.o, &s.r, &s.g, &s.b, &s.a);
        if (s.o > prev.o) {
            double at = prev.o + q * (s.o - prev.o);
            cairo_pattern_add_color_stop_rgba(cp(p), at, (prev.r + s.r) / 2, (prev.g + s.g) / 2,
                                              (prev.b + s.b) / 2, (prev.a + s.a) / 2);
            i++;  // skip s, which now follows the stop just added
            n++;
        }
        prev = s;
    }
}

void jgraphics_pattern_destroy(t_jpattern* p) {
    if (!p) return;
    record(nullptr, "pattern_destroy");
    norva::detail::count_live(norva::detail::LiveKind::pattern, -1);
    cairo_pattern_destroy(cp(p));
}

// ---- colours ---------------------------------------------------------------------

// `over` is laid on `base` with the usual "over" rule, the opacity of `over`
// saying how much of it covers `base`: an opaque `over` gives `over` itself, a
// transparent one gives `base`, and the result's alpha is
// over.a + base.a * (1 - over.a). A shadow lays the background on the bar
// colour this way, so the shadow end fades into the box's background as far
// as its blend allows.
t_jrgba jgraphics_jrgba_overlay(const t_jrgba* base, const t_jrgba* over) {
    t_jrgba b = base ? *base : t_jrgba{0, 0, 0, 0};
    t_jrgba o = over ? *over : t_jrgba{0, 0, 0, 0};
    record(nullptr, "jrgba_overlay",
           {b.red, b.green, b.blue, b.alpha, o.red, o.green, o.blue, o.alpha});
    double oa = unit(o.alpha), ba = unit(b.alpha) * (1.0 - oa);
    double a = oa + ba;
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](double oc, double bc) { return (unit(oc) * oa + unit(bc) * ba) / a; };
    return {mix(o.red, b.red), mix(o.green, b.green), mix(o.blue, b.blue), a};
}

void jrgba_copy(t_jrgba* dest, const t_jrgba* src) {
    if (dest && src) *dest = *src;
}

// The box colour palette: greys at 0, 1, 15 and 16 and twelve clear hues
// between, each dark enough to read on a white box.
static const t_jrgba box_palette[17] = {
    {0.00, 0.00, 0.00, 1}, {0.30, 0.30, 0.30, 1}, {0.80, 0.16, 0.16, 1}, {0.90, 0.50, 0.10, 1},
    {0.78, 0.66, 0.08, 1}, {0.20, 0.62, 0.22, 1}, {0.10, 0.58, 0.56, 1}, {0.16, 0.38, 0.82, 1},
    {0.44, 0.26, 0.76, 1}, {0.76, 0.22, 0.62, 1}, {0.52, 0.34, 0.18, 1}, {0.46, 0.50, 0.14, 1},
    {0.10, 0.16, 0.46, 1}, {0.50, 0.08, 0.16, 1}, {0.36, 0.66, 0.90, 1}, {0.55, 0.55, 0.55, 1},
    {0.80, 0.80, 0.80, 1},
};

void set_jrgba_from_boxcolor_index(long index, t_jrgba* dest) {
    if (!dest) return;
    *dest = box_palette[std::clamp(index, 0L, 16L)];
}

// ---- image surfaces --------------------------------------------------------------

// Cairo's image surfaces end at 32767 pixels a side.
static int image_side(long v) { return int(std::clamp(v, 1L, 32767L)); }

t_jsurface* jgraphics_image_surface_create(long format, long width, long height) {
    record(nullptr, "image_surface_create", {double(format), double(width), double(height)});
    const int w = image_side(width), h = image_side(height);
    if (norva::detail::image_refused(4.0 * w * h)) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    norva::detail::count_graphics_object();
    // Every image the module holds can be written directly.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || !pixel_sync(s)) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    norva::detail::count_live(norva::detail::LiveKind::image, 1);
    return reinterpret_cast<t_jsurface*>(s);
}

long jgraphics_image_surface_get_width(t_jsurface* s) {
    return s ? cairo_image_surface_get_width(cs(s)) : 0;
}

long jgraphics_image_surface_get_height(t_jsurface* s) {
    return s ? cairo_image_surface_get_height(cs(s)) : 0;
}

void jgraphics_image_surface_set_pixel(t_jsurface* s, long x, long y, t_jrgba c) {
    if (!s) return;
    record(nullptr, "image_surface_set_pixel",
           {double(x), double(y), c.red, c.green, c.blue, c.alpha});
    t_pixel_sync* p = pixel_sync(cs(s));
    if (!p || x < 0 || y < 0 || x >= p->width || y >= p->height) return;
    put_pixel(p, x, y, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
}

// Moves the pixels of the rectangle, clipped to the image, by (dx, dy); what
// moves out of the rectangle is dropped, and the strip it leaves keeps its
// old pixels.
void jgraphics_image_surface_scroll(t_jsurface* s, long x, long y, long w, long h, long dx, long dy,
                                    t_rect* exposed) {
    if (!s) return;
    record(nullptr, "image_surface_scroll",
           {double(x), double(y), double(w), double(h), double(dx), double(dy)});
    t_pixel_sync* p = pixel_sync(cs(s));
    if (!p) return;
    const long sw = p->width, sh = p->height;
    long x0 = std::max(x, 0L), y0 = std::max(y, 0L);
    long x1 = std::min(x + std::max(w, 0L), sw), y1 = std::min(y + std::max(h, 0L), sh);
    if (exposed) *exposed = t_rect{double(x0), double(y0), double(x1 - x0), double(y1 - y0)};
    long cols = (x1 - x0) - std::labs(dx), rows = (y1 - y0) - std::labs(dy);
    if (cols <= 0 || rows <= 0 || (dx == 0 && dy == 0)) return;
    if (exposed && dy == 0)
        *exposed = t_rect{double(dx > 0 ? x0 : x1 + dx), double(y0), double(std::labs(dx)),
                          double(y1 - y0)};
    if (exposed && dx == 0)
        *exposed = t_rect{double(x0), double(dy > 0 ? y0 : y1 + dy), double(x1 - x0),
                          double(std::labs(dy))};
    shift_pixels(p, x0, y0, x1, y1, dx, dy);
}

// Draws the image in one pass over the frame, when its pending clear leaves
// every pixel the same (0 or an opaque background) and the image covers the
// whole clip at scale 1 on whole pixels: each pixel is then the image's over
// that one, with Cairo's arithmetic. A scrolled history is drawn so at every
// paint, where the clear and Cairo's blend would each cost a pass over the
// frame. False when the draw is Cairo's. [drawing thread]
static bool draw_as_copy(t_jgraphics* g, cairo_surface_t* s, const t_rect& src, const t_rect& dst) {
    if (!g->pixels || !g->clear_pending || s == g->pixels) return false;
    if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
        return false;
    if (src.width != dst.width || src.height != dst.height) return false;
    // The clip starts at the image's corner; a fraction at its far edges
    // would be a pixel only partly covered.
    const double w = g->clip_x1, h = g->clip_y1;
    if (!(w >= 1 && h >= 1) || std::floor(w) != w || std::floor(h) != h) return false;
    if (!(dst.x <= 0 && dst.y <= 0 && dst.x + dst.width >= w && dst.y + dst.height >= h))
        return false;
    // Where the clip's corner finds its pixel in the image.
    const double ox = src.x - dst.x, oy = src.y - dst.y;
    if (std::floor(ox) != ox || std::floor(oy) != oy || ox < 0 || oy < 0 ||
        ox + w > cairo_image_surface_get_width(s) || oy + h > cairo_image_surface_get_height(s))
        return false;
    t_pixel_sync* from = find_pixel_sync(s);
    settle(from);
    if (!from || from->cairo_used) cairo_surface_flush(s);
    t_pixel_sync* p = g->sync;
    settle(p);
    norva::detail::take_from_cairo(p);
    g->clear_pending = false;
    const int from_stride = cairo_image_surface_get_stride(s);
    const unsigned char* corner =
        cairo_image_surface_get_data(s) + long(oy) * from_stride + long(ox) * 4;
    norva::detail::copy_pixels(p, long(w), long(h), corner, from_stride, g->clear_px);
    return true;
}

void jgraphics_image_surface_draw(t_jgraphics* g, t_jsurface* s, t_rect src, t_rect dst) {
    if (!g || !s) return;
    record(g, "image_surface_draw",
           {src.x, src.y, src.width, src.height, dst.x, dst.y, dst.width, dst.height});
    if (!finite({src.x, src.y, src.width, src.height, dst.x, dst.y, dst.width, dst.height}) ||
        src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0)
        return;
    if (draw_as_copy(g, cs(s), src, dst)) return;
    cairo_t* cr = g->cr;
    if (g->clear_pending) norva::detail::clear_target(g);
    hand_to_cairo(g->sync);
    hand_to_cairo(find_pixel_sync(cs(s)));
    cairo_path_t* kept = g->path_pending ? cairo_copy_path(cr) : nullptr;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, clampc(dst.x), clampc(dst.y), clampc(dst.width), clampc(dst.height));
    cairo_clip(cr);
    double sx = dst.width / src.width, sy = dst.height / src.height;
    cairo_translate(cr, clampc(dst.x), clampc(dst.y));
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, cs(s), -src.x, -src.y);
    // At scale 1 on whole pixels the image lands pixel for pixel, unblurred.
    if (sx == 1 && sy == 1) cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    if (kept) {
        cairo_append_path(cr, kept);
        cairo_path_destroy(kept);
    }
}

t_jgraphics* jgraphics_create(t_jsurface* s) {
    if (!s) return nullptr;
    record(nullptr, "create");
    cairo_surface_t* surf = cs(s);
    return norva::detail::jgraphics_wrap(surf, cairo_image_surface_get_width(surf),
                                         cairo_image_surface_get_height(surf));
}

void jgraphics_destroy(t_jgraphics* g) {
    if (!g) return;
    record(nullptr, "destroy");
    norva::detail::jgraphics_free(g);
}

void jgraphics_surface_destroy(t_jsurface* s) {
    if (!s) return;
    record(nullptr, "surface_destroy");
    norva::detail::count_live(norva::detail::LiveKind::image, -1);
    // A context or a recording may still hold the image.
    hand_to_cairo(find_pixel_sync(cs(s)));
    cairo_surface_destroy(cs(s));
}
