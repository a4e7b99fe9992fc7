// The pixel operations that run out of line: rows of whole pixels, and the
// row shifts of scrolled images.
#include "pixel_ops.h"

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
    long src_x = dx > 0 ? x0 : x0 - dx, dst_x = src_x + dx;
    for (long k = 0; k < rows; k++) {
        long src_y = dy > 0 ? y1 - dy - 1 - k : y0 - dy + k;
        std::memmove(data + (src_y + dy) * stride + dst_x * 4, data + src_y * stride + src_x * 4,
                     size_t(cols) * 4);
    }
}

}  // namespace norva::detail
