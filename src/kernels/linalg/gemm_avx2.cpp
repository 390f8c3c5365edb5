// AVX2/FMA register tiles for the blocked matrix product (gemm_blocked.hpp):
// the only code built for those instructions. Sixteen ymm registers hold a
// 6 x 2-vector tile (12 accumulators), two B vectors and one broadcast.
#include <immintrin.h>

#include <cstddef>

namespace velmora::kernels {
namespace {

struct Avx2F64 {
    using T = double;
    using V = __m256d;
    using Mask = __m256i;
    static constexpr size_t width = 4;
    static V zero() { return _mm256_setzero_pd(); }
    static V load(const T* p) { return _mm256_loadu_pd(p); }
    static V load_masked(const T* p, Mask m) { return _mm256_maskload_pd(p, m); }
    static void store(T* p, V v) { _mm256_storeu_pd(p, v); }
    static void store_masked(T* p, Mask m, V v) { _mm256_maskstore_pd(p, m, v); }
    static V broadcast(const T* p) { return _mm256_broadcast_sd(p); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static Mask mask_for(size_t count) {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)), _mm256_setr_epi64x(0, 1, 2, 3));
    }
};

struct Avx2F32 {
    using T = float;
    using V = __m256;
    using Mask = __m256i;
    static constexpr size_t width = 8;
    static V zero() { return _mm256_setzero_ps(); }
    static V load(const T* p) { return _mm256_loadu_ps(p); }
    static V load_masked(const T* p, Mask m) { return _mm256_maskload_ps(p, m); }
    static void store(T* p, V v) { _mm256_storeu_ps(p, v); }
    static void store_masked(T* p, Mask m, V v) { _mm256_maskstore_ps(p, m, v); }
    static V broadcast(const T* p) { return _mm256_broadcast_ss(p); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static Mask mask_for(size_t count) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
};

} // namespace
} // namespace velmora::kernels

#include "gemm_tile.hpp"

namespace velmora::kernels {

// Tiles of 6 rows by 2 vectors. Blocks: a kc x nr B micro-panel stays in the
// 32 KiB L1, an mc x kc A block in L2, a kc x nc B panel in L3.
const GemmMicroKernels& GemmFamily::avx2() {
    static constexpr GemmMicroKernels set = micro_kernels_of<Avx2F32, Avx2F64, 6, 2, 120, 256, 4080>();
    return set;
}

} // namespace velmora::kernels
