// The smallest calls that append a rectangle to a batch in memory, in a
// library of their own so that bench_draw calls them as a module calls the
// host's fast fill: through the loader's table, with nothing inlined. What
// they cost beside the call floor is what any such append carries on this
// processor, whatever its checks.
#include <cstddef>
#include <cstdint>

extern "C" {

struct bench_batch {
    uint32_t n, cap;
    double* columns;  // x0, y0, x1, y1, `room` apart
    size_t room;
};

// Counts the call in the batch, as an append must, and stores nothing.
__attribute__((visibility("default"))) void bench_batch_count(bench_batch* b, double, double,
                                                              double, double) {
    if (!b) return;
    const uint32_t i = b->n;
    if (i >= b->cap) return;
    b->n = i + 1;
}

// Counts the call and stores the rectangle's corners, a column each.
__attribute__((visibility("default"))) void bench_batch_append(bench_batch* b, double x, double y,
                                                               double w, double h) {
    if (!b) return;
    const uint32_t i = b->n;
    if (i >= b->cap) return;
    b->n = i + 1;
    double* const c = b->columns + i;
    c[0] = x;
    c[b->room] = y;
    c[2 * b->room] = x + w;
    c[3 * b->room] = y + h;
}
}
