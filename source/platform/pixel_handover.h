// The hand-over of an image's pixels between Cairo and the direct writers:
// the record every ARGB image carries for it, and the calls made where its
// pixels change hands.
#ifndef NORVA_PIXEL_HANDOVER_H
#define NORVA_PIXEL_HANDOVER_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "jgraphics_impl.h"

// Cairo must hand an image's pixels over (flush) before they are written
// directly, and be told of direct writes (mark dirty) before it draws on or
// from the image again. Each is done once when the pixels change hands, not
// around every write: the scroll styles make tens of thousands of one-pixel
// writes per paint, and two Cairo calls around each cost more than the pixels.
// One record per image, so that every context on it and the surface calls
// agree; it is the image's Cairo user data and dies with it.
//
// The record also holds the image's pending batch of fast fills, which the
// fill batches (fill_batch.h) keep and resolve: one record, so that every
// hand-over finds the batch to resolve first.
struct t_pixel_sync {
    cairo_surface_t* surface = nullptr;  // not owned: the record lives inside it
    unsigned char* data = nullptr;       // its pixels, premultiplied ARGB, never moved by Cairo
    int stride = 0;                      // bytes per row
    int width = 0, height = 0;           // pixels, >= 1
    bool cairo_used = true;  // Cairo may have used the image since it last handed it over
    bool written = false;    // direct writes happened that Cairo has not been told of
    // Hand-overs either way, each before the pixels may change: while it
    // stands still, nothing has written since.
    uint64_t touches = 0;
    // The pending batch: its fills' x0, y0, x1 and y1 in columns `fill_room`
    // apart in one block, their colour indices after them, with room for a
    // vector's reads past the last; owned, freed with the record.
    double* fills = nullptr;
    size_t fill_room = 0;
    ptrdiff_t fill_step = 0;  // `fill_room` in bytes, the quick path's step from column to column
    uint32_t nfills = 0, fills_cap = 0;
    t_fill_colour* colours = nullptr;
    uint32_t ncolours = 0, colours_cap = 0;
    uint64_t batch = 1;  // counts resolved batches, so a context's colour index expires
    // The fills from `colours_upto` on are of the colour `run_colour`, whose
    // entries in the colour column are written when the run ends, so that
    // the context that began it appends without writing its colour each
    // time.
    uint32_t run_colour = UINT32_MAX, colours_upto = 0;
    // The context that made the batch's last fill, while it may append the
    // next through the quick path with no check but the clip and the room:
    // its colour makes the current run, it records no calls, and the pixels
    // are the direct writers'. Whatever would change one of those answers
    // (a resolve, a hand-over to Cairo, another context's fill, a new
    // colour, a recording, the context's end) sets it to null first. Never
    // set while the batch is empty.
    const t_jgraphics* quick_owner = nullptr;
    // Counts hand-overs back to Cairo and the batches begun, so that a
    // context's token for opaque fills of whole pixels expires.
    uint64_t epoch = 1;
    // Where each pixel's run of fills begins when a batch lies along one
    // line, one per pixel of the longer side and one more; owned, made on
    // first use.
    int32_t* line_runs = nullptr;
    // On the list that a paint's end resolves, while fills are pending.
    t_pixel_sync* prev_pending = nullptr;
    t_pixel_sync* next_pending = nullptr;
    bool listed = false;
    const void* owner = nullptr;  // the thread whose paint's end resolves it
};

namespace norva::detail {

// The record of a surface, null while nothing has made one: no direct write
// has touched such a surface. The record lives as long as the surface.
// [drawing thread]
t_pixel_sync* find_pixel_sync(cairo_surface_t* s);

// The record of an ARGB32 image, made on first use; null for other surfaces
// and when memory runs out, which leave the pixels to Cairo alone. The
// surface owns and frees the record. [drawing thread]
t_pixel_sync* pixel_sync(cairo_surface_t* s);

// Blends the pending fast fills into the image, in the order they were made,
// and empties the batch; defined with the fill batches. [drawing thread]
void resolve_fills(t_pixel_sync* p);

// Brings the image's pixels up to date before they are read or written by
// anything but a fast fill; nothing for a null record. [drawing thread]
inline void settle(t_pixel_sync* p) {
    if (p && p->nfills) resolve_fills(p);
}

// Before Cairo draws on or from the image; nothing for a null record. Marking
// the whole image is always right, and spares the writers keeping a box
// around what they wrote. [drawing thread]
inline void hand_to_cairo(t_pixel_sync* p) {
    if (!p) return;
    p->touches++;
    settle(p);
    p->quick_owner = nullptr;
    if (p->written) {
        cairo_surface_mark_dirty(p->surface);
        p->written = false;
    }
    if (!p->cairo_used) {
        p->cairo_used = true;
        p->epoch++;
    }
}

// Before pixels of the image are written directly. [drawing thread]
inline void take_from_cairo(t_pixel_sync* p) {
    p->touches++;
    if (p->cairo_used) {
        cairo_surface_flush(p->surface);
        p->cairo_used = false;
    }
    p->written = true;
}

// The context's colour or source is changing: its fills no longer continue
// its target's batch's current run. [drawing thread]
inline void lose_quick_owner(t_jgraphics* g) {
    if (g->sync && g->sync->quick_owner == g) g->sync->quick_owner = nullptr;
}

// The solid colour of the context becomes Cairo's source when Cairo first
// needs it, so that setting colours for direct fills costs Cairo nothing.
// [drawing thread]
inline void give_cairo_source(t_jgraphics* g) {
    if (!g->solid_stale) return;
    cairo_set_source_rgba(g->cr, g->src_r, g->src_g, g->src_b, g->src_a);
    g->solid_stale = false;
}

// Clears the whole target of a context whose clear is pending, to its
// `clear_px`. [drawing thread]
void clear_target(t_jgraphics* g);

// Before Cairo draws with the context's source into its target. [drawing thread]
inline void before_cairo_draws(t_jgraphics* g) {
    if (g->clear_pending) clear_target(g);
    give_cairo_source(g);
    hand_to_cairo(g->sync);
}

}  // namespace norva::detail

#endif
