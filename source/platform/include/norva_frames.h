// Frames for the host's consumers (the browser view, the Pd bridge): the part
// of a view's image that changed since a consumer last took a frame, copied
// out on the thread that paints, then encoded on any thread as PNG or as raw
// pixels. Modules never include this header.
//
// Error model: calls return a bool and never throw; a take that fails leaves
// the consumer's frame number as it was, so that its next take covers the
// change. Thread tags as in norva_base.h; "[the view's painting thread]" is
// the thread that calls box_paint on that view, never two at once.
#ifndef NORVA_FRAMES_H
#define NORVA_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "norva_host.h"

#pragma GCC visibility push(default)

namespace norva {

// A rectangle of image pixels; empty when its width or height is 0.
struct PixelRect {
    int x = 0, y = 0;           // pixels from the image's top left, >= 0
    int width = 0, height = 0;  // pixels, >= 0
    bool empty() const { return width <= 0 || height <= 0; }
};

// Pixels of a rectangle of a view's image as one frame left them.
struct FrameRegion {
    uint64_t frame = 0;                     // the view's frame number these pixels belong to
    int image_width = 0, image_height = 0;  // the whole image, pixels, >= 1
    int scale = 1;                          // image pixels to a box pixel, 1..View::kMaxScale
    PixelRect rect;                         // where the pixels below lie in the image
    // rect.width * rect.height premultiplied ARGB words (alpha in the high
    // byte), rows top down: the image's own form, so taking costs a copy.
    std::vector<uint32_t> pixels;
    bool whole() const {
        return rect.x == 0 && rect.y == 0 && rect.width == image_width &&
               rect.height == image_height;
    }
};

// The number of the view's latest frame: it grows by one with each paint that
// changes a pixel (a new size or scale changes them all) and stays put for a
// paint that changes none (except while memory for the copy of the frame
// before is refused: then every paint counts, whole). 0 until a consumer
// first takes a frame, since a view counts nothing for nobody.
// [the view's painting thread]
uint64_t view_frame(const View& view);

// The part of the image that changed since frame *since (0: never taken, so
// the whole image), as the smallest rectangle holding every changed pixel;
// true with its pixels in *out and *since set to the view's frame. False when
// nothing changed since then (out->rect is empty), for an SVG view, and when
// memory runs out (*since unchanged). Consumers are independent: each keeps
// its own number. The first take of a view starts its counting, whose cost
// is a copy of the image, kept with the view, and one pass over it per paint
// afterwards.
// [the view's painting thread]
bool view_take_changes(View& view, uint64_t* since, FrameRegion* out);

// The region as a PNG file in *out: 8-bit RGBA, unpremultiplied as the
// whole-image writer does, deflated at `level` (0 none .. 9 smallest; 1, the
// fastest that compresses, suits frames). False on failure, *out then empty.
// [any thread]
bool region_png(const FrameRegion& region, int level, std::string* out);

// The region's pixels as RGBA bytes, unpremultiplied, rows top down with no
// padding (rect.width * 4 bytes a row), in *out. False on failure. [any thread]
bool region_rgba(const FrameRegion& region, std::string* out);

}  // namespace norva

#pragma GCC visibility pop

#endif
