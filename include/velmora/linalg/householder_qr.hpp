#pragma once
// QR factorisation of any matrix by Householder reflections.
//
// Each step reflects the rest of one column onto the axis, so Q is orthogonal to
// working precision whatever the conditioning of A, and a zero or dependent
// column only makes a zero on R's diagonal (the reflection is the identity
// there): nothing is refused. (qr() keeps its documented Gram-Schmidt form.)
// Columns are stored contiguously while the reflections are applied, blocks of
// them through the matrix product, and every step runs in a fixed order (the
// same on every processor and thread count), so the bits depend on nothing but A.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/linalg/linalg_element.hpp"
#include "velmora/linalg/multiply_subtract.hpp"
#include "velmora/reduce/summation.hpp"

namespace velmora {

template <RealElement T>
struct HouseholderQR {
    Array<T> Q;  // m x k, or m x m when complete (k = min(m, n))
    Array<T> R;  // k x n, or m x n when complete; zeros below the diagonal
};

namespace householder_detail {

// Inner products in eight running lanes (summation.hpp): one in-order chain
// would wait on each addition, and these dots are most of the work.
template <class T>
T dot(const T* a, const T* b, size_t n) {
    return lane_folded_dot<8, LaneFold::halves>(a, b, n);
}

// The length of x without squaring its entries out of range.
template <class T>
T length(const T* x, size_t n) {
    T big = T(0);
    for (size_t i = 0; i < n; ++i) big = std::max(big, std::fabs(x[i]));
    if (big == T(0) || !std::isfinite(big)) return big;
    T s = T(0);
    for (size_t i = 0; i < n; ++i) s += (x[i] / big) * (x[i] / big);
    return big * std::sqrt(s);
}

// y -= 2 v (v . y) over n entries: the reflection I - 2 v v^T for a unit v.
template <class T>
void reflect(const T* v, T* y, size_t n) {
    const T d = T(2) * dot(v, y, n);
    for (size_t i = 0; i < n; ++i) y[i] -= d * v[i];
}

// Reflections are applied a block of this many at a time: the block's
// reflections form I - V T V^T (the compact WY form) and reach the rest of the
// matrix through three matrix products instead of one pass over it each.
inline constexpr size_t reflector_block = 32;

// Inner dimensions longer than this are summed in pieces of this many rows.
inline constexpr size_t product_piece = 16384;

// c (rows x cols, zeros on entry, row stride cols) = -(A B), where the inner
// dimension len is a column's length: a tall matrix's inner products. Long ones
// are cut into fixed pieces of product_piece, each piece's product computed on
// one thread of the pool and the pieces added in order, so the bits depend on
// len alone and never on the number of threads, and both cores share products
// whose output is too small to split.
template <class T>
void negated_inner_products(size_t rows, size_t cols, size_t len, kernels::ConstView<T> A, kernels::ConstView<T> B,
                            T* c) {
    const size_t pieces = (len + product_piece - 1) / product_piece;
    if (pieces <= 1) {
        kernels::multiply_subtract<T>(rows, cols, len, A, B, c, cols);
        return;
    }
    const size_t size = rows * cols;
    std::vector<T> partial(pieces * size, T(0));
    for_even_chunks(true, pieces, 1, [&](size_t first, size_t last) {
        for (size_t p = first; p < last; ++p) {
            const size_t r0 = p * product_piece, r1 = std::min(len, r0 + product_piece);
            kernels::multiply_subtract<T>(rows, cols, r1 - r0, kernels::ConstView<T>{A.p + r0 * A.cs, A.rs, A.cs},
                                          kernels::ConstView<T>{B.p + r0 * B.rs, B.rs, B.cs}, partial.data() + p * size,
                                          cols, false);
        }
    });
    for (size_t p = 0; p < pieces; ++p)
        for (size_t i = 0; i < size; ++i) c[i] += partial[p * size + i];
}

// The n x n upper triangle T with H_0 H_1 ... H_{n-1} = I - V T V^T, for unit
// reflection vectors v_t = V's column t (H_t = I - 2 v_t v_t^T; a zero vector
// stands for the identity): T[t][t] = 2 and T[0:t, t] = -2 T[0:t, 0:t] (V^T v_t)
// for t = 0, 1, ... in turn, with V^T V from one matrix product. Vector t is
// vs[t * m ...], `len` entries from row 0 of the block (zeros above its own
// start).
template <class T>
std::vector<T> compact_factor(const T* vs, size_t m, size_t len, size_t n) {
    using kernels::ConstView;
    std::vector<T> gram(n * n, T(0)), t(n * n, T(0));
    // gram = -(V^T V), exactly negated below.
    negated_inner_products<T>(n, n, len, ConstView<T>{vs, m, 1}, ConstView<T>{vs, 1, m}, gram.data());
    for (size_t c = 0; c < n; ++c) {
        for (size_t i = 0; i < c; ++i) {
            T s = T(0);
            for (size_t l = i; l < c; ++l) s += t[i * n + l] * -gram[l * n + c];
            t[i * n + c] = T(-2) * s;
        }
        t[c * n + c] = T(2);
    }
    return t;
}

// Rows (each of `len` entries, `stride` apart, `count` of them) of a matrix Y^T
// replaced by Y^T - (Y^T V) T V^T: the rows of (I - V T V^T)^T Y, the block's
// reflections applied in turn, first to last. Y^T V, its product with T and the
// update each run on the blocked matrix product.
template <class T>
void reflect_rows(const T* vs, size_t m, size_t len, size_t nb, const std::vector<T>& t, T* rows, size_t stride,
                  size_t count) {
    if (count == 0 || nb == 0) return;
    using kernels::ConstView;
    std::vector<T> x(count * nb, T(0)), z(count * nb, T(0));
    // x = -(Y^T V): V's entry (i, c) is vs[c * m + i].
    negated_inner_products<T>(count, nb, len, ConstView<T>{rows, stride, 1}, ConstView<T>{vs, 1, m}, x.data());
    // z = -x T = (Y^T V) T.
    kernels::multiply_subtract<T>(count, nb, nb, ConstView<T>{x.data(), nb, 1}, ConstView<T>{t.data(), nb, 1},
                                  z.data(), nb);
    // Y^T -= z V^T.
    kernels::multiply_subtract<T>(count, len, nb, ConstView<T>{z.data(), nb, 1}, ConstView<T>{vs, m, 1}, rows, stride);
}

// Columns [0, count) of the len-row block y (row stride `stride`) replaced by
// (I - V T V^T) y: the block's reflections applied last to first.
template <class T>
void reflect_columns(const T* vs, size_t m, size_t len, size_t nb, const std::vector<T>& t, T* y, size_t stride,
                     size_t count) {
    if (count == 0 || nb == 0) return;
    using kernels::ConstView;
    std::vector<T> x(nb * count, T(0)), z(nb * count, T(0));
    // x = -(V^T y); z = -T x = T V^T y; y -= V z.
    negated_inner_products<T>(nb, count, len, ConstView<T>{vs, m, 1}, ConstView<T>{y, stride, 1}, x.data());
    kernels::multiply_subtract<T>(nb, count, nb, ConstView<T>{t.data(), nb, 1}, ConstView<T>{x.data(), count, 1},
                                  z.data(), count);
    kernels::multiply_subtract<T>(len, count, nb, ConstView<T>{vs, 1, m}, ConstView<T>{z.data(), count, 1}, y, stride);
}

// Panels this narrow are reflected column by column.
inline constexpr size_t narrow_panel = 8;

// The reflections of columns [j0, j1) (each a row of `cols`, m long), their
// vectors into vs. A wide panel is split in two: the left half's reflections
// reach the right half as one compact block on the matrix product, so each
// column is read a few times in all rather than once per reflection before it.
template <class T>
void factor_panel(T* cols, T* vs, size_t m, size_t j0, size_t j1) {
    if (j1 - j0 > narrow_panel) {
        const size_t h = j0 + (j1 - j0) / 2;
        factor_panel(cols, vs, m, j0, h);
        const T* left = vs + j0 * m + j0;
        reflect_rows(left, m, m - j0, h - j0, compact_factor(left, m, m - j0, h - j0), cols + h * m + j0, m, j1 - h);
        factor_panel(cols, vs, m, h, j1);
        return;
    }
    for (size_t j = j0; j < j1; ++j) {
        T* x = cols + j * m + j;
        const size_t len = m - j;
        const T norm = length(x, len);
        T* v = vs + j * m + j;
        if (norm == T(0)) continue;
        // x goes to alpha e1 with alpha of the sign opposite x[0], so x - alpha e1
        // adds magnitudes and loses nothing to cancellation.
        const T alpha = x[0] < T(0) ? norm : -norm;
        for (size_t i = 0; i < len; ++i) v[i] = x[i];
        v[0] -= alpha;
        const T vlen = length(v, len);
        if (vlen == T(0)) continue;
        for (size_t i = 0; i < len; ++i) v[i] /= vlen;
        for (size_t c = j + 1; c < j1; ++c) reflect(v, cols + c * m + j, len);
        // The reflection sends the column to alpha e1 exactly in exact arithmetic.
        x[0] = alpha;
        for (size_t i = 1; i < len; ++i) x[i] = T(0);
    }
}

} // namespace householder_detail

template <RealElement T>
HouseholderQR<T> householder_qr(const Array<T>& A, bool complete) {
    using namespace householder_detail;
    if (A.ndim() != 2) throw std::invalid_argument("qr requires 2-D");
    const size_t m = A.shape()[0], n = A.shape()[1], k = std::min(m, n);
    // Columns of A as contiguous rows. Scratch comes without zero fill (large
    // blocks are reused storage); each part read is written first.
    Array<T> work({n, m}, Layout::RowMajor, no_fill);
    T* cols = work.data();
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) cols[j * m + i] = A.data()[i * n + j];
    // The unit reflection vectors, vector j over rows j..m-1 stored from row j of
    // vs's row j; within a block each is read from the block's first row, so the
    // few entries above its own start are zeros. An all-zero vector stands for
    // the identity.
    Array<T> reflections({k, m}, Layout::RowMajor, no_fill);
    T* vs = reflections.data();
    std::vector<std::vector<T>> factors; // T of each block of reflections
    for (size_t j0 = 0; j0 < k; j0 += reflector_block) {
        const size_t j1 = std::min(k, j0 + reflector_block);
        for (size_t j = j0; j < j1; ++j) std::fill(vs + j * m + j0, vs + j * m + m, T(0));
        factor_panel(cols, vs, m, j0, j1);
        const T* block = vs + j0 * m + j0;
        factors.push_back(compact_factor(block, m, m - j0, j1 - j0));
        // The later columns, rows j0.. : C <- H_{j1-1} ... H_{j0} C.
        reflect_rows(block, m, m - j0, j1 - j0, factors.back(), cols + j1 * m + j0, m, j1 < n ? n - j1 : 0);
    }
    const size_t q = complete ? m : k;
    HouseholderQR<T> out{Array<T>({m, q}), Array<T>({q, n})};
    for (size_t i = 0; i < q; ++i)
        for (size_t j = i; j < n; ++j) out.R.data()[i * n + j] = i < m ? cols[j * m + i] : T(0);
    // Q = H_0 H_1 ... H_{k-1} applied to the first q columns of the identity, the
    // last block first, in Q's own layout. Columns before a block's first row are
    // zero in the rows the block reflects, so each block turns columns from its
    // first on.
    T* qd = out.Q.data();
    for (size_t c = 0; c < q; ++c) qd[c * q + c] = T(1);
    for (size_t b = factors.size(); b-- > 0;) {
        const size_t j0 = b * reflector_block, nb = std::min(k, j0 + reflector_block) - j0;
        reflect_columns(vs + j0 * m + j0, m, m - j0, nb, factors[b], qd + j0 * q + j0, q, q - j0);
    }
    return out;
}

} // namespace velmora
