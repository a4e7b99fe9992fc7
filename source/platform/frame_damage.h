// The frames of a view's image and what each changed: found from the pixels,
// by comparing each frame with a copy of the one before, since a paint
// redraws its whole box and its calls would mark every pixel.
#ifndef NORVA_FRAME_DAMAGE_H
#define NORVA_FRAME_DAMAGE_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <cstdint>
#include <vector>

#include "norva_frames.h"

namespace norva::detail {

// Invariant: frames after `whole_at_` have their changed rectangle in
// `changes_` while they are among the latest kKept; a consumer whose frame
// is older than that, or than `whole_at_`, needs the whole image.
class FrameDamage {
public:
    bool counting() const { return counting_; }
    uint64_t frame() const { return frame_; }

    // Counts the frame the image (premultiplied ARGB, `stride` bytes a row)
    // now holds: the first counts it whole and starts the counting, a
    // `remade` image (a new surface, size or scale) is whole, else the
    // pixels that differ from the frame before: `known`, when the paint
    // found them itself against the frame it began on, or those the
    // comparison with the copy finds. [the view's painting thread]
    void count(const unsigned char* data, int stride, int width, int height, bool remade,
               const PixelRect* known = nullptr);

    // The smallest rectangle holding every pixel changed after frame
    // `since`; empty when none. [the view's painting thread]
    PixelRect changed_since(uint64_t since) const;

private:
    static constexpr uint64_t kKept = 64;
    struct Change {
        uint64_t frame = 0;
        PixelRect rect;
    };
    void count_whole(const unsigned char* data, int stride, int width, int height);
    void add(const PixelRect& r);

    bool counting_ = false;
    uint64_t frame_ = 0;     // frames counted, >= 0
    uint64_t whole_at_ = 0;  // the latest frame that changed every pixel
    int width_ = 0, height_ = 0;
    // The latest frame's pixels, width_ * height_ words; empty when memory
    // for it was refused, and then every frame counts whole.
    std::vector<uint32_t> previous_;
    Change changes_[kKept];  // frame f at f % kKept
};

// Copies the pixels of `r`, within the image, into out->pixels; false when
// memory runs out. [any thread]
bool copy_region(const unsigned char* data, int stride, const PixelRect& r, FrameRegion* out);

}  // namespace norva::detail

#endif
