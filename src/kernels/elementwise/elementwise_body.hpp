// Element-wise kernels written once over generic vectors; each instruction-set
// unit includes this file and instantiates them at its own width (see
// vector_body.hpp). Every element is computed on its own by one IEEE (or
// wrapping integer) operation, so all widths give the same bits.
#pragma once

#include <immintrin.h>

#include "vector_body.hpp"

#include "velmora/elementwise/operations.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora::kernels {
namespace {

#if VELMORA_VECTOR_BYTES != 64
// Bit k set when lane k of an all-ones-or-zero mask is set.
template <class T, class Mask>
inline unsigned sign_bits(Mask m) {
#if VELMORA_VECTOR_BYTES == 32
    if constexpr (sizeof(T) == 4) return unsigned(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
    else return unsigned(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
#else
    if constexpr (sizeof(T) == 4) return unsigned(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
    else return unsigned(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#endif
}

// Bit k of `bits` (k < 8) becomes byte k, 0 or 1.
inline uint64_t spread_bits(unsigned bits) {
    uint64_t x = bits;
    x = (x | (x << 28)) & 0x0000000F0000000FULL;
    x = (x | (x << 14)) & 0x0003000300030003ULL;
    x = (x | (x << 7)) & 0x0101010101010101ULL;
    return x;
}
#endif

#if VELMORA_VECTOR_BYTES >= 32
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
#endif

#if VELMORA_VECTOR_BYTES == 64
// Eight-byte elements, sixteen at a time: two compares give a lane mask of eight
// each, joined into one of sixteen that becomes sixteen 0/1 words narrowed to
// bytes in one instruction. Narrowing eight at a time took as long again.
template <class Op, class C>
inline __mmask8 lane_mask(Vec<C> x, Vec<C> y) {
    static_assert(sizeof(C) == 8, "eight lanes of eight bytes");
    // The predicate of each comparison row, as this instruction set spells it.
    constexpr bool equal = std::is_same_v<Op, ops::Eq>;
    static_assert(equal || std::is_same_v<Op, ops::Ne>, "a comparison row without its mask predicate here");
    if constexpr (std::is_floating_point_v<C>) {
        const __m512d u = reinterpret_cast<__m512d>(x), v = reinterpret_cast<__m512d>(y);
        return equal ? _mm512_cmp_pd_mask(u, v, _CMP_EQ_OQ) : _mm512_cmp_pd_mask(u, v, _CMP_NEQ_UQ);
    } else {
        const __m512i u = reinterpret_cast<__m512i>(x), v = reinterpret_cast<__m512i>(y);
        return equal ? _mm512_cmpeq_epi64_mask(u, v) : _mm512_cmpneq_epi64_mask(u, v);
    }
}

template <class Op, class C>
inline __m128i sixteen_to_bytes(Vec<C> x0, Vec<C> y0, Vec<C> x1, Vec<C> y1) {
    const __mmask16 both = _mm512_kunpackb(lane_mask<Op, C>(x1, y1), lane_mask<Op, C>(x0, y0));
    return _mm512_cvtepi32_epi8(_mm512_maskz_mov_epi32(both, _mm512_set1_epi32(1)));
}
#endif

// One run of n elements. Operand pointers of a repeated side are read once.
template <class Op, class T, int Form>
void map_run(const void* pa, const void* pb, void* pout, size_t n) {
    if (n == 0) return;
    constexpr bool compare = Op::compares;
    // Comparisons look at the element type itself (NaN, -0.0); arithmetic at the
    // type that wraps (integers as their unsigned counterpart).
    using C = std::conditional_t<compare, T, wrap::arithmetic_t<T>>;
    constexpr bool walk_a = Form != int(MapForm::ScalarArray), walk_b = Form != int(MapForm::ArrayScalar);
    constexpr size_t w = width<C>;
    const C* a = static_cast<const C*>(pa);
    const C* b = static_cast<const C*>(pb);
    const Vec<C> ra = splat<C>(a[0]), rb = splat<C>(b[0]);
    auto va = [&](size_t i) { return walk_a ? load(a + i) : ra; };
    auto vb = [&](size_t i) { return walk_b ? load(b + i) : rb; };
    auto sa = [&](size_t i) { return walk_a ? a[i] : a[0]; };
    auto sb = [&](size_t i) { return walk_b ? b[i] : b[0]; };
    size_t i = 0;
    if constexpr (compare) {
        unsigned char* out = static_cast<unsigned char*>(pout); // bool storage: one 0/1 byte
#if VELMORA_VECTOR_BYTES >= 32
        if constexpr (sizeof(C) == 4) {
            const Eight<C> ra8 = eight_of(a[0]), rb8 = eight_of(b[0]);
            for (; i + 32 <= n; i += 32) {
                const __m256i ones =
                    compare_to_bytes<Op>(walk_a ? a + i : a, walk_b ? b + i : b, ra8, rb8, walk_a, walk_b);
                __builtin_memcpy(out + i, &ones, sizeof ones);
            }
        }
#endif
#if VELMORA_VECTOR_BYTES == 64
        if constexpr (sizeof(C) == 8) {
            for (; i + 2 * w <= n; i += 2 * w) {
                const __m128i ones = sixteen_to_bytes<Op, C>(va(i), vb(i), va(i + w), vb(i + w));
                __builtin_memcpy(out + i, &ones, sizeof ones);
            }
        }
        // Lane masks narrow to bytes in one instruction at this width.
        typedef signed char Bytes __attribute__((vector_size(w)));
        for (; i + w <= n; i += w) {
            const Bytes ones = __builtin_convertvector(Op::vector(va(i), vb(i)), Bytes) & 1;
            __builtin_memcpy(out + i, &ones, w);
        }
#else
        // Narrower sets have no such narrowing: gather one mask bit per lane for
        // eight elements, then spread the bits to eight 0/1 bytes.
        static_assert(8 % w == 0, "eight elements fill whole vectors");
        for (; i + 8 <= n; i += 8) {
            unsigned bits = 0;
            for (size_t j = 0; j < 8; j += w) bits |= sign_bits<C>(Op::vector(va(i + j), vb(i + j))) << j;
            const uint64_t ones = spread_bits(bits);
            __builtin_memcpy(out + i, &ones, 8);
        }
#endif
        for (; i < n; ++i) out[i] = Op::vector(sa(i), sb(i)) ? 1 : 0;
    } else {
        C* out = static_cast<C*>(pout);
        for (; i + 2 * w <= n; i += 2 * w) {
            store(out + i, Op::vector(va(i), vb(i)));
            store(out + i + w, Op::vector(va(i + w), vb(i + w)));
        }
        for (; i + w <= n; i += w) store(out + i, Op::vector(va(i), vb(i)));
        for (; i < n; ++i) out[i] = Op::vector(sa(i), sb(i));
    }
}

template <class Op, class T>
constexpr void fill_forms(MapKernel* forms) {
    forms[0] = &map_run<Op, T, int(MapForm::Both)>;
    forms[1] = &map_run<Op, T, int(MapForm::ArrayScalar)>;
    forms[2] = &map_run<Op, T, int(MapForm::ScalarArray)>;
}

template <class Op, class T>
constexpr void fill_type(MapKernel (*types)[map_form_count]) {
    if constexpr (op_applies<Op, T>) fill_forms<Op, T>(types[map_type_index<T>]);
}

template <class Op>
constexpr void fill_types(MapKernel (*types)[map_form_count]) {
    [&]<class... Ts>(TypeList<Ts...>) { (fill_type<Op, Ts>(types), ...); }(NumericElementTypes{});
}

void narrow_f64(const double* a, float* out, size_t n) {
    typedef float Narrow __attribute__((vector_size(vector_bytes / 2)));
    constexpr size_t w = width<double>;
    size_t i = 0;
    for (; i + w <= n; i += w) {
        const Narrow v = __builtin_convertvector(load(a + i), Narrow);
        __builtin_memcpy(out + i, &v, sizeof v);
    }
    for (; i < n; ++i) out[i] = float(a[i]);
}

void widen_f32(const float* a, double* out, size_t n) {
    typedef float Narrow __attribute__((vector_size(vector_bytes / 2)));
    constexpr size_t w = width<double>;
    size_t i = 0;
    for (; i + w <= n; i += w) {
        Narrow v;
        __builtin_memcpy(&v, a + i, sizeof v);
        store(out + i, __builtin_convertvector(v, Vec<double>));
    }
    for (; i < n; ++i) out[i] = double(a[i]);
}

constexpr MapTable maps_at_this_width() {
    MapTable t{};
    for_each_op([&](auto op) { fill_types<decltype(op)>(t.map[op_index<decltype(op)>]); });
    t.narrow_f64 = &narrow_f64;
    t.widen_f32 = &widen_f32;
    return t;
}

} // namespace
} // namespace velmora::kernels
