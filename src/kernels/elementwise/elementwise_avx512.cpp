// Element-wise kernels at AVX-512 width (64-byte vectors); the bodies are shared.
#define VELMORA_VECTOR_BYTES 64
#include <type_traits>

#include "compare_bytes_avx2.hpp"

#include "velmora/elementwise/operations.hpp"

namespace velmora::kernels {
namespace {

// Eight-byte elements, sixteen at a time: two compares give a lane mask of eight
// each, joined into one of sixteen that becomes sixteen 0/1 words narrowed to
// bytes in one instruction. Narrowing eight at a time took as long again.
// The predicate of each comparison row, as this instruction set spells it: for
// floats (ordered and quiet, but != which holds for NaN), and for integers.
template <class Op>
struct Predicate;
template <> struct Predicate<ops::Eq> { static constexpr int floats = _CMP_EQ_OQ, ints = _MM_CMPINT_EQ; };
template <> struct Predicate<ops::Ne> { static constexpr int floats = _CMP_NEQ_UQ, ints = _MM_CMPINT_NE; };
template <> struct Predicate<ops::Lt> { static constexpr int floats = _CMP_LT_OQ, ints = _MM_CMPINT_LT; };
template <> struct Predicate<ops::Le> { static constexpr int floats = _CMP_LE_OQ, ints = _MM_CMPINT_LE; };
template <> struct Predicate<ops::Gt> { static constexpr int floats = _CMP_GT_OQ, ints = _MM_CMPINT_NLE; };
template <> struct Predicate<ops::Ge> { static constexpr int floats = _CMP_GE_OQ, ints = _MM_CMPINT_NLT; };

template <class Op, class C>
inline __mmask8 lane_mask(Vec<C> x, Vec<C> y) {
    static_assert(sizeof(C) == 8, "eight lanes of eight bytes");
    if constexpr (std::is_floating_point_v<C>) {
        return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(x), reinterpret_cast<__m512d>(y), Predicate<Op>::floats);
    } else {
        return _mm512_cmp_epi64_mask(reinterpret_cast<__m512i>(x), reinterpret_cast<__m512i>(y), Predicate<Op>::ints);
    }
}

template <class Op, class C>
inline __m128i sixteen_to_bytes(Vec<C> x0, Vec<C> y0, Vec<C> x1, Vec<C> y1) {
    const __mmask16 both = _mm512_kunpackb(lane_mask<Op, C>(x1, y1), lane_mask<Op, C>(x0, y0));
    return _mm512_cvtepi32_epi8(_mm512_maskz_mov_epi32(both, _mm512_set1_epi32(1)));
}

// Four-byte elements thirty-two at a time, eight-byte ones sixteen at a time,
// then a vector at a time: lane masks narrow to bytes in one instruction at
// this width.
template <class Op, class C, bool WalkA, bool WalkB>
size_t compare_leading(const C* a, const C* b, unsigned char* out, size_t n) {
    constexpr size_t w = width<C>;
    const RunSide<C, WalkA> sa(a);
    const RunSide<C, WalkB> sb(b);
    size_t i = compare_thirty_twos<Op, C, WalkA, WalkB>(a, b, out, n);
    if constexpr (sizeof(C) == 8) {
        for (; i + 2 * w <= n; i += 2 * w) {
            const __m128i ones = sixteen_to_bytes<Op, C>(sa.at(i), sb.at(i), sa.at(i + w), sb.at(i + w));
            __builtin_memcpy(out + i, &ones, sizeof ones);
        }
    }
    typedef signed char Bytes __attribute__((vector_size(w)));
    for (; i + w <= n; i += w) {
        const Bytes ones = __builtin_convertvector(Op::vector(sa.at(i), sb.at(i)), Bytes) & 1;
        __builtin_memcpy(out + i, &ones, w);
    }
    return i;
}

// Whether the sign bit of any lane is set (the library's mask test).
inline bool any_lane(Vec<double> m) {
    return _mm512_cmplt_epi64_mask(reinterpret_cast<__m512i>(m), _mm512_setzero_si512()) != 0;
}

// The library's square root: one correctly rounded instruction per vector.
inline Vec<double> sqrt_lanes(Vec<double> x) {
    return reinterpret_cast<Vec<double>>(_mm512_sqrt_pd(reinterpret_cast<__m512d>(x)));
}
inline Vec<float> sqrt_lanes(Vec<float> x) {
    return reinterpret_cast<Vec<float>>(_mm512_sqrt_ps(reinterpret_cast<__m512>(x)));
}

} // namespace
} // namespace velmora::kernels

#include "elementwise_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const MapTable& MapFamily::avx512() {
    static constexpr MapTable table = maps_at_this_width();
    return table;
}

} // namespace velmora::kernels
