// Comparisons of four-byte elements to bool bytes with AVX2 instructions, for
// the units built with them (elementwise_avx2.cpp, elementwise_avx512.cpp).
#pragma once

#include <immintrin.h>

#include "compare_bytes.hpp"

namespace velmora::kernels {
namespace {

// A 256-bit vector of C: eight four-byte lanes, or four eight-byte ones.
template <class C>
using Wide = typename VectorOf<C, 32>::type;

// Copies of x in every lane, for an operand that repeats one value.
template <class C>
inline Wide<C> repeated(C x) {
    constexpr size_t lanes = 32 / sizeof(C);
    C copies[lanes];
    for (size_t k = 0; k < lanes; ++k) copies[k] = x;
    Wide<C> v;
    __builtin_memcpy(&v, copies, sizeof v);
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
inline __m256i compare_to_bytes(const C* a, const C* b, Wide<C> ra, Wide<C> rb, bool walk_a, bool walk_b) {
    typedef int Lanes __attribute__((vector_size(32)));
    static_assert(sizeof(C) == 4, "eight elements to a 256-bit vector");
    __m256i m[4];
    for (size_t j = 0; j < 4; ++j) {
        Wide<C> x = ra, y = rb;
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
        const Wide<C> ra8 = repeated(a[0]), rb8 = repeated(b[0]);
        for (; i + 32 <= n; i += 32) {
            const __m256i ones = compare_to_bytes<Op>(WalkA ? a + i : a, WalkB ? b + i : b, ra8, rb8, WalkA, WalkB);
            __builtin_memcpy(out + i, &ones, sizeof ones);
        }
    }
    return i;
}

// Eight-byte elements, thirty-two at a time (none for other sizes): eight
// comparisons of four lanes; the low halves of each pair's 64-bit lane masks
// gathered into eight 32-bit masks, then narrowed to bytes by two rounds of
// saturating packs as above. The packs leave pairs of neighbouring elements in
// alternating 128-bit halves, which one 64-bit permute and one byte shuffle
// interleave back. Returns how many elements it did.
template <class Op, class C, bool WalkA, bool WalkB>
size_t compare_thirty_two_wides(const C* a, const C* b, unsigned char* out, size_t n) {
    size_t i = 0;
    if constexpr (sizeof(C) == 8) {
        const Wide<C> ra = repeated(a[0]), rb = repeated(b[0]);
        const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9,
                                                    2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        for (; i + 32 <= n; i += 32) {
            __m256 low[4];
            for (size_t j = 0; j < 4; ++j) {
                __m256 m[2];
                for (size_t h = 0; h < 2; ++h) {
                    Wide<C> x = ra, y = rb;
                    if (WalkA) __builtin_memcpy(&x, a + i + 8 * j + 4 * h, sizeof x);
                    if (WalkB) __builtin_memcpy(&y, b + i + 8 * j + 4 * h, sizeof y);
                    const auto mask = Op::vector(x, y);
                    static_assert(sizeof mask == sizeof m[h], "four 64-bit lane masks");
                    __builtin_memcpy(&m[h], &mask, sizeof mask);
                }
                low[j] = _mm256_shuffle_ps(m[0], m[1], 0x88);
            }
            const __m256i p0 = _mm256_packs_epi32(_mm256_castps_si256(low[0]), _mm256_castps_si256(low[1]));
            const __m256i p1 = _mm256_packs_epi32(_mm256_castps_si256(low[2]), _mm256_castps_si256(low[3]));
            const __m256i pairs = _mm256_permute4x64_epi64(_mm256_packs_epi16(p0, p1), 0xD8);
            const __m256i ones = _mm256_and_si256(_mm256_shuffle_epi8(pairs, interleave), _mm256_set1_epi8(1));
            __builtin_memcpy(out + i, &ones, sizeof ones);
        }
    }
    return i;
}

} // namespace
} // namespace velmora::kernels
