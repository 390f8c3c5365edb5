// Comparisons of four-byte elements to bool bytes with AVX2 instructions, for
// the units built with them (elementwise_avx2.cpp, elementwise_avx512.cpp).
#pragma once

#include <immintrin.h>

#include "compare_bytes.hpp"

namespace velmora::kernels {
namespace {

template <class C>
using Eight = typename VectorOf<C, 32>::type;

// Eight copies of x, for an operand that repeats one value.
template <class C>
inline Eight<C> eight_of(C x) {
    C lanes[8];
    for (size_t k = 0; k < 8; ++k) lanes[k] = x;
    Eight<C> v;
    __builtin_memcpy(&v, lanes, sizeof v);
    return v;
}

// Four-byte elements compared eight to a 256-bit vector: 32 lane masks
// (all-ones or zero) narrow to 32 bytes of 0 or 1 with two rounds of saturating
// packs and one permute that puts the packs' 128-bit halves back in order,
// four shuffles in all. The 64-byte unit uses it too: with AVX-512F alone a
// mask register narrows to bytes one vector at a time, three shuffles for 16.
// Elements [0, 32) of a and b; a side that does not walk repeats its eight
// copies `ra` or `rb`, made once per run (as far as the compiler knows, the
// bytes stored between two calls could change a[0] or b[0]).
template <class Op, class C>
inline __m256i compare_to_bytes(const C* a, const C* b, Eight<C> ra, Eight<C> rb, bool walk_a, bool walk_b) {
    typedef int Lanes __attribute__((vector_size(32)));
    static_assert(sizeof(C) == 4, "eight elements to a 256-bit vector");
    __m256i m[4];
    for (size_t j = 0; j < 4; ++j) {
        Eight<C> x = ra, y = rb;
        if (walk_a) __builtin_memcpy(&x, a + 8 * j, sizeof x);
        if (walk_b) __builtin_memcpy(&y, b + 8 * j, sizeof y);
        const Lanes lanes = Op::vector(x, y);
        __builtin_memcpy(&m[j], &lanes, sizeof lanes);
    }
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(m[0], m[1]), _mm256_packs_epi32(m[2], m[3]));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return _mm256_and_si256(_mm256_permutevar8x32_epi32(bytes, order), _mm256_set1_epi8(1));
}

// Thirty-two four-byte elements at a time (none for other sizes); returns how
// many elements it did.
template <class Op, class C, bool WalkA, bool WalkB>
size_t compare_thirty_twos(const C* a, const C* b, unsigned char* out, size_t n) {
    size_t i = 0;
    if constexpr (sizeof(C) == 4) {
        const Eight<C> ra8 = eight_of(a[0]), rb8 = eight_of(b[0]);
        for (; i + 32 <= n; i += 32) {
            const __m256i ones = compare_to_bytes<Op>(WalkA ? a + i : a, WalkB ? b + i : b, ra8, rb8, WalkA, WalkB);
            __builtin_memcpy(out + i, &ones, sizeof ones);
        }
    }
    return i;
}

} // namespace
} // namespace velmora::kernels
