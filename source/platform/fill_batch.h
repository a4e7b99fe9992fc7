// The fill batches: how a fast fill enters its image's batch (the quick path
// and the full checks), the batch's storage a column per coordinate, and the
// images whose batches a paint's end resolves.
#ifndef NORVA_FILL_BATCH_H
#define NORVA_FILL_BATCH_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cairo.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "jgraphics_impl.h"
#include "pixel_handover.h"
#include "pixel_ops.h"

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

namespace norva::detail {

// A batch grows from the first to the most fills, then is resolved; its
// columns have room for a vector's reads past the last.
inline constexpr uint32_t kFirstFills = 256, kMostFills = 4096, kFillsPastTheLast = 16;

// Resolves the pending fills of every image the calling thread has filled:
// a paint's end, after which every pixel of it is in place. [drawing thread]
void settle_thread_images();

// Above this many pixels a fill goes to Cairo, whose span fillers beat a
// per-pixel loop; below it building and tessellating a path costs far more
// than the pixels, and the scroll styles make tens of thousands such fills.
constexpr long kDirectFillMaxPixels = 64;

// Column c (0..3: x0, y0, x1, y1) of the batch's fills, and their colour indices.
// [drawing thread]
inline double* fill_column(const t_pixel_sync* p, int c) { return p->fills + c * p->fill_room; }
inline uint32_t* fill_colours(const t_pixel_sync* p) {
    return reinterpret_cast<uint32_t*>(p->fills + 4 * p->fill_room);
}

// Writes the colour of the current run into the colour column of its fills,
// so that the column holds every fill's colour. [drawing thread]
inline void close_colour_run(t_pixel_sync* p) {
    uint32_t* const colours = fill_colours(p);
    for (uint32_t i = p->colours_upto; i < p->nfills; i++) colours[i] = p->run_colour;
    p->colours_upto = p->nfills;
}

// Appends the fill of g's colour, which is in the batch, over the rectangle
// (x0, y0)-(x1, y1) to the image's batch, which has room for it; g's colour
// then makes the batch's current run, and g may append the next fill by the
// quick path when `quick_ok` (it records no calls). [drawing thread]
inline void append_fill(t_pixel_sync* p, t_jgraphics* g, double x0, double y0, double x1, double y1,
                        bool quick_ok) {
    if (p->run_colour != g->fill_index) {
        close_colour_run(p);
        p->run_colour = g->fill_index;
    }
    if (!p->nfills) p->epoch++;  // no fill may now be written before this one
    p->quick_owner = quick_ok ? g : nullptr;
    const uint32_t i = p->nfills++;
    const double corners[4] = {x0, y0, x1, y1};
    for (int c = 0; c < 4; c++) fill_column(p, c)[i] = corners[c];
}

// Fill i of the batch. [drawing thread]
inline t_pending_fill fill_at(const t_pixel_sync* p, uint32_t i) {
    return {fill_column(p, 0)[i], fill_column(p, 1)[i], fill_column(p, 2)[i], fill_column(p, 3)[i],
            fill_colours(p)[i]};
}

// Records the fill of g's colour over the rectangle (x0, y0)-(x1, y1), within
// the image and small enough, when the batch has no room or not g's colour;
// blends it at once when memory for the batch runs out. Out of line: it runs
// once a batch per colour. `quick_ok` as for append_fill. [drawing thread]
void record_fill_slow(t_jgraphics* g, double x0, double y0, double x1, double y1, bool quick_ok);

// Composites the solid source over the rectangle (x0, y0)-(x1, y1), its
// corners in order, straight into the image, as a pending fill of its batch.
// Returns false when the fill is Cairo's. The next fills may take the quick
// path when `quick_ok`: the context's calls are not being recorded. Inline:
// the scroll styles make tens of thousands of fills a paint, so the common
// path converts nothing and calls nothing. [drawing thread]
inline bool fill_direct(t_jgraphics* g, double x0, double y0, double x1, double y1, bool quick_ok) {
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
    // Until the image goes back to Cairo or a batch begins on it, the next
    // opaque fills of whole pixels may take the quick path.
    g->quick = quick_ok && g->fill.opaque && !p->nfills ? p->epoch : 0;
    // An opaque fill of whole pixels sets them whatever they held, so with
    // nothing pending before it, it needs no batch.
    if (!p->nfills && g->fill.opaque && whole(x0) && whole(y0) && whole(x1) && whole(y1)) {
        set_whole_pixels(p, long(x0), long(y0), long(x1) - long(x0), long(y1) - long(y0),
                         g->fill.full_px);
        return true;
    }
    if (g->fill_batch == p->batch && p->nfills < p->fills_cap) [[likely]] {
        append_fill(p, g, x0, y0, x1, y1, quick_ok);
        return true;
    }
    record_fill_slow(g, x0, y0, x1, y1, quick_ok);
    return true;
}

// The common fast fill at the cost of its checks: a rectangle with positive
// sides of at most 7 and a visible part, from the context that made its
// batch's last fill (the batch's quick owner, which needs no other check),
// or a fill of whole pixels from a context whose quick token is current
// (its colour opaque, nothing pending, no calls recorded on it) while no
// paint records anywhere (`recording`), written at once. The same clip and the same
// rules as fill_direct, two coordinates at a time; false for anything else,
// which fill_direct then takes from the start. [drawing thread]
inline bool fill_quick(t_jgraphics* g, double x, double y, double w, double h,
                       const std::atomic<int>& recording) {
#if defined(__x86_64__)
    t_pixel_sync* const p = g->sync;
    if (!p) return false;
    const __m128d at = _mm_set_pd(y, x), sides = _mm_set_pd(h, w);
    // Positive sides of at most 7, and something of the rectangle within the
    // clip. A side that is no number fails the comparisons; a side of 0 or
    // less leaves nothing between the corners, and goes to the full checks,
    // which order them. The order of the operands passes a corner that is no
    // number on, for the maximum and minimum give their second operand then;
    // such a corner, or an infinite one, leaves nothing visible.
    const __m128d lo = _mm_max_pd(_mm_set_pd(g->clip_y0, g->clip_x0), at);
    const __m128d hi = _mm_min_pd(_mm_set_pd(g->clip_y1, g->clip_x1), _mm_add_pd(at, sides));
    const __m128d fits = _mm_and_pd(_mm_cmple_pd(sides, _mm_set1_pd(7.0)), _mm_cmplt_pd(lo, hi));
    if (_mm_movemask_pd(fits) != 3) return false;
    if (p->quick_owner == g) [[likely]] {
        // The batch's current run is of g's colour, and its colour is
        // written when the run ends.
        // Falling through to the stores, with no branch taken.
        const uint32_t i = p->nfills;
        if (i < p->fills_cap) [[likely]] {
            p->nfills = i + 1;
            char* const x0 = reinterpret_cast<char*>(p->fills + i);
            char* const x1 = x0 + 2 * p->fill_step;
            _mm_storel_pd(reinterpret_cast<double*>(x0), lo);
            _mm_storeh_pd(reinterpret_cast<double*>(x0 + p->fill_step), lo);
            _mm_storel_pd(reinterpret_cast<double*>(x1), hi);
            _mm_storeh_pd(reinterpret_cast<double*>(x1 + p->fill_step), hi);
            return true;
        }
        return false;
    }
    if (g->quick != p->epoch || recording.load(std::memory_order_relaxed) != 0) return false;
    // Corners within the image, 0..32767, whole when they survive a round
    // trip; the most common, one pixel, with no more conversions.
    const __m128i lo_i = _mm_cvttpd_epi32(lo);
    const __m128d lo_whole = _mm_cmpeq_pd(_mm_cvtepi32_pd(lo_i), lo);
    const __m128d one = _mm_cmpeq_pd(_mm_sub_pd(hi, lo), _mm_set1_pd(1.0));
    if (_mm_movemask_pd(_mm_and_pd(lo_whole, one)) == 3) [[likely]] {
        set_whole_pixels(p, _mm_cvtsi128_si32(lo_i), _mm_cvtsi128_si32(_mm_shuffle_epi32(lo_i, 1)),
                         1, 1, g->fill.full_px);
        return true;
    }
    const __m128i hi_i = _mm_cvttpd_epi32(hi);
    const __m128d whole = _mm_and_pd(lo_whole, _mm_cmpeq_pd(_mm_cvtepi32_pd(hi_i), hi));
    if (_mm_movemask_pd(whole) != 3) return false;
    const __m128i size = _mm_sub_epi32(hi_i, lo_i);
    set_whole_pixels(p, _mm_cvtsi128_si32(lo_i), _mm_cvtsi128_si32(_mm_shuffle_epi32(lo_i, 1)),
                     _mm_cvtsi128_si32(size), _mm_cvtsi128_si32(_mm_shuffle_epi32(size, 1)),
                     g->fill.full_px);
    return true;
#else
    (void)g, (void)x, (void)y, (void)w, (void)h, (void)recording;
    return false;
#endif
}

// The batch of a record that is going: off the list of pending images, its
// storage freed. [drawing thread]
void release_fill_batch(t_pixel_sync* p);

}  // namespace norva::detail

#endif
