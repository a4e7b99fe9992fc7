// The pixel operations written straight into an image: whole pixels set to
// one word, a single pixel set from a colour, rows moved for a scroll, rows
// copied from another image.
#ifndef NORVA_PIXEL_OPS_H
#define NORVA_PIXEL_OPS_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cstdint>

#include "pixel_handover.h"

namespace norva::detail {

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

// Sets the `cols` x `rows` pixels from the image's top left corner to those
// of `from`, `from_stride` bytes a row, which lie within another image, drawn
// over the pixel `under`: 0, or an opaque one whose blend is Cairo's own to
// the bit. [drawing thread]
void copy_pixels(t_pixel_sync* p, long cols, long rows, const unsigned char* from, int from_stride,
                 uint32_t under);

}  // namespace norva::detail

#endif
