// Turns a box-local point into a slider index and a value: equal cells across
// the sliders, the whole box height (or width) along the value axis.
#include <cmath>

#include "mouse/mouse.h"
#include "values/values.h"

namespace {

// The cell under a coordinate, 0..n-1. The quotient is clamped while still a
// double: a NaN, infinite or huge coordinate (or an empty box) must not reach
// the conversion to int32_t, which is undefined outside its range.
int32_t slider_cell(double offset, double n, double extent) {
    double k = offset * n / extent;  // multiplied first, as the layout does
    if (!(k >= 1.0)) return 0;       // negatives, fractions of the first cell, NaN
    if (k >= n - 1.0) return int32_t(n - 1.0);
    return int32_t(k);
}

// Halves away from zero, in double so that any magnitude is safe; adding 0.0
// turns the -0.0 that trunc gives for small negatives into 0.0.
double round_half_away(double v) { return std::trunc(v >= 0.0 ? v + 0.5 : v - 0.5) + 0.0; }

// The value `offset` pixels from the lo edge of an `extent` long value axis:
// lo + offset * (hi - lo) / extent, in that order, for the exact results an
// ordinary range has always given. With ends near the limits of a double the
// span or its product overflows, and a click in the box would store an end;
// the same line is then drawn through halves of the span, which stay finite
// for any point in the box. Beyond the box the sum may overflow, toward the
// end the clip rule would have chosen anyway.
double value_along(double offset, double extent, double lo, double hi) {
    const double scaled = offset * (hi - lo);
    if (std::isfinite(scaled)) return lo + scaled / extent;
    const double half = offset / extent * (0.5 * hi - 0.5 * lo);
    return lo + half + half;
}

}  // namespace

int32_t tallybank_map_point(t_tallybank* x, t_pt pt, t_rect r) {
    TB_ASSERT_LOCKED(x);
    const double n = double(x->size);
    const double lo = tb_load(x->setminmax[0]);
    const double hi = tb_load(x->setminmax[1]);
    int32_t k;
    double v;
    if (tb_load(x->orientation)) {
        k = slider_cell(pt.x - r.x, n, r.width);
        v = value_along(r.height + r.y - pt.y, r.height, lo, hi);
    } else {
        k = slider_cell(pt.y - r.y, n, r.height);
        // The +1 counts the pointed pixel column up to its far edge.
        v = value_along(pt.x - r.x + 1.0, r.width, lo, hi);
    }
    if (tb_load(x->settype) == 0) v = round_half_away(v);
    // The clip rule sends NaN and out-of-range values to the range's ends.
    if (k < x->size) tallybank_store_value(x, k, v);
    return k;
}
