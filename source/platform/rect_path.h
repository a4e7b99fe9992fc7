// A path of axis-aligned rectangles, kept by the host while it holds nothing
// else and filled by the host with the pixels Cairo's fill of the same path
// gives: Cairo's fill of many rectangles in one path grows faster than the
// rectangles, this one as fast.
#ifndef NORVA_RECT_PATH_H
#define NORVA_RECT_PATH_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "jgraphics_impl.h"

// A frame as a sweep of boxes in columns lays it: down each column, the rows
// at which it takes a new pixel, the first at row 0 (the background), then at
// most four changes, then a row past the image; so the next sweep can find
// the columns, and the rows in them, that differ without reading the image.
struct t_column_frame {
    static constexpr int kSteps = 6;
    std::vector<int32_t> rows;  // kSteps a column
    std::vector<uint32_t> px;   // the pixel from that row down
    int width = 0, height = 0;
};

namespace norva::detail {

// Adds the rectangle (x, y, w, h), as it would go to cairo_rectangle, to the
// context's path of rectangles; false when memory runs out, and then the
// caller gives the path to Cairo. [drawing thread]
bool rect_path_add(t_jgraphics* g, double x, double y, double w, double h);

// Moves the rectangles into Cairo's path, in order, before any other path
// operation, so that Cairo then holds the whole path. [drawing thread]
void rect_path_to_cairo(t_jgraphics* g);
inline void path_to_cairo(t_jgraphics* g) {
    if (!g->rect_path.in_cairo) rect_path_to_cairo(g);
}

// Fills the rectangles with the context's solid colour under the winding
// rule, straight into the target's pixels, and empties the path; false, with
// the path untouched, when Cairo must fill it: a pattern, no direct pixels, a
// clip or scale that leaves pixel edges, coordinates past Cairo's fixed
// point, rectangles that wind backwards, or many that overlap. [drawing thread]
bool rect_path_fill(t_jgraphics* g);

void rect_path_free(t_rect_path* p);

// The context's solid colour as Cairo sets a pixel it covers wholly,
// premultiplied ARGB. [drawing thread]
uint32_t solid_pixel(const t_jgraphics* g);

}  // namespace norva::detail

#endif
