// The fill batches out of line: recording a fill past the quick path,
// growing a batch toward its cap, resolving it, and the list of images with
// pending fills that a paint's end settles.
#include "fill_batch.h"

#include <cstring>
#include <mutex>
#include <new>

#include "fill_resolve.h"

// ---- the images with pending fills ---------------------------------------------------

namespace {

using norva::detail::kFillsPastTheLast;
using norva::detail::kFirstFills;

// Every image with pending fills, whatever thread made them, so that a
// paint's end finds those of its thread and a record that dies unresolved
// leaves the list. Taken once per batch, not per fill.
std::mutex pending_mutex;
t_pixel_sync* pending_head = nullptr;

// An address unique to the calling thread while it runs.
const void* this_thread() {
    static thread_local char mark;
    return &mark;
}

void list_pending(t_pixel_sync* p) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    p->owner = this_thread();
    p->prev_pending = nullptr;
    p->next_pending = pending_head;
    if (pending_head) pending_head->prev_pending = p;
    pending_head = p;
    p->listed = true;
}

void unlist_pending(t_pixel_sync* p) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    if (!p->listed) return;
    if (p->prev_pending)
        p->prev_pending->next_pending = p->next_pending;
    else
        pending_head = p->next_pending;
    if (p->next_pending) p->next_pending->prev_pending = p->prev_pending;
    p->prev_pending = p->next_pending = nullptr;
    p->listed = false;
}

// Room for one more fill and one more colour, growing the batch toward its
// cap; false when memory runs out.

bool grow_fills(t_pixel_sync* p) {
    norva::detail::close_colour_run(p);
    const uint32_t cap = p->fills_cap ? p->fills_cap * 2 : kFirstFills;
    const size_t room = size_t(cap) + kFillsPastTheLast;
    // Four columns of doubles and one of 32-bit indices; zeroed, so that
    // reads past the last fill are of numbers.
    auto* fills = new (std::nothrow) double[4 * room + (room + 1) / 2]();
    if (!fills) return false;
    if (p->nfills) {
        for (int c = 0; c < 4; c++)
            std::memcpy(fills + c * room, norva::detail::fill_column(p, c),
                        p->nfills * sizeof(double));
        std::memcpy(fills + 4 * room, norva::detail::fill_colours(p), p->nfills * sizeof(uint32_t));
    }
    delete[] p->fills;
    p->fills = fills;
    p->fill_room = room;
    p->fill_step = ptrdiff_t(room * sizeof(double));
    p->fills_cap = cap;
    return true;
}

bool grow_colours(t_pixel_sync* p) {
    const uint32_t cap = p->colours_cap ? p->colours_cap * 2 : 16;
    auto* colours = new (std::nothrow) t_fill_colour[cap];
    if (!colours) return false;
    for (uint32_t i = 0; i < p->ncolours; i++) colours[i] = p->colours[i];
    delete[] p->colours;
    p->colours = colours;
    p->colours_cap = cap;
    return true;
}

}  // namespace

namespace norva::detail {

void resolve_fills(t_pixel_sync* p) {
    resolve_batch_pixels(p);
    p->nfills = 0;
    p->ncolours = 0;
    p->batch++;
    p->run_colour = UINT32_MAX;
    p->colours_upto = 0;
    p->quick_owner = nullptr;
    unlist_pending(p);
}

void record_fill_slow(t_jgraphics* g, double x0, double y0, double x1, double y1, bool quick_ok) {
    t_pixel_sync* p = g->sync;
    bool room = true;
    if (p->nfills == p->fills_cap && (p->fills_cap >= kMostFills || !grow_fills(p))) {
        settle(p);  // a full batch is resolved, and the next begins
        room = p->fills_cap > 0;
    }
    if (room && g->fill_batch != p->batch) {
        // The same colour set again is the same entry, so that a batch made
        // with a colour set before every fill still has one colour.
        const t_fill_colour* last = p->ncolours ? &p->colours[p->ncolours - 1] : nullptr;
        if (last && std::memcmp(last->pm, g->fill.pm, sizeof last->pm) == 0 &&
            last->alpha == g->fill.alpha) {
            g->fill_index = p->ncolours - 1;
            g->fill_batch = p->batch;
        } else {
            if (p->ncolours == p->colours_cap && !grow_colours(p)) {
                settle(p);
                room = p->colours_cap > 0;
            }
            if (room) {
                p->colours[p->ncolours] = g->fill;
                g->fill_index = p->ncolours++;
                g->fill_batch = p->batch;
            }
        }
    }
    if (!room) {  // no memory for a batch: blended at once, after what is pending
        settle(p);
        long px0, py0, cols, rows;
        whole_pixels(x0, y0, x1, y1, &px0, &py0, &cols, &rows);
        composite_pixels(&g->fill, p->data, p->stride, x0, y0, x1, y1, px0, py0, cols, rows);
        return;
    }
    if (!p->nfills && !p->listed) list_pending(p);
    append_fill(p, g, x0, y0, x1, y1, quick_ok);
}

void settle_thread_images() {
    const void* me = this_thread();
    for (;;) {
        t_pixel_sync* mine = nullptr;
        {
            std::lock_guard<std::mutex> lock(pending_mutex);
            for (t_pixel_sync* p = pending_head; p && !mine; p = p->next_pending)
                if (p->owner == me) mine = p;
        }
        if (!mine) return;
        resolve_fills(mine);
    }
}

void release_fill_batch(t_pixel_sync* p) {
    unlist_pending(p);
    delete[] p->fills;
    delete[] p->colours;
    delete[] p->line_runs;
}

}  // namespace norva::detail
