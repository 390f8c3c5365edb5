#pragma once
// Singular value decomposition by one-sided Jacobi rotations (Hestenes).
//
// Plane rotations of pairs of columns of A make all columns mutually orthogonal;
// the rotations, accumulated, are V, the column lengths are the singular values
// and the normalised columns are U. Each rotation is decided by the pair's own
// inner products relative to the pair's lengths, so small singular values come
// out with the relative accuracy the data allow, not an error of a few ulps of
// the largest one (which taking them from A^T A would give). Larger matrices
// start from a rotation that nearly finishes the work (precondition below). The
// sweep order is fixed (rounds of disjoint pairs, sweep_pairs), so the bits
// depend on nothing but A. A matrix with more rows than columns that the
// Gram start does not suit (or whose full U is asked for) is first reduced by
// Householder QR to its square triangle R (A = Q R), whose rotations cost n^2
// per pair instead of m n, and U = Q U_R: the reduction keeps the relative
// accuracy of the columns.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/linalg/eig.hpp"
#include "velmora/kernels/gemm.hpp"
#include "velmora/linalg/householder_qr.hpp"
#include "velmora/linalg/products.hpp"
#include "velmora/manipulation/rearrange.hpp"

namespace velmora {

struct JacobiSVD {
    Array<double> U;   // m x k (m x m when full)
    Array<double> S;   // k = min(m, n), descending, non-negative
    Array<double> Vt;  // k x n (n x n when full)
};

namespace jacobi_detail {

inline constexpr int max_sweeps = 80;

// The lane-folded inner product and the overflow-safe length of the
// Householder reflections (householder_qr.hpp) serve the rotations too.
using householder_detail::dot;
using householder_detail::length;

// Rotates the rows a and b of length n: a' = c a - s b, b' = s a + c b.
inline void rotate(double* a, double* b, size_t n, double c, double s) {
    for (size_t i = 0; i < n; ++i) {
        const double x = a[i], y = b[i];
        a[i] = c * x - s * y;
        b[i] = s * x + c * y;
    }
}

// Unit rows appended to `rows` (each of length m, `have` of them orthonormal
// already) until there are `want`: standard basis vectors with the existing
// rows projected out twice (classical Gram-Schmidt, repeated for accuracy),
// keeping those that leave more than half their length.
inline void complete_orthonormal(std::vector<double>& rows, size_t m, size_t have, size_t want) {
    std::vector<double> v(m);
    for (size_t e = 0; e < m && have < want; ++e) {
        std::fill(v.begin(), v.end(), 0.0);
        v[e] = 1.0;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t r = 0; r < have; ++r) {
                const double* u = rows.data() + r * m;
                const double d = dot(u, v.data(), m);
                for (size_t i = 0; i < m; ++i) v[i] -= d * u[i];
            }
        const double len = std::sqrt(dot(v.data(), v.data(), m));
        if (len <= 0.5) continue;
        rows.resize((have + 1) * m);
        for (size_t i = 0; i < m; ++i) rows[have * m + i] = v[i] / len;
        ++have;
    }
}

// The decomposition of a tall (m >= n) matrix given as its n columns, each a
// contiguous row of m values (A transposed). Returns U's columns as rows (k or
// m of them), S, and V's columns as rows (n of them).
struct TallResult {
    std::vector<double> u_rows, s, v_rows;
};

// Matrices of this order or more run each round of a sweep on the pool.
inline constexpr size_t parallel_order = 128;

// The pairs (p, q), p < q, of one sweep in rounds of disjoint pairs, each round
// (n + 1) / 2 long (a pair with q == n stands for none, where n is odd): one
// column stays in place and the others move one place on per round (the circle
// method), so every pair meets once a sweep and a round's rotations, touching
// disjoint columns, give the same bits in any order on any number of threads.
inline std::vector<std::pair<size_t, size_t>> sweep_pairs(size_t n) {
    const size_t count = n + n % 2; // even, with the stand-in column n
    std::vector<size_t> at(count);
    std::iota(at.begin(), at.end(), size_t(0));
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t round = 0; round + 1 < count; ++round) {
        for (size_t k = 0; k < count / 2; ++k) {
            const size_t p = at[k], q = at[count - 1 - k];
            pairs.emplace_back(std::min(p, q), std::max(p, q));
        }
        std::rotate(at.begin() + 1, at.end() - 1, at.end());
    }
    return pairs;
}

// x (rows x cols, row-major) transposed.
inline std::vector<double> transposed(const double* x, size_t rows, size_t cols) {
    std::vector<double> t(rows * cols);
    transpose_into(x, rows, cols, t.data());
    return t;
}

// g = W^T W for the n columns given as rows of w (each m long; g n x n, zero
// on entry): all their inner products as one matrix product, g[p][q] the fused
// multiply-adds of the terms in order (so g[q][p] has the same bits).
inline void gram_of(const std::vector<double>& w, size_t m, size_t n, double* g) {
    const std::vector<double> wt = transposed(w.data(), n, m);
    kernels::dispatch_gemm_f64(w.data(), wt.data(), g, n, m, n);
}

// The rows and columns of g = W^T W of the columns marked in `moved`, taken
// again from w, with the bits gram_of gives them.
inline void refresh_gram(const std::vector<double>& w, size_t m, size_t n, const std::vector<char>& moved,
                         std::vector<double>& g) {
    std::vector<size_t> which;
    for (size_t j = 0; j < n; ++j)
        if (moved[j]) which.push_back(j);
    if (which.empty()) return;
    const size_t k = which.size();
    std::vector<double> columns(m * k), part(n * k, 0.0);
    for (size_t r = 0; r < k; ++r)
        for (size_t i = 0; i < m; ++i) columns[i * k + r] = w[which[r] * m + i];
    kernels::dispatch_gemm_f64(w.data(), columns.data(), part.data(), n, m, k);
    for (size_t j = 0; j < n; ++j)
        for (size_t r = 0; r < k; ++r) g[which[r] * n + j] = g[j * n + which[r]] = part[j * k + r];
}

// Matrices of this order or more start from the eigenvectors of their Gram
// matrix (below); smaller ones converge in a few quick sweeps as they are.
inline constexpr size_t precondition_order = 32;

// The starting rotation of a well-conditioned matrix: rotated by the eigenvectors
// V0 of its Gram matrix W^T W, its columns are orthogonal up to rounding, and the
// sweeps that follow are two or three of tiny rotations instead of a dozen of
// full ones. V0 is orthogonal to working precision, so the turned columns are
// the matrix's own up to rounding errors, and a graded matrix (columns of very
// different lengths) has a graded Gram matrix whose eigenvectors keep the
// columns apart. Where the smallest singular value is below 2^-20 of the
// largest, the Gram matrix's small eigenvalues are mostly its rounding errors:
// those matrices start from the identity, as the plain method does. Returns
// whether it turned the n columns (rows of w, each of length m) and set v to
// V0's columns as rows.
inline bool precondition(std::vector<double>& w, size_t m, size_t n, std::vector<double>& v) {
    Array<double> gram({n, n});
    gram_of(w, m, n, gram.data());
    const EigResult e = eig_sym_tridiagonal(gram);
    const double* values = e.values.data(); // descending
    if (!(values[n - 1] > values[0] * 0x1p-40)) return false;
    // The turned columns V0^T W; V0's entry (i, k) is vectors[i * n + k].
    const double* vectors = e.vectors.data();
    v = transposed(vectors, n, n); // V0's columns as rows
    std::vector<double> turned(n * m, 0.0);
    kernels::dispatch_gemm_f64(v.data(), w.data(), turned.data(), n, n, m);
    w = std::move(turned);
    return true;
}

// How the sweeps of `tall` start: from the Gram matrix's eigenvectors where
// the matrix is well-conditioned enough (else from the identity), only from
// them (declining the rest), or from the identity (the Gram matrix is known to
// be too ill-conditioned).
enum class Start { turn_if_conditioned, turn_or_decline, identity };

inline std::optional<TallResult> tall(std::vector<double> w, size_t m, size_t n, bool vectors, bool full,
                                      Start start = Start::turn_if_conditioned) {
    // Scale by a power of two so the largest magnitude is near 1: inner products
    // of columns then neither overflow nor lose their small terms to underflow.
    double largest = 0.0;
    for (double x : w) largest = std::max(largest, std::fabs(x)); // finite: jacobi_svd checked
    int exponent = 0;
    if (largest > 0.0) std::frexp(largest, &exponent);
    if (exponent >= -1022 && exponent <= 1022) {
        // A product with a power of two rounds exactly as ldexp does.
        const double factor = std::ldexp(1.0, -exponent);
        for (double& x : w) x *= factor;
    } else {
        for (double& x : w) x = std::ldexp(x, -exponent);
    }

    std::vector<double> v;
    const bool turned = start != Start::identity && n >= precondition_order && precondition(w, m, n, v);
    if (!turned && start == Start::turn_or_decline) return std::nullopt;
    if (!turned) {
        v.assign(vectors ? n * n : 0, 0.0);
        for (size_t j = 0; vectors && j < n; ++j) v[j * n + j] = 1.0;
    }
    const double tol = std::sqrt(static_cast<double>(m)) * 0x1p-53;
    // Squared column lengths: measured at the start of every sweep and carried
    // through its rotations by the exact identities a'.a' = a.a - t g and
    // b'.b' = b.b + t g (g = a.b), which saves two of a pair's three inner
    // products. A length that falls below half its value is measured again, as
    // the identity's cancellation would cost it its relative accuracy. The last
    // sweep rotates nothing, so its decisions rest on measured lengths.
    std::vector<double> squared(n);
    const auto measure = [&](size_t j) { return dot(w.data() + j * m, w.data() + j * m, m); };
    const std::vector<std::pair<size_t, size_t>> pairs = sweep_pairs(n);
    const size_t per_round = (n + 1) / 2;
    // A round's pairs run on the pool when they are many and long enough to pay.
    const bool on_pool = n >= parallel_order;
    // After the turn nearly every pair is orthogonal already, so each sweep takes
    // all inner products at once, as one matrix product, and a pair takes its
    // own only where that estimate is not well below the threshold or where a
    // rotation of this sweep has moved one of its columns.
    // After the first sweep only the columns a rotation moved have new inner
    // products: their rows and columns of the product are taken again.
    std::vector<double> gram;
    std::vector<char> moved(n);
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        std::atomic<bool> rotated{false};
        for (size_t j = 0; j < n; ++j) squared[j] = measure(j);
        if (turned) {
            if (sweep == 0) {
                gram.assign(n * n, 0.0);
                gram_of(w, m, n, gram.data());
            } else {
                refresh_gram(w, m, n, moved, gram);
            }
            std::fill(moved.begin(), moved.end(), char(0));
        }
        const auto turn = [&](size_t p, size_t q) {
            const double bound = tol * std::sqrt(squared[p]) * std::sqrt(squared[q]);
            if (turned && !moved[p] && !moved[q] && std::fabs(gram[p * n + q]) <= 0.25 * bound) return;
            double* a = w.data() + p * m;
            double* b = w.data() + q * m;
            const double alpha = squared[p], beta = squared[q], gamma = dot(a, b, m);
            if (gamma == 0.0 || std::fabs(gamma) <= bound) return;
            rotated.store(true, std::memory_order_relaxed);
            // The rotation that makes the pair orthogonal, by the smaller angle.
            const double zeta = (beta - alpha) / (2.0 * gamma);
            const double t = std::fabs(zeta) > 0x1p500 ? 0.5 / zeta
                                                       : std::copysign(1.0, zeta) /
                                                             (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
            const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
            rotate(a, b, m, c, s);
            if (vectors) rotate(v.data() + p * n, v.data() + q * n, n, c, s);
            squared[p] = alpha - t * gamma;
            squared[q] = beta + t * gamma;
            moved[p] = moved[q] = 1;
            if (!(squared[p] >= 0.25 * alpha)) squared[p] = measure(p);
            if (!(squared[q] >= 0.25 * beta)) squared[q] = measure(q);
        };
        for (size_t round = 0; round * per_round < pairs.size(); ++round)
            for_even_chunks(on_pool, per_round, 1, [&](size_t first, size_t last) {
                for (size_t k = round * per_round + first; k < round * per_round + last; ++k)
                    if (pairs[k].second < n) turn(pairs[k].first, pairs[k].second);
            });
        if (!rotated.load()) break;
    }

    std::vector<double> norms(n);
    for (size_t j = 0; j < n; ++j) norms[j] = length(w.data() + j * m, m);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return norms[x] > norms[y]; });

    TallResult r;
    r.s.resize(n);
    for (size_t k = 0; k < n; ++k) r.s[k] = std::ldexp(norms[order[k]], exponent);
    if (!vectors) return r;
    r.v_rows.resize(n * n);
    for (size_t k = 0; k < n; ++k) std::copy_n(v.data() + order[k] * n, n, r.v_rows.data() + k * n);
    // Columns of U: the rotated columns over their lengths; a zero column has no
    // direction, so those (and the extra columns of a full U) complete the basis.
    size_t have = 0;
    for (size_t k = 0; k < n && norms[order[k]] > 0.0; ++k, ++have) {
        r.u_rows.resize((have + 1) * m);
        const double* a = w.data() + order[k] * m;
        for (size_t i = 0; i < m; ++i) r.u_rows[have * m + i] = a[i] / norms[order[k]];
    }
    complete_orthonormal(r.u_rows, m, have, full ? m : n);
    return r;
}

// The factors of a tall matrix T (rows >= cols): U (rows x ku, ku = cols, or
// rows when full), S, and V's columns as rows.
struct TallFactors {
    Array<double> U{std::vector<size_t>{0, 0}};
    std::vector<double> s, v_rows;
};

inline Array<double> rows_as_matrix(const std::vector<double>& rows, size_t count, size_t length) {
    Array<double> out({length, count}, Layout::RowMajor, no_fill);
    transpose_into(rows.data(), count, length, out.data());
    return out;
}

// The largest ratio of rows to columns turned without the reduction to R.
inline constexpr size_t direct_aspect = 4;

// T's columns as rows.
inline std::vector<double> columns_of(const Array<double>& T) {
    return transposed(T.data(), T.shape()[0], T.shape()[1]);
}

inline TallFactors tall_factors(const Array<double>& T, bool vectors, bool full) {
    const size_t rows = T.shape()[0], cols = T.shape()[1];
    TallFactors out;
    Start start = Start::turn_if_conditioned;
    // A well-conditioned matrix up to direct_aspect times as tall as wide is
    // turned as it is: its Gram matrix costs little more than R's, and the
    // sweeps after the turn are few, so the reduction to R (and U = Q U_R)
    // would cost more than it saves. Taller ones spend more in passes over
    // their long columns than the reduction costs; and as its columns are
    // those of U, a full U (which Q completes) still goes through R.
    if (rows > cols && rows <= direct_aspect * cols && cols >= precondition_order && !(full && vectors)) {
        std::optional<TallResult> t = tall(columns_of(T), rows, cols, vectors, false, Start::turn_or_decline);
        if (t) {
            out.s = std::move(t->s);
            if (!vectors) return out;
            out.v_rows = std::move(t->v_rows);
            out.U = rows_as_matrix(t->u_rows, cols, rows);
            return out;
        }
        start = Start::identity;
    }
    if (rows > cols && cols > 0) {
        const HouseholderQR<double> qr = householder_qr(T, full && vectors);
        std::vector<double> w(cols * cols);
        for (size_t i = 0; i < cols; ++i)
            for (size_t j = i; j < cols; ++j) w[j * cols + i] = qr.R.data()[i * cols + j];
        TallResult t = *tall(std::move(w), cols, cols, vectors, false, start);
        out.s = std::move(t.s);
        if (!vectors) return out;
        out.v_rows = std::move(t.v_rows);
        const Array<double> u_r = rows_as_matrix(t.u_rows, cols, cols);
        const size_t q = qr.Q.shape()[1];
        if (q == cols) {
            out.U = matmul(qr.Q, u_r);
            return out;
        }
        // Full: the first cols columns of Q turned by U_R, the rest of Q as it is.
        Array<double> head({rows, cols}, Layout::RowMajor, no_fill);
        for (size_t i = 0; i < rows; ++i) std::copy_n(qr.Q.data() + i * q, cols, head.data() + i * cols);
        const Array<double> turned = matmul(head, u_r);
        out.U = qr.Q;
        for (size_t i = 0; i < rows; ++i) std::copy_n(turned.data() + i * cols, cols, out.U.data() + i * q);
        return out;
    }
    TallResult t = *tall(columns_of(T), rows, cols, vectors, full);
    out.s = std::move(t.s);
    if (!vectors) return out;
    out.v_rows = std::move(t.v_rows);
    out.U = rows_as_matrix(t.u_rows, t.u_rows.size() / std::max<size_t>(rows, 1), rows);
    return out;
}

} // namespace jacobi_detail

// A = U diag(S) Vt, for any m x n matrix A (m or n may be 0). With `full`, U is
// m x m and Vt n x n; otherwise k = min(m, n) columns of U and rows of Vt.
// Without `vectors`, U and Vt are empty (0 x 0) and only S is computed.
inline JacobiSVD jacobi_svd(const Array<double>& A, bool full, bool vectors) {
    if (A.ndim() != 2) throw std::invalid_argument("svd requires 2-D");
    const size_t m = A.shape()[0], n = A.shape()[1], k = std::min(m, n);
    const bool wide = m < n;
    for (size_t i = 0; i < m * n; ++i)
        if (!std::isfinite(A.data()[i])) throw std::invalid_argument("svd: the matrix holds a NaN or an infinity");
    jacobi_detail::TallFactors t = jacobi_detail::tall_factors(wide ? A.transpose() : A, vectors, full);
    JacobiSVD out{Array<double>({0, 0}), Array<double>({k}, Layout::RowMajor, no_fill), Array<double>({0, 0})};
    std::copy_n(t.s.data(), k, out.S.data());
    if (!vectors) return out;
    if (!wide) {
        Array<double> Vt({n, n}, Layout::RowMajor, no_fill);
        std::copy_n(t.v_rows.data(), n * n, Vt.data());
        out.U = std::move(t.U);
        out.Vt = std::move(Vt);
    } else {
        // A^T = U' S V'^T, so A = V' S U'^T: U = V' (m x m), Vt = U'^T.
        out.U = jacobi_detail::rows_as_matrix(t.v_rows, m, m);
        out.Vt = t.U.transpose();
    }
    return out;
}

} // namespace velmora
