// The host's fill of a path of rectangles, in Cairo's own arithmetic: corners
// in 24.8 fixed point as Cairo rounds them, a pixel's alpha its covered area
// in 1/65536 shifted down by 8 (at most 255), the colour through Cairo's 16
// bits, an opaque colour laid on as Cairo's lerp rounds it (x * a + 127) and a
// translucent one as its "over" with a mask (x * a + 128). The tests hold
// every pixel of it to Cairo's fill of the same path.
#include "rect_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "compositor.h"

namespace norva::detail {
namespace {

// Corners and sides within this, times 256, keep every sum of Cairo's fixed
// point inside 32 bits; farther ones are Cairo's to fill.
constexpr double kFixedLimit = 2097152.0;

// Cairo's conversion of a device coordinate: to the nearest 1/256, ties to even.
inline int32_t to_fixed(double v) { return int32_t(std::nearbyint(v * 256.0)); }

// A channel of a colour, 0..1, as Cairo stores it: 16 bits, then their high byte.
inline uint32_t colour_byte(double v) { return uint32_t(uint16_t(v * 65535.0 + 0.5)) >> 8; }

// The two channels of x in bytes 0 and 2 times a / 255, each rounded with
// `round` added before the division.
template <uint32_t Round>
inline uint32_t mul2(uint32_t x, uint32_t a) {
    const uint32_t t = (x & 0x00ff00ff) * a + Round * 0x00010001u;
    return ((t + ((t >> 8) & 0x00ff00ff)) >> 8) & 0x00ff00ff;
}
// Two channels added, each held at 255.
inline uint32_t add2(uint32_t a, uint32_t b) {
    uint32_t t = a + b;
    t |= 0x01000100u - ((t >> 8) & 0x00ff00ff);
    return t & 0x00ff00ff;
}

// An opaque colour s at alpha m over d: s * m + d * (255 - m), each rounded.
inline uint32_t lerp(uint32_t s, uint32_t m, uint32_t d) {
    const uint32_t k = 255 - m;
    return add2(mul2<127>(s, m), mul2<127>(d, k)) | add2(mul2<127>(s >> 8, m), mul2<127>(d >> 8, k))
                                                        << 8;
}

// A translucent colour s at alpha m over d: s * m, then d under it by the
// alpha that leaves.
inline uint32_t over(uint32_t s, uint32_t m, uint32_t d) {
    const uint32_t t = m == 255 ? s : mul2<128>(s, m) | mul2<128>(s >> 8, m) << 8;
    const uint32_t k = 255 - (t >> 24);
    return add2(t & 0x00ff00ff, mul2<128>(d, k)) | add2((t >> 8) & 0x00ff00ff, mul2<128>(d >> 8, k))
                                                       << 8;
}

struct Source {
    uint32_t px;  // premultiplied ARGB
    bool opaque;
};

template <bool Opaque>
inline uint32_t blend(uint32_t s, uint32_t m, uint32_t d) {
    if (Opaque) return m == 255 ? s : lerp(s, m, d);
    return over(s, m, d);
}

// One row of a box: the partial columns at either end at their own alpha,
// the whole ones between at `inner`.
template <bool Opaque>
inline void blend_row(uint32_t* row, uint32_t s, int32_t x0, int32_t x1, uint32_t wy) {
    const int ix0 = (x0 + 255) >> 8, ix1 = x1 >> 8;  // the whole columns [ix0, ix1)
    auto alpha = [wy](uint32_t wx) { return std::min<uint32_t>((wx * wy) >> 8, 255); };
    if (x0 & 255) {
        const int c = x0 >> 8;
        const uint32_t wx = uint32_t(std::min(x1, (c + 1) << 8) - x0);
        if (const uint32_t m = alpha(wx)) row[c] = blend<Opaque>(s, m, row[c]);
    }
    if (ix1 > ix0) {
        const uint32_t m = alpha(256);
        if (Opaque && m == 255) {
            for (int c = ix0; c < ix1; c++) row[c] = s;
        } else if (m) {
            for (int c = ix0; c < ix1; c++) row[c] = blend<Opaque>(s, m, row[c]);
        }
    }
    if ((x1 & 255) && (x1 >> 8) >= ix0) {
        const int c = x1 >> 8;
        if (const uint32_t m = alpha(uint32_t(x1 & 255))) row[c] = blend<Opaque>(s, m, row[c]);
    }
}

// The box (x0, y0)-(x1, y1) in fixed point, within the image and not empty,
// alone on its pixels.
template <bool Opaque>
void fill_box(const t_pixel_sync* p, uint32_t s, const int32_t* b) {
    const int32_t x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    auto row = [p](int y) { return reinterpret_cast<uint32_t*>(p->data + long(y) * p->stride); };
    const int iy0 = (y0 + 255) >> 8, iy1 = y1 >> 8;
    if (y0 & 255) {
        const int r = y0 >> 8;
        blend_row<Opaque>(row(r), s, x0, x1, uint32_t(std::min(y1, (r + 1) << 8) - y0));
    }
    for (int r = iy0; r < iy1; r++) blend_row<Opaque>(row(r), s, x0, x1, 256);
    if ((y1 & 255) && (y1 >> 8) >= iy0)
        blend_row<Opaque>(row(y1 >> 8), s, x0, x1, uint32_t(y1 & 255));
}

// The boxes of the path in device fixed point, clipped to `cx1` x `cy1` (in
// fixed point) and without the empty ones, in rp.fixed; false when Cairo must
// fill the path. *kept is how many remain.
bool prepare_boxes(t_rect_path& rp, int scale, int32_t cx1, int32_t cy1, uint32_t* kept) {
    uint32_t k = 0;
    const double s = double(scale);
    for (uint32_t i = 0; i < rp.n; i++) {
        const double* r = rp.rects + 4 * i;
        // Cairo takes the corner as a point and the sides as distances.
        const double x = r[0] * s, y = r[1] * s, w = r[2] * s, h = r[3] * s;
        if (!(std::fabs(x) <= kFixedLimit && std::fabs(y) <= kFixedLimit &&
              std::fabs(w) <= kFixedLimit && std::fabs(h) <= kFixedLimit))
            return false;
        const int32_t fw = to_fixed(w), fh = to_fixed(h);
        if (fw < 0 || fh < 0) return false;  // winds the other way
        int32_t* b = rp.fixed + 4 * k;
        b[0] = std::max(to_fixed(x), 0);
        b[1] = std::max(to_fixed(y), 0);
        b[2] = std::min(to_fixed(x) + fw, cx1);
        b[3] = std::min(to_fixed(y) + fh, cy1);
        if (b[2] > b[0] && b[3] > b[1]) k++;
    }
    *kept = k;
    return true;
}

// Whether no two boxes share a pixel because they follow each other in
// columns or in rows, either way: then each pixel's cover is one box's.
bool boxes_apart(const int32_t* f, uint32_t n) {
    bool right = true, left = true, down = true, up = true;
    for (uint32_t i = 1; i < n && (right || left || down || up); i++) {
        const int32_t* a = f + 4 * (i - 1);
        const int32_t* b = f + 4 * i;
        right = right && (b[0] >> 8) >= ((a[2] + 255) >> 8);
        left = left && ((b[2] + 255) >> 8) <= (a[0] >> 8);
        down = down && (b[1] >> 8) >= ((a[3] + 255) >> 8);
        up = up && ((b[3] + 255) >> 8) <= (a[1] >> 8);
    }
    return right || left || down || up;
}

}  // namespace

bool rect_path_add(t_jgraphics* g, double x, double y, double w, double h) {
    t_rect_path& rp = g->rect_path;
    if (rp.n == rp.cap) {
        const uint32_t cap = rp.cap ? rp.cap * 2 : 64;
        auto* rects = new (std::nothrow) double[4 * size_t(cap)];
        auto* fixed = new (std::nothrow) int32_t[4 * size_t(cap)];
        if (!rects || !fixed) {
            delete[] rects;
            delete[] fixed;
            return false;
        }
        if (rp.n) std::memcpy(rects, rp.rects, 4 * sizeof(double) * rp.n);
        delete[] rp.rects;
        delete[] rp.fixed;
        rp.rects = rects;
        rp.fixed = fixed;
        rp.cap = cap;
    }
    double* r = rp.rects + 4 * rp.n++;
    r[0] = x;
    r[1] = y;
    r[2] = w;
    r[3] = h;
    return true;
}

void rect_path_to_cairo(t_jgraphics* g) {
    t_rect_path& rp = g->rect_path;
    for (uint32_t i = 0; i < rp.n; i++) {
        const double* r = rp.rects + 4 * i;
        cairo_rectangle(g->cr, r[0], r[1], r[2], r[3]);
    }
    rp.n = 0;
    rp.in_cairo = true;
}

bool rect_path_fill(t_jgraphics* g) {
    t_rect_path& rp = g->rect_path;
    if (rp.n == 0) return true;  // nothing to fill; a pending clear still comes first
    t_pixel_sync* p = g->sync;
    if (!p || !g->solid) return false;
    // The clip is the box's rectangle at the scale; Cairo's edge of a clip
    // between pixels is its own to blend.
    const double cw = std::min(g->clip_x1 * g->scale, double(p->width));
    const double ch = std::min(g->clip_y1 * g->scale, double(p->height));
    if (g->clip_x0 != 0 || g->clip_y0 != 0 || cw != std::floor(cw) || ch != std::floor(ch))
        return false;
    uint32_t n = 0;
    if (!prepare_boxes(rp, g->scale, int32_t(cw) << 8, int32_t(ch) << 8, &n)) return false;
    if (!boxes_apart(rp.fixed, n)) return false;
    if (g->clear_pending) clear_target(g);
    settle(p);
    take_from_cairo(p);
    const uint32_t a = colour_byte(g->src_a);
    const uint32_t s = a << 24 | colour_byte(g->src_r * g->src_a) << 16 |
                       colour_byte(g->src_g * g->src_a) << 8 | colour_byte(g->src_b * g->src_a);
    for (uint32_t i = 0; i < n; i++) {
        if (a == 255)
            fill_box<true>(p, s, rp.fixed + 4 * i);
        else
            fill_box<false>(p, s, rp.fixed + 4 * i);
    }
    rp.n = 0;
    return true;
}

void rect_path_free(t_rect_path* p) {
    delete[] p->rects;
    delete[] p->fixed;
    *p = t_rect_path{};
}

}  // namespace norva::detail
