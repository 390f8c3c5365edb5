// Non-negative fixed-point numbers of 256 bits (64 integer bits, 192 fraction
// bits) for the rare lanes that need more than a double-double: logaddexp
// where its result cancels to near zero. Integer arithmetic only, so the same
// bits on every processor; every operation truncates (the callers' error
// bounds count 2^-192 per operation).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::kernels {
namespace {

__extension__ typedef unsigned __int128 FixedWide;

// sum of w[i] 2^(64 i - 192), word 0 the lowest.
struct Fixed {
    uint64_t w[4];
};

inline constexpr int fixed_fraction_bits = 192;

inline Fixed fixed_one() { return {{0, 0, 0, 1}}; }

inline bool fixed_is_zero(const Fixed& a) { return (a.w[0] | a.w[1] | a.w[2] | a.w[3]) == 0; }

inline bool fixed_less(const Fixed& a, const Fixed& b) {
    for (int i = 3; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return false;
}

// The 256 bits from bit s on of a number of n words (s >= 0).
inline Fixed fixed_window(const uint64_t* p, int n, int s) {
    Fixed r{};
    if (s >= 64 * n) return r;
    const int q = s >> 6, b = s & 63;
    for (int i = 0; i < 4; ++i) {
        const int j = i + q;
        const uint64_t lo = j < n ? p[j] : 0, hi = j + 1 < n ? p[j + 1] : 0;
        r.w[i] = b ? (lo >> b | hi << (64 - b)) : lo;
    }
    return r;
}

inline Fixed fixed_shift_right(const Fixed& a, int s) { return fixed_window(a.w, 4, s); }

// a's bits below bit s (s >= 0), the others cleared.
inline Fixed fixed_below(const Fixed& a, int s) {
    Fixed r = a;
    for (int i = 0; i < 4; ++i)
        if (64 * i >= s)
            r.w[i] = 0;
        else if (64 * i + 64 > s)
            r.w[i] &= (uint64_t(1) << (s - 64 * i)) - 1;
    return r;
}

inline Fixed fixed_add(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const FixedWide s = FixedWide(a.w[i]) + b.w[i] + carry;
        r.w[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return r;
}

// a - b for b <= a.
inline Fixed fixed_sub(const Fixed& a, const Fixed& b) {
    Fixed r;
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t d = a.w[i] - b.w[i];
        r.w[i] = d - borrow;
        borrow = (a.w[i] < b.w[i]) | (d < borrow);
    }
    return r;
}

// a b (both below 2^64).
inline Fixed fixed_mul(const Fixed& a, const Fixed& b) {
    uint64_t p[8] = {};
    for (int i = 0; i < 4; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 4; ++j) {
            const FixedWide t = FixedWide(a.w[i]) * b.w[j] + p[i + j] + carry;
            p[i + j] = uint64_t(t);
            carry = uint64_t(t >> 64);
        }
        p[i + 4] = carry;
    }
    return fixed_window(p, 8, fixed_fraction_bits);
}

// a m 2^-s, for s >= 0 and a result below 2^64.
inline Fixed fixed_mul_word(const Fixed& a, uint64_t m, int s) {
    uint64_t p[5];
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const FixedWide t = FixedWide(a.w[i]) * m + carry;
        p[i] = uint64_t(t);
        carry = uint64_t(t >> 64);
    }
    p[4] = carry;
    return fixed_window(p, 5, s);
}

inline Fixed fixed_div_word(const Fixed& a, uint64_t n) {
    Fixed r;
    FixedWide rest = 0;
    for (int i = 3; i >= 0; --i) {
        const FixedWide part = rest << 64 | a.w[i];
        r.w[i] = uint64_t(part / n);
        rest = part % n;
    }
    return r;
}

// A finite double's magnitude as m 2^e, m < 2^53 an integer (subnormals too).
struct DoubleParts {
    uint64_t m;
    int e;
};
inline DoubleParts magnitude_parts(double x) {
    const uint64_t bits = __builtin_bit_cast(uint64_t, x) & ~(uint64_t(1) << 63);
    const int field = int(bits >> 52);
    return {(bits & ((uint64_t(1) << 52) - 1)) | (field ? uint64_t(1) << 52 : 0), (field ? field : 1) - 1075};
}

// m 2^e for m < 2^53 and m 2^e < 2^64 (bits below 2^-192 are dropped).
inline Fixed fixed_from(uint64_t m, int e) {
    Fixed r{};
    const int at = e + fixed_fraction_bits;
    if (at < 0) {
        if (at > -64) r.w[0] = m >> -at;
        return r;
    }
    const int q = at >> 6, b = at & 63;
    r.w[q] = m << b;
    if (b && q + 1 < 4) r.w[q + 1] = m >> (64 - b);
    return r;
}

// The position of a's leading bit (-1 for zero).
inline int fixed_lead(const Fixed& a) {
    for (int i = 3; i >= 0; --i)
        if (a.w[i]) return 64 * i + 63 - __builtin_clzll(a.w[i]);
    return -1;
}

// How many low bits of a nonzero a a double keeps of a 2^e (given a's lead):
// the 53 from the leading bit on, or for results below 2^-1022 those down to
// 2^-1074. `drop` bits go; the last one kept weighs 2^low.
struct FixedCut {
    int drop, low;
};
inline FixedCut fixed_cut(int lead, int e) {
    const int low = std::max(lead + e - fixed_fraction_bits - 52, -1074);
    return {low - (e - fixed_fraction_bits), low};
}

// a 2^e rounded to the nearest double (ties to even), for a 2^e below 2^1023.
inline double fixed_rounded(const Fixed& a, int e) {
    const int lead = fixed_lead(a);
    if (lead < 0) return 0.0;
    const FixedCut cut = fixed_cut(lead, e);
    // Then a < 2^53 and its last bit weighs at least 2^-1074: exact.
    if (cut.drop <= 0) return std::ldexp(double(a.w[0]), e - fixed_fraction_bits);
    uint64_t head = fixed_shift_right(a, cut.drop).w[0];
    const bool half = fixed_shift_right(a, cut.drop - 1).w[0] & 1;
    if (half && ((head & 1) || !fixed_is_zero(fixed_below(a, cut.drop - 1)))) ++head;
    return std::ldexp(double(head), cut.low);
}

// a 2^e as hi + lo: hi the bits fixed_rounded would keep, truncated, and lo
// the rest rounded to nearest. For a 2^e below 2^1023.
struct FixedSplit {
    double hi, lo;
};
inline FixedSplit fixed_split(const Fixed& a, int e) {
    const int lead = fixed_lead(a);
    if (lead < 0) return {0.0, 0.0};
    const FixedCut cut = fixed_cut(lead, e);
    if (cut.drop <= 0) return {std::ldexp(double(a.w[0]), e - fixed_fraction_bits), 0.0};
    return {std::ldexp(double(fixed_shift_right(a, cut.drop).w[0]), cut.low), fixed_rounded(fixed_below(a, cut.drop), e)};
}

} // namespace
} // namespace velmora::kernels
