// The direct pixel writer beside Cairo, shared by graphics.cpp and compositor.cpp:
// handing an image's pixels between Cairo and the direct writes, the fast
// rectangle fill and its pending batch, single pixels and row shifts written
// straight into images.
#ifndef NORVA_COMPOSITOR_H
#define NORVA_COMPOSITOR_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cairo.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>

#include "jgraphics_impl.h"

// Cairo must hand an image's pixels over (flush) before they are written
// directly, and be told of direct writes (mark dirty) before it draws on or
// from the image again. Each is done once when the pixels change hands, not
// around every write: the scroll styles make tens of thousands of one-pixel
// writes per paint, and two Cairo calls around each cost more than the pixels.
// One record per image, so that every context on it and the surface calls
// agree; it is the image's Cairo user data and dies with it.
//
// Fast fills are not blended when they are made but recorded, and the batch
// is resolved, in the order it was made, before anything reads or writes the
// image otherwise: a recorded rectangle costs what its call costs, and a
// batch lets the blends of different pixels run side by side, where fills
// blended one at a time wait on each other's rounding.
// A pending fill as the resolvers take it. The batch itself keeps its fills
// a column per coordinate, so that resolving it reads one coordinate of many
// fills in a row.
struct t_pending_fill {
    double x0, y0, x1, y1;  // clipped to the image and the context, corners in order
    uint32_t colour;        // index into the batch's colours
};

struct t_pixel_sync {
    cairo_surface_t* surface = nullptr;  // not owned: the record lives inside it
    unsigned char* data = nullptr;       // its pixels, premultiplied ARGB, never moved by Cairo
    int stride = 0;                      // bytes per row
    int width = 0, height = 0;           // pixels, >= 1
    bool cairo_used = true;  // Cairo may have used the image since it last handed it over
    bool written = false;    // direct writes happened that Cairo has not been told of
    // The pending batch: its fills' x0, y0, x1 and y1 in columns `fill_room`
    // apart in one block, their colour indices after them, with room for a
    // vector's reads past the last; owned, freed with the record.
    double* fills = nullptr;
    size_t fill_room = 0;
    uint32_t nfills = 0, fills_cap = 0;
    t_fill_colour* colours = nullptr;
    uint32_t ncolours = 0, colours_cap = 0;
    uint64_t batch = 1;  // counts resolved batches, so a context's colour index expires
    uint64_t epoch = 1;  // counts hand-overs back to Cairo, so a context's quick token expires
    // Where each pixel's run of fills begins when a batch lies along one
    // line, one per pixel of the longer side and one more; owned, made on
    // first use.
    int32_t* line_runs = nullptr;
    // On the list that a paint's end resolves, while fills are pending.
    t_pixel_sync* prev_pending = nullptr;
    t_pixel_sync* next_pending = nullptr;
    bool listed = false;
    const void* owner = nullptr;  // the thread whose paint's end resolves it
};

namespace norva::detail {

// ---- handing image pixels between Cairo and the direct writers ---------------------

// The record of a surface, null while nothing has made one: no direct write
// has touched such a surface. The record lives as long as the surface.
// [drawing thread]
t_pixel_sync* find_pixel_sync(cairo_surface_t* s);

// The record of an ARGB32 image, made on first use; null for other surfaces
// and when memory runs out, which leave the pixels to Cairo alone. The
// surface owns and frees the record. [drawing thread]
t_pixel_sync* pixel_sync(cairo_surface_t* s);

// Blends the pending fast fills into the image, in the order they were made.
// [drawing thread]
void resolve_fills(t_pixel_sync* p);

// Brings the image's pixels up to date before they are read or written by
// anything but a fast fill; nothing for a null record. [drawing thread]
inline void settle(t_pixel_sync* p) {
    if (p && p->nfills) resolve_fills(p);
}

// Resolves the pending fills of every image the calling thread has filled:
// a paint's end, after which every pixel of it is in place. [drawing thread]
void settle_thread_images();

// Before Cairo draws on or from the image; nothing for a null record. Marking
// the whole image is always right, and spares the writers keeping a box
// around what they wrote. [drawing thread]
inline void hand_to_cairo(t_pixel_sync* p) {
    if (!p) return;
    settle(p);
    if (p->written) {
        cairo_surface_mark_dirty(p->surface);
        p->written = false;
    }
    if (!p->cairo_used) {
        p->cairo_used = true;
        p->epoch++;
    }
}

// Before pixels of the image are written directly. [drawing thread]
inline void take_from_cairo(t_pixel_sync* p) {
    if (p->cairo_used) {
        cairo_surface_flush(p->surface);
        p->cairo_used = false;
    }
    p->written = true;
}

// The solid colour of the context becomes Cairo's source when Cairo first
// needs it, so that setting colours for direct fills costs Cairo nothing.
// [drawing thread]
inline void give_cairo_source(t_jgraphics* g) {
    if (!g->solid_stale) return;
    cairo_set_source_rgba(g->cr, g->src_r, g->src_g, g->src_b, g->src_a);
    g->solid_stale = false;
}

// Clears the whole target of a context whose clear is pending. [drawing thread]
void clear_target(t_jgraphics* g);

// Before Cairo draws with the context's source into its target. [drawing thread]
inline void before_cairo_draws(t_jgraphics* g) {
    if (g->clear_pending) clear_target(g);
    give_cairo_source(g);
    hand_to_cairo(g->sync);
}

// ---- the fast rectangle fill -----------------------------------------------------

// Above this many pixels a fill goes to Cairo, whose span fillers beat a
// per-pixel loop; below it building and tessellating a path costs far more
// than the pixels, and the scroll styles make tens of thousands such fills.
constexpr long kDirectFillMaxPixels = 64;

// Blends the colour c over the pixels of the rectangle (x0, y0)-(x1, y1) of
// the image (data, stride), corners in order and within the image, whose
// whole pixels are the `cols` x `rows` from (px0, py0): each at the share of
// it the rectangle covers, as Cairo's antialiased fill gives it. Chosen when
// the library loads by what the processor offers; declared hidden so that the
// call reads the pointer in place, not through the GOT. [drawing thread]
using composite_fn = void (*)(const t_fill_colour* c, unsigned char* data, long stride, double x0,
                              double y0, double x1, double y1, long px0, long py0, long cols,
                              long rows);
extern const composite_fn composite_pixels __attribute__((visibility("hidden")));

// The whole pixels of the rectangle (x0, y0)-(x1, y1), corners in order and
// within the image, from (px0, py0): `cols` x `rows`. [any thread]
inline void whole_pixels(double x0, double y0, double x1, double y1, long* px0, long* py0,
                         long* cols, long* rows) {
    // All four are 0..32767, where truncation is the floor.
    *px0 = long(x0);
    *py0 = long(y0);
    *cols = long(x1) + (double(long(x1)) < x1) - *px0;
    *rows = long(y1) + (double(long(y1)) < y1) - *py0;
}

// Whether v, 0..2^52, is a whole number: adding 2^52 drops any fraction.
// [any thread]
inline bool whole(double v) {
    constexpr double k = 4503599627370496.0;
    return (v + k) - k == v;
}

// The rows of more than one pixel, out of line: the quick path keeps no
// frame for them. [drawing thread]
void set_whole_rows(uint32_t* row, int stride, long cols, long rows, uint32_t px_word);

// Sets the `cols` x `rows` pixels from (px, py), within the image, to the
// word `px_word`. [drawing thread]
[[gnu::always_inline]] inline void set_whole_pixels(t_pixel_sync* p, long px, long py, long cols,
                                                    long rows, uint32_t px_word) {
    auto* row = reinterpret_cast<uint32_t*>(p->data + py * p->stride) + px;
    if (cols == 1 && rows == 1) [[likely]] {  // the most common, without a loop's setting up
        *row = px_word;
        return;
    }
    set_whole_rows(row, p->stride, cols, rows, px_word);
}

// Appends the fill of g's colour over the rectangle (x0, y0)-(x1, y1) to the
// image's batch, which has room for it. [drawing thread]
// Column c (0..3: x0, y0, x1, y1) of the batch's fills, and their colour indices.
// [drawing thread]
inline double* fill_column(const t_pixel_sync* p, int c) { return p->fills + c * p->fill_room; }
inline uint32_t* fill_colours(const t_pixel_sync* p) {
    return reinterpret_cast<uint32_t*>(p->fills + 4 * p->fill_room);
}

inline void append_fill(t_pixel_sync* p, const t_jgraphics* g, double x0, double y0, double x1,
                        double y1) {
    const uint32_t i = p->nfills++;
    const double corners[4] = {x0, y0, x1, y1};
    for (int c = 0; c < 4; c++) fill_column(p, c)[i] = corners[c];
    fill_colours(p)[i] = g->fill_index;
}

// Fill i of the batch. [drawing thread]
inline t_pending_fill fill_at(const t_pixel_sync* p, uint32_t i) {
    return {fill_column(p, 0)[i], fill_column(p, 1)[i], fill_column(p, 2)[i], fill_column(p, 3)[i],
            fill_colours(p)[i]};
}

// Records the fill of g's colour over the rectangle (x0, y0)-(x1, y1), within
// the image and small enough, when the batch has no room or not g's colour;
// blends it at once when memory for the batch runs out. Out of line: it runs
// once a batch per colour. [drawing thread]
void record_fill_slow(t_jgraphics* g, double x0, double y0, double x1, double y1);

// Composites the solid source over the rectangle (x0, y0)-(x1, y1), its
// corners in order, straight into the image, as a pending fill of its batch.
// Returns false when the fill is Cairo's. Inline: the scroll styles make tens
// of thousands of fills a paint, so the common path converts nothing and
// calls nothing. [drawing thread]
inline bool fill_direct(t_jgraphics* g, double x0, double y0, double x1, double y1) {
    if (!g->pixels || !g->solid) return false;
    x0 = std::max(x0, g->clip_x0);
    y0 = std::max(y0, g->clip_y0);
    x1 = std::min(x1, g->clip_x1);
    y1 = std::min(y1, g->clip_y1);
    if (!(x1 > x0) || !(y1 > y0)) return true;  // nothing of it is visible
    // Sides of at most 7 touch at most 8 pixels each way; only larger ones
    // need counting.
    if (!(x1 - x0 <= 7.0 && y1 - y0 <= 7.0)) {
        long px0, py0, cols, rows;
        whole_pixels(x0, y0, x1, y1, &px0, &py0, &cols, &rows);
        if (cols * rows > kDirectFillMaxPixels) return false;
    }
    if (g->clear_pending) clear_target(g);
    t_pixel_sync* p = g->sync;
    take_from_cairo(p);
    // Until the image goes back to Cairo, the next fills may take the quick path.
    g->quick = p->epoch;
    // An opaque fill of whole pixels sets them whatever they held, so with
    // nothing pending before it, it needs no batch.
    if (!p->nfills && g->fill.opaque && whole(x0) && whole(y0) && whole(x1) && whole(y1)) {
        set_whole_pixels(p, long(x0), long(y0), long(x1) - long(x0), long(y1) - long(y0),
                         g->fill.full_px);
        return true;
    }
    if (g->fill_batch == p->batch && p->nfills < p->fills_cap) [[likely]] {
        append_fill(p, g, x0, y0, x1, y1);
        return true;
    }
    record_fill_slow(g, x0, y0, x1, y1);
    return true;
}

// The common fast fill at the cost of its checks: a context whose colour is
// solid and whose target's pixels are in the direct writers' hands (its
// quick token is current), a rectangle with sides of at most 7 and a
// visible part, recorded in the batch or, when it sets whole pixels to an
// opaque colour with nothing pending, written at once. The same clip and
// the same rules as fill_direct, two coordinates at a time; false for
// anything else, which fill_direct then takes from the start.
// [drawing thread]
inline bool fill_quick(t_jgraphics* g, double x, double y, double w, double h) {
#if defined(__x86_64__)
    t_pixel_sync* const p = g->sync;
    if (!p || g->quick != p->epoch) return false;
    const __m128d sides = _mm_set_pd(h, w);
    const __m128d at = _mm_set_pd(y, x), far = _mm_add_pd(at, sides);
    // Sides of at most 7 either way; a side that is no number or infinite
    // fails the comparison.
    const __m128d short_sides =
        _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), sides), _mm_set1_pd(7.0));
    // The order of the operands passes a corner that is no number on, for
    // the minimum and maximum give their second operand then; such a corner,
    // or an infinite one, leaves nothing visible.
    const __m128d lo = _mm_max_pd(_mm_set_pd(g->clip_y0, g->clip_x0), _mm_min_pd(at, far));
    const __m128d hi = _mm_min_pd(_mm_set_pd(g->clip_y1, g->clip_x1), _mm_max_pd(at, far));
    if (_mm_movemask_pd(_mm_and_pd(short_sides, _mm_cmpgt_pd(hi, lo))) != 3) return false;
    if (!p->nfills && g->fill.opaque) {
        // Corners within the image, 0..32767, whole when they survive a round trip.
        const __m128i lo_i = _mm_cvttpd_epi32(lo), hi_i = _mm_cvttpd_epi32(hi);
        const __m128d whole = _mm_and_pd(_mm_cmpeq_pd(_mm_cvtepi32_pd(lo_i), lo),
                                         _mm_cmpeq_pd(_mm_cvtepi32_pd(hi_i), hi));
        if (_mm_movemask_pd(whole) == 3) {
            const __m128i size = _mm_sub_epi32(hi_i, lo_i);
            set_whole_pixels(p, _mm_cvtsi128_si32(lo_i),
                             _mm_cvtsi128_si32(_mm_shuffle_epi32(lo_i, 1)), _mm_cvtsi128_si32(size),
                             _mm_cvtsi128_si32(_mm_shuffle_epi32(size, 1)), g->fill.full_px);
            return true;
        }
    }
    if (g->fill_batch != p->batch || p->nfills >= p->fills_cap) return false;
    const uint32_t i = p->nfills++;
    _mm_storel_pd(fill_column(p, 0) + i, lo);
    _mm_storeh_pd(fill_column(p, 1) + i, lo);
    _mm_storel_pd(fill_column(p, 2) + i, hi);
    _mm_storeh_pd(fill_column(p, 3) + i, hi);
    fill_colours(p)[i] = g->fill_index;
    return true;
#else
    return false;
#endif
}

// ---- pixels and rows of an image -------------------------------------------------

// v * 255 rounded half away from zero for v in 0..1, as lround gives it,
// without a library call per channel; x - t is exact. [any thread]
inline uint32_t channel_255(double v) {
    const double x = v * 255.0;
    const uint32_t t = uint32_t(x);
    return x - double(t) >= 0.5 ? t + 1 : t;
}

// Sets the pixel (x, y), which lies within the image, to the colour r, g, b at
// alpha a, each 0..1 and unpremultiplied. Inline: the scroll styles set tens
// of thousands of pixels a paint. [drawing thread]
inline void put_pixel(t_pixel_sync* p, long x, long y, double r, double g, double b, double a) {
    settle(p);
    take_from_cairo(p);
    // The image holds premultiplied colour.
    const uint32_t px = channel_255(a) << 24 | channel_255(r * a) << 16 | channel_255(g * a) << 8 |
                        channel_255(b * a);
    reinterpret_cast<uint32_t*>(p->data + y * p->stride)[x] = px;
}

// Moves the pixels of the rectangle (x0, y0)-(x1, y1), corners in order and
// within the image, by (dx, dy), row by row in the order that never
// overwrites a row before it has been read; the move must be smaller than the
// rectangle both ways and not (0, 0). What moves out of the rectangle is
// dropped, and the strip it leaves keeps its old pixels. [drawing thread]
void shift_pixels(t_pixel_sync* p, long x0, long y0, long x1, long y1, long dx, long dy);

}  // namespace norva::detail

#endif
