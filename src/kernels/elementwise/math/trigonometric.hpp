// Trigonometric functions and their inverses: sin, cos, tan, asin, acos, atan
// and atan2, over the double vectors of math_vector.hpp (see there for the
// same-bits rules).
//
// sin, cos and tan reduce x to y = x - k pi/2, |y| <= pi/4, as a double-double:
// below 2^20 in magnitude by Cody-Waite, with pi/2 in pieces whose products with
// k are exact; above, lane by lane (Payne-Hanek), from the exact integer product
// of x's significand with the 192 bits of 2/pi that x's exponent selects. Both
// keep y to about 2^-75 relative error, even for the doubles closest to a
// multiple of pi/2, so the error is that of the polynomials for sin y and cos y
// (one evaluation, its coefficients picked per lane by k mod 4).
//
// atan(y/x) = atan(c) + atan(t) for centres c = 0, 1 and infinity, with the
// rounding errors of t = (y - c x)/(x + c y) carried as a tail. asin and acos
// use one polynomial, below 1/2 on |x| and above on sqrt((1 - |x|)/2) split
// into head and tail.
//
// Largest errors measured (10^5 arguments each, against mpmath): sin, cos and
// tan 0.77 ulp, asin and acos 0.64, atan 0.69, atan2 0.66.
//
// The float forms work in double with shorter polynomials (relative error below
// 2^-35 before the caller's rounding to float) and a two-piece reduction; over
// all floats, sin, cos, tan, asin, acos and atan round to the nearest float
// except in about 1 case in 10^5, and then to its neighbour.
//
// Constants: scripts/math_coefficients/trigonometric.py.
#pragma once

#include "math_vector.hpp"
#include "exponential.hpp" // divide

#include <cstdint>

namespace velmora::kernels {
namespace {

// Constants from scripts/math_coefficients/trigonometric.py.
// Smallest |x - k pi/2| for doubles below 2^20: 2^-60.5; for floats below 2^21: 2^-27.8.
// pi/2 = pio2_double[0] + pio2_double[1] + pio2_double[2] + pio2_double[3]: k * piece exact for |k| < 2^20
inline constexpr double pio2_double[] = {
    0x1.921fb54400000p+0, // 33 significant bits
    0x1.0b4611a600000p-34, // 33 significant bits
    0x1.3198a2e000000p-69, // 33 significant bits
    0x1.b839a252049c1p-104,
};
// pi/2 = pio2_float[0] + pio2_float[1]: k * piece exact for |k| < 2^21
inline constexpr double pio2_float[] = {
    0x1.921fb54400000p+0, // 32 significant bits
    0x1.0b4611a626331p-34,
};
inline constexpr double pio2_hi = 0x1.921fb54442d18p+0, pio2_lo = 0x1.1a62633145c07p-54; // pi/2
inline constexpr double pi_hi = 0x1.921fb54442d18p+1, pi_lo = 0x1.1a62633145c07p-53; // pi
inline constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
// Bits of 2/pi, most significant first, 64 to a word: word 0 is the integer part (0),
// so that a window may start above the binary point; then the bits after it.
inline constexpr uint64_t two_over_pi_bits[] = {
    0x0000000000000000, 0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041,
    0xfe5163abdebbc561, 0xb7246e3a424dd2e0, 0x06492eea09d1921c, 0xfe1deb1cb129a73e,
    0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4, 0x9c845f8bbdf9283b,
    0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab,
    0xf0cfbc209af4361d,
};
// sin(y) = y + y^3 p(y^2) for |y| <= pi/4, error relative to sin: z^0..z^5; Remez fit on [0, 0.616851], max error 2^-57.9.
inline constexpr double sin_poly[] = {
    -0x1.5555555555548p-3,
    0x1.111111110f730p-7,
    -0x1.a01a019be9217p-13,
    0x1.71de35552b528p-19,
    -0x1.ae5e4b83e38b8p-26,
    0x1.5d8b5593ec725p-33,
};
// cos(y) = 1 - y^2/2 + y^4 p(y^2) for |y| <= pi/4, error relative to cos: z^0..z^5; Remez fit on [0, 0.616851], max error 2^-63.9.
inline constexpr double cos_poly[] = {
    0x1.555555555554bp-5,
    -0x1.6c16c16c15015p-10,
    0x1.a01a019c8f254p-16,
    -0x1.27e4f7f191489p-22,
    0x1.1ee9dbcefb9b1p-29,
    -0x1.8fa68486fc419p-37,
};
// sin(y) = y + y^3 p(y^2) for |y| <= pi/4, error relative to sin: z^0..z^3; Remez fit on [0, 0.616851], max error 2^-37.5.
inline constexpr double sin_f32_poly[] = {
    -0x1.5555554c71ccfp-3,
    0x1.1111086a5e2cep-7,
    -0x1.a00f7f262112dp-13,
    0x1.6cd1f20d1edd8p-19,
};
// cos(y) = 1 - y^2/2 + y^4 p(y^2) for |y| <= pi/4, error relative to cos: z^0..z^3; Remez fit on [0, 0.616851], max error 2^-42.9.
inline constexpr double cos_f32_poly[] = {
    0x1.5555554ed983ap-5,
    -0x1.6c16b82a13f8dp-10,
    0x1.a010decfa2180p-16,
    -0x1.241e9bffcc64cp-22,
};
inline constexpr double pio4_hi = 0x1.921fb54442d18p-1, pio4_lo = 0x1.1a62633145c07p-55; // pi/4 = atan(1)
inline constexpr double tan_pi_8 = 0x1.a827999fcef32p-2, tan_3pi_8 = 0x1.3504f333f9de6p+1;
// atan(t) = t + t^3 p(t^2) for |t| <= tan(pi/8), error relative to atan: z^0..z^10; Remez fit on [0, 0.171573], max error 2^-59.4.
inline constexpr double atan_poly[] = {
    -0x1.555555555553dp-2,
    0x1.9999999995869p-3,
    -0x1.24924922ad512p-3,
    0x1.c71c70e60839bp-4,
    -0x1.745cf8db95083p-4,
    0x1.3b11190efddb1p-4,
    -0x1.10ebb7d0daa98p-4,
    0x1.df0f46d882c77p-5,
    -0x1.9cd2b4979d92ap-5,
    0x1.37d5ac6d75f61p-5,
    -0x1.256aa88f950fbp-6,
};
// atan(t) = t + t^3 p(t^2) for |t| <= tan(pi/8), error relative to atan: z^0..z^5; Remez fit on [0, 0.171573], max error 2^-35.4.
inline constexpr double atan_f32_poly[] = {
    -0x1.555554c603a9cp-2,
    0x1.999918a011a6bp-3,
    -0x1.247eda44e8d62p-3,
    0x1.c463fb2483bedp-4,
    -0x1.5b301ac9a9ad9p-4,
    0x1.84a1d852bcb55p-5,
};
// asin(x) = x + x^3 p(x^2) for |x| <= 1/2, error relative to asin: z^0..z^12; Remez fit on [0, 0.25], max error 2^-57.8.
inline constexpr double asin_poly[] = {
    0x1.5555555555577p-3,
    0x1.333333332e131p-4,
    0x1.6db6db721267fp-5,
    0x1.f1c71a94f2e40p-6,
    0x1.6e8bdee042047p-6,
    0x1.1c49f05c99586p-6,
    0x1.ca1f8d79d7599p-7,
    0x1.75858941cc2e4p-7,
    0x1.613c8eeb64284p-7,
    0x1.e5f564e97c9eep-9,
    0x1.639c7a9105cb4p-6,
    -0x1.57fd8635b5b52p-6,
    0x1.0b46c4c749880p-5,
};
// asin(x) = x + x^3 p(x^2) for |x| <= 1/2, error relative to asin: z^0..z^6; Remez fit on [0, 0.25], max error 2^-35.8.
inline constexpr double asin_f32_poly[] = {
    0x1.55555605cd57ep-3,
    0x1.3332aa05fbd53p-4,
    0x1.6ddabff696f59p-5,
    0x1.ed5d167ec896bp-6,
    0x1.931fa0ca24e14p-6,
    0x1.ec243ab4dae04p-8,
    0x1.1bd2975cf91a3p-5,
};

// ---- Reduction of sin, cos and tan arguments: x = k pi/2 + y, |y| <= pi/4.

// y = hi + lo and k (its low two bits count the quarter turns). |y| may pass
// pi/4 by a rounding of x 2/pi; |lo| is at most about ulp(hi) + 2^-83.
struct Pio2Reduced {
    VD hi, lo;
    VI k;
};

// Below these magnitudes the vector reductions hold: |k| < 2^20 (double) or
// 2^21 (float) keeps k times a piece of pi/2 exact.
inline constexpr double pio2_double_limit = 0x1p20;
inline constexpr double pio2_float_limit = 0x1p21;

// x 2/pi = k + f with k an integer and |f| <= 1/2, for one finite x of at
// least 2^-10 in magnitude (given by its bits): f = hi + lo to about 2^-75
// relative, k as it is modulo 4 (negated for negative x, so still congruent).
struct Pio2Lane {
    double hi, lo;
    int64_t k;
};
inline Pio2Lane reduce_pio2_lane(uint64_t x_bits) {
    __extension__ typedef unsigned __int128 u128;
    // |x| = m 2^e with an integer m < 2^53.
    const int e = int(x_bits >> 52 & 0x7ff) - 1075;
    const uint64_t m = (x_bits & 0xfffffffffffff) | uint64_t(1) << 52;
    // Bit p of 2/pi (weight 2^-p) adds a multiple of 4 to m 2^e 2/pi when
    // p <= e - 2, so the product takes the 192 bits from p = e - 1 on; the bits
    // beyond add less than m 2^-190 <= 2^-137. In the table, bit p is bit
    // p + 63 counted from the top of word 0.
    const int at = e + 62, first = at >> 6, shift = at & 63;
    const auto window = [&](int i) {
        return shift ? two_over_pi_bits[i] << shift | two_over_pi_bits[i + 1] >> (64 - shift) : two_over_pi_bits[i];
    };
    const uint64_t w0 = window(first), w1 = window(first + 1), w2 = window(first + 2);
    // m * window mod 2^192 = (x 2/pi mod 4) 2^190, exactly.
    const u128 p2 = u128(m) * w2;
    const u128 p1 = u128(m) * w1 + uint64_t(p2 >> 64);
    const uint64_t r0 = m * w0 + uint64_t(p1 >> 64), r1 = uint64_t(p1), r2 = uint64_t(p2);
    // The top two bits count quarter turns; the other 190, read as a signed
    // fraction, round the count to nearest.
    uint64_t f0 = r0 << 2 | r1 >> 62, f1 = r1 << 2 | r2 >> 62, f2 = r2 << 2;
    const bool up = f0 >> 63;
    int64_t k = int64_t(r0 >> 62) + up;
    // |f| = 1 - f: the complement, 2^-192 short, far below the truncation.
    if (up) f0 = ~f0, f1 = ~f1, f2 = ~f2;
    // No double comes closer to a multiple of pi/2 than 2^-61 (the nearest is
    // 6381956970095103 2^797), so |f| > 2^-62 has its leading bit in f0.
    const int lead = __builtin_clzll(f0);
    const uint64_t a = lead ? f0 << lead | f1 >> (64 - lead) : f0;
    const uint64_t b = lead ? f1 << lead | f2 >> (64 - lead) : f1;
    // |f| = (a + b 2^-64) 2^-(64 + lead); the top 53 bits of a convert exactly.
    const double unit = __builtin_bit_cast(double, uint64_t(1023 - 64 - lead) << 52);
    double hi = double(a & ~uint64_t(0x7ff)) * unit;
    double lo = (double(a & 0x7ff) + double(b) * 0x1p-64) * unit;
    const bool negative = x_bits >> 63;
    if (up != negative) hi = -hi, lo = -lo;
    if (negative) k = -k;
    return {hi, lo, k};
}

// The reduction of the lanes where `huge` holds (finite, |x| >= 2^-10), done
// lane by lane; the other lanes are 0.
inline Pio2Reduced reduce_pio2_huge(VD x, MD huge) {
    VD f_hi = vd(0), f_lo = vd(0);
    VI k = vi(0);
    const VI x_bits = bits(x);
    for (size_t i = 0; i < lanes; ++i)
        if (huge[i]) {
            const Pio2Lane f = reduce_pio2_lane(uint64_t(x_bits[i]));
            f_hi[i] = f.hi;
            f_lo[i] = f.lo;
            k[i] = f.k;
        }
    // y = f pi/2 to about 2^-100 relative.
    const Split p = two_product(f_hi, vd(pio2_hi));
    const Split y = fast_two_sum(p.hi, p.lo + (f_hi * vd(pio2_lo) + f_lo * vd(pio2_hi)));
    return {y.hi, y.lo, k};
}

// The vector reduction's k, rounded from x 2/pi where |x| < limit and from
// x - x elsewhere, which keeps the rounding's integer in range: NaN for inf and
// NaN (so that their results are NaN) and 0 for the finite `huge` lanes, which
// are reduced again.
struct Pio2Start {
    Rounded k;
    MD huge;
};
inline Pio2Start pio2_start(VD x, double limit) {
    const VD a = abs(x);
    const MD small = a < vd(limit);
    return {round_with_integer(select(small, x * vd(two_over_pi), x - x)), ~small & (a <= vd(0x1.fffffffffffffp1023))};
}

// Cody-Waite below 2^20, where |k| < 2^19.4. k piece0 is a multiple of 2^-32,
// hence of ulp(x), so u = x - k piece0 (no larger than |x|) is exact; so are
// c1 = k piece1 (below 2^-14.6, a multiple of 2^-66) and c2 = k piece2 (below
// 2^-49.4, a multiple of 2^-101). u - c1 is exact when it is below 2^-13, and
// otherwise u lies in a binade above c1: either way the error-free sum
// u - c1 = s.hi + s.lo holds. So does s.hi - c2 = t.hi + t.lo (exact below
// 2^-48). The tail s.lo + t.lo - k piece3 is then rounded with an error below
// 2^-75 |y| (the smallest |y| here is 2^-60.5).
inline Pio2Reduced reduce_pio2_f64(VD x) {
    const Pio2Start start = pio2_start(x, pio2_double_limit);
    const Rounded& k = start.k;
    const VD u = x - k.n * vd(pio2_double[0]);
    const Split s = fast_two_sum(u, k.n * vd(-pio2_double[1]));
    const Split t = fast_two_sum(s.hi, k.n * vd(-pio2_double[2]));
    Pio2Reduced r{t.hi, (s.lo + t.lo) - k.n * vd(pio2_double[3]), k.k};
    if (any(start.huge)) {
        const Pio2Reduced h = reduce_pio2_huge(x, start.huge);
        r = {select(start.huge, h.hi, r.hi), select(start.huge, h.lo, r.lo), select(start.huge, h.k, r.k)};
    }
    return r;
}

// The float reduction: x = k pi/2 + y with y a double.
struct Pio2ReducedF32 {
    VD y;
    VI k;
};

// Floats below 2^21 come no closer than 2^-27.8 to a multiple of pi/2; two
// pieces leave an error near 2^-64 there.
inline Pio2ReducedF32 reduce_pio2_f32(VD x) {
    const Pio2Start start = pio2_start(x, pio2_float_limit);
    const Rounded& k = start.k;
    Pio2ReducedF32 r{(x - k.n * vd(pio2_float[0])) - k.n * vd(pio2_float[1]), k.k};
    if (any(start.huge)) {
        const Pio2Reduced h = reduce_pio2_huge(x, start.huge);
        r = {select(start.huge, h.hi + h.lo, r.y), select(start.huge, h.k, r.k)};
    }
    return r;
}

// The sign of v flipped where bit `b` of k is set.
inline VD flip_sign(VD v, VI k, int b) {
    return from_ubits(ubits(v) ^ ((reinterpret_cast<VU>(k) << (63 - b)) & vu(uint64_t(1) << 63)));
}

inline MD odd_lanes(VI k) { return (k & vi(1)) == vi(1); }

// Every lane set: a constant mask, for the functions that take one part of a
// per-lane choice everywhere.
inline MD all_lanes() { return vd(0) == vd(0); }

// ---- sin, cos, tan.

// sin y where `cos_lanes` is clear and cos y where it is set, for y = hi + lo,
// |y| <= pi/4 (a hair more), as head - tail:
//   sin y = hi + lo (1 - hi^2/2) + hi^3 p(hi^2),
//   cos y = (1 - hi^2/2) - hi lo + hi^4 q(hi^2),
// with 1 - hi^2/2 rounded as the head and its rounding error recovered
// exactly. p and q share one evaluation, their coefficients picked per lane.
// The tail is +0 for y = -0, so that head - tail keeps the sign.
//
// The rounding of z = hi^2 moves cos y by up to 0.3 ulp; tan, which divides
// sin by cos, takes z's rounding error z_lo into account (ExactSquare): hh,
// hi's leading 26 bits, squares exactly, and (hh + hi)(hi - hh) is tiny.
struct SinCosParts {
    VD head, tail;
};
template <bool ExactSquare>
[[gnu::always_inline]] inline SinCosParts sin_cos_parts(VD hi, VD lo, MD cos_lanes) {
    const VD z = hi * hi;
    constexpr size_t n = sizeof sin_poly / sizeof sin_poly[0];
    static_assert(n == sizeof cos_poly / sizeof cos_poly[0]);
    const VD p = estrin_with<n>(z, [&](size_t i) { return select(cos_lanes, vd(cos_poly[i]), vd(sin_poly[i])); });
    const VD half = vd(0.5) * z;
    const VD one_minus_half = vd(1) - half;
    const VD f = select(cos_lanes, z, hi);
    VD hi_lo = hi * lo, power = z * f;
    if constexpr (ExactSquare) {
        const VD hh = from_bits(bits(hi) & vi(-(int64_t(1) << 27)));
        const VD z_lo = (hh * hh - z) + (hh + hi) * (hi - hh);
        hi_lo = hi_lo + vd(0.5) * z_lo;
        power = power + z_lo * f;
    }
    const VD sin_tail = lo * half - lo;
    const VD cos_tail = hi_lo - ((vd(1) - one_minus_half) - half);
    return {select(cos_lanes, one_minus_half, hi), select(cos_lanes, cos_tail, sin_tail) - power * p};
}

// sin(k pi/2 + y) = sin y, cos y, -sin y, -cos y for k mod 4 = 0, 1, 2, 3.
inline VD sin_of_quarter_turns(const Pio2Reduced& r, VI k) {
    const SinCosParts p = sin_cos_parts<false>(r.hi, r.lo, odd_lanes(k));
    return flip_sign(p.head - p.tail, k, 1);
}

inline VD sin_f64(VD x) {
    const Pio2Reduced r = reduce_pio2_f64(x);
    return sin_of_quarter_turns(r, r.k);
}

inline VD cos_f64(VD x) {
    const Pio2Reduced r = reduce_pio2_f64(x);
    return sin_of_quarter_turns(r, r.k + vi(1));
}

// tan = sin y / cos y for even k and -cos y / sin y for odd k, with both as
// double-doubles and divided as such.
inline VD tan_f64(VD x) {
    const Pio2Reduced r = reduce_pio2_f64(x);
    const SinCosParts sp = sin_cos_parts<true>(r.hi, r.lo, MD{}), cp = sin_cos_parts<true>(r.hi, r.lo, all_lanes());
    const Split s = fast_two_sum(sp.head, -sp.tail), c = fast_two_sum(cp.head, -cp.tail);
    const MD odd = odd_lanes(r.k);
    const VD t = divide({select(odd, c.hi, s.hi), select(odd, c.lo, s.lo)},
                        {select(odd, s.hi, c.hi), select(odd, s.lo, c.lo)});
    // tan(-0) = -0, which the division's correction term would turn into +0.
    return select(x == vd(0), x, flip_sign(t, r.k, 0));
}

// Float forms: sin y = y (1 + z p(z)) (which keeps -0) and cos y = 1 - z/2 +
// z^2 q(z), relative errors near 2^-37 and 2^-42.
struct SinCosF32 {
    VD sin, cos;
};
inline SinCosF32 sin_cos_f32(VD y) {
    const VD z = y * y;
    return {y * (vd(1) + z * estrin(z, sin_f32_poly)), vd(1) + z * (vd(-0.5) + z * estrin(z, cos_f32_poly))};
}

inline VD sin_f32_of_quarter_turns(VD y, VI k) {
    const SinCosF32 sc = sin_cos_f32(y);
    return flip_sign(select(odd_lanes(k), sc.cos, sc.sin), k, 1);
}

inline VD sin_f32(VD x) {
    const Pio2ReducedF32 r = reduce_pio2_f32(x);
    return sin_f32_of_quarter_turns(r.y, r.k);
}

inline VD cos_f32(VD x) {
    const Pio2ReducedF32 r = reduce_pio2_f32(x);
    return sin_f32_of_quarter_turns(r.y, r.k + vi(1));
}

inline VD tan_f32(VD x) {
    const Pio2ReducedF32 r = reduce_pio2_f32(x);
    const SinCosF32 sc = sin_cos_f32(r.y);
    const MD odd = odd_lanes(r.k);
    return flip_sign(select(odd, sc.cos, sc.sin) / select(odd, sc.sin, sc.cos), r.k, 0);
}

// ---- atan and atan2.

// atan(y/x) for y, x >= 0 (not both 0 or both infinite; NaN gives NaN) as
// head + tail. Three ranges of y/x, split at tan(pi/8) and tan(3 pi/8), with
// centres c = 0, 1 and infinity: atan(y/x) = atan(c) + atan(t) with
// t = n/d = y/x, (y - x)/(x + y) and -x/y, |t| <= tan(pi/8). Except where
// `rough` holds, the rounding errors of n, d and the quotient are carried as a
// tail of t, so that only atan(c) + t is rounded; there the caller keeps x and
// y where the exact products cannot overflow or underflow. (On the last range
// t is small next to pi/2 and needs no tail.)
template <size_t N>
[[gnu::always_inline]] inline Split atan_parts(VD y, VD x, MD rough, const double (&poly)[N]) {
    // Strict comparisons: where c x underflows to 0, y = 0 still has t = 0.
    const MD middle = y > vd(tan_pi_8) * x, last = y > vd(tan_3pi_8) * x;
    const VD zero = vd(0);
    const Split n = two_sum(select(last, zero, y), -select(middle, x, zero));
    const Split d = two_sum(select(last, zero, x), select(middle, y, zero));
    const VD t = n.hi / d.hi;
    const Split p = two_product(t, d.hi);
    const VD t_tail = select(rough | last, zero, (((n.hi - p.hi) - p.lo) + (n.lo - t * d.lo)) / d.hi);
    const VD z = t * t;
    const Split h = fast_two_sum(select(last, vd(pio2_hi), select(middle, vd(pio4_hi), zero)), t);
    const VD c_tail = select(last, vd(pio2_lo), select(middle, vd(pio4_lo), zero));
    return {h.hi, h.lo + (c_tail + (t_tail + t * z * estrin(z, poly)))};
}

inline VD atan_f64(VD x) {
    const Split a = atan_parts(abs(x), vd(1), MD{}, atan_poly);
    return copysign(a.hi + a.lo, x);
}

// The float forms need no tail for the quotient: all their lanes are rough.
inline VD atan_f32(VD x) {
    const Split a = atan_parts(abs(x), vd(1), all_lanes(), atan_f32_poly);
    return copysign(a.hi + a.lo, x);
}

// |y| and |x| with 0/0 and inf/inf replaced by the C99 limits' quotients 0 and 1.
struct AtanOperands {
    VD y, x;
};
inline AtanOperands atan2_operands(VD y, VD x) {
    const VD ay = abs(y), ax = abs(x);
    const MD same = ay == ax;
    return {select(same, select(ay == vd(0), vd(0), vd(1)), ay), select(same, vd(1), ax)};
}

// atan2 from atan(|y|/|x|) = a.hi + a.lo: pi minus it where x has its sign bit
// set (also -0), then the sign of y.
inline VD atan2_place(Split a, VD y, VD x) {
    const Split d = two_sum(vd(pi_hi), -a.hi);
    const VD r = select(bits(x) < vi(0), d.hi + (d.lo + (vd(pi_lo) - a.lo)), a.hi + a.lo);
    return copysign(r, y);
}

// atan2 with C99's signed zeros and infinities (from the limits above and the
// placement by the signs). The quotient's tail is computed on |y| and |x|
// scaled by one power of two that brings the larger into [1, 2), where the
// ratio is between 2^-900 and 2^900 (elsewhere atan(y/x) is y/x or
// pi/2 - x/y to far below an ulp, and the unscaled quotient is the correctly
// rounded one).
inline VD atan2_f64(VD y, VD x) {
    const AtanOperands o = atan2_operands(y, x);
    const VD big = select(o.y > o.x, o.y, o.x);
    const VI k = vi(1023) - reinterpret_cast<VI>(ubits(big) >> 52);
    const VD sy = scale(o.y, k), sx = scale(o.x, k);
    const MD fine = (sx * sy >= vd(0x1p-900)) & (sx + sy <= vd(4));
    return atan2_place(atan_parts(select(fine, sy, o.y), select(fine, sx, o.x), ~fine, atan_poly), y, x);
}

// Float operands: sums and quotients stay far from overflow and underflow.
inline VD atan2_f32(VD y, VD x) {
    const AtanOperands o = atan2_operands(y, x);
    return atan2_place(atan_parts(o.y, o.x, all_lanes(), atan_f32_poly), y, x);
}

// ---- asin and acos.

// One polynomial serves both: asin(g) = g + g^3 p(g^2) for g <= 1/2, with
// g = |x| below 1/2 and, above, g = sqrt(z), z = (1 - |x|)/2 (exact), where
// asin(|x|) = pi/2 - 2 asin(g) and acos(|x|) = 2 asin(g). The root is split as
// head + tail: the head keeps its leading 21 bits, so head^2 is exact and
// tail = (z - head^2)/(g + head) recovers the root's rounding (SplitRoot); the
// float forms take the rounded root as head.
struct AsinParts {
    VD a, head, tail, poly;
    MD outer;
};
template <bool SplitRoot, size_t N>
[[gnu::always_inline]] inline AsinParts asin_parts(VD x, const double (&poly)[N]) {
    const VD a = abs(x);
    const MD outer = a >= vd(0.5);
    const VD z = select(outer, (vd(1) - a) * vd(0.5), a * a);
    VD g = a, head = a, tail = vd(0);
    if (any(outer)) {
        const VD s = sqrt_lanes(z);
        g = select(outer, s, a);
        if constexpr (SplitRoot) {
            const VD h = from_bits(bits(s) & vi(-(int64_t(1) << 32)));
            head = select(outer, h, a);
            // At |x| = 1 the root is 0, and so is the tail.
            tail = select(outer & (s > vd(0)), (z - h * h) / (s + h), vd(0));
        } else {
            head = g;
        }
    }
    return {a, head, tail, g * z * estrin(z, poly), outer};
}

// Above 1/2, pi/2 - 2 head is exact (head has at most 21 bits, from 2^-27 on).
inline VD asin_from(const AsinParts& p, VD x) {
    const VD outer = (vd(pio2_hi) - vd(2) * p.head) + (vd(pio2_lo) - vd(2) * (p.tail + p.poly));
    return copysign(select(p.outer, outer, p.a + p.poly), x);
}

// acos(x) = pi/2 - asin(x) below 1/2, with pi/2 - x split exactly; above,
// 2 asin(g) for x > 0 and pi - 2 asin(g) for x < 0, whose pi - 2 head is exact
// as pi/2 - 2 head is.
inline VD acos_from(const AsinParts& p, VD x) {
    const Split d = fast_two_sum(vd(pio2_hi), -x);
    const VD inner = d.hi + (d.lo + (vd(pio2_lo) - copysign(p.poly, x)));
    const VD right = vd(2) * (p.head + (p.tail + p.poly));
    const VD left = (vd(pi_hi) - vd(2) * p.head) + (vd(pi_lo) - vd(2) * (p.tail + p.poly));
    return select(p.outer, select(x < vd(0), left, right), inner);
}

inline VD asin_f64(VD x) { return asin_from(asin_parts<true>(x, asin_poly), x); }
inline VD acos_f64(VD x) { return acos_from(asin_parts<true>(x, asin_poly), x); }
inline VD asin_f32(VD x) { return asin_from(asin_parts<false>(x, asin_f32_poly), x); }
inline VD acos_f32(VD x) { return acos_from(asin_parts<false>(x, asin_f32_poly), x); }

} // namespace
} // namespace velmora::kernels
