// The multiply-subtract row kernels (see velmora/linalg/multiply_subtract.hpp for
// the contract) written once over generic vectors; each instruction-set unit
// includes this file and instantiates them at its own widths (see
// vector_body.hpp). Integer rows run on the unsigned type of their width, whose
// arithmetic wraps. Every update is a multiply followed by a separate subtract:
// the units are built with contraction off, so the product is rounded first and
// every width gives the bits of the plain loops.
#pragma once

#include "vector_body.hpp"

#include "multiply_subtract_isa.hpp"

namespace velmora::kernels {
namespace {

// c - a*b, two roundings (the unit is built with contraction off).
template <class V>
inline V msub(V c, V a, V b) {
    return c - a * b;
}

template <class T, size_t NV>
inline void row(size_t count, const T* coef, const T* rows, size_t stride, T* dst) {
    constexpr size_t L = width<T>;
    Vec<T> acc[NV];
    for (size_t v = 0; v < NV; ++v) acc[v] = load(dst + v * L);
    for (size_t t = 0; t < count; ++t) {
        const Vec<T> m = splat(coef[t]);
        const T* r = rows + t * stride;
        for (size_t v = 0; v < NV; ++v) acc[v] = msub(acc[v], m, load(r + v * L));
    }
    for (size_t v = 0; v < NV; ++v) store(dst + v * L, acc[v]);
}

// Any length: wide chunks while they last, then single vectors, then scalars.
template <class T, size_t NV>
void row_any(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len) {
    constexpr size_t L = width<T>;
    size_t j = 0;
    for (; j + NV * L <= len; j += NV * L) row<T, NV>(count, coef, rows + j, stride, dst + j);
    for (; j + 2 * L <= len; j += 2 * L) row<T, 2>(count, coef, rows + j, stride, dst + j);
    for (; j + L <= len; j += L) row<T, 1>(count, coef, rows + j, stride, dst + j);
    for (; j < len; ++j) {
        T acc = dst[j];
        for (size_t t = 0; t < count; ++t) acc = acc - coef[t] * rows[t * stride + j];
        dst[j] = acc;
    }
}

// The projection step of modified Gram-Schmidt over NV vectors of columns:
// each row first loses qi[t] times proj (when given), then, updated, is
// subtracted from next scaled by negq[t].
template <class T, size_t NV>
inline void project_chunk(size_t count, const T* qi, const T* proj, const T* negq, T* rows, size_t stride, T* next) {
    constexpr size_t L = width<T>;
    Vec<T> acc[NV], pv[NV];
    for (size_t v = 0; v < NV; ++v) acc[v] = load(next + v * L);
    if (proj != nullptr)
        for (size_t v = 0; v < NV; ++v) pv[v] = load(proj + v * L);
    for (size_t t = 0; t < count; ++t) {
        T* r = rows + t * stride;
        const Vec<T> nq = splat(negq[t]);
        if (proj != nullptr) {
            const Vec<T> q = splat(qi[t]);
            for (size_t v = 0; v < NV; ++v) {
                const Vec<T> x = msub(load(r + v * L), q, pv[v]);
                store(r + v * L, x);
                acc[v] = msub(acc[v], nq, x);
            }
        } else {
            for (size_t v = 0; v < NV; ++v) acc[v] = msub(acc[v], nq, load(r + v * L));
        }
    }
    for (size_t v = 0; v < NV; ++v) store(next + v * L, acc[v]);
}

template <class T, size_t NV>
void project_any(size_t count, const T* qi, const T* proj, const T* negq, T* rows, size_t stride, T* next,
                 size_t len) {
    constexpr size_t L = width<T>;
    size_t j = 0;
    auto shifted = [&](size_t at) { return proj != nullptr ? proj + at : nullptr; };
    for (; j + NV * L <= len; j += NV * L) project_chunk<T, NV>(count, qi, shifted(j), negq, rows + j, stride, next + j);
    for (; j + L <= len; j += L) project_chunk<T, 1>(count, qi, shifted(j), negq, rows + j, stride, next + j);
    for (; j < len; ++j) {
        T acc = next[j];
        for (size_t t = 0; t < count; ++t) {
            T x = rows[t * stride + j];
            if (proj != nullptr) {
                x = x - qi[t] * proj[j];
                rows[t * stride + j] = x;
            }
            acc = acc - negq[t] * x;
        }
        next[j] = acc;
    }
}

// The row kernels of one element type: rows in chunks of RowVectors vectors,
// projections ProjectVectors wide.
template <class T, size_t RowVectors, size_t ProjectVectors>
constexpr RowKernels<T> row_kernels_at_this_width() {
    return {RowVectors * width<T>, &row_any<T, RowVectors>, &project_any<T, ProjectVectors>};
}

template <size_t RowVectors, size_t ProjectVectors>
constexpr MultiplySubtractTable multiply_subtract_at_this_width() {
    return {row_kernels_at_this_width<float, RowVectors, ProjectVectors>(),
            row_kernels_at_this_width<double, RowVectors, ProjectVectors>()};
}

// Signed integer rows on the kernels of the unsigned type of their width: the
// same bits, and wrapping is defined there.
template <class S, class U, size_t NV>
void wrapping_row(size_t count, const S* coef, const S* rows, size_t stride, S* dst, size_t len) {
    row_any<U, NV>(count, reinterpret_cast<const U*>(coef), reinterpret_cast<const U*>(rows), stride,
                   reinterpret_cast<U*>(dst), len);
}

template <class S, class U, size_t NV>
void wrapping_project(size_t count, const S* qi, const S* proj, const S* negq, S* rows, size_t stride, S* next,
                      size_t len) {
    project_any<U, NV>(count, reinterpret_cast<const U*>(qi), reinterpret_cast<const U*>(proj),
                       reinterpret_cast<const U*>(negq), reinterpret_cast<U*>(rows), stride,
                       reinterpret_cast<U*>(next), len);
}

template <class S, class U, size_t RowVectors, size_t ProjectVectors>
constexpr RowKernels<S> wrapping_row_kernels_at_this_width() {
    return {RowVectors * width<U>, &wrapping_row<S, U, RowVectors>, &wrapping_project<S, U, ProjectVectors>};
}

} // namespace
} // namespace velmora::kernels
