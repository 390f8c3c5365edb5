// Subtracting register tiles for the baseline instruction set (16-byte
// vectors), for every element type the eliminations take: the tiles of
// processors without AVX2, and of the integer types everywhere. The wrappers
// are the compiler's generic vectors, so this unit holds no intrinsics.
// Integer lanes compute in the unsigned type of the same width: wrapping
// arithmetic, the two's-complement bits the engine promises for integers.
#include <cstdint>

#define VELMORA_VECTOR_BYTES 16
#include "vector_body.hpp"

namespace velmora::kernels {
namespace {

// Elements of type E held in lanes of type Lane (E itself, or for integers its
// unsigned twin).
template <class E, class Lane>
struct Baseline {
    using T = E;
    using V = Vec<Lane>;
    using Mask = size_t; // the number of leading lanes in use
    static constexpr size_t width = kernels::width<Lane>;
    static V zero() { return V{}; }
    static V load(const T* p) { return load_masked(p, width); }
    static V load_masked(const T* p, Mask m) {
        V v{};
        __builtin_memcpy(&v, p, m * sizeof(T));
        return v;
    }
    static void store(T* p, V v) { store_masked(p, width, v); }
    static void store_masked(T* p, Mask m, V v) { __builtin_memcpy(p, &v, m * sizeof(T)); }
    static V broadcast(const T* p) {
        Lane x;
        __builtin_memcpy(&x, p, sizeof x);
        return splat(x);
    }
    static V mul(V a, V b) { return a * b; }
    static V sub(V a, V b) { return a - b; }
    static Mask mask_for(size_t count) { return count; }
};

} // namespace
} // namespace velmora::kernels

#include "gemm_tile.hpp"

namespace velmora::kernels {

// Tiles of 4 rows by 2 vectors; the cache blocks of the eliminations' kernels.
const BaselineSubtractTiles& baseline_subtract_tiles() {
    constexpr size_t mr = 4, nv = 2, mc = 96, kc = 256, nc = 2048;
    static constexpr BaselineSubtractTiles tiles = {
        micro_kernel_of<Baseline<float, float>, Update::Subtract, mr, nv * width<float>, mc, kc, nc>(),
        micro_kernel_of<Baseline<double, double>, Update::Subtract, mr, nv * width<double>, mc, kc, nc>(),
        micro_kernel_of<Baseline<int32_t, uint32_t>, Update::Subtract, mr, nv * width<uint32_t>, mc, kc, nc>(),
        micro_kernel_of<Baseline<int64_t, uint64_t>, Update::Subtract, mr, nv * width<uint64_t>, mc, kc, nc>()};
    return tiles;
}

} // namespace velmora::kernels
