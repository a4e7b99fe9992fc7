// The records behind jgraphics contexts, shared by graphics.cpp and view.cpp:
// a context wraps a Cairo context with what the fast paths and the call
// recorder need to know about it.
#ifndef NORVA_JGRAPHICS_IMPL_H
#define NORVA_JGRAPHICS_IMPL_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "norva_host.h"

struct t_pixel_sync;

// A solid colour as the direct fill blends it.
struct t_fill_colour {
    // Premultiplied blue, green, red and alpha, each 0..255: a pixel's
    // channels from its low byte up, so that the blend loads them together.
    alignas(16) double pm[4] = {0, 0, 0, 0};
    double alpha = 0;      // unpremultiplied, 0..1
    uint32_t full_px = 0;  // a pixel the colour covers wholly, premultiplied ARGB
    bool opaque = false;   // alpha is 1, so a fully covered pixel becomes `full_px`
};

// The rectangles of a path that holds nothing else, while the host keeps them
// instead of Cairo: x, y, w, h each, as cairo_rectangle would take them.
struct t_rect_path {
    double* rects = nullptr;   // 4 * cap doubles, owned
    int32_t* fixed = nullptr;  // 4 * cap, the same in device fixed point, owned
    uint32_t n = 0, cap = 0;
    bool in_cairo = false;  // Cairo's path holds the path; `n` is then 0
};

// A drawing context. Invariant: `cr` is a live Cairo context whose transform,
// while `pixels` is set, is the identity outside the calls of graphics.cpp, so
// that device and user coordinates agree and the direct fill may write pixels
// itself (a view painting at another scale leaves `pixels` null). Cairo draws
// with `cr` only after graphics.cpp has given it the pending solid colour and
// taken the target's pixels back from the direct writers.
struct t_jgraphics {
    cairo_t* cr = nullptr;
    cairo_surface_t* pixels = nullptr;  // the target when it is an ARGB32 image, else null
    t_pixel_sync* sync = nullptr;       // the target's hand-over state; set whenever `pixels` is
    unsigned char* data = nullptr;      // its pixels, which an image surface never moves
    int stride = 0;                     // bytes per row of `data`
    double clip_x0 = 0, clip_y0 = 0;    // device clip, pixels; what lies outside is never drawn
    double clip_x1 = 0, clip_y1 = 0;
    bool solid = false;        // the source is the colour below, not a pattern
    bool solid_stale = false;  // that colour is not yet Cairo's source; given to it on first use
    double src_r = 0, src_g = 0, src_b = 0, src_a = 0;  // unpremultiplied, each 0..1
    t_fill_colour fill;                                 // the same colour for the direct fill
    // The batch of the target's pending fills that holds `fill` as its entry
    // `fill_index`; 0 while the colour is in none.
    uint64_t fill_batch = 0;
    uint32_t fill_index = 0;
    // The target's epoch in which the context, with a solid opaque colour,
    // its target's pixels, nothing pending there and no calls recorded, may
    // write whole pixels by the quick fast fill; 0 for none.
    uint64_t quick = 0;
    bool path_pending = false;  // a path was begun and not yet filled or stroked
    // The path while it is rectangles only; Cairo's own path is empty then.
    t_rect_path rect_path;
    int scale = 1;  // device pixels to a user unit, 1..4: a view painting at a scale
    // The whole target is to be cleared before it is first drawn on, or read:
    // a view's fresh frame, whose clear is spared when the first drawing
    // covers every pixel with an opaque colour.
    bool clear_pending = false;
    // The pixel the pending clear leaves everywhere: 0, or the opaque colour
    // of a fast fill over the whole frame, which waits with the clear so that
    // the first fill of boxes may lay both in one pass.
    uint32_t clear_px = 0;
    double clear_rgb[3] = {0, 0, 0};  // that colour, unpremultiplied, when clear_px is not 0
    // What the paint has changed, while its writes alone tell: a fill that
    // compares the frame with the one before as it writes sets it, when the
    // target's `touches` were still `paint_touches`, as the paint began; it
    // holds while they still equal `changes_at`.
    uint64_t paint_touches = 0;
    // Where a view keeps its latest frame column by column, when a sweep of
    // boxes laid it (rect_path.h); `columns_held` when the image holds that
    // frame as the paint begins, `columns_laid` once this paint's sweep has
    // put its own there.
    struct t_column_frame* columns = nullptr;
    bool columns_held = false, columns_laid = false;
    bool changes_known = false;
    uint64_t changes_at = 0;
    int changed_x0 = 0, changed_y0 = 0, changed_x1 = 0, changed_y1 = 0;  // empty when x1 <= x0
    std::vector<norva::DrawCall>* log = nullptr;  // the view's call log while it records
};

namespace norva::detail {

// A context on a Cairo surface, clipped to (0, 0, clip_w, clip_h) and to the
// surface; the caller frees it with jgraphics_free. Null when Cairo fails.
// [drawing thread]
t_jgraphics* jgraphics_wrap(cairo_surface_t* target, double clip_w, double clip_h);
void jgraphics_free(t_jgraphics* g);

// While a recording view paints, calls that name no context of that view
// (patterns, image surfaces, contexts on images) are recorded into `log` too,
// the image contexts' calls with the prefix "image.". Null ends it. [drawing thread]
void set_paint_log(std::vector<DrawCall>* log);

// RGBA 0..255, unpremultiplied, of a pixel of an image surface; false for
// other surfaces and points outside. [any thread]
bool image_pixel(cairo_surface_t* s, int x, int y, uint8_t rgba[4]);

// Counts one Cairo object (context, surface or pattern) made by the host layer.
void count_graphics_object();

}  // namespace norva::detail

#endif
