#pragma once
// C = C - A*B, one product at a time.
//
// Every element of C receives
//     c = c - a[i,p] * b[p,j]     for p = 0, 1, ..., k-1 in this order,
// the product rounded to the element type before the subtraction: never a fused
// multiply-add, never a reassociated sum. That is exactly the update sequence of
// the plain elimination loops (LU, Cholesky, triangular substitution), so those
// loops can be recast on this kernel and keep their bits. Integer elements wrap.
//
// The product runs on the engine's one blocked matrix product
// (velmora/kernels/blocked_product.hpp) with the instruction set's subtracting
// register tile; the row kernels below are written once over generic vectors
// (src/kernels/linalg/multiply_subtract_body.hpp) and each instruction-set unit
// gives only its widths.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "velmora/kernels/blocked_product.hpp"
#include "velmora/kernels/cpu.hpp"

namespace velmora::kernels {

// The kernels of one element type and instruction set.
//   product: the subtracting register tile and its cache blocks.
//   row(count, coef, rows, stride, dst, len): dst[j] -= coef[t] * rows[t*stride + j]
//     for t < count in order, j < len; dst must not overlap the rows. Widths of
//     row_width keep enough independent sums in flight to run at full rate.
//   project(count, qi, proj, negq, rows, stride, next, len): the projection step
//     of modified Gram-Schmidt; for t < count in order and j < len,
//       rows[t*stride + j] -= qi[t] * proj[j]      (skipped when proj is null)
//       next[j]            -= negq[t] * rows[t*stride + j]   (the updated value).
template <class T>
struct MultiplySubtractKernels {
    GemmMicroKernel<T> product;
    size_t row_width;
    void (*row)(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len);
    void (*project)(size_t count, const T* qi, const T* proj, const T* negq, T* rows, size_t stride, T* next,
                    size_t len);
};

// The kernels of T (float, double, int32_t, int64_t) for an instruction set the
// processor supports (by default the process-wide one, cpu::active_isa()).
// Integer kernels are the baseline set's on every processor.
template <class T>
MultiplySubtractKernels<T> multiply_subtract_kernels(cpu::Isa isa = cpu::active_isa());

// Calls whose element updates number fewer than this stay on the calling thread.
inline constexpr uint64_t multiply_subtract_parallel_work = uint64_t(1) << 20;

// C (m x n, row stride ldc) = C - A (m x k) * B (k x n), each element's k updates
// applied in increasing p with separately rounded products. C must not overlap A or
// B. Large calls share the work between the calling thread and the pool; each
// element is still updated by one thread in the same order, so the bits do not
// depend on the number of threads. `parallel` false keeps the call on this
// thread (for callers that are themselves running on the pool).
template <class T>
void multiply_subtract(const MultiplySubtractKernels<T>& kr, size_t m, size_t n, size_t k, ConstView<T> A,
                       ConstView<T> B, T* c, size_t ldc, bool parallel = true) {
    blocked_product(kr.product, m, k, n, A, B, c, ldc, parallel);
}

// The same with the kernels of the process-wide instruction set.
template <class T>
void multiply_subtract(size_t m, size_t n, size_t k, ConstView<T> A, ConstView<T> B, T* c, size_t ldc,
                       bool parallel = true) {
    multiply_subtract(multiply_subtract_kernels<T>(), m, n, k, A, B, c, ldc, parallel);
}

// dst[j] -= coef[t] * rows[t*stride + j] for t < count in order, j < len.
template <class T>
inline void multiply_subtract_row(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len,
                                  const MultiplySubtractKernels<T>& kr) {
    if (count != 0 && len != 0) kr.row(count, coef, rows, stride, dst, len);
}

} // namespace velmora::kernels
