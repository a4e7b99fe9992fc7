// The line's resolver, included by fill_resolve.cpp once per processor level
// inside that level's target region and namespace, with `V` naming the
// level's vector operations: one text, built for each level's instructions.
// No include guard, on purpose.
#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

// Whether the batch lies along one line, and if so its shape, with
// runs[m - lo] the first fill whose first pixel is m or later, for m in
// [lo, hi]. Built into the vector resolvers, whose loops over the fills it
// shares: no early exit, so that the compiler takes them a vector at a time.
inline bool line_shape(const t_pixel_sync* p, t_line* line, int32_t* runs) {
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
    // Edges are 0..32767, where truncation is the floor.
    int32_t bad = 0, hi = 0, reach = 0;
    for (uint32_t i = 0; i < n; i++) {
        const int32_t q0 = int32_t(e.near[i]), f1 = int32_t(e.far[i]);
        const int32_t q1 = f1 + int32_t(double(f1) < e.far[i]);
        bad |= int32_t(e.across0[i] != c0) | int32_t(e.across1[i] != c1);
        hi = std::max(hi, q1);
        reach = std::max(reach, q1 - q0);
    }
    for (uint32_t i = 1; i < n; i++) bad |= int32_t(int32_t(e.near[i]) < int32_t(e.near[i - 1]));
    if (bad || reach > kLineMostReach) return false;
    // With the first pixels in order, the fills from pixel m on begin where
    // the near edges reach m.
    const int32_t lo = int32_t(e.near[0]);
    for (int32_t m = lo; m <= hi; m++)
        runs[m - lo] = int32_t(std::lower_bound(e.near, e.near + n, double(m)) - e.near);
    line->along_y = along_y;
    line->cross = along_y ? px0 : py0;
    const double top = double(line->cross);
    line->cross_cover = std::min(c1, top + 1.0) - std::max(c0, top);
    line->lo = lo;
    line->hi = hi;
    line->reach = reach;
    return true;
}

// The blends of `n` steps into the channels v of a group of lanes, at the
// steps' covers; the first `Channels` channels, the rest left as they are.
// An opaque colour's alpha times a cover is the cover itself, exactly.
template <int Channels, bool Opaque>
inline void blend_steps(V::D* v, const V::D* cover, int32_t n, const V::D* pm, V::D alpha) {
    const V::D one = V::set(1.0), half = V::set(0.5);
    for (int32_t j = 0; j < n; j++) {
        const V::D keep = V::sub(one, Opaque ? cover[j] : V::mul(alpha, cover[j]));
        for (int ch = 0; ch < Channels; ch++)
            v[ch] = V::trunc(V::add(V::add(V::mul(pm[ch], cover[j]), V::mul(v[ch], keep)), half));
    }
}

// Blends the batch, whose shape is `line`, pixel by pixel: lanes take
// neighbouring pixels, each stepping through its own run of fills, with
// fills that miss its pixel, and the steps after its run, at cover 0, which
// gives a pixel back unchanged (old * 1 + 0, rounded). A lane's covers for
// kLanes steps come from its fills' edges, read in a row; turned into
// columns, they give each step's covers for all lanes.
inline void blend_line(t_pixel_sync* p, const t_line& line, const int32_t* runs) {
    constexpr int L = V::kLanes;
    using D = V::D;
    const t_fill_colour& c = p->colours[0];
    D pm[4];
    for (int i = 0; i < 4; i++) pm[i] = V::set(c.pm[i]);
    const D alpha = V::set(c.alpha);
    const D cross = V::set(line.cross_cover);
    const bool whole_across = line.cross_cover == 1.0;
    const t_line_edges e = line_edges(p, line.along_y);
    const long pitch = line.along_y ? p->stride / 4 : 1;  // words from one pixel to the next
    auto* origin = reinterpret_cast<uint32_t*>(p->data) +
                   (line.along_y ? line.cross : line.cross * (p->stride / 4));
    for (long k0 = line.lo; k0 < line.hi; k0 += L) {
        const int lanes = int(std::min<long>(L, line.hi - k0));
        int32_t from[L], count[L];
        alignas(32) uint32_t px[L];
        D lo[L], hi[L];
        int32_t steps = 0;
        for (int l = 0; l < L; l++) {
            const long k = k0 + l;
            lo[l] = V::set(double(k));
            hi[l] = V::set(double(k) + 1.0);
            from[l] = count[l] = 0;
            px[l] = 0;
            if (l >= lanes) continue;
            from[l] = runs[std::max(k - line.reach + 1, line.lo) - line.lo];
            count[l] = runs[k + 1 - line.lo] - from[l];
            steps = std::max(steps, count[l]);
            px[l] = origin[k * pitch];
        }
        D v[4];
        for (int i = 0; i < 4; i++) v[i] = V::channel(px, 8 * i);
        // Any colour over opaque pixels leaves their alpha at 255 at any
        // cover: 255 a c + 255 (1 - a c), as rounded here, lies within 1e-13
        // of 255, and adding 0.5 and truncating gives 255.
        bool over_opaque = true;
        for (int l = 0; l < lanes; l++) over_opaque &= (px[l] >> 24) == 0xff;
        for (int32_t s = 0; s < steps; s += L) {
            D cover[L];
            for (int l = 0; l < L; l++) {
                const int32_t left = std::clamp(count[l] - s, 0, L);
                // A lane past its run reads from the start, wholly masked,
                // so that no read runs past the edges' room.
                const int32_t at = left ? from[l] + s : 0;
                const D b0 = V::load(e.near + at), b1 = V::load(e.far + at);
                cover[l] =
                    V::keep_positive(V::first(left), V::sub(V::min(b1, hi[l]), V::max(b0, lo[l])));
                // A whole row across multiplies by 1, which changes nothing.
                if (!whole_across) cover[l] = V::mul(cover[l], cross);
            }
            V::transpose(cover);
            const int32_t n = std::min(L, steps - s);
            if (c.opaque)
                over_opaque ? blend_steps<3, true>(v, cover, n, pm, alpha)
                            : blend_steps<4, true>(v, cover, n, pm, alpha);
            else
                over_opaque ? blend_steps<3, false>(v, cover, n, pm, alpha)
                            : blend_steps<4, false>(v, cover, n, pm, alpha);
        }
        V::pixels(v, px);
        for (int l = 0; l < lanes; l++) origin[(k0 + l) * pitch] = px[l];
    }
}

// Resolves the batch if it lies along one line; false when it does not.
[[gnu::flatten]] inline bool resolve_line(t_pixel_sync* p, int32_t* runs) {
    t_line line;
    if (!line_shape(p, &line, runs)) return false;
    blend_line(p, line, runs);
    return true;
}
