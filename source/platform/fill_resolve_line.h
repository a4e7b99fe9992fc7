// The line's resolver, included by fill_resolve.cpp once per processor level
// inside that level's target region and namespace, with `V` naming the
// level's vector operations: one text, built for each level's instructions.
// No include guard, on purpose.
#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

// Whether the batch lies along one line, and if so its shape, with
// runs[m - lo] the first fill whose first pixel is m or later, for m in
// [lo, hi]. The batch is read a vector at a time, in the edges' own kind:
// a pixel's edges as floor and ceiling, no conversion to integers and back.
inline bool line_shape(const t_pixel_sync* p, t_line* line, int32_t* runs) {
    using D = V::D;
    constexpr int L = V::kLanes;
    const uint32_t n = p->nfills;
    if (p->ncolours != 1) return false;
    const t_pending_fill a = norva::detail::fill_at(p, 0), z = norva::detail::fill_at(p, n - 1);
    long px0, py0, cols, rows;
    norva::detail::whole_pixels(a.x0, a.y0, a.x1, a.y1, &px0, &py0, &cols, &rows);
    // Along x when the first and the last share their extent across, and it
    // lies within one row.
    bool along_y;
    if (rows == 1 && z.y0 == a.y0 && z.y1 == a.y1)
        along_y = false;
    else if (cols == 1 && z.x0 == a.x0 && z.x1 == a.x1)
        along_y = true;
    else
        return false;
    const t_line_edges e = line_edges(p, along_y);
    const double c0 = e.across0[0], c1 = e.across1[0];
    // Every fill's extent across is the first's; the near edges never go
    // back, so that the first pixels are in order too; and the ceiling of
    // the far edges gives the line's end, its distance from the floor of
    // the near one the pixels a fill touches. Edges are 0..32767. The share
    // a fill covers of its first pixel and of its last is worked out as the
    // blend works it out, so that their largest bounds every cover it takes.
    const D across0 = V::set(c0), across1 = V::set(c1), one = V::set(1.0);
    D end = V::set(0.0), most = V::set(0.0), share = V::set(0.0);
    V::M bad = V::no_lanes();
    // Each fill's near edge against the next one's in the same pass, while
    // both are at hand: the vectors stop short of the last fill, whose next
    // is none.
    uint32_t i = 0;
    for (; i + L < n; i += L) {
        const D near = V::load(e.near + i), far = V::load(e.far + i);
        const D floor = V::floor(near), ceil = V::ceil(far);
        end = V::max(end, ceil);
        most = V::max(most, V::sub(ceil, floor));
        share = V::max(share, V::max(V::sub(V::min(far, V::add(floor, one)), near),
                                     V::sub(far, V::max(near, V::sub(ceil, one)))));
        bad = V::either(bad, V::either(V::either(V::differs(V::load(e.across0 + i), across0),
                                                 V::differs(V::load(e.across1 + i), across1)),
                                       V::below(V::load(e.near + i + 1), near)));
    }
    double last = V::largest(end), reach_d = V::largest(most), most_share = V::largest(share);
    bool tail_bad = false;
    for (; i < n; i++) {
        const double near = e.near[i], far = e.far[i];
        const double floor = std::floor(near), ceil = std::ceil(far);
        last = std::max(last, ceil);
        reach_d = std::max(reach_d, ceil - floor);
        most_share = std::max(most_share, std::max(std::min(far, floor + 1.0) - near,
                                                   far - std::max(near, ceil - 1.0)));
        tail_bad |= e.across0[i] != c0 || e.across1[i] != c1;
        if (i + 1 < n) tail_bad |= e.near[i + 1] < near;
    }
    if (V::any(bad) || tail_bad || reach_d > double(kLineMostReach)) return false;
    // With the first pixels in order, the fills from pixel m on begin where
    // the near edges reach m.
    const int32_t lo = int32_t(e.near[0]), hi = int32_t(last);
    for (int32_t m = lo; m <= hi; m++)
        runs[m - lo] = int32_t(std::lower_bound(e.near, e.near + n, double(m)) - e.near);
    line->along_y = along_y;
    line->cross = along_y ? px0 : py0;
    const double top = double(line->cross);
    line->cross_cover = std::min(c1, top + 1.0) - std::max(c0, top);
    line->lo = lo;
    line->hi = hi;
    line->reach = long(reach_d);
    // A fill across three pixels or more covers those between wholly.
    line->most_cover = reach_d >= 3 ? 1.0 : std::min(most_share, 1.0);
    return true;
}

// Groups of lanes blended side by side, so that while one group's blends
// wait on each other's rounding, another's run. One, by measurement: where
// the vector units split a 256-bit operation in two, the units themselves
// are the limit, and a second group only made the steps longer.
constexpr int kLineGroups = 1;

// The blends of `n` steps into the channels v of each group of lanes, at the
// steps' covers; the first `Channels` channels, the rest left as they are.
// An opaque colour's alpha times a cover is the cover itself, exactly.
template <int Channels, bool Opaque>
inline void blend_steps(V::D (*v)[4], V::D (*cover)[V::kLanes], int32_t n, const V::D* pm,
                        V::D alpha) {
    const V::D one = V::set(1.0), half = V::set(0.5);
    for (int32_t j = 0; j < n; j++)
        for (int g = 0; g < kLineGroups; g++) {
            const V::D keep = V::sub(one, Opaque ? cover[g][j] : V::mul(alpha, cover[g][j]));
            for (int ch = 0; ch < Channels; ch++)
                v[g][ch] = V::trunc(
                    V::add(V::add(V::mul(pm[ch], cover[g][j]), V::mul(v[g][ch], keep)), half));
        }
}

// Where a channel of a pixel settles under the colour c, when every cover
// the batch takes is at most `most`: a value v that any step leaves as it
// is, so that once every channel of every pixel of a group holds one, the
// steps left can change nothing. A step gives v + cover * (pm - alpha v),
// rounded half up, and the arithmetic's errors stay below 2^-40 for
// channels of 0..255; so a whole v is settled when |pm - alpha v| * most
// lies below 1/2 by a margin of 2^-30. Only the whole numbers on either
// side of pm / alpha can be: `low` and `high`, the same where one is;
// `channel` false where neither is, or where the colour is transparent
// and leaves every pixel be.
struct t_settled {
    double low[4], high[4];
    bool channel[4];
};

inline t_settled settled_values(const t_fill_colour& c, double most) {
    constexpr double margin = 1.0 / (1 << 30);
    t_settled s{};
    if (!(c.alpha > 0)) return s;
    auto settles = [&](int ch, double v) {
        return v >= 0 && v <= 255 && std::fabs(c.pm[ch] - c.alpha * v) * most <= 0.5 - margin;
    };
    for (int ch = 0; ch < 4; ch++) {
        const double below = std::floor(c.pm[ch] / c.alpha), above = below + 1;
        const bool low = settles(ch, below), high = settles(ch, above);
        s.low[ch] = low ? below : above;
        s.high[ch] = high ? above : below;
        s.channel[ch] = low || high;
    }
    return s;
}

// Blends the batch, whose shape is `line`, pixel by pixel: lanes take
// neighbouring pixels, each stepping through the fills from the first that
// may touch its pixel, at the share of it each covers. The fills after a
// pixel's run begin past it, so they cover none of it, and the stretch
// past the last fill holds fills of no length at 0, which cover no pixel
// either: a step at cover 0 gives a pixel back unchanged (old * 1 + 0,
// rounded), so no lane needs a mask. A lane's covers for kLanes steps come
// from its fills' edges, read in a row; turned into columns, they give
// each step's covers for all lanes. A column of many fills over each pixel
// settles it long before its run ends: the steps stop once every pixel of
// the group has settled.
inline void blend_line(t_pixel_sync* p, const t_line& line, const int32_t* runs) {
    constexpr int L = V::kLanes, G = kLineGroups;
    using D = V::D;
    const t_fill_colour& c = p->colours[0];
    D pm[4];
    for (int i = 0; i < 4; i++) pm[i] = V::set(c.pm[i]);
    const D alpha = V::set(c.alpha);
    const D cross = V::set(line.cross_cover);
    const bool whole_across = line.cross_cover == 1.0;
    const t_settled settled = settled_values(c, line.most_cover);
    D low[4], high[4];
    // A lane without a pixel starts settled, so that it never holds the others up.
    uint32_t settled_px = 0;
    for (int i = 0; i < 4; i++) {
        low[i] = V::set(settled.low[i]);
        high[i] = V::set(settled.high[i]);
        if (settled.channel[i]) settled_px |= uint32_t(settled.high[i]) << (8 * i);
    }
    const t_line_edges e = line_edges(p, line.along_y);
    const int32_t n = int32_t(p->nfills);
    // The batch's room holds a vector's reads past its last fill.
    double* const near_end = norva::detail::fill_column(p, line.along_y ? 1 : 0) + n;
    double* const far_end = norva::detail::fill_column(p, line.along_y ? 3 : 2) + n;
    for (int l = 0; l < L; l++) near_end[l] = far_end[l] = 0.0;
    const long pitch = line.along_y ? p->stride / 4 : 1;  // words from one pixel to the next
    auto* origin = reinterpret_cast<uint32_t*>(p->data) +
                   (line.along_y ? line.cross : line.cross * (p->stride / 4));
    for (long k0 = line.lo; k0 < line.hi; k0 += G * L) {
        const int lanes = int(std::min<long>(G * L, line.hi - k0));
        int32_t from[G][L];
        alignas(64) double count[G][L];  // steps in each lane's run
        alignas(32) uint32_t px[G][L];
        D lo[G][L], hi[G][L];
        int32_t steps = 0;
        bool over_opaque = true;
        for (int g = 0; g < G; g++)
            for (int l = 0; l < L; l++) {
                const int lane = g * L + l;
                const long k = k0 + lane;
                lo[g][l] = V::set(double(k));
                hi[g][l] = V::set(double(k) + 1.0);
                from[g][l] = n;
                count[g][l] = 0;
                px[g][l] = settled_px;
                if (lane >= lanes) continue;
                from[g][l] = runs[std::max(k - line.reach + 1, line.lo) - line.lo];
                const int32_t run = runs[k + 1 - line.lo] - from[g][l];
                count[g][l] = double(run);
                steps = std::max(steps, run);
                px[g][l] = origin[k * pitch];
                // Any colour over opaque pixels leaves their alpha at 255 at
                // any cover: 255 a c + 255 (1 - a c), as rounded here, lies
                // within 1e-13 of 255, and adding 0.5 and truncating gives 255.
                over_opaque &= (px[g][l] >> 24) == 0xff;
            }
        const int channels = over_opaque ? 3 : 4;
        bool settles = true;
        for (int i = 0; i < channels; i++) settles &= settled.channel[i];
        D v[G][4];
        for (int g = 0; g < G; g++)
            for (int i = 0; i < 4; i++) v[g][i] = V::channel(px[g], 8 * i);
        for (int32_t s = 0; s < steps; s += L) {
            D cover[G][L];
            for (int g = 0; g < G; g++) {
                for (int l = 0; l < L; l++) {
                    const int32_t at = std::min(from[g][l] + s, n);
                    const D b0 = V::load(e.near + at), b1 = V::load(e.far + at);
                    cover[g][l] = V::positive(V::sub(V::min(b1, hi[g][l]), V::max(b0, lo[g][l])));
                    // A whole row across multiplies by 1, which changes nothing.
                    if (!whole_across) cover[g][l] = V::mul(cover[g][l], cross);
                }
                V::transpose(cover[g]);
            }
            const int32_t m = std::min(L, steps - s);
            if (c.opaque)
                over_opaque ? blend_steps<3, true>(v, cover, m, pm, alpha)
                            : blend_steps<4, true>(v, cover, m, pm, alpha);
            else
                over_opaque ? blend_steps<3, false>(v, cover, m, pm, alpha)
                            : blend_steps<4, false>(v, cover, m, pm, alpha);
            // A lane is done when its pixel has settled, or its run has ended.
            if (settles) {
                const D next = V::set(double(s + L) + 0.5);
                bool done = true;
                for (int g = 0; g < G; g++) {
                    V::M at_rest = V::either(V::equal(v[g][0], low[0]), V::equal(v[g][0], high[0]));
                    for (int i = 1; i < channels; i++)
                        at_rest = V::both(at_rest, V::either(V::equal(v[g][i], low[i]),
                                                             V::equal(v[g][i], high[i])));
                    done &= V::all(V::either(at_rest, V::below(V::load(count[g]), next)));
                }
                if (done) break;
            }
        }
        for (int g = 0; g < G; g++) V::pixels(v[g], px[g]);
        for (int lane = 0; lane < lanes; lane++)
            origin[(k0 + lane) * pitch] = px[lane / L][lane % L];
    }
}

// Resolves the batch if it lies along one line; false when it does not.
[[gnu::flatten]] inline bool resolve_line(t_pixel_sync* p, int32_t* runs) {
    t_line line;
    if (!line_shape(p, &line, runs)) return false;
    blend_line(p, line, runs);
    return true;
}
