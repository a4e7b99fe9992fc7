// Finding what a frame changed: rows compared whole from the top and the
// bottom, then the changed band's rows from their ends inward, so that the
// cost is at most one pass over the image and its copy.
#include "frame_damage.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"

namespace norva::detail {
namespace {

const uint32_t* row_of(const unsigned char* data, int stride, int y) {
    return reinterpret_cast<const uint32_t*>(data + long(y) * stride);
}

// The first index in [from, to) where a and b differ, or `to`.
int first_difference(const uint32_t* a, const uint32_t* b, int from, int to) {
    int i = from;
#if defined(__x86_64__)
    for (; i + 4 <= to; i += 4) {
        const __m128i same =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        const unsigned mask = unsigned(_mm_movemask_epi8(same));
        if (mask != 0xffff) return i + (__builtin_ctz(~mask) >> 2);
    }
#endif
    for (; i < to; i++)
        if (a[i] != b[i]) return i;
    return to;
}

// One past the last index in [from, to) where a and b differ, or `from`.
int last_difference(const uint32_t* a, const uint32_t* b, int from, int to) {
    int i = to;
#if defined(__x86_64__)
    for (; i - 4 >= from; i -= 4) {
        const __m128i same =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i - 4)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 4)));
        const unsigned mask = unsigned(_mm_movemask_epi8(same));
        if (mask != 0xffff) return i - (__builtin_clz(~mask << 16) >> 2);
    }
#endif
    for (; i > from; i--)
        if (a[i - 1] != b[i - 1]) return i;
    return from;
}

}  // namespace

void FrameDamage::count(const unsigned char* data, int stride, int width, int height, bool remade,
                        const PixelRect* known) {
    if (!counting_ || remade || width != width_ || height != height_ || previous_.empty()) {
        counting_ = true;
        return count_whole(data, stride, width, height);
    }
    uint32_t* const prev = previous_.data();
    if (known) {
        // The copy is the frame the paint began on, so what it changed is
        // what the copy lacks.
        if (known->empty()) return;
        for (int y = known->y; y < known->y + known->height; y++)
            std::memcpy(prev + long(y) * width + known->x, row_of(data, stride, y) + known->x,
                        size_t(known->width) * 4);
        return add(*known);
    }
    const size_t row_bytes = size_t(width) * 4;
    auto same_row = [&](int y) {
        return std::memcmp(row_of(data, stride, y), prev + long(y) * width, row_bytes) == 0;
    };
    int top = 0;
    while (top < height && same_row(top)) top++;
    if (top == height) return;  // nothing changed: no frame
    int bottom = height;
    while (same_row(bottom - 1)) bottom--;  // stops at `top` at the latest
    int left = width, right = 0;
    for (int y = top; y < bottom; y++) {
        const uint32_t* now = row_of(data, stride, y);
        const uint32_t* was = prev + long(y) * width;
        // Most rows of the band differ only where the rows before did:
        // memcmp settles that at its own speed, and the scans run only when
        // the change reaches farther.
        if (std::memcmp(now, was, size_t(left) * 4) != 0)
            left = first_difference(now, was, 0, left);
        if (std::memcmp(now + right, was + right, size_t(width - right) * 4) != 0)
            right = last_difference(now, was, right, width);
    }
    const PixelRect r{left, top, right - left, bottom - top};
    for (int y = top; y < bottom; y++)
        std::memcpy(prev + long(y) * width + left, row_of(data, stride, y) + left,
                    size_t(r.width) * 4);
    add(r);
}

void FrameDamage::count_whole(const unsigned char* data, int stride, int width, int height) {
    frame_++;
    whole_at_ = frame_;
    width_ = width;
    height_ = height;
    const size_t words = size_t(width) * size_t(height);
    // Without room for the copy every frame counts whole, which is still right.
    bool kept = !image_refused(4.0 * double(words));
    if (kept) {
        try {
            previous_.resize(words);
        } catch (const std::bad_alloc&) {
            kept = false;
        }
    }
    if (!kept) {
        std::vector<uint32_t>().swap(previous_);
        return;
    }
    for (int y = 0; y < height; y++)
        std::memcpy(previous_.data() + long(y) * width, row_of(data, stride, y), size_t(width) * 4);
}

void FrameDamage::add(const PixelRect& r) {
    frame_++;
    changes_[frame_ % kKept] = Change{frame_, r};
}

PixelRect FrameDamage::changed_since(uint64_t since) const {
    if (since == frame_) return {};
    const PixelRect whole{0, 0, width_, height_};
    if (since > frame_ || since < whole_at_ || frame_ - since > kKept) return whole;
    int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
    for (uint64_t f = since + 1; f <= frame_; f++) {
        const PixelRect& r = changes_[f % kKept].rect;
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

bool copy_region(const unsigned char* data, int stride, const PixelRect& r, FrameRegion* out) {
    // Rows are appended, not written over a resized vector: resizing would
    // zero every word first, a whole extra pass over a large region.
    try {
        out->pixels.clear();
        out->pixels.reserve(size_t(r.width) * size_t(r.height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < r.height; y++) {
        const uint32_t* row = row_of(data, stride, r.y + y) + r.x;
        out->pixels.insert(out->pixels.end(), row, row + r.width);
    }
    return true;
}

}  // namespace norva::detail
