// AVX-512F register tiles for the blocked matrix product (gemm_blocked.hpp):
// the only code built for those instructions. Thirty-two zmm registers hold a
// 12 x 2-vector tile (24 accumulators), two B vectors and the broadcasts.
#include <immintrin.h>

#include <cstddef>

namespace velmora::kernels {
namespace {

struct Avx512F64 {
    using T = double;
    using V = __m512d;
    using Mask = __mmask8;
    static constexpr size_t width = 8;
    static V zero() { return _mm512_setzero_pd(); }
    static V load(const T* p) { return _mm512_loadu_pd(p); }
    static V load_masked(const T* p, Mask m) { return _mm512_maskz_loadu_pd(m, p); }
    static void store(T* p, V v) { _mm512_storeu_pd(p, v); }
    static void store_masked(T* p, Mask m, V v) { _mm512_mask_storeu_pd(p, m, v); }
    static V broadcast(const T* p) { return _mm512_set1_pd(*p); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static Mask mask_for(size_t count) { return static_cast<Mask>((1u << count) - 1u); }
};

struct Avx512F32 {
    using T = float;
    using V = __m512;
    using Mask = __mmask16;
    static constexpr size_t width = 16;
    static V zero() { return _mm512_setzero_ps(); }
    static V load(const T* p) { return _mm512_loadu_ps(p); }
    static V load_masked(const T* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
    static void store(T* p, V v) { _mm512_storeu_ps(p, v); }
    static void store_masked(T* p, Mask m, V v) { _mm512_mask_storeu_ps(p, m, v); }
    static V broadcast(const T* p) { return _mm512_set1_ps(*p); }
    static V fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static Mask mask_for(size_t count) { return static_cast<Mask>((1u << count) - 1u); }
};

} // namespace
} // namespace velmora::kernels

#include "gemm_tile.hpp"

namespace velmora::kernels {

// Tiles of 12 rows by 2 vectors. Blocks: a kc x nr B micro-panel fills the
// 48 KiB L1, an mc x kc A block sits in the 2 MiB L2, a kc x nc B panel in L3.
// A deep kc keeps the tiles' loads and stores of C, and the threads' meetings
// once per step of k, rare: measured a few percent faster than 192 x 256.
const GemmMicroKernels& GemmFamily::avx512() {
    static constexpr GemmMicroKernels set = micro_kernels_of<Avx512F32, Avx512F64, 12, 2, 144, 384, 3072>();
    return set;
}

} // namespace velmora::kernels
