// Resolving a batch of fast fills into its image: in windows across the
// batch, or along one line pixel by pixel, with the kernels of the processor
// level the host chose once.
#ifndef NORVA_FILL_RESOLVE_H
#define NORVA_FILL_RESOLVE_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include "jgraphics_impl.h"
#include "pixel_handover.h"

namespace norva::detail {

// Blends the batch's fills into the image in the order they were made, by
// the way that suits its shape and the kernels of the processor level; the
// caller empties the batch. [drawing thread]
void resolve_batch_pixels(t_pixel_sync* p);

// Blends the colour c over the pixels of the rectangle (x0, y0)-(x1, y1) of
// the image (data, stride), corners in order and within the image, whose
// whole pixels are the `cols` x `rows` from (px0, py0): each at the share of
// it the rectangle covers, as Cairo's antialiased fill gives it. Chosen when
// the library loads by what the processor offers; declared hidden so that the
// call reads the pointer in place, not through the GOT. [drawing thread]
using composite_fn = void (*)(const t_fill_colour* c, unsigned char* data, long stride, double x0,
                              double y0, double x1, double y1, long px0, long py0, long cols,
                              long rows);
extern const composite_fn composite_pixels __attribute__((visibility("hidden")));

}  // namespace norva::detail

#endif
