// Element-wise kernels for the baseline instruction set (16-byte vectors) and
// the choice of table. Built for any x86-64.
#define VELMORA_VECTOR_BYTES 16
#include <immintrin.h>

#include "compare_bytes.hpp"

namespace velmora::kernels {
namespace {

// SSE2: one bit per lane of a comparison mask.
template <class C, class Mask>
inline unsigned lane_bits(Mask m) {
    if constexpr (sizeof(C) == 4) return unsigned(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
    else return unsigned(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
}

template <class Op, class C, bool WalkA, bool WalkB>
size_t compare_leading(const C* a, const C* b, unsigned char* out, size_t n) {
    return compare_eights<Op, C, WalkA, WalkB>(a, b, out, n, 0, [](auto m) { return lane_bits<C>(m); });
}

// Whether the sign bit of any lane is set (the library's mask test).
inline bool any_lane(Vec<double> m) {
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0;
}

// The library's square root: one correctly rounded instruction per vector.
inline Vec<double> sqrt_lanes(Vec<double> x) {
    return reinterpret_cast<Vec<double>>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
}
inline Vec<float> sqrt_lanes(Vec<float> x) {
    return reinterpret_cast<Vec<float>>(_mm_sqrt_ps(reinterpret_cast<__m128>(x)));
}

} // namespace
} // namespace velmora::kernels

#include "elementwise_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const MapTable& map_table(cpu::Isa isa) {
    static constexpr MapTable portable = maps_at_this_width();
    const MapTable* wider = wider_table<MapFamily>(isa);
    return wider ? *wider : portable;
}

const MapTable& map_table() {
    static const MapTable& chosen = map_table(cpu::active_isa());
    return chosen;
}

} // namespace velmora::kernels
