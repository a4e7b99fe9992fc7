// The scroll styles: a history image that moves one pixel for each paint that
// follows new values, with the newest values drawn as a column at its leading
// edge; and scrollclear.
#include <algorithm>
#include <cmath>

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

// Where the column of a paint goes: the same for the history image and the
// view, so worked out once and drawn twice.
struct Column {
    bool vertical;
    double edge;         // the column's place on the time axis, pixels
    int32_t candycane;   // 1..23
    t_jrgba base;        // slidercolor
    const double* span;  // start and length of each slider's segment, pixels
};

// The segment of every slider into span[2 i], span[2 i + 1].
void column_geometry_locked(t_tallybank* x, const t_rect* r, Column* c, double* span) {
    TB_ASSERT_LOCKED(x);
    const double* values = x->values;
    const t_atom_long n = x->size;
    const int32_t style = tb_load(x->setstyle);
    const bool vertical = tb_load(x->orientation) != 0;
    const bool integer = tb_load(x->settype) == 0;
    const bool line = line_style(style);
    const double lo = tb_load(x->setminmax[0]), hi = tb_load(x->setminmax[1]);
    const double extent = vertical ? r->height : r->width;  // across the time axis
    const double origin = vertical ? r->y : r->x;
    const double limit = 2.0 * (std::fabs(extent) + 1.0);
    const double slot = extent / double(n);
    c->vertical = vertical;
    c->edge = reverse_style(style) ? (vertical ? r->width : r->height) - 1
                                   : std::max(0.0, vertical ? r->x : r->y);
    c->candycane = std::clamp(tb_load(x->candycane), int32_t(1), int32_t(23));
    object_attr_getjrgba(x, tallybank_sym.slidercolor, &c->base);
    c->span = span;
    for (t_atom_long i = 0; i < n; i++) {
        const double s = slot * double(i) + origin;
        const double b = slot * double(i + 1) + origin - 1 - s;
        const double v = integer ? tallybank_floor(values[i]) : values[i];
        const double p = band_position(v, lo, hi, b, limit);
        const double z = line ? band_position(std::max(0.0, lo), lo, hi, b, limit) : p;
        const double at = vertical ? s + b - p : s + p;
        const double base_at = vertical ? s + b - z : s + z;
        const double len = std::fabs(at - base_at);
        span[2 * i] = std::min(at, base_at);
        // A segment of no length is drawn one pixel long; adding the test's
        // 0 or 1 spares a branch that the values would make unforeseeable.
        span[2 * i + 1] = len + double(len == 0);
    }
}

void draw_column_locked(t_tallybank* x, t_jgraphics* g, const Column& c) {
    TB_ASSERT_LOCKED(x);
    const t_atom_long n = x->size;
    t_jrgba colour{};
    if (c.candycane <= 1) jgraphics_set_source_jrgba(g, &c.base);
    for (t_atom_long i = 0; i < n; i++) {
        if (c.candycane > 1) {
            tallybank_candycane_color(x, i, c.candycane, &c.base, &colour);
            jgraphics_set_source_jrgba(g, &colour);
        }
        const double start = c.span[2 * i], len = c.span[2 * i + 1];
        if (c.vertical)
            jgraphics_rectangle_fill_fast(g, c.edge, start, 1, len);
        else
            jgraphics_rectangle_fill_fast(g, start, c.edge, len, 1);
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
    const double* values = x->values;
    const t_atom_long n = x->size;
    if (!values || n < 1) return;
    const int32_t style = tb_load(x->setstyle);
    const bool vertical = tb_load(x->orientation) != 0;
    const bool integer = tb_load(x->settype) == 0;
    const int32_t candycane = std::clamp(tb_load(x->candycane), int32_t(1), int32_t(23));
    const double lo = tb_load(x->setminmax[0]), hi = tb_load(x->setminmax[1]);
    const double extent = vertical ? r->height : r->width;  // across the time axis
    const double origin = vertical ? r->y : r->x;
    const double edge = reverse_style(style) ? (vertical ? r->width : r->height) - 1
                                             : std::max(0.0, vertical ? r->x : r->y);
    const double limit = 2.0 * (std::fabs(extent) + 1.0);
    const double slot = extent / double(n);

    t_jrgba base{}, c{};
    object_attr_getjrgba(x, tallybank_sym.slidercolor, &base);
    if (candycane <= 1) jgraphics_set_source_jrgba(g, &base);
    for (t_atom_long i = 0; i < n; i++) {
        if (candycane > 1) {
            tallybank_candycane_color(x, i, candycane, &base, &c);
            jgraphics_set_source_jrgba(g, &c);
        }
        const double s = slot * double(i) + origin;
        const double b = slot * double(i + 1) + origin - 1 - s;
        const double v = integer ? tallybank_floor(values[i]) : values[i];
        const double p = band_position(v, lo, hi, b, limit);
        const double z = line_style(style) ? band_position(std::max(0.0, lo), lo, hi, b, limit) : p;
        const double at = vertical ? s + b - p : s + p;
        const double base_at = vertical ? s + b - z : s + z;
        double start = std::min(at, base_at), len = std::fabs(at - base_at);
        if (len == 0) len = 1;
        if (vertical)
            jgraphics_rectangle_fill_fast(g, edge, start, 1, len);
        else
            jgraphics_rectangle_fill_fast(g, start, edge, len, 1);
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
