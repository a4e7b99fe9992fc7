// Images written both pixel by pixel and by Cairo: whatever the order of the
// calls, each side sees what the other wrote, and the pixel writes round as
// they are documented to.
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "test_draw_fixture.h"

namespace {

using Pixel = std::array<int, 4>;  // RGBA 0..255, unpremultiplied

// An image with a context on it, freed at the end of the test.
struct Image {
    Image(long w, long h) : s(jgraphics_image_surface_create(0, w, h)), g(jgraphics_create(s)) {}
    ~Image() {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
    }
    Pixel at(int x, int y) const {
        uint8_t p[4] = {0, 0, 0, 0};
        EXPECT_TRUE(norva::surface_pixel(s, x, y, p)) << x << "," << y;
        return {p[0], p[1], p[2], p[3]};
    }
    // Draws the whole of `from` onto this image at its origin.
    void draw(const Image& from) {
        const t_rect r{0, 0, double(jgraphics_image_surface_get_width(from.s)),
                       double(jgraphics_image_surface_get_height(from.s))};
        jgraphics_image_surface_draw(g, from.s, r, r);
    }
    t_jsurface* s;
    t_jgraphics* g;
};

constexpr Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

// Cairo takes an image that only pixel writes have touched for empty, and
// skips drawing it, unless it is told of them first.
TEST(PixelHandover, PixelWritesReachCairo) {
    Image a(4, 4), b(4, 4);
    jgraphics_image_surface_set_pixel(a.s, 1, 1, t_jrgba{1, 0, 0, 1});
    jgraphics_set_source_rgba(a.g, 0, 0, 1, 1);
    jgraphics_rectangle_fill_fast(a.g, 2, 2, 1, 1);
    b.draw(a);
    EXPECT_EQ(b.at(1, 1), kRed);
    EXPECT_EQ(b.at(2, 2), kBlue);
    EXPECT_EQ(b.at(0, 0), kClear);

    // The same after a scroll, the last write before the draw.
    jgraphics_image_surface_scroll(a.s, 0, 0, 4, 4, 1, 0, nullptr);
    Image c(4, 4);
    c.draw(a);
    EXPECT_EQ(c.at(2, 1), kRed);
    EXPECT_EQ(c.at(3, 2), kBlue);
}

// Pixel writes, Cairo's drawing and pixel writes again, through two contexts
// on one image and the image itself: each lands on what came before.
TEST(PixelHandover, WritesOfBothKindsInterleave) {
    Image img(6, 1);
    t_jgraphics* other = jgraphics_create(img.s);
    jgraphics_set_source_rgba(img.g, 1, 0, 0, 1);
    jgraphics_rectangle_fill_fast(img.g, 0, 0, 2, 1);  // pixels 0, 1 red, written directly
    jgraphics_set_source_rgba(other, 0, 0, 1, 0.5);
    jgraphics_rectangle(other, 1, 0, 5, 1);  // Cairo: half blue over pixels 1..5
    jgraphics_fill(other);
    jgraphics_image_surface_set_pixel(img.s, 3, 0, t_jrgba{0, 1, 0, 1});
    jgraphics_rectangle_fill_fast(img.g, 4, 0, 1, 1);  // red again, over the blue
    jgraphics_destroy(other);

    EXPECT_EQ(img.at(0, 0), kRed);
    const Pixel mixed = img.at(1, 0);  // blue laid over red
    EXPECT_NEAR(mixed[0], 128, 1);
    EXPECT_EQ(mixed[1], 0);
    EXPECT_NEAR(mixed[2], 128, 1);
    EXPECT_EQ(mixed[3], 255);
    const Pixel blue = img.at(2, 0);  // half blue over nothing
    EXPECT_EQ(blue[2], 255);
    EXPECT_NEAR(blue[3], 128, 1);
    EXPECT_EQ(img.at(3, 0), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(img.at(4, 0), kRed);

    // What the image holds now is what Cairo draws of it elsewhere.
    Image copy(6, 1);
    copy.draw(img);
    for (int x = 0; x < 6; x++) EXPECT_EQ(copy.at(x, 0), img.at(x, 0)) << x;
}

// A colour set for pixel writes alone still reaches Cairo's own fills,
// strokes and large fast fills, and a pattern set after it wins.
TEST(PixelHandover, SourceColourReachesCairo) {
    Image img(40, 3);
    jgraphics_set_source_rgba(img.g, 0, 0, 1, 1);
    jgraphics_rectangle_fill_fast(img.g, 0, 0, 1, 1);  // direct
    jgraphics_set_source_rgba(img.g, 1, 0, 0, 1);
    jgraphics_rectangle_fill_fast(img.g, 0, 1, 40, 1);  // too large to write directly
    jgraphics_move_to(img.g, 0, 2.5);
    jgraphics_line_to(img.g, 40, 2.5);
    jgraphics_stroke(img.g);
    EXPECT_EQ(img.at(0, 0), kBlue);
    EXPECT_EQ(img.at(30, 1), kRed);
    EXPECT_EQ(img.at(30, 2), kRed);

    t_jpattern* p = jgraphics_pattern_create_linear(0, 0, 40, 0);
    jgraphics_pattern_add_color_stop_rgba(p, 0, 0, 0, 1, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
    jgraphics_set_source(img.g, p);
    jgraphics_rectangle(img.g, 0, 0, 40, 1);
    jgraphics_fill(img.g);
    jgraphics_pattern_destroy(p);
    EXPECT_EQ(img.at(30, 0), kBlue);
}

// Each channel of a set pixel is its share of 255 rounded half away from
// zero, also where the product lands exactly on a half.
// Fast fills that blend (translucent, or across pixel edges) may wait to be
// composited; whatever next touches the image finds them in place, each in
// its order. Every case fills half-red over pixel 1 of a blue row, then
// uses the image once and looks for that pixel.
TEST(PixelHandover, PendingFillsLandBeforeTheNextUse) {
    const Pixel purple{128, 0, 127, 255};  // half red over blue
    struct Row {
        const char* use;
        std::function<void(Image&, Image&)> act;  // (filled image, another)
        int x;                                    // where that pixel is then looked for
        bool other;                               // looked for in the other image
        Pixel want;
    };
    const Row rows[] = {
        {"a read", [](Image&, Image&) {}, 1, false, purple},
        {"a pixel write over it",
         [](Image& a, Image&) {
             jgraphics_image_surface_set_pixel(a.s, 1, 0, t_jrgba{0, 1, 0, 1});
         },
         1, false, Pixel{0, 255, 0, 255}},
        {"a scroll",
         [](Image& a, Image&) { jgraphics_image_surface_scroll(a.s, 0, 0, 4, 1, 1, 0, nullptr); },
         2, false, purple},
        {"a draw of the image", [](Image& a, Image& b) { b.draw(a); }, 1, true, purple},
        {"Cairo drawing over it",
         [](Image& a, Image&) {
             jgraphics_set_source_rgba(a.g, 0, 1, 0, 1);
             jgraphics_rectangle(a.g, 1, 0, 1, 1);
             jgraphics_fill(a.g);
         },
         1, false, Pixel{0, 255, 0, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.use);
        Image a(4, 1), b(4, 1);
        jgraphics_set_source_rgba(a.g, 0, 0, 1, 1);
        jgraphics_rectangle_fill_fast(a.g, 0, 0, 4, 1);
        jgraphics_set_source_rgba(a.g, 1, 0, 0, 0.5);
        jgraphics_rectangle_fill_fast(a.g, 1, 0, 1, 1);
        row.act(a, b);
        const Pixel got = (row.other ? b : a).at(row.x, 0);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], row.want[i], 1) << i;
    }
}

TEST(PixelHandover, SetPixelRoundsHalves) {
    const double halves[] = {0.5, 1.5, 127.5, 254.5};
    for (double h : halves) {
        for (double v :
             {h / 255.0, std::nextafter(h / 255.0, 0.0), std::nextafter(h / 255.0, 1.0)}) {
            Image img(1, 1);
            jgraphics_image_surface_set_pixel(img.s, 0, 0, t_jrgba{v, 0, 0, 1});
            EXPECT_EQ(img.at(0, 0)[0], std::lround(v * 255.0)) << v;
        }
    }
}

// An SVG keeps the scroll image as it was when drawn, not as the pixel writes
// later in the same paint leave it: Cairo must have let go of the image
// before they began. A box whose new column is transparent, and so changes
// nothing, gives the reference image.
class SvgSnapshotTest : public tbtest::DrawTest {
protected:
    // The image data an SVG paint of the box embeds.
    std::string embedded_image(t_object* box, const std::string& name) {
        const std::string path = testing::TempDir() + "tallybank_snapshot_" + name + ".svg";
        auto svg = norva::View::create(norva::View::Kind::svg, 1, 1, path);
        EXPECT_TRUE(svg);
        if (!svg) return "";
        EXPECT_EQ(norva::box_paint(box, *svg), NORVA_ERR_NONE);
        EXPECT_TRUE(svg->finish());
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const size_t at = all.find("base64,");
        EXPECT_NE(at, std::string::npos);
        return at == std::string::npos ? "" : all.substr(at, all.find('"', at) - at);
    }
};

TEST_F(SvgSnapshotTest, ImageIsEmbeddedAsDrawn) {
    const std::string attrs = "@setstyle 2 @size 1 @patching_rect 0 0 4 4 @bgcolor 1 1 1 1";
    t_object* black = make("black", attrs + " @slidercolor 0 0 0 1");
    t_object* clear = make("clear", attrs + " @slidercolor 0 0 0 0");
    send(black, "list 1");
    send(clear, "list 1");
    const std::string drawn = embedded_image(black, "black");
    EXPECT_FALSE(drawn.empty());
    EXPECT_EQ(drawn, embedded_image(clear, "clear"));
}

}  // namespace
