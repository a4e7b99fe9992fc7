// The hand-over records: made on first use as an image's Cairo user data and
// freed with it; and the clear of a context's whole target.
#include "pixel_handover.h"

#include <new>

#include "fill_batch.h"

namespace {

const cairo_user_data_key_t pixel_sync_key{};

// The image is going: what is pending would land on nothing.
void free_pixel_sync(void* v) {
    auto* p = static_cast<t_pixel_sync*>(v);
    norva::detail::release_fill_batch(p);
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

void clear_target(t_jgraphics* g) {
    g->clear_pending = false;
    hand_to_cairo(g->sync);
    cairo_save(g->cr);
    if (g->clear_px) {
        // The background that waited: the pending clear covers the clip,
        // which is the whole image, and so does the paint.
        cairo_set_source_rgba(g->cr, g->clear_rgb[0], g->clear_rgb[1], g->clear_rgb[2], 1.0);
    } else {
        cairo_set_operator(g->cr, CAIRO_OPERATOR_CLEAR);
    }
    cairo_paint(g->cr);
    cairo_restore(g->cr);
}

}  // namespace norva::detail
