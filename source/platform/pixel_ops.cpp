// The pixel operations that run out of line: rows of whole pixels, the row
// shifts of scrolled images and the row copies of drawn ones.
#include "pixel_ops.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace norva::detail {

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
    if (dx == 0 && x0 == 0 && x1 == p->width && long(stride) == 4L * p->width) {
        // Whole rows that lie one after another move as one block.
        const long from_y = dy > 0 ? y0 : y0 - dy;
        std::memmove(data + (from_y + dy) * stride, data + from_y * stride, size_t(rows) * stride);
        return;
    }
    // The rows in the order that makes their moves one stream through memory,
    // where the order is free: a row's move across runs from its end to its
    // start when it goes right, so the rows then go from the last up. The
    // processor fetches such a stream ahead far better than a saw of rows: a
    // fifth less time for an image out of the caches.
    const bool last_first = dy > 0 || (dy == 0 && dx > 0);
    const long src_x = dx > 0 ? x0 : x0 - dx, dst_x = src_x + dx;
    for (long k = 0; k < rows; k++) {
        const long src_y = last_first ? y1 - std::max(dy, 0L) - 1 - k : y0 + std::max(-dy, 0L) + k;
        std::memmove(data + (src_y + dy) * stride + dst_x * 4, data + src_y * stride + src_x * 4,
                     size_t(cols) * 4);
    }
}

namespace {

// s over u, premultiplied: each channel of u times s's remaining alpha,
// rounded as Cairo's compositor rounds it, then added to s's and held at 255.
inline uint32_t over_pixel(uint32_t s, uint32_t u) {
    const uint32_t ia = 255 - (s >> 24);
    uint32_t rb = (u & 0x00ff00ffu) * ia + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    rb += s & 0x00ff00ffu;
    rb = (rb | (0x01000100u - ((rb >> 8) & 0x00ff00ffu))) & 0x00ff00ffu;
    uint32_t ag = ((u >> 8) & 0x00ff00ffu) * ia + 0x00800080u;
    ag = ((ag + ((ag >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    ag += (s >> 8) & 0x00ff00ffu;
    ag = (ag | (0x01000100u - ((ag >> 8) & 0x00ff00ffu))) & 0x00ff00ffu;
    return rb | ag << 8;
}

void over_row(uint32_t* to, const uint32_t* from, long cols, uint32_t under) {
    long i = 0;
#if defined(__x86_64__)
    // Four pixels at a time with the same arithmetic; a history is mostly
    // opaque, and four opaque pixels are their own result.
    const __m128i zero = _mm_setzero_si128();
    const __m128i u16 = _mm_unpacklo_epi8(_mm_set1_epi32(int(under)), zero);
    const __m128i half = _mm_set1_epi16(0x80), div = _mm_set1_epi16(0x101);
    const __m128i full = _mm_set1_epi16(0xff), alpha = _mm_set1_epi32(int(0xff000000u));
    for (; i + 4 <= cols; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        __m128i out = s;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha), alpha)) != 0xffff) {
            const __m128i lo = _mm_unpacklo_epi8(s, zero), hi = _mm_unpackhi_epi8(s, zero);
            const __m128i ia_lo =
                _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xff), 0xff));
            const __m128i ia_hi =
                _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xff), 0xff));
            const __m128i t_lo =
                _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(u16, ia_lo), half), div);
            const __m128i t_hi =
                _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(u16, ia_hi), half), div);
            out = _mm_adds_epu8(s, _mm_packus_epi16(t_lo, t_hi));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), out);
    }
#endif
    for (; i < cols; i++) to[i] = over_pixel(from[i], under);
}

}  // namespace

void copy_pixels(t_pixel_sync* p, long cols, long rows, const unsigned char* from, int from_stride,
                 uint32_t under) {
    // Over 0 too, rather than by memcpy: its string copy of rows this long
    // runs at a third of the speed on some processors when the two images
    // lie at the same offset in their pages, as two of one size often do.
    for (long y = 0; y < rows; y++)
        over_row(reinterpret_cast<uint32_t*>(p->data + y * p->stride),
                 reinterpret_cast<const uint32_t*>(from + y * from_stride), cols, under);
}

}  // namespace norva::detail
