// The frames a view hands its consumers: the changed region since a consumer's
// last take, exactly and independently per consumer, and the region's PNG and
// raw encodings, which must read back as the image's own pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "norva_frames.h"

namespace {

using norva::FrameRegion;
using norva::PixelRect;

class FramesTest : public tbtest::BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        box_ = make("A", "@size 20 @setstyle 1 @patching_rect 0 0 100 50");
        send(box_,
             "list 0.1 0.5 0.9 0.3 0.7 0.2 0.8 0.4 0.6 0.1 "
             "0.5 0.9 0.3 0.7 0.2 0.8 0.4 0.6 0.1 0.5");
        view_ = norva::View::create(norva::View::Kind::image, 1, 1);
        ASSERT_TRUE(view_);
    }
    void paint() { ASSERT_EQ(norva::box_paint(box_, *view_), NORVA_ERR_NONE); }
    // The whole image as a consumer that has never taken a frame gets it.
    FrameRegion whole() {
        uint64_t since = 0;
        FrameRegion r;
        EXPECT_TRUE(norva::view_take_changes(*view_, &since, &r));
        EXPECT_TRUE(r.whole());
        return r;
    }

    t_object* box_ = nullptr;
    std::unique_ptr<norva::View> view_;
};

// The smallest rectangle holding every pixel where two whole images differ.
PixelRect difference(const FrameRegion& a, const FrameRegion& b) {
    int x0 = a.image_width, y0 = a.image_height, x1 = 0, y1 = 0;
    for (int y = 0; y < a.image_height; y++)
        for (int x = 0; x < a.image_width; x++) {
            const size_t i = size_t(y) * size_t(a.image_width) + size_t(x);
            if (a.pixels[i] == b.pixels[i]) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x + 1);
            y1 = std::max(y1, y + 1);
        }
    if (x1 == 0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Lays a region's pixels onto a whole image of the same size.
void patch(FrameRegion& image, const FrameRegion& r) {
    for (int y = 0; y < r.rect.height; y++)
        std::memcpy(
            &image.pixels[size_t(r.rect.y + y) * size_t(image.image_width) + size_t(r.rect.x)],
            &r.pixels[size_t(y) * size_t(r.rect.width)], size_t(r.rect.width) * 4);
}

::testing::AssertionResult same_rect(const PixelRect& a, const PixelRect& b) {
    if (a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << a.x << "," << a.y << " " << a.width << "x" << a.height << ") vs (" << b.x
           << "," << b.y << " " << b.width << "x" << b.height << ")";
}

// ---- damage ---------------------------------------------------------------------

// The first take is the whole image; a paint that changes nothing then
// delivers nothing and leaves the frame number alone.
TEST_F(FramesTest, FirstTakeIsWholeAndAnUnchangedPaintGivesNothing) {
    paint();
    uint64_t since = 0;
    FrameRegion r;
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.image_width, 100);
    EXPECT_EQ(r.image_height, 50);
    EXPECT_EQ(since, norva::view_frame(*view_));
    const uint64_t taken = since;
    paint();
    paint();
    EXPECT_FALSE(norva::view_take_changes(*view_, &since, &r));
    EXPECT_TRUE(r.rect.empty());
    EXPECT_EQ(since, taken);
    EXPECT_EQ(norva::view_frame(*view_), taken);
}

// One slider changed gives exactly the rectangle of the pixels it changed, and
// the pixels in it are the image's.
TEST_F(FramesTest, ChangedRegionIsExactlyThePixelsThatChanged) {
    paint();
    const FrameRegion before = whole();
    uint64_t since = norva::view_frame(*view_);
    send(box_, "set 8 -0.6");
    paint();
    FrameRegion r;
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    const FrameRegion after = whole();
    const PixelRect want = difference(before, after);
    ASSERT_FALSE(want.empty());
    EXPECT_LT(want.width, 10);  // a slider's columns, not the image
    EXPECT_TRUE(same_rect(r.rect, want));
    FrameRegion patched = before;
    patch(patched, r);
    EXPECT_EQ(patched.pixels, after.pixels);
}

// However a frame is drawn (bars alone, which find what they changed as they
// write; lines, bars in rows, peaks drawn after the bars, or a translucent
// background, which are compared with the frame before), at scale 1 and 2,
// the region taken is exactly what changed, frame after frame, and a frame
// that changes nothing gives nothing.
TEST_F(FramesTest, ChangedRegionIsExactHoweverTheFrameIsDrawn) {
    const char* styles[] = {"@setstyle 1", "@setstyle 0", "@setstyle 1 @orientation 0",
                            "@setstyle 1 @drawpeaks 1", "@setstyle 1 @bgcolor 0.2 0.4 0.6 0.5"};
    int index = 0;
    for (const char* style : styles)
        for (int scale : {1, 2}) {
            SCOPED_TRACE(std::string(style) + " at " + std::to_string(scale));
            std::string name = "F";
            name += std::to_string(index++);
            t_object* b = make(name, std::string(style) + " @size 20 @patching_rect 0 0 100 50");
            send(b, "list 0.1 0.5 0.9 0.3 0.7 0.2 0.8 0.4 0.6 0.1 0.5 0.9 0.3 0.7 0.2 0.8");
            auto view = norva::View::create(norva::View::Kind::image, 1, 1);
            ASSERT_TRUE(view->set_scale(scale));
            auto whole_now = [&] {
                uint64_t from = 0;
                FrameRegion r;
                EXPECT_TRUE(norva::view_take_changes(*view, &from, &r));
                return r;
            };
            ASSERT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
            FrameRegion copy = whole_now();
            uint64_t since = norva::view_frame(*view);
            const char* steps[] = {"set 4 -0.6", "set 4 -0.6", "set 1 0.95",
                                   "set 20 -1",  "bang",       "set 9 0.33"};
            for (const char* step : steps) {
                SCOPED_TRACE(step);
                send(b, step);
                ASSERT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
                FrameRegion r;
                const bool changed = norva::view_take_changes(*view, &since, &r);
                const FrameRegion now = whole_now();
                const PixelRect want = difference(copy, now);
                EXPECT_EQ(changed, !want.empty());
                if (changed) {
                    EXPECT_TRUE(same_rect(r.rect, want));
                    patch(copy, r);
                }
                EXPECT_EQ(copy.pixels, now.pixels);
            }
        }
}

// Consumers keep their own frame numbers: one that took every frame and one
// that lagged each get what they lack, and patching their copies with what
// they take gives each the image, across more frames than the view recalls
// one by one.
TEST_F(FramesTest, ConsumersThatTakeAtTheirOwnPaceEachHoldTheImage) {
    paint();
    struct Consumer {
        int every = 1;
        uint64_t since = 0;
        FrameRegion copy;
    };
    std::vector<Consumer> consumers(3);
    consumers[0].every = 1;
    consumers[1].every = 3;
    consumers[2].every = 70;
    for (auto& c : consumers) ASSERT_TRUE(norva::view_take_changes(*view_, &c.since, &c.copy));
    for (int k = 1; k <= 140; k++) {
        send(box_, "set " + std::to_string(1 + k % 20) + " " + std::to_string((k % 7) / 7.0));
        paint();
        for (auto& c : consumers) {
            if (k % c.every) continue;
            FrameRegion r;
            if (!norva::view_take_changes(*view_, &c.since, &r)) continue;
            EXPECT_EQ(c.since, norva::view_frame(*view_));
            patch(c.copy, r);
            EXPECT_EQ(c.copy.pixels, whole().pixels) << "every " << c.every << ", frame " << k;
        }
    }
}

// Without memory for the copy of the frame before, every frame is whole: more
// than changed, never less.
TEST_F(FramesTest, WithoutRoomForTheCopyEveryFrameIsWhole) {
    paint();  // the image itself is made before the limit
    norva::faults::fail_above(1000);
    uint64_t since = 0;
    FrameRegion r;
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    send(box_, "set 8 -0.6");
    paint();
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    EXPECT_TRUE(r.whole());
    const uint64_t taken = since;
    paint();  // nothing changed, but without the copy that cannot be known
    EXPECT_TRUE(norva::view_take_changes(*view_, &since, &r));
    EXPECT_GT(since, taken);
    norva::faults::reset();
}

// A new size or scale changes every pixel; an SVG view has no pixels to give.
TEST_F(FramesTest, NewSizeOrScaleIsWholeAndSvgGivesNothing) {
    paint();
    uint64_t since = 0;
    FrameRegion r;
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    send(box_, "patching_rect 0 0 60 40");
    paint();
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.image_width, 60);
    ASSERT_TRUE(view_->set_scale(2));
    paint();
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    EXPECT_TRUE(r.whole());
    EXPECT_EQ(r.image_width, 120);
    EXPECT_EQ(r.scale, 2);

    const std::string path = ::testing::TempDir() + "frames_test.svg";
    auto svg = norva::View::create(norva::View::Kind::svg, 60, 40, path);
    ASSERT_TRUE(svg);
    ASSERT_EQ(norva::box_paint(box_, *svg), NORVA_ERR_NONE);
    uint64_t svg_since = 0;
    EXPECT_FALSE(norva::view_take_changes(*svg, &svg_since, &r));
    EXPECT_EQ(svg_since, 0u);
}

// ---- encoders -------------------------------------------------------------------

// RGBA bytes of a PNG file, decoded by libpng.
std::string decode_png(const std::string& file, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return "";
    image.format = PNG_FORMAT_RGBA;
    std::string out(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return "";
    *width = int(image.width);
    *height = int(image.height);
    return out;
}

// Translucent colours, so that unpremultiplying is exercised, on a region
// that is not the whole image.
TEST_F(FramesTest, RegionEncodingsReadBackAsTheImagesPixels) {
    send(box_, "bgcolor 0.2 0.4 0.6 0.5");
    send(box_, "slidercolor 0.9 0.1 0.3 0.7");
    paint();
    whole();
    uint64_t since = norva::view_frame(*view_);
    send(box_, "set 3 -0.8 4 0.95");
    paint();
    FrameRegion r;
    ASSERT_TRUE(norva::view_take_changes(*view_, &since, &r));
    ASSERT_FALSE(r.whole());

    std::string rgba;
    ASSERT_TRUE(norva::region_rgba(r, &rgba));
    ASSERT_EQ(rgba.size(), size_t(r.rect.width) * size_t(r.rect.height) * 4);
    bool translucent = false;
    for (int y = 0; y < r.rect.height; y++)
        for (int x = 0; x < r.rect.width; x++) {
            uint8_t want[4];
            ASSERT_TRUE(view_->pixel(r.rect.x + x, r.rect.y + y, want));
            const auto* got = reinterpret_cast<const uint8_t*>(
                rgba.data() + (size_t(y) * size_t(r.rect.width) + size_t(x)) * 4);
            ASSERT_EQ(std::memcmp(got, want, 4), 0) << x << "," << y;
            translucent |= want[3] != 0 && want[3] != 255;
        }
    EXPECT_TRUE(translucent);

    for (int level : {0, 1, 9}) {
        std::string file;
        ASSERT_TRUE(norva::region_png(r, level, &file)) << level;
        int w = 0, h = 0;
        EXPECT_EQ(decode_png(file, &w, &h), rgba) << level;
        EXPECT_EQ(w, r.rect.width);
        EXPECT_EQ(h, r.rect.height);
    }
}

// A region whose pixels do not fill its rectangle, or that is empty, is refused.
TEST(FrameEncoders, RefuseRegionsWithoutTheirPixels) {
    FrameRegion r;
    std::string out = "old";
    EXPECT_FALSE(norva::region_png(r, 1, &out));
    EXPECT_TRUE(out.empty());
    r.rect = {0, 0, 2, 2};
    r.pixels.assign(3, 0xff000000u);
    EXPECT_FALSE(norva::region_rgba(r, &out));
    EXPECT_FALSE(norva::region_png(r, 1, &out));
    r.pixels.push_back(0x80402010u);
    EXPECT_TRUE(norva::region_rgba(r, &out));
    EXPECT_EQ(out.size(), 16u);
}

}  // namespace
