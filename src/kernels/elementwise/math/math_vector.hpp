// The building blocks of the floating-point function bodies (exp_log.hpp,
// trigonometric.hpp, ...), over the generic vectors of vector_body.hpp.
//
// Same bits on every instruction set: a function body is a fixed sequence of
// element-wise IEEE operations (units are built with contraction off, so a
// product and a sum stay two roundings), bit operations and selections. A lane's
// result never depends on the other lanes: where a body takes a slower path for
// some lanes (huge trigonometric arguments), it computes those lanes on their
// own and selects them in, and the other lanes keep their fast-path bits.
// A unit defines, before including this file, `bool any_lane(Vec<double>)`:
// whether the sign bit of any lane is set.
// Nothing here converts a float to an integer type (out-of-range conversions are
// undefined); integer parts are read from the bits of `x + 1.5 * 2^52`.
#pragma once

#include "vector_body.hpp"

#include <cstdint>

namespace velmora::kernels {
namespace {

// Double vectors (the functions' working type) and their lane bits.
using VD = Vec<double>;
using VI = Vec<int64_t>;
using VU = Vec<uint64_t>;
// What a comparison of two VD gives: all bits set in the lanes where it holds.
using MD = decltype(VD{} < VD{});

inline constexpr size_t lanes = width<double>;

inline VD vd(double x) { return splat<double>(x); }
inline VI vi(int64_t x) { return splat<int64_t>(x); }

inline VI bits(VD x) { return reinterpret_cast<VI>(x); }
inline VD from_bits(VI b) { return reinterpret_cast<VD>(b); }

// m ? a : b lane by lane.
inline VD select(MD m, VD a, VD b) { return m ? a : b; }
inline VI select(MD m, VI a, VI b) { return m ? a : b; }

inline VD abs(VD x) { return from_bits(bits(x) & vi(INT64_MAX)); }
// The sign bit of s with the magnitude of x.
inline VD copysign(VD x, VD s) { return from_bits((bits(x) & vi(INT64_MAX)) | (bits(s) & vi(INT64_MIN))); }
inline MD is_nan(VD x) { return x != x; }
// Whether any lane of a mask is set: the unit's `any_lane` (one sign-bit gather
// and test, where a loop over the lanes stores the mask and reloads each lane).
inline bool any(MD m) { return any_lane(reinterpret_cast<VD>(m)); }

// 1.5 * 2^52: adding it to |x| < 2^51 rounds x to an integer (to nearest, ties to
// even) held in the low bits of the sum.
inline constexpr double round_shift = 0x1.8p52;

// x rounded to the nearest integer, ties to even, for |x| < 2^51 (the caller
// ensures it); exact.
inline VD round_small(VD x) { return (x + vd(round_shift)) - vd(round_shift); }

// x rounded to the nearest integer, ties to even, for any x (NaN and infinities
// pass through; |x| >= 2^52 is already an integer). The sign of zero is kept.
inline VD round_even(VD x) {
    const VD r = copysign(round_small(abs(x)), x);
    return select(abs(x) < vd(0x1p52), r, x);
}

// For |x| < 2^51: n = round_even(x) as a double and as an integer.
struct Rounded {
    VD n;
    VI k;
};
inline Rounded round_with_integer(VD x) {
    const VD shifted = x + vd(round_shift);
    // The low 52 bits of the shifted value hold n + 2^51 (two's complement
    // around 2^51): subtracting the bits of 1.5 * 2^52 leaves n itself.
    return {shifted - vd(round_shift), bits(shifted) - bits(vd(round_shift))};
}

// 2^k for integer lanes -1022 <= k <= 1023 (exact).
inline VD pow2(VI k) { return from_bits((k + vi(1023)) << 52); }

// x * 2^k for |k| <= 2044 without overflowing an intermediate factor: two exact
// powers of two, so the result is x * 2^k rounded once (also into the
// subnormals, where the last factor rounds) when x * 2^(k >> 1) is normal.
inline VD scale(VD x, VI k) {
    const VI half = k >> 1;
    return x * pow2(half) * pow2(k - half);
}

// Horner's rule on c[0] + c[1] x + ... + c[N-1] x^(N-1), in this order of
// operations everywhere.
template <size_t N>
inline VD horner(VD x, const double (&c)[N]) {
    VD r = vd(c[N - 1]);
    for (size_t i = N - 1; i-- > 0;) r = r * x + vd(c[i]);
    return r;
}

// Splits x into a head with 26 significant bits and an exact tail (Dekker), so
// products of heads are exact in double.
struct Split {
    VD hi, lo;
};
inline Split split(VD x) {
    const VD c = x * vd(134217729.0); // 2^27 + 1
    const VD hi = c - (c - x);
    return {hi, x - hi};
}

// The exact product a * b as hi + lo (hi the rounded product), without fused
// operations. For |a|, |b| below about 2^996 (no overflow in the split).
inline Split two_product(VD a, VD b) {
    const VD p = a * b;
    const Split as = split(a), bs = split(b);
    const VD err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, err};
}

// The exact sum a + b as hi + lo, for |a| >= |b| (or a == 0).
inline Split fast_two_sum(VD a, VD b) {
    const VD s = a + b;
    return {s, b - (s - a)};
}

// The exact sum a + b as hi + lo, any order.
inline Split two_sum(VD a, VD b) {
    const VD s = a + b;
    const VD bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Lane bits as unsigned integers: wrapping arithmetic and logical shifts.
inline VU ubits(VD x) { return reinterpret_cast<VU>(x); }
inline VD from_ubits(VU b) { return reinterpret_cast<VD>(b); }
inline VU vu(uint64_t x) { return splat<uint64_t>(x); }
inline VU select(MD m, VU a, VU b) { return m ? a : b; }

// Estrin's scheme for the polynomial horner evaluates: pairs c[2i] + c[2i+1] x,
// then pairs of those with x^2, x^4, ... A shorter chain of dependent
// operations than Horner's (a polynomial's latency often bounds a loop), in
// this order everywhere. estrin_with takes the coefficients as vectors from
// `coefficient(i)` (say, picked per lane).
template <size_t N, class Coefficient>
inline VD estrin_with(VD x, Coefficient coefficient) {
    VD t[(N + 1) / 2];
    for (size_t i = 0; i < N / 2; ++i) t[i] = coefficient(2 * i) + coefficient(2 * i + 1) * x;
    if constexpr (N % 2 == 1) t[N / 2] = coefficient(N - 1);
    VD power = x;
    for (size_t n = (N + 1) / 2; n > 1; n = (n + 1) / 2) {
        power = power * power;
        for (size_t i = 0; i < n / 2; ++i) t[i] = t[2 * i] + t[2 * i + 1] * power;
        if (n % 2 == 1) t[n / 2] = t[n - 1];
    }
    return t[0];
}

template <size_t N>
inline VD estrin(VD x, const double (&c)[N]) {
    return estrin_with<N>(x, [&](size_t i) { return vd(c[i]); });
}

} // namespace
} // namespace velmora::kernels
