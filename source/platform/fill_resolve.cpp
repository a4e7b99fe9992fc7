// Resolving a batch: in windows across it, or along one line a pixel per
// vector lane; each resolver built for each processor level from the same
// text, and the level's picked when the library loads.
#include "fill_resolve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "blend_kernels.h"
#include "fill_batch.h"
#include "pixel_ops.h"

namespace {

// A batch is resolved in windows: bands of the image across the axis the
// batch's fills spread along, each window's pixels taking every fill that
// touches them, in order, clipped to the window. Windows share no pixel, so
// interleaving them keeps every pixel's fills in their order while the
// blends in flight at once belong to different pixels; fills one at a time
// would wait on each other's rounding, as a column drawn slider by slider
// lays many fills over each pixel.
constexpr int kWindows = 8;

// A fill of one pixel and the one after it along the window's axis, both
// within the image, blended without a branch: a pixel the fill does not
// reach, or that lies outside the window, is blended at cover 0, which
// gives it back unchanged (old * 1 + 0, rounded). For the pixels it reaches
// the cover is composite's, and so is the result: at cover 1 under an
// opaque colour the old pixel is multiplied by 0, which is full_px.
template <class K>
inline void composite_pair(const t_pixel_sync* p, const t_pending_fill& f, bool along_y, long px0,
                           long py0, int32_t lo, int32_t hi) {
    const double left = double(px0), top = double(py0);
    double c0, c1;
    long at1;
    if (along_y) {
        const double cx = std::min(f.x1, left + 1.0) - std::max(f.x0, left);
        const double cy0 = std::min(f.y1, top + 1.0) - std::max(f.y0, top);
        const double cy1 = std::max(std::min(f.y1, top + 2.0) - std::max(f.y0, top + 1.0), 0.0);
        c0 = cx * cy0;
        c1 = cx * cy1;
        at1 = py0 + 1;
    } else {
        const double cy = std::min(f.y1, top + 1.0) - std::max(f.y0, top);
        const double cx0 = std::min(f.x1, left + 1.0) - std::max(f.x0, left);
        const double cx1 = std::max(std::min(f.x1, left + 2.0) - std::max(f.x0, left + 1.0), 0.0);
        c0 = cx0 * cy;
        c1 = cx1 * cy;
        at1 = px0 + 1;
    }
    const long at0 = along_y ? py0 : px0;
    c0 *= double(at0 >= lo && at0 < hi);
    c1 *= double(at1 >= lo && at1 < hi);
    auto* a = reinterpret_cast<uint32_t*>(p->data + py0 * p->stride) + px0;
    auto* b = along_y ? reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(a) + p->stride)
                      : a + 1;
    K::pair(p->colours + f.colour, a, b, c0, c1);
}

// The part of fill f within pixels [lo, hi) along x (or y), as composite
// gives it: the same pixel edges, so the same cover for every pixel.
template <class K>
inline void composite_window(const t_pixel_sync* p, const t_pending_fill& f, bool along_y,
                             int32_t lo, int32_t hi) {
    long px0, py0, cols, rows;
    norva::detail::whole_pixels(f.x0, f.y0, f.x1, f.y1, &px0, &py0, &cols, &rows);
    if (along_y ? cols == 1 && rows <= 2 && py0 + 2 <= p->height
                : rows == 1 && cols <= 2 && px0 + 2 <= p->width)
        return composite_pair<K>(p, f, along_y, px0, py0, lo, hi);
    long px1 = px0 + cols, py1 = py0 + rows;
    if (along_y) {
        py0 = std::max<long>(py0, lo);
        py1 = std::min<long>(py1, hi);
    } else {
        px0 = std::max<long>(px0, lo);
        px1 = std::min<long>(px1, hi);
    }
    if (px1 <= px0 || py1 <= py0) return;
    composite<K>(p->colours + f.colour, p->data, p->stride, f.x0, f.y0, f.x1, f.y1, px0, py0,
                 px1 - px0, py1 - py0);
}

template <class K>
inline void resolve_in_order(const t_pixel_sync* p) {
    for (uint32_t i = 0; i < p->nfills; i++) {
        const t_pending_fill f = norva::detail::fill_at(p, i);
        long px0, py0, cols, rows;
        norva::detail::whole_pixels(f.x0, f.y0, f.x1, f.y1, &px0, &py0, &cols, &rows);
        composite<K>(p->colours + f.colour, p->data, p->stride, f.x0, f.y0, f.x1, f.y1, px0, py0,
                     cols, rows);
    }
}

template <class K>
inline void resolve_batch(t_pixel_sync* p) {
    const uint32_t n = p->nfills;
    if (n < 8 * kWindows) return resolve_in_order<K>(p);
    // The axis and the span of the sweep, judged by its first and last fills;
    // fills beyond that span go to the outer windows, so a poor guess costs
    // time, never a pixel.
    const t_pending_fill a = norva::detail::fill_at(p, 0), z = norva::detail::fill_at(p, n - 1);
    const bool along_y = std::fabs(z.y0 - a.y0) > std::fabs(z.x0 - a.x0);
    const double from = along_y ? std::min(a.y0, z.y0) : std::min(a.x0, z.x0);
    const double to = along_y ? std::max(a.y1, z.y1) : std::max(a.x1, z.x1);
    const int32_t origin = int32_t(from), extent = int32_t(to) + 1 - origin;
    if (extent < 2 * kWindows) return resolve_in_order<K>(p);
    // A batch whose fills do not move one way along the axis, at a few points
    // spread over it, sweeps nothing: it is resolved in order at once.
    const bool rising = (along_y ? z.y0 - a.y0 : z.x0 - a.x0) > 0;
    double at = along_y ? a.y0 : a.x0;
    for (int k = 1; k <= 16; k++) {
        const t_pending_fill f = norva::detail::fill_at(p, uint32_t(uint64_t(n - 1) * k / 16));
        const double next = along_y ? f.y0 : f.x0;
        if (rising ? next < at : next > at) return resolve_in_order<K>(p);
        at = next;
    }
    // Windows of a power of two pixels, at most kWindows of them.
    int shift = 0;
    while ((kWindows << shift) < extent) shift++;
    const int windows = int((extent + (1 << shift) - 1) >> shift);
    // The fills that touch each window lie in [first, last) of the batch.
    uint32_t first[kWindows], last[kWindows];
    for (int k = 0; k < kWindows; k++) {
        first[k] = UINT32_MAX;
        last[k] = 0;
    }
    int run_k0 = 0, run_k1 = -1;  // the windows of the run of fills before i
    for (uint32_t i = 0; i < n; i++) {
        const t_pending_fill f = norva::detail::fill_at(p, i);
        // The pixels from the fill's first to the one its far edge lies in:
        // one more than it touches when that edge is whole, which only
        // widens the windows' ranges.
        const int32_t lo = int32_t(along_y ? f.y0 : f.x0) - origin;
        const int32_t hi = int32_t(along_y ? f.y1 : f.x1) - origin;
        const int k0 = std::clamp(lo >> shift, 0, windows - 1);
        const int k1 = std::clamp(hi >> shift, 0, windows - 1);
        // Marked once per run of fills in the same windows, which in a sweep
        // is once per window: a run ends where the next begins.
        if (k0 != run_k0 || k1 != run_k1) {
            for (int k = run_k0; k <= run_k1; k++) last[k] = i;
            for (int k = k0; k <= k1; k++) first[k] = std::min(first[k], i);
            run_k0 = k0;
            run_k1 = k1;
        }
    }
    for (int k = run_k0; k <= run_k1; k++) last[k] = n;
    uint64_t visits = 0;
    uint32_t rounds = 0;  // the most fills a window takes
    for (int k = 0; k < windows; k++) {
        if (first[k] > last[k]) first[k] = last[k];  // touched by none
        visits += last[k] - first[k];
        rounds = std::max(rounds, last[k] - first[k]);
    }
    // Fills that do not sweep along the axis would be visited once per window.
    if (visits > n + n / 2) {
        for (uint32_t i = 0; i < n; i++)
            composite_window<K>(p, norva::detail::fill_at(p, i), along_y, INT32_MIN, INT32_MAX);
        return;
    }
    int32_t lo[kWindows], hi[kWindows];
    for (int k = 0; k < windows; k++) {
        lo[k] = k ? origin + (k << shift) : INT32_MIN;
        hi[k] = k < windows - 1 ? origin + ((k + 1) << shift) : INT32_MAX;
    }
    for (uint32_t j = 0; j < rounds; j++)
        for (int k = 0; k < windows; k++)
            if (first[k] + j < last[k])
                composite_window<K>(p, norva::detail::fill_at(p, first[k] + j), along_y, lo[k],
                                    hi[k]);
}

// The batch a scroll column makes: fills of one colour along one row (or
// column) of pixels, all with the same extent across, which lies within that
// one row, and ordered by the first pixel each touches along it. Each pixel's
// fills are then a run of the batch that begins at most `reach` - 1 pixels
// before it, so pixels can be blended side by side, one per vector lane, each
// keeping its value in a register through its run: the blends of a lane wait
// on each other's rounding, but those of different lanes do not.
struct t_line {
    bool along_y;        // the fills lie along a column
    long cross;          // the column (or row) they lie in
    double cross_cover;  // the share of that row (or column) each covers
    long lo, hi;         // the pixels along the line they touch: [lo, hi)
    long reach;          // the most pixels along the line one fill touches
    double most_cover;   // the largest share of a pixel along the line one fill covers
};

// Longer fills would make every lane step through runs of fills that mostly
// miss its pixel.
constexpr long kLineMostReach = 4;

// The columns of the fills' edges along the line and across it.
struct t_line_edges {
    const double *near, *far, *across0, *across1;
};

inline t_line_edges line_edges(const t_pixel_sync* p, bool along_y) {
    using norva::detail::fill_column;
    if (along_y)
        return {fill_column(p, 1), fill_column(p, 3), fill_column(p, 0), fill_column(p, 2)};
    return {fill_column(p, 0), fill_column(p, 2), fill_column(p, 1), fill_column(p, 3)};
}

#if defined(__x86_64__)
// The line's resolver once per processor level, each built for its level's
// instructions from the same text.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace line_avx512 {
using V = Lanes512;
#include "fill_resolve_line.h"
}  // namespace line_avx512
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace line_avx2 {
using V = Lanes256;
#include "fill_resolve_line.h"
}  // namespace line_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// Below this many fills a batch is resolved as it comes: laying out the runs
// costs more than it spares.
constexpr uint32_t kLineLeastFills = 64;

using resolve_fn = void (*)(t_pixel_sync*);

#if defined(__x86_64__)
__attribute__((target("avx512f"), flatten)) void resolve_avx512(t_pixel_sync* p) {
    resolve_batch<Blends512>(p);
}
__attribute__((target("avx2"), flatten)) void resolve_avx2(t_pixel_sync* p) {
    resolve_batch<Blends<blend_avx2>>(p);
}
__attribute__((flatten)) void resolve_sse2(t_pixel_sync* p) {
    resolve_batch<Blends<blend_sse2>>(p);
}
__attribute__((target("avx2"), flatten)) void composite_avx2(const t_fill_colour* c,
                                                             unsigned char* data, long stride,
                                                             double x0, double y0, double x1,
                                                             double y1, long px0, long py0,
                                                             long cols, long rows) {
    composite<Blends<blend_avx2>>(c, data, stride, x0, y0, x1, y1, px0, py0, cols, rows);
}
__attribute__((flatten)) void composite_sse2(const t_fill_colour* c, unsigned char* data,
                                             long stride, double x0, double y0, double x1,
                                             double y1, long px0, long py0, long cols, long rows) {
    composite<Blends<blend_sse2>>(c, data, stride, x0, y0, x1, y1, px0, py0, cols, rows);
}
// The level the host chose for the process (sysinfo_processorlevel), read
// once when the library loads, so that each resolver is picked once.
const long simd_level = sysinfo_processorlevel();
const bool has_avx2 = simd_level >= NORVA_PROCESSOR_AVX2;
const bool has_avx512 = simd_level >= NORVA_PROCESSOR_AVX512;
const resolve_fn resolve_pixels = has_avx512 ? resolve_avx512
                                  : has_avx2 ? resolve_avx2
                                             : resolve_sse2;
#else
void resolve_plain(t_pixel_sync* p) { resolve_batch<Blends<blend>>(p); }
const resolve_fn resolve_pixels = resolve_plain;
#endif

// Resolves a batch that lies along one line, pixel by pixel; false when it
// does not, or when the processor or memory do not allow it.
bool resolve_line(t_pixel_sync* p) {
#if defined(__x86_64__)
    if (p->nfills < kLineLeastFills || !has_avx2) return false;
    if (!p->line_runs)
        p->line_runs = new (std::nothrow) int32_t[size_t(std::max(p->width, p->height)) + 2];
    if (!p->line_runs) return false;
    return has_avx512 ? line_avx512::resolve_line(p, p->line_runs)
                      : line_avx2::resolve_line(p, p->line_runs);
#else
    return false;
#endif
}

}  // namespace

namespace norva::detail {

#if defined(__x86_64__)
const composite_fn composite_pixels = has_avx2 ? composite_avx2 : composite_sse2;
#else
const composite_fn composite_pixels = composite<Blends<blend>>;
#endif

void resolve_batch_pixels(t_pixel_sync* p) {
    // A line is of one colour, and needs no colour column.
    if (resolve_line(p)) return;
    close_colour_run(p);
    resolve_pixels(p);
}

}  // namespace norva::detail
