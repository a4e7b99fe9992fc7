// jgraphics over Cairo as the drawing code relies on it: image pixels and
// their scroll, the fast fill against Cairo's own, paths, gradients, the
// overlay, the palette, and views written to PNG and SVG.
#include <fstream>
#include <sstream>

#include "test_draw_fixture.h"

using namespace tbtest;

namespace {

// An image with a context on it, freed at the end of the test.
struct Image {
    Image(long w, long h) : s(jgraphics_image_surface_create(0, w, h)), g(jgraphics_create(s)) {}
    ~Image() {
        jgraphics_destroy(g);
        jgraphics_surface_destroy(s);
    }
    std::array<int, 4> at(int x, int y) const {
        uint8_t p[4] = {0, 0, 0, 0};
        EXPECT_TRUE(norva::surface_pixel(s, x, y, p)) << x << "," << y;
        return {p[0], p[1], p[2], p[3]};
    }
    t_jsurface* s;
    t_jgraphics* g;
};

TEST(GraphicsHost, ImagesHaveAlphaAndAtLeastOnePixel) {
    Image none(0, -3);
    EXPECT_EQ(jgraphics_image_surface_get_width(none.s), 1);
    EXPECT_EQ(jgraphics_image_surface_get_height(none.s), 1);
    Image img(3, 2);
    EXPECT_EQ(img.at(2, 1), (std::array<int, 4>{0, 0, 0, 0}));  // starts transparent
    jgraphics_image_surface_set_pixel(img.s, 1, 1, t_jrgba{1, 0.5, 0, 0.5});
    auto p = img.at(1, 1);
    EXPECT_NEAR(p[0], 255, 2);
    EXPECT_NEAR(p[1], 128, 2);
    EXPECT_EQ(p[2], 0);
    EXPECT_NEAR(p[3], 128, 1);
    jgraphics_image_surface_set_pixel(img.s, 3, 0, t_jrgba{1, 1, 1, 1});  // outside: ignored
    jgraphics_image_surface_set_pixel(img.s, -1, 0, t_jrgba{1, 1, 1, 1});
}

// A scroll moves the pixels inside its rectangle only, and leaves the strip
// it exposes as it was.
TEST(GraphicsHost, ScrollShiftsInsideTheRectangle) {
    struct Row {
        long x, y, w, h, dx, dy;
        // the source of each pixel of a 4 x 3 image after the scroll, -1 for unchanged
        int from[3][4][2];
    };
    const Row rows[] = {
        {0,
         0,
         4,
         3,
         1,
         0,
         {{{-1}, {0, 0}, {1, 0}, {2, 0}},
          {{-1}, {0, 1}, {1, 1}, {2, 1}},
          {{-1}, {0, 2}, {1, 2}, {2, 2}}}},
        {0,
         0,
         4,
         3,
         -1,
         0,
         {{{1, 0}, {2, 0}, {3, 0}, {-1}},
          {{1, 1}, {2, 1}, {3, 1}, {-1}},
          {{1, 2}, {2, 2}, {3, 2}, {-1}}}},
        {0,
         0,
         4,
         3,
         0,
         1,
         {{{-1}, {-1}, {-1}, {-1}},
          {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
          {{0, 1}, {1, 1}, {2, 1}, {3, 1}}}},
        {0,
         0,
         4,
         3,
         0,
         -1,
         {{{0, 1}, {1, 1}, {2, 1}, {3, 1}},
          {{0, 2}, {1, 2}, {2, 2}, {3, 2}},
          {{-1}, {-1}, {-1}, {-1}}}},
        {1,
         1,
         3,
         2,
         1,
         0,
         {{{-1}, {-1}, {-1}, {-1}}, {{-1}, {-1}, {1, 1}, {2, 1}}, {{-1}, {-1}, {1, 2}, {2, 2}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("dx " + std::to_string(row.dx) + " dy " + std::to_string(row.dy) + " x " +
                     std::to_string(row.x));
        Image img(4, 3);
        auto mark = [](int x, int y) { return t_jrgba{x / 4.0, y / 4.0, 1, 1}; };
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) jgraphics_image_surface_set_pixel(img.s, x, y, mark(x, y));
        std::array<int, 4> before[3][4];
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) before[y][x] = img.at(x, y);
        jgraphics_image_surface_scroll(img.s, row.x, row.y, row.w, row.h, row.dx, row.dy, nullptr);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 4; x++) {
                const int* f = row.from[y][x];
                auto want = f[0] < 0 ? before[y][x] : before[f[1]][f[0]];
                EXPECT_EQ(img.at(x, y), want) << x << "," << y;
            }
    }
}

// The fast fill writes small rectangles itself: it must cover pixels as
// Cairo's antialiased fill of the same rectangle does.
TEST(GraphicsHost, FastFillMatchesCairoFill) {
    struct Rect {
        double x, y, w, h;
    };
    const Rect rects[] = {{0, 0.5, 1, 1}, {2.25, 1.75, 3.5, 0.5}, {-0.5, -0.5, 2, 2},
                          {6, 3, 1, 1},   {1.1, 2.9, 0.3, 3.3},   {7.5, 0, 5, 8}};
    for (const Rect& r : rects) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        Image fast(8, 8), cairo(8, 8);
        for (Image* img : {&fast, &cairo}) {
            jgraphics_set_source_rgba(img->g, 1, 1, 1, 1);
            jgraphics_rectangle_fill_fast(img->g, 0, 0, 4, 8);  // half white, half clear
            jgraphics_set_source_rgba(img->g, 0.2, 0.4, 0.8, 0.75);
        }
        jgraphics_rectangle_fill_fast(fast.g, r.x, r.y, r.w, r.h);
        jgraphics_rectangle(cairo.g, r.x, r.y, r.w, r.h);
        jgraphics_fill(cairo.g);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                for (int c = 0; c < 4; c++)
                    EXPECT_NEAR(fast.at(x, y)[c], cairo.at(x, y)[c], 2)
                        << x << "," << y << " " << c;
    }
    Image half(1, 2);
    jgraphics_set_source_rgba(half.g, 0, 0, 0, 1);
    jgraphics_rectangle_fill_fast(half.g, 0, 0.5, 1, 1);
    EXPECT_NEAR(half.at(0, 0)[3], 128, 1);
    EXPECT_NEAR(half.at(0, 1)[3], 128, 1);
}

// A fast fill in the middle of building a path leaves the path as it was.
TEST(GraphicsHost, FastFillKeepsThePendingPath) {
    for (double size : {1.0, 20.0}) {  // drawn directly, and by Cairo
        Image img(30, 30);
        jgraphics_set_source_rgba(img.g, 1, 0, 0, 1);
        jgraphics_rectangle(img.g, 25, 25, 5, 5);
        jgraphics_rectangle_fill_fast(img.g, 0, 0, size, size);
        jgraphics_fill(img.g);
        EXPECT_EQ(img.at(27, 27), (std::array<int, 4>{255, 0, 0, 255}));
        EXPECT_EQ(img.at(0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    }
}

// Coordinates that are no number are dropped; huge ones are clamped, never
// folded back into view by Cairo's fixed point.
TEST(GraphicsHost, NonFiniteAndHugeCoordinates) {
    Image img(10, 10);
    const double nan = std::nan(""), inf = INFINITY;
    jgraphics_set_source_rgba(img.g, 0, 0, 0, 1);
    jgraphics_rectangle(img.g, nan, 0, 5, 5);
    jgraphics_rectangle(img.g, 0, 0, inf, 5);
    jgraphics_fill(img.g);
    jgraphics_rectangle_fill_fast(img.g, 0, nan, 5, 5);
    jgraphics_move_to(img.g, 0, nan);
    jgraphics_line_to(img.g, inf, 3);
    jgraphics_stroke(img.g);
    EXPECT_EQ(img.at(2, 2)[3], 0);
    jgraphics_rectangle(img.g, -1e300, 4, 2e300, 2);  // the whole width of rows 4 and 5
    jgraphics_rectangle(img.g, 0, 1e12, 10, 1e12);    // far below the image
    jgraphics_fill(img.g);
    EXPECT_EQ(img.at(9, 4)[3], 255);
    EXPECT_EQ(img.at(0, 5)[3], 255);
    EXPECT_EQ(img.at(0, 6)[3], 0);
    EXPECT_EQ(img.at(0, 3)[3], 0);
}

// The overlay lays the second colour on the first by its own alpha.
TEST(GraphicsHost, OverlayArithmetic) {
    struct Row {
        t_jrgba base, over, want;
    };
    const Row rows[] = {
        {{0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}},              // opaque: the top colour
        {{0.2, 0.4, 0.6, 1}, {1, 1, 1, 0}, {0.2, 0.4, 0.6, 1}},  // transparent: the base
        {{0, 0, 0, 1}, {1, 1, 1, 0.25}, {0.25, 0.25, 0.25, 1}},
        {{1, 0, 0, 0.5}, {0, 0, 1, 0.5}, {1.0 / 3, 0, 2.0 / 3, 0.75}},
        {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        t_jrgba got = jgraphics_jrgba_overlay(&r.base, &r.over);
        EXPECT_TRUE(near({got.red, got.green, got.blue, got.alpha},
                         {r.want.red, r.want.green, r.want.blue, r.want.alpha}, 1e-9));
    }
}

// A gradient from black to white: the proportion sets where it is half way.
TEST(GraphicsHost, ProportionMovesTheMidpoint) {
    auto middle_at = [](double proportion) {
        Image img(101, 1);
        t_jpattern* p = jgraphics_pattern_create_linear(0, 0, 101, 0);
        jgraphics_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 1);
        jgraphics_pattern_add_color_stop_rgba(p, 1, 1, 1, 1, 1);
        jgraphics_pattern_add_color_for_proportion(p, proportion);
        jgraphics_set_source(img.g, p);
        jgraphics_rectangle(img.g, 0, 0, 101, 1);
        jgraphics_fill(img.g);
        jgraphics_pattern_destroy(p);
        int x = 0;
        while (x < 100 && img.at(x, 0)[0] < 128) x++;
        return x;
    };
    EXPECT_NEAR(middle_at(0.5), 50, 1);
    EXPECT_NEAR(middle_at(0.2), 20, 1);
    EXPECT_NEAR(middle_at(0.9), 90, 1);
    EXPECT_NEAR(middle_at(7), 100, 1);  // clamped to 1
}

TEST(GraphicsHost, PaletteHasSeventeenDistinctColours) {
    std::vector<Args> seen;
    for (long i = 0; i <= 16; i++) {
        t_jrgba c{};
        set_jrgba_from_boxcolor_index(i, &c);
        EXPECT_EQ(c.alpha, 1);
        for (auto& s : seen) EXPECT_FALSE(near(s, {c.red, c.green, c.blue}, 1e-6)) << i;
        seen.push_back({c.red, c.green, c.blue});
    }
    t_jrgba lo{}, hi{}, first{}, last{};
    set_jrgba_from_boxcolor_index(-5, &lo);
    set_jrgba_from_boxcolor_index(99, &hi);
    set_jrgba_from_boxcolor_index(0, &first);
    set_jrgba_from_boxcolor_index(16, &last);
    EXPECT_EQ(lo.red, first.red);
    EXPECT_EQ(hi.red, last.red);
}

class ViewTest : public DrawTest {};

// A paint can be written as PNG or SVG; the SVG holds the drawing as vectors.
TEST_F(ViewTest, WritesPngAndSvg) {
    t_object* b = make("A", "@setstyle 1 @size 3 @patching_rect 0 0 30 20");
    send(b, "list 0.5 1 -1");
    std::string base = testing::TempDir() + "tallybank_view";
    paint(b);
    ASSERT_TRUE(view_->write_png(base + ".png"));
    std::ifstream png(base + ".png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");

    auto svg = norva::View::create(norva::View::Kind::svg, 1, 1, base + ".svg");
    ASSERT_TRUE(svg);
    ASSERT_EQ(norva::box_paint(b, *svg), NORVA_ERR_NONE);
    EXPECT_TRUE(svg->finish());
    std::ifstream in(base + ".svg");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<svg"), std::string::npos);
    EXPECT_NE(text.str().find("30pt"), std::string::npos);  // sized to the box
    uint8_t px[4];
    EXPECT_FALSE(svg->pixel(0, 0, px));
    EXPECT_FALSE(svg->write_png(base + "2.png"));
}

// The README's images are what examples/styles.txt paints with this code.
TEST(ExampleImages, StylesScriptPaintsTheCommittedImages) {
    auto slurp = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    std::istringstream lines(slurp(std::string(NORVA_SOURCE_DIR) + "/examples/styles.txt"));
    const std::string dir = testing::TempDir() + "tallybank_styles_";
    std::string script, line;
    std::vector<std::string> names;
    // Each image is painted into the current folder: "paint NAME FILE.png".
    while (std::getline(lines, line)) {
        size_t at = line.rfind(' ');
        if (line.rfind("paint ", 0) == 0 && line.ends_with(".png") && at != std::string::npos) {
            names.push_back(line.substr(at + 1, line.size() - at - 5));  // without ".png"
            line.insert(at + 1, dir);
        }
        script += line + "\n";
    }
    ASSERT_GE(names.size(), 6u);
    std::string out, err;
    ASSERT_EQ(run_norva(script, out, err, "--quiet"), 0) << err;
    for (auto& name : names) {
        std::string now = slurp(dir + name + ".png");
        EXPECT_FALSE(now.empty()) << name;
        EXPECT_TRUE(now == slurp(std::string(NORVA_SOURCE_DIR) + "/docs/img/" + name + ".png"))
            << name
            << ".png differs: run ../../build/bin/norva-run ../../examples/styles.txt in docs/img";
    }
}

}  // namespace

// At scale 2 the box draws in its own pixels onto an image twice as large:
// where its drawing is axis-aligned solid fills, each 2 x 2 block averages
// to the pixel of a paint at scale 1. The background of a box of 8 x 8 pixels is
// the direct fill's at scale 1, a larger one Cairo's. A scale out of range
// changes nothing, and a box too large for an image at its scale is painted
// whole at the largest scale that fits.
TEST_F(ViewTest, PaintsAtAPixelScale) {
    struct Case {
        const char* attrs;
        const char* values;  // whole pixels of the height
        int w, h;
    };
    const Case cases[] = {
        {"@size 8 @spacing 2 @patching_rect 0 0 320 160", "0.125 0.875 0.25 1 0 0.5 0.75 0.375",
         320, 160},
        {"@size 8 @spacing 0 @patching_rect 0 0 8 8", "0.125 0.875 0.25 1 0 0.5 0.75 0.375", 8, 8},
    };
    auto twice = norva::View::create(norva::View::Kind::image, 1, 1);
    ASSERT_TRUE(twice);
    EXPECT_FALSE(twice->set_scale(0));
    EXPECT_FALSE(twice->set_scale(norva::View::kMaxScale + 1));
    ASSERT_TRUE(twice->set_scale(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        t_object* b = make("A", std::string("@setstyle 1 @bgcolor 0.96 0.96 0.94 1 "
                                            "@slidercolor 0.16 0.34 0.62 1 ") +
                                    c.attrs);
        send(b, std::string("list ") + c.values);
        paint(b);
        ASSERT_EQ(norva::box_paint(b, *twice), NORVA_ERR_NONE);
        EXPECT_EQ(twice->scale(), 2);
        uint8_t px[4];
        EXPECT_TRUE(twice->pixel(2 * c.w - 1, 2 * c.h - 1, px));
        EXPECT_FALSE(twice->pixel(2 * c.w, 0, px));
        EXPECT_FALSE(twice->pixel(0, 2 * c.h, px));
        // The mean of each block, for fills that cover part of a pixel at
        // scale 1 cover whole image pixels at scale 2.
        long differ = 0;
        for (int y = 0; y < c.h; y++)
            for (int x = 0; x < c.w; x++) {
                const std::array<int, 4> one = pixel(x, y);
                int sum[4] = {0, 0, 0, 0};
                for (int j = 0; j < 4; j++) {
                    uint8_t p[4] = {0, 0, 0, 0};
                    EXPECT_TRUE(twice->pixel(2 * x + j % 2, 2 * y + j / 2, p));
                    for (int k = 0; k < 4; k++) sum[k] += p[k];
                }
                for (int k = 0; k < 4; k++)
                    if (std::abs(sum[k] - 4 * one[k]) > 8 && differ++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": "
                                      << one[k] << " at scale 1, " << sum[k] / 4.0 << " at 2";
            }
        EXPECT_EQ(differ, 0);
    }

    // The widest box at scale 4 would be one pixel past Cairo's side; at 3,
    // 912 rows of it would pass the pixels of the largest box at scale 1.
    struct Fit {
        const char *name, *rect;
        int height, asked, painted;
    };
    for (const Fit& f : {Fit{"W1", "@patching_rect 0 0 8192 10", 10, 4, 3},
                         Fit{"W2", "@patching_rect 0 0 8192 912", 912, 3, 2}}) {
        SCOPED_TRACE(f.rect);
        t_object* wide = make(f.name, std::string("@setstyle 1 @size 4 ") + f.rect);
        ASSERT_TRUE(twice->set_scale(f.asked));
        ASSERT_EQ(norva::box_paint(wide, *twice), NORVA_ERR_NONE);
        EXPECT_EQ(twice->scale(), f.painted);
        uint8_t px[4];
        EXPECT_TRUE(twice->pixel(8192 * f.painted - 1, f.height * f.painted - 1, px));
        EXPECT_FALSE(twice->pixel(8192 * f.painted, 0, px));
    }
}

// Each paint starts from a clear frame, whatever the one before it left: a
// translucent background shows the same over clear each time, and an opaque
// one replaces all; backgrounds of both the direct fill's size and Cairo's.
TEST_F(ViewTest, EachPaintStartsClear) {
    auto view = norva::View::create(norva::View::Kind::image, 1, 1);
    ASSERT_TRUE(view);
    uint8_t px[4];
    const char* const names[] = {"A", "B"};
    const char* const rects[] = {"0 0 8 6", "0 0 20 10"};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(rects[k]);
        std::string attrs = "@setstyle 1 @size 2 @bgcolor 1 0 0 0.5 @patching_rect ";
        attrs += rects[k];
        t_object* b = make(names[k], attrs);
        for (int paint = 0; paint < 3; paint++) {
            ASSERT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
            ASSERT_TRUE(view->pixel(7, 0, px));
            EXPECT_NEAR(px[3], 128, 1) << "paint " << paint;
        }
        send(b, "bgcolor 0 0 1 1");
        ASSERT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
        ASSERT_TRUE(view->pixel(7, 0, px));
        EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
                  (std::array<int, 4>{0, 0, 255, 255}));
        send(b, "bgcolor 0 1 0 0.25");
        ASSERT_EQ(norva::box_paint(b, *view), NORVA_ERR_NONE);
        ASSERT_TRUE(view->pixel(7, 0, px));
        EXPECT_NEAR(px[3], 64, 1);
    }
}
