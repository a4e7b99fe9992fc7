// The direct pixel writer: the per-image hand-over records, the blend and
// compositing loops of the fast rectangle fill with their CPU dispatch, and
// the row shifts of scrolled images.
#include "compositor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>

// ---- handing image pixels between Cairo and the direct writers ---------------------

namespace {

const cairo_user_data_key_t pixel_sync_key{};

void free_pixel_sync(void* p) { delete static_cast<t_pixel_sync*>(p); }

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

// ---- the fast rectangle fill -----------------------------------------------------

// One pixel under the solid source at `cover` (0..1, the share of the pixel
// the rectangle covers): each premultiplied channel becomes
// src * cover + old * (1 - alpha * cover), rounded, as Cairo's antialiased
// fill gives it. The vector blends below are its twins, so on x86-64 it is
// compiled but not called.
[[maybe_unused]] static inline uint32_t blend(const t_jgraphics* g, uint32_t d, double cover) {
    if (cover == 1.0 && g->opaque) return g->full_px;
    const double keep = 1.0 - g->src_a * cover;  // share of the old pixel that shows
    uint32_t out = 0;
    for (int i = 0; i < 4; i++)
        out |= uint32_t(g->pm[i] * cover + double((d >> (8 * i)) & 0xff) * keep + 0.5) << (8 * i);
    return out;
}

#if defined(__x86_64__)
// The same blend with the four channels side by side, the same operations on
// each, so the same pixels. The blend is most of a small fill's time: with
// AVX2 each step takes one instruction for all four channels, with SSE2 two.
__attribute__((target("avx2"))) static inline uint32_t blend_avx2(const t_jgraphics* g, uint32_t d,
                                                                  double cover) {
    if (cover == 1.0 && g->opaque) return g->full_px;
    const double keep = 1.0 - g->src_a * cover;
    const __m256d old = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(d))));
    const __m256d mix = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(g->pm), _mm256_set1_pd(cover)),
                                      _mm256_mul_pd(old, _mm256_set1_pd(keep)));
    __m128i px = _mm256_cvttpd_epi32(_mm256_add_pd(mix, _mm256_set1_pd(0.5)));
    px = _mm_packs_epi32(px, px);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(px, px)));
}
static inline uint32_t blend_sse2(const t_jgraphics* g, uint32_t d, double cover) {
    if (cover == 1.0 && g->opaque) return g->full_px;
    const double keep = 1.0 - g->src_a * cover;
    const __m128i zero = _mm_setzero_si128();
    const __m128i old =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(d)), zero), zero);
    const __m128d c = _mm_set1_pd(cover), k = _mm_set1_pd(keep), half = _mm_set1_pd(0.5);
    auto two = [&](const double* src, __m128i old_pair) {
        const __m128d mix =
            _mm_add_pd(_mm_mul_pd(_mm_load_pd(src), c), _mm_mul_pd(_mm_cvtepi32_pd(old_pair), k));
        return _mm_cvttpd_epi32(_mm_add_pd(mix, half));
    };
    __m128i px = _mm_unpacklo_epi64(two(g->pm, old), two(g->pm + 2, _mm_unpackhi_epi64(old, old)));
    px = _mm_packs_epi32(px, px);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(px, px)));
}
#endif

// The pixels of the rectangle (x0, y0)-(x1, y1), corners in order and within
// the image, each blended at the share of it the rectangle covers. Pixel
// edges are kept as doubles, stepped by 1 exactly, so that the tens of
// thousands of fills of a paint make few conversions between the two kinds.
template <uint32_t (*Blend)(const t_jgraphics*, uint32_t, double)>
static inline void composite(t_jgraphics* g, double x0, double y0, double x1, double y1, long px0,
                             long py0, long cols, long rows) {
    auto* row = reinterpret_cast<uint32_t*>(g->data + py0 * g->stride) + px0;
    const double left = double(px0);
    double top = double(py0);
    for (long j = 0; j < rows; j++, top += 1.0) {
        const double cy = std::min(y1, top + 1.0) - std::max(y0, top);
        double edge = left;
        for (long i = 0; i < cols; i++, edge += 1.0) {
            const double cover = (std::min(x1, edge + 1.0) - std::max(x0, edge)) * cy;
            row[i] = Blend(g, row[i], cover);
        }
        row = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(row) + g->stride);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) static void composite_avx2(t_jgraphics* g, double x0,
                                                                    double y0, double x1, double y1,
                                                                    long px0, long py0, long cols,
                                                                    long rows) {
    composite<blend_avx2>(g, x0, y0, x1, y1, px0, py0, cols, rows);
}
__attribute__((flatten)) static void composite_sse2(t_jgraphics* g, double x0, double y0, double x1,
                                                    double y1, long px0, long py0, long cols,
                                                    long rows) {
    composite<blend_sse2>(g, x0, y0, x1, y1, px0, py0, cols, rows);
}
#endif

namespace norva::detail {

#if defined(__x86_64__)
// Chosen once, when the library loads, by what the processor offers.
const composite_fn composite_pixels = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? composite_avx2 : composite_sse2;
}();
#else
const composite_fn composite_pixels = composite<blend>;
#endif

// ---- pixels and rows of an image -------------------------------------------------

void shift_pixels(t_pixel_sync* p, long x0, long y0, long x1, long y1, long dx, long dy) {
    const long cols = (x1 - x0) - std::labs(dx), rows = (y1 - y0) - std::labs(dy);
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
