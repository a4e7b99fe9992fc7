// The host's fill of a path of rectangles, in Cairo's own arithmetic: corners
// in 24.8 fixed point as Cairo rounds them, a pixel's alpha its covered area
// in 1/65536 shifted down by 8 (at most 255), the colour through Cairo's 16
// bits, an opaque colour laid on as Cairo's lerp rounds it (x * a + 127) and a
// translucent one as its "over" with a mask (x * a + 128). The tests hold
// every pixel of it to Cairo's fill of the same path.
#include "rect_path.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "pixel_handover.h"

namespace norva::detail {
namespace {

// Corners and sides within this, times 256, keep every sum of Cairo's fixed
// point inside 32 bits; farther ones are Cairo's to fill.
constexpr double kFixedLimit = 2097152.0;

// Cairo's conversion of a device coordinate, its way: adding 1.5 * 2^44
// leaves the nearest 1/256 (ties to even) in the low word of the double.
inline int32_t to_fixed(double v) {
    const double shifted = v + 26388279066624.0;
    uint64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return int32_t(uint32_t(bits));
}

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

template <bool Opaque>
inline uint32_t blend(uint32_t s, uint32_t m, uint32_t d) {
    if (Opaque) return m == 255 ? s : lerp(s, m, d);
    return over(s, m, d);
}

// The rows [from, to) of the box (x0, y0)-(x1, y1) in fixed point, within
// the image and not empty, alone on its pixels: the partial columns at either
// end and the whole ones between, worked out once for all its rows.
template <bool Opaque>
void fill_box_rows(const t_pixel_sync* p, uint32_t s, const int32_t* b, int from, int to) {
    const int32_t x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    from = std::max(from, y0 >> 8);
    to = std::min(to, (y1 + 255) >> 8);
    if (from >= to) return;
    const int ix0 = (x0 + 255) >> 8, ix1 = std::max(ix0, x1 >> 8);  // whole columns
    const int left = (x0 & 255) ? x0 >> 8 : -1;
    const uint32_t left_w = left >= 0 ? uint32_t(std::min(x1, (left + 1) << 8) - x0) : 0;
    const int right = ((x1 & 255) && (x1 >> 8) >= ix0) ? x1 >> 8 : -1;
    const uint32_t right_w = uint32_t(x1 & 255);
    auto cover = [](uint32_t wx, uint32_t wy) { return std::min<uint32_t>((wx * wy) >> 8, 255); };
    auto put = [s](uint32_t* px, uint32_t m) {
        if (m) *px = blend<Opaque>(s, m, *px);
    };
    auto row = [p](int y) { return reinterpret_cast<uint32_t*>(p->data + long(y) * p->stride); };
    auto partial_row = [&](int y, uint32_t wy) __attribute__((always_inline)) {
        uint32_t* r = row(y);
        if (left >= 0) put(r + left, cover(left_w, wy));
        for (int c = ix0; c < ix1; c++) put(r + c, cover(256, wy));
        if (right >= 0) put(r + right, cover(right_w, wy));
    };
    // The whole rows [iy0, iy1) between a partial row at either end.
    const int iy0 = std::max(from, (y0 + 255) >> 8), iy1 = std::min(to, std::max(iy0, y1 >> 8));
    if ((y0 & 255) && (y0 >> 8) >= from)
        partial_row(y0 >> 8, uint32_t(std::min(y1, ((y0 >> 8) + 1) << 8) - y0));
    if (iy1 > iy0) {
        const long step = p->stride / 4;
        uint32_t* r = row(iy0) + ix0;
        const int cols = ix1 - ix0;
        const uint32_t left_m = cover(left_w, 256), right_m = cover(right_w, 256);
        if (Opaque && left < 0 && right < 0 && cols == 1) {
            // A bar one pixel wide, the commonest: a store a row.
            for (int y = iy0; y < iy1; y++, r += step) *r = s;
        } else {
            for (int y = iy0; y < iy1; y++, r += step) {
                if (left >= 0) put(r - ix0 + left, left_m);
                for (int c = 0; c < cols; c++) r[c] = Opaque ? s : blend<Opaque>(s, 255, r[c]);
                if (right >= 0) put(r - ix0 + right, right_m);
            }
        }
    }
    if ((y1 & 255) && (y1 >> 8) >= iy0 && (y1 >> 8) < to) partial_row(y1 >> 8, uint32_t(y1 & 255));
}

// Boxes in columns are tall and narrow: filled down its whole height, each
// box would store a row apart every time, and on an image larger than the
// cache (or whose rows share few cache sets) every store would wait for its
// line. So neighbouring boxes that together span at most a cache line of
// columns are filled band by band of rows: each line is fetched once, for
// all of them, while it is in the cache. Sweeping whole rows instead was
// measured slower, on small images and large: its test of every box in every
// row costs more than the stores, and mispredicts where bars end at random.
constexpr int kStripColumns = 16, kBandRows = 256;

// A box one whole column wide within two rows, as a thin line draws, with
// what fill_box_rows would give it: cover wy of the column in each row.
template <bool Opaque>
inline bool fill_small_box(const t_pixel_sync* p, uint32_t s, const int32_t* b) {
    const int32_t x0 = b[0], y0 = b[1], x1 = b[2], y1 = b[3];
    const int32_t mid = ((y0 >> 8) + 1) << 8;  // the bottom edge of the first row
    if (x1 - x0 != 256 || (x0 & 255) || y1 > mid + 256) return false;
    auto put = [p, s, x0](int y, uint32_t wy) {
        uint32_t* px = reinterpret_cast<uint32_t*>(p->data + long(y) * p->stride) + (x0 >> 8);
        const uint32_t m = std::min<uint32_t>(wy, 255);
        if (m) *px = blend<Opaque>(s, m, *px);
    };
    put(y0 >> 8, uint32_t(std::min(y1, mid) - y0));
    if (y1 > mid) put(mid >> 8, uint32_t(y1 - mid));
    return true;
}

template <bool Opaque>
void fill_boxes(const t_pixel_sync* p, uint32_t s, const int32_t* f, uint32_t n) {
    for (uint32_t i = 0; i < n;) {
        if (fill_small_box<Opaque>(p, s, f + 4 * i)) {
            i++;
            continue;
        }
        int c0 = f[4 * i] >> 8, c1 = (f[4 * i + 2] + 255) >> 8;
        int r0 = f[4 * i + 1] >> 8, r1 = (f[4 * i + 3] + 255) >> 8;
        uint32_t j = i + 1;
        for (; j < n; j++) {
            const int a = std::min(c0, f[4 * j] >> 8), b = std::max(c1, (f[4 * j + 2] + 255) >> 8);
            if (b - a > kStripColumns) break;
            c0 = a;
            c1 = b;
            r0 = std::min(r0, f[4 * j + 1] >> 8);
            r1 = std::max(r1, (f[4 * j + 3] + 255) >> 8);
        }
        for (int band = r0; band < r1; band += kBandRows)
            for (uint32_t k = i; k < j; k++)
                fill_box_rows<Opaque>(p, s, f + 4 * k, band, band + kBandRows);
        i = j;
    }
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

// How the boxes lie apart, so that no two share a pixel: in columns (each
// column of pixels meets one box at most), in rows, or neither.
enum class Apart { columns, rows, no };

// Boxes that follow each other in columns or in rows, either way, are apart;
// then each pixel's cover is one box's.
Apart boxes_apart(const int32_t* f, uint32_t n) {
    bool right = true, left = true, down = true, up = true;
    for (uint32_t i = 1; i < n && (right || left || down || up); i++) {
        const int32_t* a = f + 4 * (i - 1);
        const int32_t* b = f + 4 * i;
        right = right && (b[0] >> 8) >= ((a[2] + 255) >> 8);
        left = left && ((b[2] + 255) >> 8) <= (a[0] >> 8);
        down = down && (b[1] >> 8) >= ((a[3] + 255) >> 8);
        up = up && ((b[3] + 255) >> 8) <= (a[1] >> 8);
    }
    return right || left ? Apart::columns : down || up ? Apart::rows : Apart::no;
}

// A fresh frame, its clear to `bg` still pending, under boxes apart in
// columns: down each column the frame is bg, at most a partial row, whole
// rows, at most a partial row, then bg again, a few steps a column
// (t_column_frame). Where the image holds the frame a sweep laid before, the
// columns whose steps differ are written where they differ, nothing else is
// read or written, and what the frame changed is known on the way.
// Otherwise the frame is built a row at a time in a line of its own, which
// the steps keep up to date, and each row written whole: one pass over the
// image, top to bottom, in place of a clear and the bars in columns, which
// on an image past the caches would each fetch every line. The tests hold it
// to Cairo's clear and fill pixel for pixel.
struct Sweep {
    std::vector<int32_t> rows;  // this frame's steps, t_column_frame::kSteps a column
    std::vector<uint32_t> px;
    std::vector<uint32_t> line;   // the row being built
    std::vector<int32_t> head;    // per row, its first change, or -1
    std::vector<int32_t> next;    // per change, the next of its row, or -1
    std::vector<int32_t> col;     // per change, its column
    std::vector<uint32_t> value;  // per change, what the column holds from its row down
    // Room for a frame of w x h; false when memory runs out.
    bool reserve(int w, int h) {
        try {
            const size_t steps = size_t(t_column_frame::kSteps) * size_t(w);
            if (rows.size() < steps) rows.resize(steps);
            if (px.size() < steps) px.resize(steps);
            if (line.size() < size_t(w)) line.resize(size_t(w));
            if (head.size() < size_t(h)) head.resize(size_t(h));
            const size_t changes = 4 * size_t(w);
            if (next.size() < changes) next.resize(changes);
            if (col.size() < changes) col.resize(changes);
            if (value.size() < changes) value.resize(changes);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
};
thread_local Sweep sweep;

// The colour over the background at each alpha, made when first asked for:
// a sweep blends each of its boxes' partial rows, with few alphas among them.
template <bool Opaque>
struct OverBackground {
    OverBackground(uint32_t colour, uint32_t background) : s(colour), bg(background) {}
    uint32_t s, bg;
    uint64_t have[4] = {0, 0, 0, 0};  // a bit per alpha whose pixel is in `blended`
    uint32_t blended[256];
    uint32_t operator()(uint32_t m) {
        if (!(have[m >> 6] >> (m & 63) & 1)) {
            blended[m] = m ? blend<Opaque>(s, m, bg) : bg;
            have[m >> 6] |= uint64_t(1) << (m & 63);
        }
        return blended[m];
    }
};

// The frame's steps, column by column: bg at row 0, then each box's.
template <bool Opaque>
void column_steps(int32_t* rows, uint32_t* px, int w, int h, uint32_t s, uint32_t bg,
                  const int32_t* f, uint32_t n) {
    constexpr int K = t_column_frame::kSteps;
    OverBackground<Opaque> over_bg(s, bg);
    for (int c = 0; c < w; c++) {
        rows[K * c] = 0;
        px[K * c] = bg;
        rows[K * c + 1] = h;
    }
    for (uint32_t i = 0; i < n; i++) {
        const int32_t x0 = f[4 * i], y0 = f[4 * i + 1], x1 = f[4 * i + 2], y1 = f[4 * i + 3];
        // The rows as fill_box_rows takes them: a partial row at either end
        // and the whole ones between.
        const int ya = y0 >> 8, iy0 = (y0 + 255) >> 8, iy1 = std::max(iy0, y1 >> 8);
        const uint32_t wa = (y0 & 255) ? uint32_t(std::min(y1, (ya + 1) << 8) - y0) : 0;
        const bool bottom = (y1 & 255) && (y1 >> 8) >= iy0;
        const int end = bottom ? (y1 >> 8) + 1 : iy1 > iy0 ? iy1 : ya + 1;
        auto column = [&](int c, uint32_t wx) {
            auto value = [&](uint32_t wy) {
                return over_bg(std::min<uint32_t>((wx * wy) >> 8, 255));
            };
            int k = K * c + 1;
            auto step = [&](int row, uint32_t v) {
                rows[k] = row;
                px[k++] = v;
            };
            if (wa) step(ya, value(wa));
            if (iy1 > iy0) step(iy0, value(256));
            if (bottom) step(y1 >> 8, value(uint32_t(y1 & 255)));
            if (end < h) step(end, bg);
            rows[k] = h;
        };
        const int ix0 = (x0 + 255) >> 8, ix1 = std::max(ix0, x1 >> 8);
        if (x0 & 255) column(x0 >> 8, uint32_t(std::min(x1, ((x0 >> 8) + 1) << 8) - x0));
        for (int c = ix0; c < ix1; c++) column(c, 256);
        if ((x1 & 255) && (x1 >> 8) >= ix0) column(x1 >> 8, uint32_t(x1 & 255));
    }
}

// The changed rectangle, grown as differences are found.
struct Changed {
    int x0, y0, x1 = 0, y1 = 0;
    void add(int xa, int ya, int xb, int yb) {
        x0 = std::min(x0, xa);
        y0 = std::min(y0, ya);
        x1 = std::max(x1, xb);
        y1 = std::max(y1, yb);
    }
};

// Writes the columns whose steps differ from the held frame's, where they
// differ. The steps and the changed rectangle are held in locals: a pixel
// stored through the image could be any of them to the compiler, which would
// read them again after every store.
void write_changed_columns(t_pixel_sync* p, const t_column_frame& was, const int32_t* rows,
                           const uint32_t* px, Changed* changed) {
    constexpr int K = t_column_frame::kSteps;
    const long step = p->stride / 4;
    auto* const image = reinterpret_cast<uint32_t*>(p->data);
    const int h = p->height, w = p->width;
    Changed box = *changed;
    for (int c = 0; c < w; c++) {
        const int32_t *ro = was.rows.data() + K * c, *rn = rows + K * c;
        const uint32_t *vo = was.px.data() + K * c, *vn = px + K * c;
        // Both step down the same rows: each stretch between their steps
        // holds one old and one new pixel.
        for (int y = 0; y < h;) {
            const int a = ro[1], b = rn[1];
            const int y1 = std::min(a, b);
            const uint32_t v = *vn;
            if (*vo != v) {
                uint32_t* q = image + long(y) * step + c;
                for (int r = y; r < y1; r++, q += step) *q = v;
                box.add(c, y, c + 1, y1);
            }
            if (a == y1) ro++, vo++;
            if (b == y1) rn++, vn++;
            y = y1;
        }
    }
    *changed = box;
}

// Builds each row in `line` from the steps and writes it whole: the image
// holds some other frame, which has nothing to spare.
void write_rows(t_pixel_sync* p, const int32_t* rows, const uint32_t* px) {
    constexpr int K = t_column_frame::kSteps;
    const int w = p->width, h = p->height;
    // The scratch once: a thread's own storage costs a call a use in a library.
    uint32_t* const line = sweep.line.data();
    int32_t *const head = sweep.head.data(), *const next = sweep.next.data();
    int32_t* const col = sweep.col.data();
    uint32_t* const value = sweep.value.data();
    std::fill_n(head, h, -1);
    int32_t changes = 0;
    for (int c = 0; c < w; c++) {
        line[c] = px[K * c];
        for (int k = K * c + 1; rows[k] < h; k++) {
            col[changes] = c;
            value[changes] = px[k];
            next[changes] = head[rows[k]];
            head[rows[k]] = changes++;
        }
    }
    for (int y = 0; y < h; y++) {
        for (int32_t k = head[y]; k >= 0; k = next[k]) line[col[k]] = value[k];
        auto* row = reinterpret_cast<uint32_t*>(p->data + long(y) * p->stride);
        int x = 0;
#if defined(__x86_64__)
        // A plain loop of stores: the library's copy of a row this long
        // measured slower than the fill it replaces.
        for (; x + 4 <= w; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x)));
#endif
        for (; x < w; x++) row[x] = line[x];
    }
}

// Lays the frame: `bg` under the boxes `f` (apart in columns, within the
// image); the rectangle of what changed goes to the context, and the
// frame's steps to the view's record of them. [drawing thread]
template <bool Opaque>
void sweep_columns(t_jgraphics* g, t_pixel_sync* p, uint32_t s, uint32_t bg, const int32_t* f,
                   uint32_t n) {
    const int w = p->width, h = p->height;
    int32_t* const rows = sweep.rows.data();
    uint32_t* const px = sweep.px.data();
    column_steps<Opaque>(rows, px, w, h, s, bg, f, n);
    // Nothing wrote since the paint began, so the image holds the frame before.
    const bool first = p->touches == g->paint_touches;
    t_column_frame* held = g->columns;
    settle(p);
    take_from_cairo(p);
    Changed changed{w, h};
    const bool known = first && g->columns_held && held && held->width == w && held->height == h;
    if (known)
        write_changed_columns(p, *held, rows, px, &changed);
    else
        write_rows(p, rows, px);
    g->changes_known = known;
    g->changes_at = p->touches;
    g->changed_x0 = changed.x0;
    g->changed_y0 = changed.y0;
    g->changed_x1 = changed.x1;
    g->changed_y1 = changed.y1;
    if (held) {
        // The scratch and the record trade storage, so neither allocates.
        std::swap(held->rows, sweep.rows);
        std::swap(held->px, sweep.px);
        held->width = w;
        held->height = h;
        g->columns_laid = true;
    }
}

// Boxes that overlap: each pixel takes the area of their union within it,
// row by row. A row is cut into slabs at every box edge inside it; in each
// slab the boxes covering it are merged into runs along x, whose areas add up
// per pixel; then each pixel is blended once at its alpha. The work grows
// with rows times boxes, so a large path of overlapping boxes stays Cairo's.
constexpr long kUnionWork = 1L << 22;

struct UnionScratch {
    int64_t* cover = nullptr;                     // per pixel of a row, 1/65536 of a pixel
    int32_t* cuts = nullptr;                      // y edges within a row
    std::pair<int32_t, int32_t>* runs = nullptr;  // x0, x1 of the boxes in a slab
    ~UnionScratch() {
        delete[] cover;
        delete[] cuts;
        delete[] runs;
    }
};

template <bool Opaque>
bool fill_union(const t_pixel_sync* p, uint32_t s, const int32_t* f, uint32_t n) {
    int left = INT32_MAX, top = INT32_MAX, right = 0, bottom = 0;
    for (uint32_t i = 0; i < n; i++) {
        left = std::min(left, f[4 * i] >> 8);
        top = std::min(top, f[4 * i + 1] >> 8);
        right = std::max(right, (f[4 * i + 2] + 255) >> 8);
        bottom = std::max(bottom, (f[4 * i + 3] + 255) >> 8);
    }
    if (long(bottom - top) * long(n) > kUnionWork) return false;
    UnionScratch u;
    u.cover = new (std::nothrow) int64_t[size_t(right - left)];
    u.cuts = new (std::nothrow) int32_t[2 * size_t(n) + 2];
    u.runs = new (std::nothrow) std::pair<int32_t, int32_t>[n];
    if (!u.cover || !u.cuts || !u.runs) return false;
    for (int y = top; y < bottom; y++) {
        const int32_t y0 = y << 8, y1 = y0 + 256;
        std::fill(u.cover, u.cover + (right - left), int64_t(0));
        int ncuts = 0;
        u.cuts[ncuts++] = y0;
        u.cuts[ncuts++] = y1;
        for (uint32_t i = 0; i < n; i++) {
            const int32_t* b = f + 4 * i;
            if (b[1] > y0 && b[1] < y1) u.cuts[ncuts++] = b[1];
            if (b[3] > y0 && b[3] < y1) u.cuts[ncuts++] = b[3];
        }
        std::sort(u.cuts, u.cuts + ncuts);
        ncuts = int(std::unique(u.cuts, u.cuts + ncuts) - u.cuts);
        for (int k = 0; k + 1 < ncuts; k++) {
            const int32_t ya = u.cuts[k], yb = u.cuts[k + 1];
            int nruns = 0;
            for (uint32_t i = 0; i < n; i++) {
                const int32_t* b = f + 4 * i;
                if (b[1] <= ya && b[3] >= yb) u.runs[nruns++] = {b[0], b[2]};
            }
            // Runs in order of their starts, then merged where they meet.
            std::pair<int32_t, int32_t>* const pairs = u.runs;
            std::sort(pairs, pairs + nruns);
            for (int r = 0; r < nruns;) {
                int32_t xa = pairs[r].first, xb = pairs[r].second;
                for (r++; r < nruns && pairs[r].first <= xb; r++)
                    xb = std::max(xb, pairs[r].second);
                for (int c = xa >> 8; c < (xb + 255) >> 8; c++) {
                    const int64_t wx = std::min(xb, (c + 1) << 8) - std::max(xa, c << 8);
                    u.cover[c - left] += wx * (yb - ya);
                }
            }
        }
        auto* row = reinterpret_cast<uint32_t*>(p->data + long(y) * p->stride);
        for (int c = left; c < right; c++) {
            const uint32_t m = uint32_t(std::min<int64_t>(u.cover[c - left] >> 8, 255));
            if (m) row[c] = blend<Opaque>(s, m, row[c]);
        }
    }
    return true;
}

// Every paint makes a context, and so a path: the storage of the last one
// freed on a thread waits for the next context there, so that steady paints
// allocate nothing.
struct SparePath {
    t_rect_path path;
    ~SparePath() { release(path); }
    static void release(t_rect_path& p) {
        delete[] p.rects;
        delete[] p.fixed;
    }
};
thread_local SparePath spare;

}  // namespace

bool rect_path_add(t_jgraphics* g, double x, double y, double w, double h) {
    t_rect_path& rp = g->rect_path;
    if (rp.cap == 0 && spare.path.cap) std::swap(rp, spare.path);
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

uint32_t solid_pixel(const t_jgraphics* g) {
    return colour_byte(g->src_a) << 24 | colour_byte(g->src_r * g->src_a) << 16 |
           colour_byte(g->src_g * g->src_a) << 8 | colour_byte(g->src_b * g->src_a);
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
    const uint32_t s = solid_pixel(g), a = s >> 24;
    const Apart apart = boxes_apart(rp.fixed, n);
    // One box alone (a bank that fills each bar by itself) gains nothing
    // from a sweep: its frame is never the sweep's alone.
    if (n > 1 && apart == Apart::columns && g->clear_pending && int(cw) == p->width &&
        int(ch) == p->height && sweep.reserve(p->width, p->height)) {
        g->clear_pending = false;
        if (a == 255)
            sweep_columns<true>(g, p, s, g->clear_px, rp.fixed, n);
        else
            sweep_columns<false>(g, p, s, g->clear_px, rp.fixed, n);
        rp.n = 0;
        return true;
    }
    if (apart == Apart::no) {
        // The pixels are the host's before the union is worked out; when it
        // is refused (too large, or no memory) nothing is blended yet, and
        // Cairo fills the path.
        if (g->clear_pending) clear_target(g);
        settle(p);
        take_from_cairo(p);
        const bool done =
            a == 255 ? fill_union<true>(p, s, rp.fixed, n) : fill_union<false>(p, s, rp.fixed, n);
        if (!done) return false;
        rp.n = 0;
        return true;
    }
    if (g->clear_pending) clear_target(g);
    settle(p);
    take_from_cairo(p);
    if (a == 255)
        fill_boxes<true>(p, s, rp.fixed, n);
    else
        fill_boxes<false>(p, s, rp.fixed, n);
    rp.n = 0;
    return true;
}

void rect_path_free(t_rect_path* p) {
    if (p->cap > spare.path.cap) std::swap(*p, spare.path);
    SparePath::release(*p);
    *p = t_rect_path{};
    spare.path.n = 0;
    spare.path.in_cairo = false;
}

}  // namespace norva::detail
