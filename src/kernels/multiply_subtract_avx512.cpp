// AVX-512 micro-kernels of the multiply-subtract update. Every update is a
// multiply followed by a separate subtract; contraction into fused multiply-adds
// is switched off for this unit because the result must round the product first.
#pragma GCC optimize("fp-contract=off")
#include <immintrin.h>

#include <cstddef>

#include "multiply_subtract_isa.hpp"

namespace velmora::kernels {
namespace {

// Compile-time operation set for doubles, passed as K to the templates below so that one body
// serves both element types. Loads and stores are the unaligned forms, so callers' pointers need
// no 64-byte alignment.
struct F64 {
    using T = double;
    using V = __m512d;
    static constexpr size_t lanes = 8;
    static V load(const T* p) { return _mm512_loadu_pd(p); }
    static void store(T* p, V v) { _mm512_storeu_pd(p, v); }
    static V splat(T x) { return _mm512_set1_pd(x); }
    // The scalar tails below evaluate the same c - a * b, so a column gets the same bits whether
    // it lands in a vector or in the tail.
    static V msub(V c, V a, V b) { return _mm512_sub_pd(c, _mm512_mul_pd(a, b)); }
};

// Must offer the same member names as F64, since the templates reach them only through K.
struct F32 {
    using T = float;
    using V = __m512;
    static constexpr size_t lanes = 16;
    static V load(const T* p) { return _mm512_loadu_ps(p); }
    static void store(T* p, V v) { _mm512_storeu_ps(p, v); }
    static V splat(T x) { return _mm512_set1_ps(x); }
    static V msub(V c, V a, V b) { return _mm512_sub_ps(c, _mm512_mul_ps(a, b)); }
};

// Keeps an MR by NV * lanes block of c in registers across all kc steps, touching c only before
// and after. With MR 8 and NV 3 that is 24 accumulators, 3 vectors of b and one splat: 28 of the
// 32 vector registers. A kc of zero writes c back unchanged.
template <class K, size_t MR, size_t NV>
inline void tile(size_t kc, const typename K::T* a, const typename K::T* b, size_t ldb, typename K::T* c,
                 size_t ldc) {
    typename K::V acc[MR][NV];
    for (size_t i = 0; i < MR; ++i)
        for (size_t v = 0; v < NV; ++v) acc[i][v] = K::load(c + i * ldc + v * K::lanes);
    for (size_t p = 0; p < kc; ++p) {
        typename K::V bv[NV];
        for (size_t v = 0; v < NV; ++v) bv[v] = K::load(b + p * ldb + v * K::lanes);
        for (size_t i = 0; i < MR; ++i) {
            // a is packed with MR consecutive values per step: for MR 8, step 2 and row 3 read
            // a[19]. b instead advances by ldb per step.
            const typename K::V ai = K::splat(a[p * MR + i]);
            for (size_t v = 0; v < NV; ++v) acc[i][v] = K::msub(acc[i][v], ai, bv[v]);
        }
    }
    for (size_t i = 0; i < MR; ++i)
        for (size_t v = 0; v < NV; ++v) K::store(c + i * ldc + v * K::lanes, acc[i][v]);
}

// dst is loaded once and stored once, so a source row overlapping it would be read with its old
// values. Rows are subtracted in increasing t, which fixes the order of roundings.
template <class K, size_t NV>
inline void row(size_t count, const typename K::T* coef, const typename K::T* rows, size_t stride,
                typename K::T* dst) {
    typename K::V acc[NV];
    for (size_t v = 0; v < NV; ++v) acc[v] = K::load(dst + v * K::lanes);
    for (size_t t = 0; t < count; ++t) {
        const typename K::V m = K::splat(coef[t]);
        const typename K::T* r = rows + t * stride;
        for (size_t v = 0; v < NV; ++v) acc[v] = K::msub(acc[v], m, K::load(r + v * K::lanes));
    }
    for (size_t v = 0; v < NV; ++v) K::store(dst + v * K::lanes, acc[v]);
}

// Any length: wide chunks while they last, then single vectors, then scalars.
template <class K, size_t NV>
inline void row_any(size_t count, const typename K::T* coef, const typename K::T* rows, size_t stride,
                    typename K::T* dst, size_t len) {
    constexpr size_t L = K::lanes;
    size_t j = 0;
    // For example, 220 floats with NV 8 take one chunk of 128, two double vectors up to 192, one
    // single vector up to 208, then 12 scalars.
    for (; j + NV * L <= len; j += NV * L) row<K, NV>(count, coef, rows + j, stride, dst + j);
    for (; j + 2 * L <= len; j += 2 * L) row<K, 2>(count, coef, rows + j, stride, dst + j);
    for (; j + L <= len; j += L) row<K, 1>(count, coef, rows + j, stride, dst + j);
    for (; j < len; ++j) {
        typename K::T acc = dst[j];
        for (size_t t = 0; t < count; ++t) acc = acc - coef[t] * rows[t * stride + j];
        dst[j] = acc;
    }
}

// The projection step of modified Gram-Schmidt over NV vectors of columns:
// each row first loses qi[t] times proj (when given), then, updated, is
// subtracted from next scaled by negq[t].
template <class K, size_t NV>
inline void project_chunk(size_t count, const typename K::T* qi, const typename K::T* proj,
                          const typename K::T* negq, typename K::T* rows, size_t stride, typename K::T* next) {
    typename K::V acc[NV], pv[NV];
    for (size_t v = 0; v < NV; ++v) acc[v] = K::load(next + v * K::lanes);
    // Without proj, pv stays unset; the loop below reads it only under the same test.
    if (proj != nullptr)
        for (size_t v = 0; v < NV; ++v) pv[v] = K::load(proj + v * K::lanes);
    for (size_t t = 0; t < count; ++t) {
        typename K::T* r = rows + t * stride;
        const typename K::V nq = K::splat(negq[t]);
        if (proj != nullptr) {
            const typename K::V q = K::splat(qi[t]);
            for (size_t v = 0; v < NV; ++v) {
                // One pass does both updates: with r 10, qi 2, proj 3, negq -0.5 and next 1, x
                // becomes 4 and is stored, and next becomes 1 + 2 = 3. Using the old r would give
                // 6.
                const typename K::V x = K::msub(K::load(r + v * K::lanes), q, pv[v]);
                K::store(r + v * K::lanes, x);
                acc[v] = K::msub(acc[v], nq, x);
            }
        } else {
            for (size_t v = 0; v < NV; ++v) acc[v] = K::msub(acc[v], nq, K::load(r + v * K::lanes));
        }
    }
    for (size_t v = 0; v < NV; ++v) K::store(next + v * K::lanes, acc[v]);
}

// Splits the columns as row_any does, but without the two-vector step. Columns are independent, so
// each chunk can run through all count rows before the next begins. qi and negq are indexed by row
// and are therefore not shifted.
template <class K, size_t NV>
inline void project_any(size_t count, const typename K::T* qi, const typename K::T* proj,
                        const typename K::T* negq, typename K::T* rows, size_t stride, typename K::T* next,
                        size_t len) {
    constexpr size_t L = K::lanes;
    size_t j = 0;
    // A null proj has to stay null at every offset, because project_chunk tests it to decide
    // whether rows are modified.
    auto shifted = [&](size_t at) { return proj != nullptr ? proj + at : nullptr; };
    for (; j + NV * L <= len; j += NV * L) project_chunk<K, NV>(count, qi, shifted(j), negq, rows + j, stride, next + j);
    for (; j + L <= len; j += L) project_chunk<K, 1>(count, qi, shifted(j), negq, rows + j, stride, next + j);
    for (; j < len; ++j) {
        typename K::T acc = next[j];
        for (size_t t = 0; t < count; ++t) {
            // x is the row's value as it stands, or the updated one when proj is given; next takes
            // it either way.
            typename K::T x = rows[t * stride + j];
            if (proj != nullptr) {
                x = x - qi[t] * proj[j];
                rows[t * stride + j] = x;
            }
            acc = acc - negq[t] * x;
        }
        next[j] = acc;
    }
}

} // namespace

// The tile's vector count is 48 / 16 = 3; the column count must stay a multiple of the lanes,
// since the division truncates.
void msub_tile_avx512_f32(size_t kc, const float* a, const float* b, size_t ldb, float* c, size_t ldc) {
    tile<F32, avx512_mr, avx512_nr_f32 / F32::lanes>(kc, a, b, ldb, c, ldc);
}
void msub_tile_avx512_f64(size_t kc, const double* a, const double* b, size_t ldb, double* c, size_t ldc) {
    tile<F64, avx512_mr, avx512_nr_f64 / F64::lanes>(kc, a, b, ldb, c, ldc);
}
// 128 / 16 gives chunks of 8 vectors, and len need not be a multiple of them.
void msub_row_avx512_f32(size_t count, const float* coef, const float* rows, size_t stride, float* dst,
                       size_t len) {
    row_any<F32, avx512_row_f32 / F32::lanes>(count, coef, rows, stride, dst, len);
}
void msub_row_avx512_f64(size_t count, const double* coef, const double* rows, size_t stride, double* dst,
                       size_t len) {
    row_any<F64, avx512_row_f64 / F64::lanes>(count, coef, rows, stride, dst, len);
}

} // namespace velmora::kernels

namespace velmora::kernels {

// Eight accumulators and eight vectors of proj fit in the registers together with the two splats
// and x; a chunk covers 128 floats.
void msub_project_avx512_f32(size_t count, const float* qi, const float* proj, const float* negq, float* rows,
                        size_t stride, float* next, size_t len) {
    project_any<F32, 8>(count, qi, proj, negq, rows, stride, next, len);
}
// The same eight vectors cover 64 doubles.
void msub_project_avx512_f64(size_t count, const double* qi, const double* proj, const double* negq, double* rows,
                        size_t stride, double* next, size_t len) {
    project_any<F64, 8>(count, qi, proj, negq, rows, stride, next, len);
}

} // namespace velmora::kernels
