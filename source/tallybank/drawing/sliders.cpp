// The Thin Line and Bar renderer: the bar, ghost bar, thin line and peak
// passes over the slider layout, and the candycane colours.
#include <algorithm>

#include "drawing/layout.h"

namespace {

// Candycane colours 1 to 7, in the order of the candycane rule.
constexpr t_jrgba t_tallybank::*candycane_fields[7] = {
    &t_tallybank::candicane2, &t_tallybank::candicane3, &t_tallybank::candicane4,
    &t_tallybank::candicane5, &t_tallybank::candicane6, &t_tallybank::candicane7,
    &t_tallybank::candicane8,
};

// What one call of the renderer shares between its passes.
struct SliderPaint {
    t_tallybank* x;
    t_jgraphics* g;
    tallybank_layout l;
    t_rect reduced;     // the box reduced across by s0
    double s0;          // the integer gap, pixels, >= 0
    t_atom_long n;      // sliders
    int32_t candycane;  // 1..23
    bool signed_display;
    double zero;      // Z0, distance of the value 0 from the lo edge
    t_jrgba base;     // slidercolor as the attribute system reports it
    t_jrgba current;  // the colour of the slider being drawn
    double last_end;  // pixel thinning: the end of the last slider drawn
};

struct Bar {
    t_rect r;
    bool positive;  // orients a per-bar shadow: false for signed values at or below 0
};

// The bar of a shown value v over the slider's span [start, end).
Bar bar_of(const SliderPaint& p, double start, double end, double v) {
    const tallybank_layout& l = p.l;
    double len = tallybank_value_distance(v, l.lo, l.hi, l.along, l.along + 1.0);
    Bar b{{}, !p.signed_display || v > 0};
    if (l.vertical) {
        double h = l.height;
        if (!p.signed_display) {
            double top = std::min(h - len, h - 1);
            b.r = {start, top, end - start, h - top};
        } else {
            double pos = h - len, zero = h - p.zero;
            double top = std::min(pos, zero - 1);
            b.r = {start, top, end - start, std::max(pos, zero) - top};
        }
    } else if (!p.signed_display) {
        b.r = {std::min(len, 0.0), start, std::max(len, 1.0), end - start};
    } else {
        double left = std::min(len, p.zero);
        b.r = {left, start, std::max(len, p.zero + 1) - left, end - start};
    }
    return b;
}

void add_rect(t_jgraphics* g, const t_rect& r) {
    jgraphics_rectangle(g, r.x, r.y, r.width, r.height);
}

// Fills now, or leaves the rectangle pending so that a pass of abutting
// one-colour sliders fills all of them in one path.
void fill_or_defer(t_jgraphics* g, bool fill_each, bool* pending) {
    if (fill_each)
        jgraphics_fill(g);
    else
        *pending = true;
}

void bar_pass_locked(SliderPaint& p) {
    TB_ASSERT_LOCKED(p.x);
    t_tallybank* x = p.x;
    const double* values = x->values;
    const bool shadow = tb_load(x->shadowalpha) != 0;
    const bool per_bar = shadow && tb_load(x->shadowperbar) != 0;
    t_jpattern* whole = nullptr;
    if (shadow && !per_bar)
        whole = tallybank_shadow_pattern(x, p.g, &p.base, &p.reduced, true, p.signed_display);
    else
        jgraphics_set_source_jrgba(p.g, &p.current);
    const bool fill_each = p.s0 > 0 || p.candycane > 1 || per_bar;
    bool pending = false;
    double start = 0, end = 0;
    tallybank_thinning kept;
    tallybank_thinning_begin(&kept, &p.l, p.n, p.last_end, values);
    for (t_atom_long i = 0; tallybank_thinning_next(&kept, &i, &start, &end);) {
        Bar b = bar_of(p, start, end, tallybank_shown_value(&p.l, values[i]));
        if (p.candycane > 1) tallybank_candycane_color(x, i, p.candycane, &p.base, &p.current);
        t_jpattern* own = nullptr;
        if (per_bar)
            own = tallybank_shadow_pattern(x, p.g, &p.current, &b.r, !b.positive, false);
        else if (!shadow && p.candycane > 1)
            jgraphics_set_source_jrgba(p.g, &p.current);
        // else the whole-box gradient stays the source, whatever the candycane says
        add_rect(p.g, b.r);
        fill_or_defer(p.g, fill_each, &pending);
        if (own) jgraphics_pattern_destroy(own);
    }
    p.last_end = kept.last_end;
    if (pending) jgraphics_fill(p.g);
    if (whole) jgraphics_pattern_destroy(whole);
}

// Continues the thinning of the bar pass, so after bars it draws nothing.
void ghost_pass_locked(SliderPaint& p, int32_t ghostbar) {
    TB_ASSERT_LOCKED(p.x);
    const double* values = p.x->values;
    const double opacity = double(ghostbar) / 100.0;
    if (p.candycane <= 1) {
        t_jrgba c = p.base;
        c.alpha *= opacity;
        jgraphics_set_source_jrgba(p.g, &c);
    }
    const bool fill_each = p.s0 > 0 || p.candycane > 1;
    bool pending = false;
    double start = 0, end = 0;
    tallybank_thinning kept;
    tallybank_thinning_begin(&kept, &p.l, p.n, p.last_end, values);
    for (t_atom_long i = 0; tallybank_thinning_next(&kept, &i, &start, &end);) {
        Bar b = bar_of(p, start, end, tallybank_shown_value(&p.l, values[i]));
        if (p.candycane > 1) {
            t_jrgba c;
            tallybank_candycane_color(p.x, i, p.candycane, &p.base, &c);
            c.alpha *= opacity;
            jgraphics_set_source_jrgba(p.g, &c);
        }
        add_rect(p.g, b.r);
        fill_or_defer(p.g, fill_each, &pending);
    }
    p.last_end = kept.last_end;
    if (pending) jgraphics_fill(p.g);
}

void thin_line_pass_locked(SliderPaint& p) {
    TB_ASSERT_LOCKED(p.x);
    const double* values = p.x->values;
    const tallybank_layout& l = p.l;
    if (p.candycane <= 1) jgraphics_set_source_jrgba(p.g, &p.base);
    p.last_end = -1;
    const double t = double(tb_load(p.x->thickness));
    const double extent = l.along - t;
    const double band = l.along + std::fabs(t) + 1.0;  // a line this far off is out of the box
    const bool fill_each = p.s0 > 0 || p.candycane > 1;
    bool pending = false;
    double start = 0, end = 0;
    tallybank_thinning kept;
    tallybank_thinning_begin(&kept, &p.l, p.n, p.last_end, values);
    for (t_atom_long i = 0; tallybank_thinning_next(&kept, &i, &start, &end);) {
        double v = tallybank_shown_value(&l, values[i]);
        double at = tallybank_value_distance(v, l.lo, l.hi, extent, band);
        if (p.candycane > 1) {
            t_jrgba c;
            tallybank_candycane_color(p.x, i, p.candycane, &p.base, &c);
            jgraphics_set_source_jrgba(p.g, &c);
        }
        if (l.vertical)
            jgraphics_rectangle(p.g, start, (l.height - t) - at, end - start, t);
        else
            jgraphics_rectangle(p.g, at, start, t, end - start);
        fill_or_defer(p.g, fill_each, &pending);
    }
    if (pending) jgraphics_fill(p.g);
}

void peak_pass_locked(SliderPaint& p, const t_jrgba* color) {
    TB_ASSERT_LOCKED(p.x);
    const double* peaks = p.x->peaks;
    const tallybank_layout& l = p.l;
    jgraphics_set_source_jrgba(p.g, color);
    p.last_end = -1;
    double start = 0, end = 0;
    tallybank_thinning kept;
    tallybank_thinning_begin(&kept, &p.l, p.n, p.last_end, peaks);
    for (t_atom_long i = 0; tallybank_thinning_next(&kept, &i, &start, &end);) {
        double v = tallybank_shown_value(&l, peaks[i]);
        double at = tallybank_value_distance(v, l.lo, l.hi, l.along, l.along + 1.0);
        if (l.vertical) {
            jgraphics_move_to(p.g, start, l.height - at);
            jgraphics_line_to(p.g, end, l.height - at);
        } else {
            jgraphics_move_to(p.g, at, start);
            jgraphics_line_to(p.g, at, end);
        }
        jgraphics_stroke(p.g);
    }
}

t_jrgba load_color(const t_jrgba& c) {
    return {tb_load(c.red), tb_load(c.green), tb_load(c.blue), tb_load(c.alpha)};
}

}  // namespace

void tallybank_candycane_color(const t_tallybank* x, t_atom_long i, int32_t m, const t_jrgba* base,
                               t_jrgba* out) {
    TB_ASSERT_LOCKED(x);
    t_atom_long k = i % m;
    if (k == 0)
        *out = *base;
    else if (k <= 7)
        *out = load_color(x->*candycane_fields[k - 1]);
    else
        set_jrgba_from_boxcolor_index(long(k - 6), out);
}

void tallybank_draw_sliders(t_tallybank* x, t_jgraphics* g, t_rect* r) {
    TB_ASSERT_LOCKED(x);
    if (!x->values || !x->peaks || x->size < 1) return;
    SliderPaint p{};
    p.x = x;
    p.g = g;
    p.n = x->size;
    p.s0 = std::trunc(tallybank_effective_spacing(x, r));
    p.candycane = std::clamp(tb_load(x->candycane), int32_t(1), int32_t(23));
    p.signed_display = tb_load(x->signed_display) != 0;
    object_attr_getjrgba(x, tallybank_sym.slidercolor, &p.base);
    jrgba_copy(&p.current, &p.base);
    const bool peaks = tb_load(x->drawpeaks) != 0;
    t_jrgba peak_color{};
    if (peaks) object_attr_getjrgba(x, tallybank_sym.peakcolor, &peak_color);
    tallybank_layout_init(x, r, p.s0, &p.l);
    p.reduced = *r;
    p.zero = tallybank_value_distance(0.0, p.l.lo, p.l.hi, p.l.along, p.l.along + 1.0);
    p.last_end = -1;

    const bool lines = tb_load(x->drawlines) != 0;
    const int32_t ghostbar = tb_load(x->ghostbar);
    if (tb_load(x->drawbars)) bar_pass_locked(p);
    if (lines && ghostbar != 0) ghost_pass_locked(p, ghostbar);
    if (lines) thin_line_pass_locked(p);
    if (peaks) peak_pass_locked(p, &peak_color);
}
