// Element-wise kernels at AVX2 width (32-byte vectors); the bodies are shared.
#define VELMORA_VECTOR_BYTES 32
#include "compare_bytes_avx2.hpp"

namespace velmora::kernels {
namespace {

// One bit per lane of a comparison mask.
template <class C, class Mask>
inline unsigned lane_bits(Mask m) {
    if constexpr (sizeof(C) == 4) return unsigned(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
    else return unsigned(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
}

// Four- and eight-byte elements thirty-two at a time, then eight at a time
// through the lane bits.
template <class Op, class C, bool WalkA, bool WalkB>
size_t compare_leading(const C* a, const C* b, unsigned char* out, size_t n) {
    const size_t done = sizeof(C) == 8 ? compare_thirty_two_wides<Op, C, WalkA, WalkB>(a, b, out, n)
                                       : compare_thirty_twos<Op, C, WalkA, WalkB>(a, b, out, n);
    return compare_eights<Op, C, WalkA, WalkB>(a, b, out, n, done, [](auto m) { return lane_bits<C>(m); });
}

// Whether the sign bit of any lane is set (the library's mask test).
inline bool any_lane(Vec<double> m) {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0;
}

// The library's square root: one correctly rounded instruction per vector.
inline Vec<double> sqrt_lanes(Vec<double> x) {
    return reinterpret_cast<Vec<double>>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(x)));
}
inline Vec<float> sqrt_lanes(Vec<float> x) {
    return reinterpret_cast<Vec<float>>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x)));
}

} // namespace
} // namespace velmora::kernels

#include "elementwise_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const MapTable& MapFamily::avx2() {
    static constexpr MapTable table = maps_at_this_width();
    return table;
}

} // namespace velmora::kernels
