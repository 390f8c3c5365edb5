#pragma once
// Dense products: dot, matrix-vector and (batched, broadcasting) matrix products.
//
// An array of rank r >= 2 is a stack of matrices with batch shape shape[0 .. r-3];
// the second operand of matvec may be a stack of vectors with batch shape
// shape[0 .. r-2]. Batch shapes broadcast against each other. Sums start at zero
// and add their products in increasing inner index, in the element type's own
// arithmetic: integers wrap in two's complement, bool is or-of-ands. The one
// exception is the float dot (and the 1-D matmul that is a dot), which follows
// the block rule of every whole-vector float sum.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/reduce/block_sum.hpp"
#include "velmora/kernels/gemm.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"
#include "velmora/core/shape.hpp"

namespace velmora {

namespace products_detail {

// s + a * b in T: integers wrap, bool is or-of-and.
template <class T>
inline T add_product(T s, T a, T b) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return s || (a && b);
    } else if constexpr (std::is_integral_v<T>) {
        return wrap::add(s, wrap::mul(a, b));
    } else {
        return s + a * b;
    }
}

// Each stride equals the product of the extents after its axis.
template <class T>
inline bool is_row_major_contiguous(const Array<T>& a) {
    return velmora::is_row_major_contiguous(a.shape(), a.strides());
}

inline std::vector<size_t> leading(const std::vector<size_t>& shape, size_t drop) {
    return std::vector<size_t>(shape.begin(), shape.end() - static_cast<std::ptrdiff_t>(drop));
}

inline std::vector<size_t> appended(std::vector<size_t> shape, std::initializer_list<size_t> tail) {
    shape.insert(shape.end(), tail);
    return shape;
}

// An operand of a stacked product: its first q axes are its batch axes.
struct BatchOperand {
    const std::vector<size_t>& shape;
    const std::vector<size_t>& strides;
    size_t q;
};

// Calls fn(offsets) for every index beta of `batch` in row-major order (last axis
// fastest), where offsets[k] is the element offset of beta in operand k: the
// operand's batch axes align with the last q axes of the batch, repeat where
// their extent is 1, and contribute nothing where missing (as batch_offset).
// An empty batch has exactly one, empty, index.

template <size_t N, class Fn>
inline void for_each_batch(const std::vector<size_t>& batch, const std::array<BatchOperand, N>& operands, Fn&& fn) {
    std::array<std::vector<size_t>, N> steps;
    std::array<const size_t*, N> step_ptrs;
    for (size_t k = 0; k < N; ++k) {
        steps[k] = broadcast_steps(operands[k].shape, operands[k].strides, operands[k].q, batch.size());
        step_ptrs[k] = steps[k].data();
    }
    Odometer<size_t, N> walk(batch, batch.size(), step_ptrs);
    std::array<size_t, N> offsets;
    do {
        for (size_t k = 0; k < N; ++k) offsets[k] = walk.offset(k);
        fn(static_cast<const std::array<size_t, N>&>(offsets));
    } while (walk.next());
}

inline void gemm(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    kernels::dispatch_gemm_f32(A, B, C, m, k, n);
}
inline void gemm(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    kernels::dispatch_gemm_f64(A, B, C, m, k, n);
}

// A stack at fixed steps into uninitialised C, shared between threads when its
// products are small.
inline void gemm_batch(const float* A, size_t a_step, const float* B, size_t b_step, float* C, size_t count,
                       size_t m, size_t k, size_t n) {
    kernels::dispatch_gemm_batch_f32(A, a_step, B, b_step, C, count, m, k, n);
}
inline void gemm_batch(const double* A, size_t a_step, const double* B, size_t b_step, double* C, size_t count,
                       size_t m, size_t k, size_t n) {
    kernels::dispatch_gemm_batch_f64(A, a_step, B, b_step, C, count, m, k, n);
}

} // namespace products_detail

// Broadcast of two batch shapes, aligned at their last axes; a missing axis counts as 1.
inline std::vector<size_t> broadcast_batch_shapes(const std::vector<size_t>& P, const std::vector<size_t>& Q) {
    return broadcast_shapes(P, Q, "matmul: incompatible batch shapes");
}

// Element offset of an operand's slice for the result batch index beta. The
// operand's q batch axes align with the last q axes of beta; extent-1 axes
// broadcast and contribute nothing.
inline size_t batch_offset(const std::vector<size_t>& shape, const std::vector<size_t>& strides, size_t q,
                           const std::vector<size_t>& beta) {
    const size_t lead = beta.size() - q;
    size_t off = 0;
    for (size_t t = 0; t < q; ++t) off += broadcast_step(shape[t], strides[t]) * beta[t + lead];
    return off;
}

// Float dots follow the rule of every whole-vector float sum (block_sum.hpp):
// the products, each rounded, are summed in fixed blocks and lanes and the block
// sums combined pairwise, so the bits depend on neither the instruction set nor
// the thread count. Integer dots wrap and bool dots are or-of-ands, in order.
template <class T>
T dot(const Array<T>& a, const Array<T>& b) {
    if (a.ndim() != 1 || b.ndim() != 1) throw std::invalid_argument("dot requires 1-D");
    if (a.shape()[0] != b.shape()[0]) throw std::invalid_argument("dot size mismatch");
    const size_t n = a.shape()[0], sa = a.strides()[0], sb = b.strides()[0];
    const T* pa = a.data();
    const T* pb = b.data();
    if constexpr (std::is_floating_point_v<T>) {
        if (n == 0) return T(0);
        if (sa == 1 && sb == 1) return block_rule_dot(pa, pb, n, default_pool);
        std::vector<T> ca(n), cb(n); // the kernels read unit-stride vectors
        for (size_t i = 0; i < n; ++i) {
            ca[i] = pa[i * sa];
            cb[i] = pb[i * sb];
        }
        return block_rule_dot(ca.data(), cb.data(), n, default_pool);
    } else {
        T s = T(0);
        for (size_t i = 0; i < n; ++i) s = products_detail::add_product(s, pa[i * sa], pb[i * sb]);
        return s;
    }
}

namespace products_detail {

// Rows of a contiguous matrix times a contiguous vector, into r[0], r[rs], ...
// Each row's sum keeps its in-order accumulation. Float rows go to the vector
// kernel, which runs across rows; the others advance four rows together so that
// their additions overlap instead of waiting on one another.
inline constexpr size_t matvec_row_group = 4;

template <class T>
void matvec_contiguous(const T* a, size_t lda, const T* v, size_t m, size_t d, T* r, size_t rs) {
    if constexpr (std::is_floating_point_v<T>) {
        if (rs == 1) {
            kernels::reduce_kernels<T>().row_dots(a, lda, v, m, d, r);
            return;
        }
    }
    constexpr size_t rows = matvec_row_group;
    size_t i = 0;
    for (; i + rows <= m; i += rows) {
        const T* a0 = a + i * lda;
        const T* a1 = a0 + lda;
        const T* a2 = a1 + lda;
        const T* a3 = a2 + lda;
        T s0 = T(0), s1 = T(0), s2 = T(0), s3 = T(0);
        for (size_t k = 0; k < d; ++k) {
            const T x = v[k];
            s0 = add_product(s0, a0[k], x);
            s1 = add_product(s1, a1[k], x);
            s2 = add_product(s2, a2[k], x);
            s3 = add_product(s3, a3[k], x);
        }
        r[i * rs] = s0;
        r[(i + 1) * rs] = s1;
        r[(i + 2) * rs] = s2;
        r[(i + 3) * rs] = s3;
    }
    for (; i < m; ++i) {
        const T* ai = a + i * lda;
        T s = T(0);
        for (size_t k = 0; k < d; ++k) s = add_product(s, ai[k], v[k]);
        r[i * rs] = s;
    }
}

// Matrices of at least this many elements share their rows between threads, in
// pieces handed to whichever thread is free: at most `matvec_piece_rows` rows,
// fewer when that would leave a thread less than two pieces, but never fewer than
// `matvec_min_piece_rows` (the vector kernel works on groups of rows that size).
// Every row is still summed by one thread in order.
inline constexpr size_t parallel_matvec_elements = size_t(1) << 18;
inline constexpr size_t matvec_piece_rows = 64;
inline constexpr size_t matvec_min_piece_rows = 8;

template <class T>
void matvec_shared(const T* a, size_t lda, const T* v, size_t m, size_t d, T* r, size_t rs) {
    if (m * d < parallel_matvec_elements || m < 2 * matvec_row_group) {
        matvec_contiguous(a, lda, v, m, d, r, rs);
        return;
    }
    ThreadPool& pool = default_pool();
    const size_t piece = std::clamp<size_t>(m / (2 * pool.thread_count()), matvec_min_piece_rows, matvec_piece_rows);
    share_pieces(pool, m, piece, [&](size_t first, size_t last) {
        matvec_contiguous(a + first * lda, lda, v, last - first, d, r + first * rs, rs);
    });
}

} // namespace products_detail

// A (batch..., m, d) times x (d) or a stack of vectors x (batch..., d): (batch..., m).
template <class T>
Array<T> matvec(const Array<T>& A, const Array<T>& x) {
    using namespace products_detail;
    if (A.ndim() < 2) throw std::invalid_argument("matvec: A must be >=2-D");
    const size_t ra = A.ndim(), rx = x.ndim();
    const size_t m = A.shape()[ra - 2], d = A.shape()[ra - 1];
    if (rx == 0) throw std::invalid_argument("matvec inner dims");
    const bool stacked_x = rx >= 2;
    if (!stacked_x && x.shape()[0] != d) throw std::invalid_argument("matvec inner dims");
    if (stacked_x && x.shape()[rx - 1] != d) throw std::invalid_argument("matvec inner dims (batched)");

    const std::vector<size_t> batch_a = leading(A.shape(), 2);
    const std::vector<size_t> batch = stacked_x ? broadcast_batch_shapes(batch_a, leading(x.shape(), 1)) : batch_a;
    Array<T> out(appended(batch, {m}));
    if (out.size() == 0 || d == 0) return out; // nothing to compute, or empty sums

    const size_t as_row = A.strides()[ra - 2], as_col = A.strides()[ra - 1], xs = x.strides()[rx - 1];
    const size_t rs = out.strides().back();
    const T* pa = A.data();
    const T* px = x.data();
    T* pr = out.data();
    // A 1-D x has no batch axes: its offset stays 0.
    const std::array<BatchOperand, 3> operands{{{A.shape(), A.strides(), ra - 2},
                                                {x.shape(), x.strides(), stacked_x ? rx - 1 : 0},
                                                {out.shape(), out.strides(), batch.size()}}};
    for_each_batch(batch, operands, [&](const std::array<size_t, 3>& off) {
        const T* a = pa + off[0];
        const T* v = px + off[1];
        T* r = pr + off[2];
        if (as_col == 1 && xs == 1) {
            matvec_shared(a, as_row, v, m, d, r, rs);
            return;
        }
        for (size_t i = 0; i < m; ++i) {
            T s = T(0);
            for (size_t k = 0; k < d; ++k) s = add_product(s, a[i * as_row + k * as_col], v[k * xs]);
            r[i * rs] = s;
        }
    });
    return out;
}

namespace products_detail {

// R += A * B for one matrix of a stack, in the i, p, j order of the GEMM kernels.
template <class T>
void strided_matmul(const T* A, const size_t as[2], const T* B, const size_t bs[2], T* R, const size_t rs[2],
                    size_t m, size_t k, size_t n) {
    for (size_t i = 0; i < m; ++i) {
        T* r = R + i * rs[0];
        for (size_t p = 0; p < k; ++p) {
            const T a = A[i * as[0] + p * as[1]];
            const T* b = B + p * bs[0];
            for (size_t j = 0; j < n; ++j) r[j * rs[1]] = add_product(r[j * rs[1]], a, b[j * bs[1]]);
        }
    }
}

} // namespace products_detail

// A (batchA..., m, k) times B (batchB..., k, n): (broadcast(batchA, batchB)..., m, n).
template <class T>
Array<T> matmul(const Array<T>& A, const Array<T>& B) {
    using namespace products_detail;
    constexpr bool floating = std::is_floating_point_v<T>;
    if (A.ndim() < 2 || B.ndim() < 2) throw std::invalid_argument("matmul requires >=2-D");
    const size_t ra = A.ndim(), rb = B.ndim();
    const size_t m = A.shape()[ra - 2], k = A.shape()[ra - 1], n = B.shape()[rb - 1];
    if (B.shape()[rb - 2] != k)
        throw std::invalid_argument(floating ? "matmul inner dims mismatch" : "matmul inner dims");

    if constexpr (floating) {
        // Two plain matrices, the common case: straight to the kernel, without
        // the broadcasting machinery (it shows in the cost of small products).
        // As a stack of one the product sets its result, writing it before it
        // reads it, so the result is not filled beforehand: filling costs a pass,
        // and zeroed fresh pages read first are mapped to the zero page and
        // copied on the first write, which doubled a product of order 2048.
        if (ra == 2 && rb == 2) {
            if (!(is_row_major_contiguous(A) && is_row_major_contiguous(B)))
                throw std::invalid_argument("matmul requires contiguous RowMajor");
            Array<T> out({m, n}, Layout::RowMajor, no_fill);
            gemm_batch(A.data(), 0, B.data(), 0, out.data(), 1, m, k, n);
            return out;
        }
    }
    const std::vector<size_t> batch = broadcast_batch_shapes(leading(A.shape(), 2), leading(B.shape(), 2));
    if (m == 0 || n == 0 || extent_product(batch, 0, batch.size()) == 0)
        return Array<T>(appended(batch, {m, n})); // no elements to compute
    // The kernels address each matrix as packed rows.
    if (floating && !(is_row_major_contiguous(A) && is_row_major_contiguous(B)))
        throw std::invalid_argument("matmul requires contiguous RowMajor");

    // Common stacks: each operand is one matrix or a full, contiguous stack of the
    // result's batch shape, so the matrices sit at fixed steps.
    const bool a_single = ra == 2, b_single = rb == 2;
    const bool fixed_steps = (a_single || leading(A.shape(), 2) == batch) &&
                             (b_single || leading(B.shape(), 2) == batch) && is_row_major_contiguous(A) &&
                             is_row_major_contiguous(B);
    if constexpr (floating) {
        if (fixed_steps) {
            // The stack kernel writes every result matrix itself, just before it
            // computes it, so the result is not filled beforehand.
            Array<T> out(appended(batch, {m, n}), Layout::RowMajor, no_fill);
            const size_t count = out.size() / (m * n);
            gemm_batch(A.data(), a_single ? 0 : m * k, B.data(), b_single ? 0 : k * n, out.data(), count, m, k, n);
            return out;
        }
    }
    Array<T> out(appended(batch, {m, n}));
    const size_t rr = out.ndim();
    const size_t as[2] = {A.strides()[ra - 2], A.strides()[ra - 1]};
    const size_t bs[2] = {B.strides()[rb - 2], B.strides()[rb - 1]};
    const size_t rs[2] = {out.strides()[rr - 2], out.strides()[rr - 1]};
    const T* pa = A.data();
    const T* pb = B.data();
    T* pr = out.data();
    auto multiply = [&](const T* a, const T* b, T* r) {
        if constexpr (floating) gemm(a, b, r, m, k, n);
        else strided_matmul(a, as, b, bs, r, rs, m, k, n);
    };
    if (fixed_steps) {
        const size_t count = out.size() / (m * n);
        const size_t a_step = a_single ? 0 : m * k, b_step = b_single ? 0 : k * n;
        for (size_t q = 0; q < count; ++q) multiply(pa + q * a_step, pb + q * b_step, pr + q * m * n);
        return out;
    }
    const std::array<BatchOperand, 3> operands{{{A.shape(), A.strides(), ra - 2},
                                                {B.shape(), B.strides(), rb - 2},
                                                {out.shape(), out.strides(), batch.size()}}};
    for_each_batch(batch, operands,
                   [&](const std::array<size_t, 3>& off) { multiply(pa + off[0], pb + off[1], pr + off[2]); });
    return out;
}

} // namespace velmora
