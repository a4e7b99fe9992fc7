// The direct pixel writer: the per-image hand-over records, the pending batch
// of fast fills and its resolution, the blend and compositing loops with
// their CPU dispatch, and the row shifts of scrolled images.
#include "compositor.h"

#if defined(__x86_64__)
// Some compilers take the deliberately undefined start of an AVX-512 register
// in their own headers for an unset variable.
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang has no such group, and would warn of that
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// ---- the images with pending fills ---------------------------------------------------

namespace {

// Every image with pending fills, whatever thread made them, so that a
// paint's end finds those of its thread and a record that dies unresolved
// leaves the list. Taken once per batch, not per fill.
std::mutex pending_mutex;
t_pixel_sync* pending_head = nullptr;

// An address unique to the calling thread while it runs.
const void* this_thread() {
    static thread_local char mark;
    return &mark;
}

void list_pending(t_pixel_sync* p) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    p->owner = this_thread();
    p->prev_pending = nullptr;
    p->next_pending = pending_head;
    if (pending_head) pending_head->prev_pending = p;
    pending_head = p;
    p->listed = true;
}

void unlist_pending(t_pixel_sync* p) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (!p->listed) return;
    if (p->prev_pending)
        p->prev_pending->next_pending = p->next_pending;
    else
        pending_head = p->next_pending;
    if (p->next_pending) p->next_pending->prev_pending = p->prev_pending;
    p->prev_pending = p->next_pending = nullptr;
    p->listed = false;
}

}  // namespace

// ---- handing image pixels between Cairo and the direct writers ---------------------

namespace {

const cairo_user_data_key_t pixel_sync_key{};

// The image is going: what is pending would land on nothing.
void free_pixel_sync(void* v) {
    auto* p = static_cast<t_pixel_sync*>(v);
    unlist_pending(p);
    delete[] p->fills;
    delete[] p->colours;
    delete[] p->line_runs;
    delete p;
}

}  // namespace

namespace norva::detail {

t_pixel_sync* find_pixel_sync(cairo_surface_t* s) {
    return s ? static_cast<t_pixel_sync*>(cairo_surface_get_user_data(s, &pixel_sync_key))
             : nullptr;
}

t_pixel_sync* pixel_sync(cairo_surface_t* s) {
    if (!s) return nullptr;
    if (t_pixel_sync* p = find_pixel_sync(s)) return p;
    if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
        return nullptr;
    unsigned char* data = cairo_image_surface_get_data(s);
    if (!data) return nullptr;
    auto* p = new (std::nothrow) t_pixel_sync();
    if (!p) return nullptr;
    p->surface = s;
    p->data = data;
    p->stride = cairo_image_surface_get_stride(s);
    p->width = cairo_image_surface_get_width(s);
    p->height = cairo_image_surface_get_height(s);
    if (cairo_surface_set_user_data(s, &pixel_sync_key, p, free_pixel_sync) !=
        CAIRO_STATUS_SUCCESS) {
        delete p;
        return nullptr;
    }
    return p;
}

}  // namespace norva::detail

// ---- blending ----------------------------------------------------------------------

// One pixel under the colour c at `cover` (0..1, the share of the pixel the
// rectangle covers): each premultiplied channel becomes
// src * cover + old * (1 - alpha * cover), rounded, as Cairo's antialiased
// fill gives it. The vector blends below are its twins, so on x86-64 it is
// compiled but not called.
[[maybe_unused]] static inline uint32_t blend(const t_fill_colour* c, uint32_t d, double cover) {
    if (cover == 1.0 && c->opaque) return c->full_px;
    const double keep = 1.0 - c->alpha * cover;  // share of the old pixel that shows
    uint32_t out = 0;
    for (int i = 0; i < 4; i++)
        out |= uint32_t(c->pm[i] * cover + double((d >> (8 * i)) & 0xff) * keep + 0.5) << (8 * i);
    return out;
}

#if defined(__x86_64__)
// The same blend with the four channels side by side, the same operations on
// each, so the same pixels: with AVX2 each step takes one instruction for all
// four channels, with SSE2 two.
__attribute__((target("avx2"))) static inline uint32_t blend_avx2(const t_fill_colour* c,
                                                                  uint32_t d, double cover) {
    if (cover == 1.0 && c->opaque) return c->full_px;
    const double keep = 1.0 - c->alpha * cover;
    const __m256d old = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(d))));
    const __m256d mix = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(c->pm), _mm256_set1_pd(cover)),
                                      _mm256_mul_pd(old, _mm256_set1_pd(keep)));
    __m128i px = _mm256_cvttpd_epi32(_mm256_add_pd(mix, _mm256_set1_pd(0.5)));
    px = _mm_packs_epi32(px, px);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(px, px)));
}
static inline uint32_t blend_sse2(const t_fill_colour* c, uint32_t d, double cover) {
    if (cover == 1.0 && c->opaque) return c->full_px;
    const double keep = 1.0 - c->alpha * cover;
    const __m128i zero = _mm_setzero_si128();
    const __m128i old =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(d)), zero), zero);
    const __m128d cv = _mm_set1_pd(cover), k = _mm_set1_pd(keep), half = _mm_set1_pd(0.5);
    auto two = [&](const double* src, __m128i old_pair) {
        const __m128d mix =
            _mm_add_pd(_mm_mul_pd(_mm_load_pd(src), cv), _mm_mul_pd(_mm_cvtepi32_pd(old_pair), k));
        return _mm_cvttpd_epi32(_mm_add_pd(mix, half));
    };
    __m128i px = _mm_unpacklo_epi64(two(c->pm, old), two(c->pm + 2, _mm_unpackhi_epi64(old, old)));
    px = _mm_packs_epi32(px, px);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(px, px)));
}
#endif

// The blends a compositing loop is built on: one pixel at a cover, and two
// pixels at covers of their own.
template <uint32_t (*Blend)(const t_fill_colour*, uint32_t, double)>
struct Blends {
    static uint32_t blend(const t_fill_colour* c, uint32_t d, double cover) {
        return Blend(c, d, cover);
    }
    static void pair(const t_fill_colour* c, uint32_t* a, uint32_t* b, double ca, double cb) {
        const uint32_t ra = Blend(c, *a, ca), rb = Blend(c, *b, cb);
        *a = ra;
        *b = rb;
    }
};

#if defined(__x86_64__)
// Two pixels in one register, each channel with the operations of the blend
// above and so the same result, without the shortcut for a wholly covered
// pixel under an opaque colour, which the arithmetic gives as well (the old
// pixel times 0).
struct Blends512 {
    __attribute__((target("avx512f"))) static uint32_t blend(const t_fill_colour* c, uint32_t d,
                                                             double cover) {
        return blend_avx2(c, d, cover);
    }
    __attribute__((target("avx512f"))) static void pair(const t_fill_colour* c, uint32_t* a,
                                                        uint32_t* b, double ca, double cb) {
        const __m512d cover = _mm512_insertf64x4(_mm512_set1_pd(ca), _mm256_set1_pd(cb), 1);
        const __m512d keep =
            _mm512_sub_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(_mm512_set1_pd(c->alpha), cover));
        const __m128i both = _mm_cvtsi64_si128(int64_t(uint64_t(*b) << 32 | *a));
        const __m512d old = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(both));
        const __m512d pm = _mm512_broadcast_f64x4(_mm256_loadu_pd(c->pm));
        const __m512d mix = _mm512_add_pd(_mm512_mul_pd(pm, cover), _mm512_mul_pd(old, keep));
        const __m256i px = _mm512_cvttpd_epi32(_mm512_add_pd(mix, _mm512_set1_pd(0.5)));
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(px), _mm256_extracti128_si256(px, 1));
        const uint64_t out = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
        *a = uint32_t(out);
        *b = uint32_t(out >> 32);
    }
};
#endif

// The pixels of the rectangle (x0, y0)-(x1, y1), corners in order and within
// the image, each blended at the share of it the rectangle covers. Pixel
// edges are kept as doubles, stepped by 1 exactly, so that the tens of
// thousands of fills of a paint make few conversions between the two kinds.
template <class K>
static inline void composite(const t_fill_colour* c, unsigned char* data, long stride, double x0,
                             double y0, double x1, double y1, long px0, long py0, long cols,
                             long rows) {
    auto* row = reinterpret_cast<uint32_t*>(data + py0 * stride) + px0;
    const double left = double(px0);
    double top = double(py0);
    for (long j = 0; j < rows; j++, top += 1.0) {
        const double cy = std::min(y1, top + 1.0) - std::max(y0, top);
        double edge = left;
        for (long i = 0; i < cols; i++, edge += 1.0) {
            const double cover = (std::min(x1, edge + 1.0) - std::max(x0, edge)) * cy;
            // A wholly covered pixel under an opaque colour is not read.
            row[i] = cover == 1.0 && c->opaque ? c->full_px : K::blend(c, row[i], cover);
        }
        row = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(row) + stride);
    }
}

// ---- resolving a batch -------------------------------------------------------------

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

// ---- resolving a batch along one line ------------------------------------------------

// A batch grows from the first to the most fills, then is resolved; its
// columns have room for a vector's reads past the last.
constexpr uint32_t kFirstFills = 256, kMostFills = 4096, kFillsPastTheLast = 16;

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
// The operations below pass vectors by value; they are only ever inlined
// into functions built for their target, so no call crosses the two ABIs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The vector operations the line's blend is written in, 8 lanes with
// AVX-512 and 4 with AVX2; each lane's arithmetic is composite's, step for
// step, so each pixel comes out the same.
struct Lanes512 {
    static constexpr int kLanes = 8;
    using D = __m512d;
    using M = __mmask8;
    [[gnu::target("avx512f")]] static D set(double v) { return _mm512_set1_pd(v); }
    [[gnu::target("avx512f")]] static D load(const double* v) { return _mm512_loadu_pd(v); }
    // The first `count` lanes, 0..kLanes.
    [[gnu::target("avx512f")]] static M first(int count) { return M((1u << count) - 1); }
    // max(v, 0) in the lanes of m, 0 in the others.
    [[gnu::target("avx512f")]] static D keep_positive(M m, D v) {
        return _mm512_maskz_max_pd(m, v, _mm512_setzero_pd());
    }
    [[gnu::target("avx512f")]] static D add(D a, D b) { return _mm512_add_pd(a, b); }
    [[gnu::target("avx512f")]] static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    [[gnu::target("avx512f")]] static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    [[gnu::target("avx512f")]] static D min(D a, D b) { return _mm512_min_pd(a, b); }
    [[gnu::target("avx512f")]] static D max(D a, D b) { return _mm512_max_pd(a, b); }
    [[gnu::target("avx512f")]] static D trunc(D v) {
        return _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    // Rows become columns: r[j] lane l takes r[l] lane j.
    [[gnu::target("avx512f")]] static void transpose(D* r) {
        D t[8], u[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
            t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
        }
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0x88);
            u[i + 1] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0x88);
            u[i + 2] = _mm512_shuffle_f64x2(t[i], t[i + 2], 0xdd);
            u[i + 3] = _mm512_shuffle_f64x2(t[i + 1], t[i + 3], 0xdd);
        }
        for (int i = 0; i < 4; i++) {
            r[i] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0x88);
            r[i + 4] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0xdd);
        }
    }
    // Channel `shift` / 8 of each pixel, and the pixels back from their channels.
    [[gnu::target("avx512f")]] static D channel(const uint32_t* px, int shift) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
        return _mm512_cvtepi32_pd(
            _mm256_and_si256(_mm256_srli_epi32(v, shift), _mm256_set1_epi32(0xff)));
    }
    [[gnu::target("avx512f")]] static void pixels(const D* ch, uint32_t* px) {
        __m256i out = _mm256_setzero_si256();
        for (int i = 0; i < 4; i++) {
            __m256i c = _mm512_cvttpd_epi32(ch[i]);
            c = _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()),
                                 _mm256_set1_epi32(0xff));
            out = _mm256_or_si256(out, _mm256_slli_epi32(c, 8 * i));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), out);
    }
};

struct Lanes256 {
    static constexpr int kLanes = 4;
    using D = __m256d;
    using M = __m256d;  // all bits set in a lane that takes part
    [[gnu::target("avx2")]] static D set(double v) { return _mm256_set1_pd(v); }
    [[gnu::target("avx2")]] static D load(const double* v) { return _mm256_loadu_pd(v); }
    [[gnu::target("avx2")]] static M first(int count) {
        const __m256i lane = _mm256_set_epi64x(3, 2, 1, 0);
        return _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(count), lane));
    }
    [[gnu::target("avx2")]] static D keep_positive(M m, D v) {
        return _mm256_and_pd(_mm256_max_pd(v, _mm256_setzero_pd()), m);
    }
    [[gnu::target("avx2")]] static D add(D a, D b) { return _mm256_add_pd(a, b); }
    [[gnu::target("avx2")]] static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    [[gnu::target("avx2")]] static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    [[gnu::target("avx2")]] static D min(D a, D b) { return _mm256_min_pd(a, b); }
    [[gnu::target("avx2")]] static D max(D a, D b) { return _mm256_max_pd(a, b); }
    [[gnu::target("avx2")]] static D trunc(D v) {
        return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    [[gnu::target("avx2")]] static void transpose(D* r) {
        const D t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const D t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    [[gnu::target("avx2")]] static D channel(const uint32_t* px, int shift) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
        return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(v, shift), _mm_set1_epi32(0xff)));
    }
    [[gnu::target("avx2")]] static void pixels(const D* ch, uint32_t* px) {
        __m128i out = _mm_setzero_si128();
        for (int i = 0; i < 4; i++) {
            __m128i c = _mm256_cvttpd_epi32(ch[i]);
            c = _mm_min_epi32(_mm_max_epi32(c, _mm_setzero_si128()), _mm_set1_epi32(0xff));
            out = _mm_or_si128(out, _mm_slli_epi32(c, 8 * i));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(px), out);
    }
};

#pragma GCC diagnostic pop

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
#include "compositor_line.h"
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
#include "compositor_line.h"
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
// Chosen once, when the library loads, by what the processor offers.
// The best level the processor offers, 0 (SSE2), 1 (AVX2) or 2 (AVX-512),
// or a lower one named by NORVA_SIMD ("sse2", "avx2"), so that the tests can
// hold every level to the same pixels.
const int simd_level = [] {
    __builtin_cpu_init();
    const int best = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    const char* cap = std::getenv("NORVA_SIMD");
    const int asked = !cap                            ? 2
                      : std::strcmp(cap, "sse2") == 0 ? 0
                      : std::strcmp(cap, "avx2") == 0 ? 1
                                                      : 2;
    return std::min(best, asked);
}();
const bool has_avx2 = simd_level >= 1;
const bool has_avx512 = simd_level >= 2;
const resolve_fn resolve_pixels = has_avx512 ? resolve_avx512
                                  : has_avx2 ? resolve_avx2
                                             : resolve_sse2;
#else
void resolve_plain(t_pixel_sync* p) { resolve_batch<Blends<blend>>(p); }
const resolve_fn resolve_pixels = resolve_plain;
#endif

// Room for one more fill and one more colour, growing the batch toward its
// cap; false when memory runs out.

bool grow_fills(t_pixel_sync* p) {
    const uint32_t cap = p->fills_cap ? p->fills_cap * 2 : kFirstFills;
    const size_t room = size_t(cap) + kFillsPastTheLast;
    // Four columns of doubles and one of 32-bit indices; zeroed, so that
    // reads past the last fill are of numbers.
    auto* fills = new (std::nothrow) double[4 * room + (room + 1) / 2]();
    if (!fills) return false;
    if (p->nfills) {
        for (int c = 0; c < 4; c++)
            std::memcpy(fills + c * room, norva::detail::fill_column(p, c),
                        p->nfills * sizeof(double));
        std::memcpy(fills + 4 * room, norva::detail::fill_colours(p), p->nfills * sizeof(uint32_t));
    }
    delete[] p->fills;
    p->fills = fills;
    p->fill_room = room;
    p->fills_cap = cap;
    return true;
}

bool grow_colours(t_pixel_sync* p) {
    const uint32_t cap = p->colours_cap ? p->colours_cap * 2 : 16;
    auto* colours = new (std::nothrow) t_fill_colour[cap];
    if (!colours) return false;
    for (uint32_t i = 0; i < p->ncolours; i++) colours[i] = p->colours[i];
    delete[] p->colours;
    p->colours = colours;
    p->colours_cap = cap;
    return true;
}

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

void resolve_fills(t_pixel_sync* p) {
    if (!resolve_line(p)) resolve_pixels(p);
    p->nfills = 0;
    p->ncolours = 0;
    p->batch++;
    unlist_pending(p);
}

void record_fill_slow(t_jgraphics* g, double x0, double y0, double x1, double y1) {
    t_pixel_sync* p = g->sync;
    bool room = true;
    if (p->nfills == p->fills_cap && (p->fills_cap >= kMostFills || !grow_fills(p))) {
        settle(p);  // a full batch is resolved, and the next begins
        room = p->fills_cap > 0;
    }
    if (room && g->fill_batch != p->batch) {
        // The same colour set again is the same entry, so that a batch made
        // with a colour set before every fill still has one colour.
        const t_fill_colour* last = p->ncolours ? &p->colours[p->ncolours - 1] : nullptr;
        if (last && std::memcmp(last->pm, g->fill.pm, sizeof last->pm) == 0 &&
            last->alpha == g->fill.alpha) {
            g->fill_index = p->ncolours - 1;
            g->fill_batch = p->batch;
        } else {
            if (p->ncolours == p->colours_cap && !grow_colours(p)) {
                settle(p);
                room = p->colours_cap > 0;
            }
            if (room) {
                p->colours[p->ncolours] = g->fill;
                g->fill_index = p->ncolours++;
                g->fill_batch = p->batch;
            }
        }
    }
    if (!room) {  // no memory for a batch: blended at once, after what is pending
        settle(p);
        long px0, py0, cols, rows;
        whole_pixels(x0, y0, x1, y1, &px0, &py0, &cols, &rows);
        composite_pixels(&g->fill, p->data, p->stride, x0, y0, x1, y1, px0, py0, cols, rows);
        return;
    }
    if (!p->nfills && !p->listed) list_pending(p);
    append_fill(p, g, x0, y0, x1, y1);
}

void settle_thread_images() {
    const void* me = this_thread();
    for (;;) {
        t_pixel_sync* mine = nullptr;
        {
            std::lock_guard<std::mutex> lock(pending_mutex);
            for (t_pixel_sync* p = pending_head; p && !mine; p = p->next_pending)
                if (p->owner == me) mine = p;
        }
        if (!mine) return;
        resolve_fills(mine);
    }
}

// ---- pixels and rows of an image -------------------------------------------------

void set_whole_rows(uint32_t* row, int stride, long cols, long rows, uint32_t px_word) {
    for (long j = 0; j < rows; j++) {
        for (long i = 0; i < cols; i++) row[i] = px_word;
        row = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(row) + stride);
    }
}

void shift_pixels(t_pixel_sync* p, long x0, long y0, long x1, long y1, long dx, long dy) {
    const long cols = (x1 - x0) - std::labs(dx), rows = (y1 - y0) - std::labs(dy);
    settle(p);
    take_from_cairo(p);
    unsigned char* const data = p->data;
    const int stride = p->stride;
    long src_x = dx > 0 ? x0 : x0 - dx, dst_x = src_x + dx;
    for (long k = 0; k < rows; k++) {
        long src_y = dy > 0 ? y1 - dy - 1 - k : y0 - dy + k;
        std::memmove(data + (src_y + dy) * stride + dst_x * 4, data + src_y * stride + src_x * 4,
                     size_t(cols) * 4);
    }
}

}  // namespace norva::detail
