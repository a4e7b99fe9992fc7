// The scroll styles: a history image that moves one pixel for each paint that
// follows new values, with the newest values drawn as a column at its leading
// edge; and scrollclear.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "drawing/layout.h"

namespace {

bool reverse_style(int32_t style) {
    return style == TALLYBANK_STYLE_REVERSE_POINT_SCROLL ||
           style == TALLYBANK_STYLE_REVERSE_LINE_SCROLL;
}
bool line_style(int32_t style) {
    return style == TALLYBANK_STYLE_LINE_SCROLL || style == TALLYBANK_STYLE_REVERSE_LINE_SCROLL;
}

// The image side for a box side: whole pixels, and never below one, so that
// a box thinner than a pixel keeps its one-pixel history instead of finding
// it the wrong size, and rebuilding it, at every paint.
long image_side(double side) {
    if (!(side >= 1)) return 1;
    return long(std::min(side, 32767.0));
}

void release_image_locked(t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    if (x->scroll_graphics) jgraphics_destroy(x->scroll_graphics);
    if (x->scroll_surface) jgraphics_surface_destroy(x->scroll_surface);
    x->scroll_graphics = nullptr;
    x->scroll_surface = nullptr;
}

// Makes sure the image matches the box in whole pixels; false when there is
// none to draw into.
bool ensure_image_locked(t_tallybank* x, const t_rect* r) {
    TB_ASSERT_LOCKED(x);
    long wi = image_side(r->width), hi = image_side(r->height);
    if (x->scroll_surface && x->scroll_graphics &&
        jgraphics_image_surface_get_width(x->scroll_surface) == wi &&
        jgraphics_image_surface_get_height(x->scroll_surface) == hi)
        return true;
    release_image_locked(x);
    x->scroll_surface = jgraphics_image_surface_create(0, wi, hi);
    tb_store(x->clear_scroll, 1);
    if (x->scroll_surface) x->scroll_graphics = jgraphics_create(x->scroll_surface);
    if (x->scroll_graphics) return true;
    release_image_locked(x);  // tried again at the next paint
    return false;
}

// The position of v within a band of length `band`, in whole pixels. Kept
// within two box extents of the band, where a column segment is out of sight
// anyway, so the conversion to an integer is always defined.
double band_position(double v, double lo, double hi, double band, double limit) {
    double p = tallybank_range_distance(v, lo, hi, band);
    if (!std::isfinite(p)) return 0.0;  // equal range ends: the band's lo edge
    return std::trunc(std::clamp(p, -limit, limit));
}

}  // namespace

void tallybank_scroll_step(t_tallybank* x, long x0, long y0, long dx, long dy) {
    TB_ASSERT_LOCKED(x);
    t_jsurface* s = x->scroll_surface;
    if (!s) return;
    const long wi = jgraphics_image_surface_get_width(s);
    const long hi = jgraphics_image_surface_get_height(s);
    jgraphics_image_surface_scroll(s, x0, y0, wi - x0, hi - y0, dx, dy, nullptr);
    // The strip shows the box's background through transparency, not a
    // colour of its own.
    const t_jrgba clear{0, 0, 0, 0};
    if (dx != 0) {
        const long col = dx > 0 ? x0 : wi - 1;
        for (long row = y0; row < hi; row++) jgraphics_image_surface_set_pixel(s, col, row, clear);
    } else if (dy != 0) {
        const long row = dy > 0 ? y0 : hi - 1;
        for (long col = x0; col < wi; col++) jgraphics_image_surface_set_pixel(s, col, row, clear);
    }
}

namespace {

// What every slider's segment is worked out from, fixed for a paint.
struct ColumnInputs {
    const double* values;
    int n;  // sliders, 1..32767, so an int: a loop over them converts it in vector registers
    bool vertical;
    bool integer;     // settype 0: values are floored
    bool line;        // a line from the baseline rather than a point
    double lo, hi;    // the range as stored
    double origin;    // the box's edge across the time axis, pixels
    double slot;      // pixels per slider across the time axis
    double limit;     // band positions are kept within +-limit, pixels
    double baseline;  // the value the line styles draw from
};

ColumnInputs column_inputs_locked(const t_tallybank* x, const t_rect* r) {
    TB_ASSERT_LOCKED(x);
    ColumnInputs in{};
    in.values = x->values;
    in.n = int(x->size);
    in.vertical = tb_load(x->orientation) != 0;
    in.integer = tb_load(x->settype) == 0;
    in.line = line_style(tb_load(x->setstyle));
    in.lo = tb_load(x->setminmax[0]);
    in.hi = tb_load(x->setminmax[1]);
    const double extent = in.vertical ? r->height : r->width;  // across the time axis
    in.origin = in.vertical ? r->y : r->x;
    in.limit = 2.0 * (std::fabs(extent) + 1.0);
    in.slot = extent / double(in.n);
    in.baseline = std::max(0.0, in.lo);
    return in;
}

// Slider i's segment from its band's start s and length b and the band
// positions of its value (p) and of its baseline (z, p in the point styles).
// A segment of no length is drawn one pixel long; adding the test's 0 or 1
// spares a branch that the values would make unforeseeable.
template <bool Vertical>
inline void put_segment(double s, double b, double p, double z, double* segment) {
    const double at = Vertical ? s + b - p : s + p;
    const double base_at = Vertical ? s + b - z : s + z;
    const double len = std::fabs(at - base_at);
    segment[0] = std::min(at, base_at);
    segment[1] = len + double(len == 0);
}

// Slider i's segment, as the fallback draws it and as every other way of
// working it out must give it.
inline void exact_segment(const ColumnInputs& in, int i, double* segment) {
    const double s = in.slot * double(i) + in.origin;
    const double b = in.slot * double(i + 1) + in.origin - 1 - s;
    const double v = in.integer ? tallybank_floor(in.values[i]) : in.values[i];
    const double p = band_position(v, in.lo, in.hi, b, in.limit);
    const double z = in.line ? band_position(in.baseline, in.lo, in.hi, b, in.limit) : p;
    if (in.vertical)
        put_segment<true>(s, b, p, z, segment);
    else
        put_segment<false>(s, b, p, z, segment);
}

// isfinite as a comparison, which a loop over sliders makes for several at once.
inline bool finite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

// tallybank_floor of a finite v by the processor's rounding: the two differ
// only at -0, which tallybank_floor gives as +0. A value that is not finite
// makes (v - lo) * band no finite number either, so its paint is worked out
// again by exact_segment.
inline double floor_finite(double v) {
    const double t = std::floor(v);
    return t == 0 ? 0.0 : t;
}

// band_position's ordinary branch, for a (v - lo) * band that is finite and
// a range difference that is too: the same division, clamp and truncation,
// with the quotient that is no number sent through them as 0 (which they
// leave at 0) instead of returned early, so that nothing branches.
inline double flat_band_position(double scaled, double difference, double limit) {
    const double d = scaled / difference;
    return std::trunc(std::clamp(finite(d) ? d : 0.0, -limit, limit));
}

// band_position's ordinary branch when |scaled| < |difference|: the quotient
// is then below 1 in size, rounding included, so the clamp keeps it and the
// truncation leaves a zero signed as the quotient would be, which is the
// product of the signs. The division, the slowest step of a paint's
// segments, is then never made.
inline double small_band_position(double scaled, double difference_sign) {
    return std::copysign(0.0, scaled * difference_sign);
}

// Every segment with the operations of exact_segment, in a loop the compiler
// turns into vector instructions: nothing in it branches, and what the
// paint fixes (style kind, orientation, settype) is a template argument
// rather than a condition in it. It assumes the ordinary branch of
// tallybank_range_distance for every slider and, when Small, a band
// position of zero (|scaled| < |difference|), and says whether that held;
// when it did not, what it wrote must be worked out again. When Small it
// writes each segment's start alone, into span[i].
template <bool Line, bool Vertical, bool Integer, bool Small>
inline bool flat_segments_pass(const ColumnInputs& in, double* span) {
    // Copied into locals: for all the compiler knows, the stores below
    // might otherwise write over the inputs.
    const double* values = in.values;
    const int n = in.n;
    const double lo = in.lo, slot = in.slot, origin = in.origin, limit = in.limit;
    const double baseline = in.baseline;
    const double difference = in.hi - in.lo;  // finite: the caller checks
    const double size = std::fabs(difference), difference_sign = std::copysign(1.0, difference);
    int64_t halves = 0;  // sliders for which tallybank_range_distance takes halves
    for (int i = 0; i < n; i++) {
        const double s = slot * double(i) + origin;
        const double b = slot * double(i + 1) + origin - 1 - s;
        const double v = Integer ? floor_finite(values[i]) : values[i];
        const double scaled = (v - lo) * b;
        if constexpr (Small) {
            // Both ends then lie at the band's start, give or take the sign
            // of a zero: a segment of no length, drawn one pixel long from
            // the value's end, which the minimum takes when the two are equal.
            // Only the starts are kept, one after another: the lengths are
            // all 1, and half the span is half its memory's traffic.
            halves |= int64_t(!(std::fabs(scaled) < size));
            if constexpr (Line) halves |= int64_t(!(std::fabs((baseline - lo) * b) < size));
            const double p = small_band_position(scaled, difference_sign);
            span[i] = Vertical ? s + b - p : s + p;
            continue;
        }
        halves |= int64_t(!finite(scaled));
        const double p = flat_band_position(scaled, difference, limit);
        double z = p;
        if constexpr (Line) {
            const double scaled_base = (baseline - lo) * b;
            halves |= int64_t(!finite(scaled_base));
            z = flat_band_position(scaled_base, difference, limit);
        }
        put_segment<Vertical>(s, b, p, z, span + 2 * i);
    }
    return halves == 0;
}

// What the passes left in the span: each segment's start alone (every
// length is 1), each segment's start and length, or neither (the span must
// be worked out slider by slider).
enum class Segments { starts, whole, neither };

// Many sliders in a short band (32767 in a few hundred pixels) all sit at
// their band's start, which the pass without divisions finds; any other
// column takes the pass that divides.
template <bool Line, bool Vertical, bool Integer>
inline Segments flat_segments(const ColumnInputs& in, double* span) {
    if (flat_segments_pass<Line, Vertical, Integer, true>(in, span)) return Segments::starts;
    return flat_segments_pass<Line, Vertical, Integer, false>(in, span) ? Segments::whole
                                                                        : Segments::neither;
}

template <bool Line, bool Vertical>
inline Segments flat_segments(const ColumnInputs& in, double* span) {
    return in.integer ? flat_segments<Line, Vertical, true>(in, span)
                      : flat_segments<Line, Vertical, false>(in, span);
}
template <bool Line>
inline Segments flat_segments(const ColumnInputs& in, double* span) {
    return in.vertical ? flat_segments<Line, true>(in, span) : flat_segments<Line, false>(in, span);
}
inline Segments flat_segments(const ColumnInputs& in, double* span) {
    return in.line ? flat_segments<true>(in, span) : flat_segments<false>(in, span);
}

// The loops built for each kind of processor, every variant inlined into one
// function that carries the processor's instructions.
#if defined(__x86_64__)
__attribute__((target("avx512f"), flatten)) Segments flat_segments_avx512(const ColumnInputs& in,
                                                                          double* span) {
    return flat_segments(in, span);
}
__attribute__((target("avx2"), flatten)) Segments flat_segments_avx2(const ColumnInputs& in,
                                                                     double* span) {
    return flat_segments(in, span);
}
#endif
__attribute__((flatten)) Segments flat_segments_plain(const ColumnInputs& in, double* span) {
    return flat_segments(in, span);
}

// Chosen once, when the module loads, at the processor level the host draws
// with (sysinfo_processorlevel), so that the tests can hold every level to
// the same calls.
using flat_segments_fn = Segments (*)(const ColumnInputs&, double*);
const flat_segments_fn flat_segments_for_cpu = [] {
#if defined(__x86_64__)
    const long level = sysinfo_processorlevel();
    if (level >= NORVA_PROCESSOR_AVX512) return flat_segments_avx512;
    if (level >= NORVA_PROCESSOR_AVX2) return flat_segments_avx2;
#endif
    return flat_segments_plain;
}();

// Where the column of a paint goes: the same for the history image and the
// view, so worked out once and drawn twice.
struct Column {
    bool vertical;
    double edge;         // the column's place on the time axis, pixels
    int32_t candycane;   // 1..23
    t_jrgba base;        // slidercolor
    const double* span;  // start and length of each slider's segment, pixels
    bool starts;         // span holds only each start, span[i], and every length is 1
};

// The segment of every slider into span[2 i], span[2 i + 1], or its start
// alone into span[i].
void column_geometry_locked(t_tallybank* x, const t_rect* r, Column* c, double* span) {
    TB_ASSERT_LOCKED(x);
    const ColumnInputs in = column_inputs_locked(x, r);
    const int32_t style = tb_load(x->setstyle);
    c->vertical = in.vertical;
    c->edge = reverse_style(style) ? (in.vertical ? r->width : r->height) - 1
                                   : std::max(0.0, in.vertical ? r->x : r->y);
    c->candycane = std::clamp(tb_load(x->candycane), int32_t(1), int32_t(23));
    object_attr_getjrgba(x, tallybank_sym.slidercolor, &c->base);
    c->span = span;
    // A range whose ends are too far apart to subtract, or a value too far
    // from lo, takes the slow formula of tallybank_range_distance; such a
    // paint is worked out slider by slider.
    const Segments found =
        finite(in.hi - in.lo) ? flat_segments_for_cpu(in, span) : Segments::neither;
    c->starts = found == Segments::starts;
    if (found != Segments::neither) return;
    for (int i = 0; i < in.n; i++) exact_segment(in, i, span + 2 * i);
}

// One target's fills. The loops are split by colouring and orientation and
// walk the segments by pointer, so that each fill is two loads and a call.
void draw_column_locked(t_tallybank* x, t_jgraphics* g, const Column& c) {
    TB_ASSERT_LOCKED(x);
    const double* const end = c.span + (c.starts ? 1 : 2) * x->size;
    if (c.candycane > 1) {
        t_jrgba colour{};
        for (int i = 0; i < int(x->size); i++) {
            tallybank_candycane_color(x, i, c.candycane, &c.base, &colour);
            jgraphics_set_source_jrgba(g, &colour);
            const double at = c.starts ? c.span[i] : c.span[2 * i];
            const double length = c.starts ? 1.0 : c.span[2 * i + 1];
            if (c.vertical)
                jgraphics_rectangle_fill_fast(g, c.edge, at, 1, length);
            else
                jgraphics_rectangle_fill_fast(g, at, c.edge, length, 1);
        }
        return;
    }
    jgraphics_set_source_jrgba(g, &c.base);
    const double edge = c.edge;
    if (c.starts) {
        if (c.vertical) {
            for (const double* at = c.span; at != end; at++)
                jgraphics_rectangle_fill_fast(g, edge, *at, 1, 1.0);
        } else {
            for (const double* at = c.span; at != end; at++)
                jgraphics_rectangle_fill_fast(g, *at, edge, 1.0, 1);
        }
        return;
    }
    if (c.vertical) {
        for (const double* seg = c.span; seg != end; seg += 2)
            jgraphics_rectangle_fill_fast(g, edge, seg[0], 1, seg[1]);
    } else {
        for (const double* seg = c.span; seg != end; seg += 2)
            jgraphics_rectangle_fill_fast(g, seg[0], edge, seg[1], 1);
    }
}

// Room for the column's segments, kept from paint to paint; null when memory
// runs out, and the column is then worked out once per target.
double* column_space_locked(t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    if (x->scroll_column && x->column_room >= x->size) return x->scroll_column;
    sysmem_freeptr(x->scroll_column);
    x->column_room = 0;
    x->scroll_column = static_cast<double*>(sysmem_newptr(2 * x->size * long(sizeof(double))));
    if (x->scroll_column) x->column_room = x->size;
    return x->scroll_column;
}

// The column into each target in turn, with the calls of drawing each on its own.
void draw_columns_locked(t_tallybank* x, t_jgraphics* const* targets, int count, const t_rect* r) {
    TB_ASSERT_LOCKED(x);
    if (!x->values || x->size < 1) return;
    if (double* span = column_space_locked(x)) {
        Column c{};
        column_geometry_locked(x, r, &c, span);
        for (int k = 0; k < count; k++) draw_column_locked(x, targets[k], c);
    } else {
        for (int k = 0; k < count; k++) tallybank_draw_scroll_column(x, targets[k], r);
    }
}

}  // namespace

void tallybank_draw_scroll_column(t_tallybank* x, t_jgraphics* g, const t_rect* r) {
    TB_ASSERT_LOCKED(x);
    if (!x->values || x->size < 1) return;
    const ColumnInputs in = column_inputs_locked(x, r);
    const int32_t style = tb_load(x->setstyle);
    const int32_t candycane = std::clamp(tb_load(x->candycane), int32_t(1), int32_t(23));
    const double edge = reverse_style(style) ? (in.vertical ? r->width : r->height) - 1
                                             : std::max(0.0, in.vertical ? r->x : r->y);
    t_jrgba base{}, c{};
    object_attr_getjrgba(x, tallybank_sym.slidercolor, &base);
    if (candycane <= 1) jgraphics_set_source_jrgba(g, &base);
    for (int i = 0; i < in.n; i++) {
        if (candycane > 1) {
            tallybank_candycane_color(x, i, candycane, &base, &c);
            jgraphics_set_source_jrgba(g, &c);
        }
        double segment[2];
        exact_segment(in, i, segment);
        if (in.vertical)
            jgraphics_rectangle_fill_fast(g, edge, segment[0], 1, segment[1]);
        else
            jgraphics_rectangle_fill_fast(g, segment[0], edge, segment[1], 1);
    }
}

void tallybank_scroll_display(t_tallybank* x, t_jgraphics* g, t_rect* r) {
    TB_ASSERT_LOCKED(x);
    if (!ensure_image_locked(x, r)) return;
    t_jsurface* s = x->scroll_surface;
    if (tb_load(x->clear_scroll)) {
        t_jrgba bg{};
        object_attr_getjrgba(x, tallybank_sym.bgcolor, &bg);
        jgraphics_set_source_jrgba(x->scroll_graphics, &bg);
        jgraphics_rectangle_fill_fast(x->scroll_graphics, 0, 0,
                                      double(jgraphics_image_surface_get_width(s)),
                                      double(jgraphics_image_surface_get_height(s)));
        tb_store(x->clear_scroll, 0);
    }
    // Read once: a flag set after this point belongs to the next paint.
    const bool changed = tb_load(x->values_changed) != 0;
    if (changed) {
        const long d = reverse_style(tb_load(x->setstyle)) ? -1 : 1;
        if (tb_load(x->orientation))
            tallybank_scroll_step(x, 0, 0, d, 0);
        else
            tallybank_scroll_step(x, 0, 0, 0, d);
    }
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    const t_rect whole{0, 0, r->width, r->height};
    jgraphics_image_surface_draw(g, s, whole, whole);
    if (changed) {
        t_jgraphics* const targets[2] = {x->scroll_graphics, g};
        draw_columns_locked(x, targets, 2, r);
        tb_store(x->values_changed, 0);
    }
}

void tallybank_scrollclear(t_tallybank* x) {
    tb_store(x->clear_scroll, 1);
    jbox_redraw(&x->box);
}
