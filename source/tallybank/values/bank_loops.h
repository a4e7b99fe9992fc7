// The two loops every list crosses, over up to 32767 sliders: atoms into the
// bank under the clip rule with peaks raised, and the bank out into float
// atoms. Two sliders at a time where the machine has SSE2, else one.
#ifndef TALLYBANK_BANK_LOOPS_H
#define TALLYBANK_BANK_LOOPS_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "values/values.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TALLYBANK_BANK_SSE2 1
#else
#define TALLYBANK_BANK_SSE2 0
#endif

namespace tallybank_loops {

// The lanes read and write whole atoms, so they need the 16-byte atom with
// its word at byte 8 (every 64-bit ABI); other layouts take the plain loop.
inline constexpr bool kAtomLanes =
    TALLYBANK_BANK_SSE2 && sizeof(t_atom) == 16 && offsetof(t_atom, w) == 8;

// The clip rule selecting by masks, with no branch to mispredict on lists
// that stray outside the range. Same results as tallybank_clip_to, NaN too.
inline double clip_branchless(double v, double lo, double hi) {
    const double below_hi = v < hi ? v : hi;
    const uint64_t keep = uint64_t(0) - uint64_t(v > lo);
    return std::bit_cast<double>((std::bit_cast<uint64_t>(below_hi) & keep) |
                                 (std::bit_cast<uint64_t>(lo) & ~keep));
}

// One atom into slider i: a float gives its value, an integer its value as
// double, anything else 0, clipped like any value.
inline void store_atom(const t_atom& a, double lo, double hi, double* values, double* peaks,
                       t_atom_long i) {
    const double v = a.type == ATOM_FLOAT  ? a.w.f
                     : a.type == ATOM_LONG ? static_cast<double>(a.w.l)
                                           : 0.0;
    const double c = clip_branchless(v, lo, hi);
    const double p = peaks[i];  // read before the value store: see store_atoms
    values[i] = c;
    peaks[i] = c > p ? c : p;
}

// Atoms 0..n-1 into values and peaks. The peak is loaded before the value is
// stored because the two arrays are often page-aligned alike, and a load
// behind a store to the same page offset waits for it.
inline void store_atoms(const t_atom* argv, t_atom_long n, double lo, double hi, double* values,
                        double* peaks) {
    t_atom_long i = 0;
#if TALLYBANK_BANK_SSE2
    if constexpr (kAtomLanes) {
        const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi);
        const __m128i float_tag = _mm_set1_epi32(ATOM_FLOAT);
        for (; i + 2 <= n; i += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argv + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(argv + i + 1));
            // Each tag is the low 32 bits of its atom's first half; the
            // padding above it is not looked at.
            const __m128i tags = _mm_cmpeq_epi32(_mm_unpacklo_epi64(a, b), float_tag);
            if ((_mm_movemask_ps(_mm_castsi128_ps(tags)) & 0x5) != 0x5) {
                store_atom(argv[i], lo, hi, values, peaks, i);
                store_atom(argv[i + 1], lo, hi, values, peaks, i + 1);
                continue;
            }
            const __m128d v = _mm_castsi128_pd(_mm_unpackhi_epi64(a, b));
            // minpd and maxpd return their second operand unless the first
            // compares less (greater): the scalar rule's ternaries exactly.
            const __m128d keep = _mm_cmpgt_pd(v, vlo);
            const __m128d c =
                _mm_or_pd(_mm_and_pd(keep, _mm_min_pd(v, vhi)), _mm_andnot_pd(keep, vlo));
            const __m128d p = _mm_loadu_pd(peaks + i);
            _mm_storeu_pd(values + i, c);
            _mm_storeu_pd(peaks + i, _mm_max_pd(c, p));
        }
    }
#endif
    for (; i < n; i++) store_atom(argv[i], lo, hi, values, peaks, i);
}

// values[0..n-1] as float atoms, each written whole (tag, zero padding and
// word) in one store.
inline void fill_float_atoms(const double* values, t_atom_long n, t_atom* out) {
    t_atom_long i = 0;
#if TALLYBANK_BANK_SSE2
    if constexpr (kAtomLanes) {
        const __m128d tag = _mm_castsi128_pd(_mm_set1_epi64x(ATOM_FLOAT));
        for (; i + 2 <= n; i += 2) {
            const __m128d v = _mm_loadu_pd(values + i);
            _mm_storeu_pd(reinterpret_cast<double*>(out + i), _mm_unpacklo_pd(tag, v));
            _mm_storeu_pd(reinterpret_cast<double*>(out + i + 1), _mm_unpackhi_pd(tag, v));
        }
    }
#endif
    for (; i < n; i++) {
        out[i].type = ATOM_FLOAT;
        out[i].w.f = values[i];
    }
}

}  // namespace tallybank_loops

#endif
