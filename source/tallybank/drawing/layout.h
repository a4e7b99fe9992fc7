// What the renderers share: the slider layout (where slider i lies across the
// box, which sliders the pixel thinning keeps, how a value becomes a distance
// along the value axis) and the candycane colours. What takes the record runs
// inside paint [with the object's lock]; the rest is arithmetic [any thread].
#ifndef TALLYBANK_LAYOUT_H
#define TALLYBANK_LAYOUT_H

#include <cmath>
#include <cstdint>

#include "drawing/drawing.h"

// The layout of one pass over a rectangle already reduced across by s0.
// Invariant: pitch >= 0 and finite, so slider edges never decrease with i.
struct tallybank_layout {
    bool vertical;     // orientation 1: sliders side by side, values rising upward
    double width;      // W of the box, pixels
    double height;     // H of the box, pixels
    double along;      // V, the value extent: H when vertical, W otherwise
    double pitch;      // P = E' / n, pixels per slider across
    double per_pixel;  // 1 / P when P > 0, else 0: the thinning's guess multiplies by it
    double lead;       // s1, the gap before each slider, pixels
    double lo, hi;     // the range as stored; lo may exceed hi
    bool integer;      // settype 0: shown values are floored
};

// floor for the per-slider loop, where a library call per slider shows; exact
// for the magnitudes of box coordinates.
inline double tallybank_floor(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;  // 2^52: already whole, or NaN
    double t = double(int64_t(v));
    return t > v ? t - 1.0 : t;
}

// The pixel at which slider i ends. Ends never decrease with i; the thinning
// keeps a slider only when its end passes the last kept one.
inline double tallybank_slider_end(const tallybank_layout* l, t_atom_long i) {
    return tallybank_floor(l->pitch * double(i + 1) + 0.5);
}

// Whether the thinning keeps slider i after `last_end`.
inline bool tallybank_slider_kept(const tallybank_layout* l, t_atom_long i, double last_end) {
    return tallybank_slider_end(l, i) > last_end;
}

// The first slider from i on, below n, that the thinning keeps after
// `last_end`, or n. Slider ends never decrease with i, so the dropped ones
// before a kept one are one run: a guess from the pitch steps over it at
// once, where a box of many more sliders than pixels would otherwise test
// every slider of every pass. The guess only moves the start of the same
// test, so it can cost a few steps, never a slider.
inline t_atom_long tallybank_next_kept(const tallybank_layout* l, t_atom_long i, t_atom_long n,
                                       double last_end) {
    if (i >= n || tallybank_slider_kept(l, i, last_end)) return i;
    if (!(l->pitch > 0)) return n;  // every end is the same, and this one is not kept
    // The first kept slider k has pitch * (k + 1) + 0.5 >= last_end + 1.
    const double guess = std::ceil((last_end + 0.5) * l->per_pixel) - 2.0;
    if (guess > double(i) + 1.0) {
        const t_atom_long j = guess < double(n) ? t_atom_long(guess) : n - 1;
        if (!tallybank_slider_kept(l, j, last_end)) i = j;  // so neither is any before it
    }
    for (i++; i < n && !tallybank_slider_kept(l, i, last_end);) i++;
    return i;
}

// Fills the layout for a paint of `r` (x, y, W, H) reduced across by s0
// pixels, and reduces `r` in place.
void tallybank_layout_init(const t_tallybank* x, t_rect* r, double s0, tallybank_layout* l);

// The pixel span of slider i, and whether the thinning keeps it: kept only
// when its end passes `last_end`, which then moves to that end.
inline bool tallybank_slider_span(const tallybank_layout* l, t_atom_long i, double* last_end,
                                  double* start, double* end) {
    const double e = tallybank_slider_end(l, i);
    if (!(e > *last_end)) return false;
    *last_end = e;
    *end = e;
    *start = tallybank_floor(l->pitch * double(i) + l->lead + 0.5);
    return true;
}

// The thinning as a walk over the kept sliders of a pass, in order.
// With more sliders than pixels (pitch below 1) a slider's end rises by at
// most a pixel from one slider to the next, so the next kept slider is the
// first whose end reaches the pixel after the last kept end: a guess from
// that pixel, checked against the ends on either side of it. Each guess then
// starts from a pixel known in advance, not from the slider found before,
// and a batch of kept sliders is found side by side, ahead of the drawing
// calls that would otherwise stand between one search and the next. The
// check makes it exact whatever the guess; the walk keeps the sliders and
// spans that testing every slider keeps.
struct tallybank_thinning {
    static constexpr int kAhead = 128;
    const tallybank_layout* l;
    t_atom_long n;
    t_atom_long next;  // the first slider not yet searched
    double last_end;   // the end of the last kept slider found, or where the pass began
    int64_t target;    // by pixel: floor(last_end) + 1, the end the next one reaches
    bool by_pixel;
    bool lead_whole;   // by pixel: the lead is a number from 0 to 2^40, so starts are too
    int found, taken;  // by pixel: sliders found ahead, and how many of them were given
    t_atom_long ahead[kAhead];
    double ahead_start[kAhead], ahead_end[kAhead];
    const double* reads;  // the pass's value of each slider, or null
};

// The end of slider k as a whole number, for 0 < pitch < 1 and k < n, where
// it is small and not negative: the same value as tallybank_slider_end.
inline int64_t tallybank_slider_end_whole(const tallybank_layout* l, t_atom_long k) {
    return int64_t(l->pitch * double(k + 1) + 0.5);
}

// `reads` is the array the pass reads at each kept slider, or null: found
// ahead, each kept slider's entry is asked for before the pass reaches it,
// since a box of many sliders holds them on many more lines than a paint
// keeps in the cache.
inline void tallybank_thinning_begin(tallybank_thinning* t, const tallybank_layout* l,
                                     t_atom_long n, double last_end,
                                     const double* reads = nullptr) {
    t->l = l;
    t->reads = reads;
    t->n = n;
    t->next = 0;
    t->last_end = last_end;
    t->target = 0;
    t->found = t->taken = 0;
    // Ends then stay below n + 1, far inside an int64_t, and so does a
    // last end the walk can meet (-1, or an end of the same layout).
    constexpr double k40 = 1099511627776.0;
    t->by_pixel = l->pitch > 0 && l->pitch < 1 && double(n) < k40 && last_end >= -1 &&
                  last_end < double(n) + 2;
    t->lead_whole = l->lead >= 0 && l->lead < k40;
    if (t->by_pixel) t->target = int64_t(tallybank_floor(last_end)) + 1;
}

// By pixel: finds up to kAhead kept sliders from t->next on. Out of line, so
// that what each kept slider runs, taking one of them, stays small enough to
// go inline into every pass.
[[gnu::noinline]] inline void tallybank_thinning_find(tallybank_thinning* t) {
    const tallybank_layout* l = t->l;
    const t_atom_long n = t->n;
    const double* const reads = t->reads;
    const bool lead_whole = t->lead_whole;
    // In locals: a store into the found lists could be any of these to the
    // compiler, which would carry them through memory from one search to the next.
    t_atom_long next = t->next;
    int64_t target = t->target;
    double last_end = t->last_end;
    int m = 0;
    for (; m < tallybank_thinning::kAhead && next < n; m++) {
        const t_atom_long from = next;
        // The first k with end(k) >= e has pitch * (k + 1) + 0.5 >= e.
        const int64_t e = target;
        const double guess = (double(e) - 0.5) * l->per_pixel;
        t_atom_long k = n;
        if (guess < double(n) + 1.0) {
            const double g = guess > 0 ? guess : 0.0;
            int64_t c = int64_t(g);
            c += double(c) < g;  // the ceiling
            k = t_atom_long(c) - 1;
        }
        if (k < from) k = from;
        while (k < n && tallybank_slider_end_whole(l, k) < e) k++;
        while (k > from && tallybank_slider_end_whole(l, k - 1) >= e) k--;
        if (k >= n) {
            next = n;
            break;
        }
        const int64_t reached = tallybank_slider_end_whole(l, k);
        last_end = double(reached);
        next = k + 1;
        target = e + 1;
        // Rare: a pass's first kept slider can pass the pixel aimed at, and
        // with a pitch next to 1 rounding can. A branch, not a choice of
        // values, so that the next guess does not wait for this slider's end.
        if (reached != e) [[unlikely]] {
            target = reached + 1;
            asm volatile("");
        }
        const double at = l->pitch * double(k) + l->lead + 0.5;
        t->ahead[m] = k;
        if (reads) __builtin_prefetch(reads + k);
        t->ahead_start[m] = lead_whole ? double(int64_t(at)) : tallybank_floor(at);
        t->ahead_end[m] = last_end;
    }
    t->next = next;
    t->target = target;
    t->last_end = last_end;
    t->found = m;
    t->taken = 0;
}

// The next kept slider and its span; false when none is left.
inline bool tallybank_thinning_next(tallybank_thinning* t, t_atom_long* i, double* start,
                                    double* end) {
    if (t->by_pixel) {
        if (t->taken == t->found) {
            tallybank_thinning_find(t);
            if (t->found == 0) return false;
        }
        const int m = t->taken++;
        *i = t->ahead[m];
        *start = t->ahead_start[m];
        *end = t->ahead_end[m];
        return true;
    }
    const tallybank_layout* l = t->l;
    if (t->next >= t->n) return false;
    const t_atom_long k = tallybank_next_kept(l, t->next, t->n, t->last_end);
    if (k >= t->n) {
        t->next = t->n;
        return false;
    }
    tallybank_slider_span(l, k, &t->last_end, start, end);
    t->next = k + 1;
    *i = k;
    return true;
}

// The value as drawn: a hair above the stored one so that a value a rounding
// error below a whole number shows as that number, then floored in integer mode.
inline double tallybank_shown_value(const tallybank_layout* l, double v) {
    v += 0.000001;
    return l->integer ? tallybank_floor(v) : v;
}

// (v - lo) * extent / (hi - lo), unclamped: NaN or infinite for equal or
// infinite range ends. Ordinary ranges take it in that order, for the pixels
// they have always given. With ends near the limits of a double, v - lo,
// hi - lo or the product overflows and every value would land on an edge;
// the same ratio is then taken between halves, which stay finite for any
// finite v, lo and hi.
inline double tallybank_range_distance(double v, double lo, double hi, double extent) {
    const double scaled = (v - lo) * extent, span = hi - lo;
    if (std::isfinite(scaled) && std::isfinite(span)) return scaled / span;
    return (0.5 * v - 0.5 * lo) / (0.5 * hi - 0.5 * lo) * extent;
}

// The distance of v from the lo edge over an extent. With equal range ends
// every stored value is that one end, so it sits at the lo edge; any other
// result that is not a finite number does too. Distances are kept within
// [-band, 2 band]: the caller gives a band at which whatever it draws from
// the distance lies wholly outside the box, so clamping changes nothing seen
// and no huge coordinate reaches the host.
inline double tallybank_value_distance(double v, double lo, double hi, double extent, double band) {
    double d = tallybank_range_distance(v, lo, hi, extent);
    if (!std::isfinite(d)) return 0.0;
    return d < -band ? -band : d > 2.0 * band ? 2.0 * band : d;
}

// Colour number i mod candycane of slider i: the base colour, a candycane
// colour field, or a palette colour. `m` is candycane, 2..23.
void tallybank_candycane_color(const t_tallybank* x, t_atom_long i, int32_t m, const t_jrgba* base,
                               t_jrgba* out);

#endif
