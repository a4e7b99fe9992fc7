// The blend kernels, one per processor level: a pixel under a colour at a
// cover in plain code, SSE2 and AVX2, two pixels at once with AVX-512, the
// loop over a rectangle's pixels built on them, and the vector lanes the line
// resolver is written in. Each gives every pixel the same value. Only
// fill_resolve.cpp includes it, and builds each kernel for its level.
#ifndef NORVA_BLEND_KERNELS_H
#define NORVA_BLEND_KERNELS_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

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

#include <algorithm>
#include <cstdint>

#include "jgraphics_impl.h"
#include "pixel_ops.h"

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
    // max(v, 0): a share of a pixel, 0 where the fill misses it.
    [[gnu::target("avx512f")]] static D positive(D v) {
        return _mm512_max_pd(v, _mm512_setzero_pd());
    }
    // Lanes where a and b differ, where a lies below b, where they are
    // equal; either mask's lanes, both masks' lanes; none, or all of them.
    [[gnu::target("avx512f")]] static M differs(D a, D b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ);
    }
    [[gnu::target("avx512f")]] static M below(D a, D b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
    }
    [[gnu::target("avx512f")]] static M either(M a, M b) { return M(a | b); }
    [[gnu::target("avx512f")]] static M both(M a, M b) { return M(a & b); }
    [[gnu::target("avx512f")]] static M equal(D a, D b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
    }
    [[gnu::target("avx512f")]] static bool all(M m) { return m == M(0xff); }
    [[gnu::target("avx512f")]] static M no_lanes() { return M(0); }
    [[gnu::target("avx512f")]] static bool any(M m) { return m != 0; }
    [[gnu::target("avx512f")]] static D floor(D v) {
        return _mm512_roundscale_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    [[gnu::target("avx512f")]] static D ceil(D v) {
        return _mm512_roundscale_pd(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    }
    [[gnu::target("avx512f")]] static double largest(D v) { return _mm512_reduce_max_pd(v); }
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
    using M = __m256d;  // all bits set in a lane that is marked
    [[gnu::target("avx2")]] static D set(double v) { return _mm256_set1_pd(v); }
    [[gnu::target("avx2")]] static D load(const double* v) { return _mm256_loadu_pd(v); }
    [[gnu::target("avx2")]] static D positive(D v) { return _mm256_max_pd(v, _mm256_setzero_pd()); }
    [[gnu::target("avx2")]] static M differs(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
    [[gnu::target("avx2")]] static M below(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    [[gnu::target("avx2")]] static M either(M a, M b) { return _mm256_or_pd(a, b); }
    [[gnu::target("avx2")]] static M both(M a, M b) { return _mm256_and_pd(a, b); }
    [[gnu::target("avx2")]] static M equal(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    [[gnu::target("avx2")]] static bool all(M m) { return _mm256_movemask_pd(m) == 0xf; }
    [[gnu::target("avx2")]] static M no_lanes() { return _mm256_setzero_pd(); }
    [[gnu::target("avx2")]] static bool any(M m) { return _mm256_movemask_pd(m) != 0; }
    [[gnu::target("avx2")]] static D floor(D v) {
        return _mm256_round_pd(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    [[gnu::target("avx2")]] static D ceil(D v) {
        return _mm256_round_pd(v, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    }
    [[gnu::target("avx2")]] static double largest(D v) {
        const __m128d half = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_max_sd(half, _mm_unpackhi_pd(half, half)));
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

#endif  // defined(__x86_64__)

#endif
