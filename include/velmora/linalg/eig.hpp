#pragma once
// Eigen-decomposition of a real symmetric matrix by the classical Jacobi method:
// each step rotates away the off-diagonal element of largest magnitude.
//
// The pivot is the first position, scanning the strict upper triangle row by row,
// that holds the largest magnitude (NaN never wins). Instead of rescanning the
// triangle for every rotation, the largest entry of each row is remembered and
// only the rows a rotation touched are looked at again, which picks exactly the
// same pivot in O(n) typical time.
//
// The iteration stops when the pivot falls below the tolerance, or when it is too
// small to change either of its diagonal entries (as happens for matrices of large
// norm, where rounding keeps the off-diagonal part above an absolute tolerance).
// The tolerance is relative for matrices whose entries all lie below 1: it is
// multiplied by the largest magnitude, so scaling such a matrix scales the stopping
// point with it instead of declaring it diagonal at once.
//
// Larger matrices take a second method, eig_sym_tridiagonal: Householder reduction
// of the lower triangle to tridiagonal form (blocked, the trailing updates on the
// GEMM kernels), divide and conquer on the tridiagonal matrix, and the reflectors
// applied back in blocks, again on the GEMM kernels. The matrix is first scaled by
// a power of two to magnitude about 1, so that neither overflow nor underflow
// depends on its scale.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/kernels/gemm.hpp"
#include "velmora/linalg/linalg_element.hpp"
#include "velmora/reduce/magnitude_scan.hpp"
#include "velmora/reduce/summation.hpp"
#include "velmora/core/thread_pool.hpp"
#include "velmora/linalg/tridiagonal_eig.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/work_split.hpp"

namespace velmora {

struct EigResult {
    Array<double> values;   // length n, descending
    Array<double> vectors;  // n x n, column k belongs to values[k]
};

inline constexpr double eig_tolerance = 1e-10;
inline constexpr size_t eig_min_rotations = 100;
inline constexpr size_t eig_rotations_per_entry = 50;

// Rotation budget for an n x n matrix: comfortably more than classical Jacobi
// needs for any symmetric matrix, so running out signals a real failure.
inline size_t eig_rotation_budget(size_t n) {
    size_t budget;
    if (__builtin_mul_overflow(n, n, &budget) ||
        __builtin_mul_overflow(budget, eig_rotations_per_entry, &budget))
        return SIZE_MAX;
    return std::max(budget, eig_min_rotations);
}

// eig uses classical Jacobi up to this order and the tridiagonal method above it.
inline constexpr size_t eig_jacobi_max_order = 16;

namespace eig_detail {

// The working matrix, the accumulated eigenvectors and, per row j of the strict
// upper triangle, the largest magnitude with the first column holding it (column n
// while the row holds nothing above zero). A row whose largest entry shrank is only
// marked stale, its old value kept as an upper bound; it is rescanned when that
// bound could decide the pivot.
//
// Rotations write only the upper triangle: once a rotation has involved index i,
// row i and column i are equal, so for a pair (r, c) with r > c the upper entry
// (c, r) stands for both as soon as r or c has been touched; before that the
// lower entry still holds the input's value. An asymmetric input therefore
// behaves exactly as if both triangles were written.
class Jacobi {
public:
    Jacobi(const double* a, size_t n)
        : n_(n), m_(a, a + n * n), vt_(n * n, 0.0), value_(n, 0.0), column_(n, n), stale_(n, 0),
          touched_(n, 0) {
        if (symmetric()) std::fill(touched_.begin(), touched_.end(), 1);
        for (size_t i = 0; i < n; ++i) vt_[i * n + i] = 1.0;
        for (size_t j = 0; j < n; ++j) rescan(j);
    }

    // The pivot a full row-by-row scan of the upper triangle would choose: the
    // first position of the largest magnitude; (0, 1) with magnitude 0 if none.
    double pick(size_t& p, size_t& q) {
        for (;;) {
            const size_t rows = n_ - 1;
            const double mu = max_abs(value_.data(), rows);
            if (mu == 0.0) {
                p = 0;
                q = 1;
                return 0.0;
            }
            // Earlier rows have smaller bounds and later rows lose ties, so only a
            // stale winner can be wrong.
            const size_t best = first_abs_equal(value_.data(), rows, mu);
            if (!stale_[best]) {
                p = best;
                q = column_[best];
                return mu;
            }
            rescan(best);
        }
    }

    // True when adding the pivot to either of its diagonal entries changes nothing.
    bool negligible(size_t p, size_t q, double mu) const {
        const double app = std::fabs(m_[p * n_ + p]), aqq = std::fabs(m_[q * n_ + q]);
        return app + mu == app && aqq + mu == aqq;
    }

    // One rotation in the (p, q) plane, p < q.
    void rotate(size_t p, size_t q) {
        const size_t n = n_;
        double* m = m_.data();
        const double app = m[p * n + p], aqq = m[q * n + q], apq = m[p * n + q];
        const double theta = (aqq - app) / (apq + apq);
        const double t = theta >= 0.0 ? 1.0 / (theta + std::sqrt(theta * theta + 1.0))
                                       : -1.0 / (std::sqrt(theta * theta + 1.0) - theta);
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (size_t j = 0; j < p; ++j) {
            const double x = m[j * n + p], y = m[j * n + q];
            const double xn = c * x - s * y, yn = s * x + c * y;
            m[j * n + p] = xn;
            m[j * n + q] = yn;
            changed(j, p, std::fabs(xn), q, std::fabs(yn));
        }
        for (size_t j = p + 1; j < q; ++j) {
            const double x = lower(j, p), y = m[j * n + q];
            const double xn = c * x - s * y, yn = s * x + c * y;
            m[p * n + j] = xn;
            m[j * n + q] = yn;
            const double a = std::fabs(yn);
            changed(j, q, a, q, a);
        }
        if (touched_[p] && touched_[q]) {
            double* __restrict rp = m + p * n;
            double* __restrict rq = m + q * n;
            for (size_t j = q + 1; j < n; ++j) {
                const double x = rp[j], y = rq[j];
                rp[j] = c * x - s * y;
                rq[j] = s * x + c * y;
            }
        } else {
            for (size_t j = q + 1; j < n; ++j) {
                const double x = lower(j, p), y = lower(j, q);
                m[p * n + j] = c * x - s * y;
                m[q * n + j] = s * x + c * y;
            }
        }
        m[p * n + q] = 0.0;
        touched_[p] = 1;
        touched_[q] = 1;
        // Rows p and q changed throughout.
        rescan(p);
        rescan(q);
        const double e = ((2.0 * c) * s) * apq;
        m[p * n + p] = app * (c * c) - e + aqq * (s * s);
        m[q * n + q] = (s * s) * app + e + (c * c) * aqq;
        double* __restrict vp = vt_.data() + p * n;
        double* __restrict vq = vt_.data() + q * n;
        for (size_t j = 0; j < n; ++j) {
            const double x = vp[j], y = vq[j];
            vp[j] = c * x - s * y;
            vq[j] = s * x + c * y;
        }
    }

    double diagonal(size_t i) const { return m_[i * n_ + i]; }
    // Column i of the eigenvector matrix, contiguous.
    const double* vector(size_t i) const { return vt_.data() + i * n_; }

private:
    static void note(double& best, size_t& col, double a, size_t j) {
        if (a > best) {
            best = a;
            col = j;
        }
    }

    void set_row(size_t j, double value, size_t col) {
        value_[j] = value;
        column_[j] = col;
        stale_[j] = 0;
    }

    // Entry (r, c) below the diagonal, r > c.
    double lower(size_t r, size_t c) const {
        return (touched_[r] | touched_[c]) ? m_[c * n_ + r] : m_[r * n_ + c];
    }

    // Bitwise symmetry (NaN payloads included) makes every lower entry redundant.
    bool symmetric() const {
        for (size_t r = 0; r < n_; ++r)
            for (size_t c = 0; c < r; ++c)
                if (std::memcmp(&m_[r * n_ + c], &m_[c * n_ + r], sizeof(double)) != 0) return false;
        return true;
    }

    void rescan(size_t j) {
        const double* tail = m_.data() + j * n_ + j + 1;
        const size_t len = n_ - j - 1;
        const double best = max_abs(tail, len);
        set_row(j, best, best > 0.0 ? j + 1 + first_abs_equal(tail, len, best) : n_);
    }

    // Row j changed only in columns c1 <= c2, to magnitudes a1 and a2.
    void changed(size_t j, size_t c1, double a1, size_t c2, double a2) {
        if (!stale_[j] && (column_[j] == c1 || column_[j] == c2)) {
            const double now = column_[j] == c1 ? a1 : a2;
            if (now >= value_[j]) value_[j] = now;
            else stale_[j] = 1;
        }
        if (stale_[j]) {
            // Only a changed entry above the bound settles the row without a rescan.
            double best = value_[j];
            size_t col = n_;
            note(best, col, a1, c1);
            note(best, col, a2, c2);
            if (col != n_) set_row(j, best, col);
            return;
        }
        offer(j, c1, a1);
        offer(j, c2, a2);
    }

    void offer(size_t j, size_t c, double a) {
        if (a > value_[j] || (a == value_[j] && a > 0.0 && c < column_[j])) {
            value_[j] = a;
            column_[j] = c;
        }
    }

    size_t n_;
    std::vector<double> m_;
    std::vector<double> vt_;  // row i is column i of the eigenvector matrix
    std::vector<double> value_;
    std::vector<size_t> column_;
    std::vector<unsigned char> stale_;
    std::vector<unsigned char> touched_;
};

// Descending by value; NaN values go last so the ordering stays a strict weak one.
inline std::vector<size_t> descending_order(const std::vector<double>& w) {
    std::vector<size_t> idx(w.size());
    std::iota(idx.begin(), idx.end(), size_t(0));
    std::stable_sort(idx.begin(), idx.end(), [&w](size_t a, size_t b) {
        return !std::isnan(w[a]) && (std::isnan(w[b]) || w[a] > w[b]);
    });
    return idx;
}

} // namespace eig_detail

// At most max_rotations rotations; std::runtime_error "eig: did not converge" if the
// matrix is still not diagonal after them, or if it holds a NaN or an infinity.
// The tolerance is multiplied by the largest magnitude when that is below 1. Only
// the strict upper triangle decides the pivots, but the rotations read and write
// both triangles.
inline EigResult eig_sym(const Array<double>& A, size_t max_rotations, double tol) {
    if (A.ndim() != 2) throw std::invalid_argument("eig_sym requires 2-D");
    const size_t n = A.shape()[0];
    if (A.shape()[1] != n) throw std::invalid_argument("eig_sym requires square");
    if (n == 0) return {Array<double>({0}), Array<double>({0, 0})};
    // NaN would never be chosen as a pivot and would leave wrong values looking
    // converged; infinities poison every rotation. Neither has an answer to give.
    for (size_t i = 0; i < A.size(); ++i)
        if (!std::isfinite(A.data()[i])) throw std::runtime_error("eig: did not converge");
    // A matrix whose entries are all small is judged against its own scale.
    const double scale = max_abs(A.data(), A.size());
    if (scale < 1.0) tol *= scale;
    eig_detail::Jacobi jac(A.data(), n);
    for (size_t done = 0;; ++done) {
        size_t p, q;
        const double mu = jac.pick(p, q);
        if (tol > mu || mu == 0.0) break;
        if (jac.negligible(p, q, mu)) break;
        if (done == max_rotations) throw std::runtime_error("eig: did not converge");
        jac.rotate(p, q);
    }
    std::vector<double> diag(n);
    for (size_t i = 0; i < n; ++i) diag[i] = jac.diagonal(i);
    const std::vector<size_t> order = eig_detail::descending_order(diag);
    EigResult r{Array<double>({n}, Layout::RowMajor, no_fill), Array<double>({n, n}, Layout::RowMajor, no_fill)};
    double* vals = r.values.data();
    double* vecs = r.vectors.data();
    for (size_t k = 0; k < n; ++k) {
        vals[k] = diag[order[k]];
        const double* src = jac.vector(order[k]);
        for (size_t i = 0; i < n; ++i) vecs[i * n + k] = src[i];
    }
    return r;
}

namespace eig_detail {

// Reflectors per block, in the reduction and in the back-transformation.
inline constexpr size_t reflector_block = 32;
// Reflectors per block when they are applied back (wider blocks cost more in the
// triangular factor than they gain in the products).
inline constexpr size_t back_block = 32;
// Rows per product in the reduction's trailing update.
inline constexpr size_t update_rows = 128;

// Matrices (and trailing blocks) of at least this order share the reduction's
// products and updates, and the back-transformation, between the pool's threads.
inline constexpr size_t shared_order = 384;

// The first row of the caller's part when rows [0, m) of a lower triangle are
// shared between two threads: the rows from it on hold about half the entries.
// The trailing update splits its rows there and the symmetric products hand out
// their pieces from the same ends, so each thread keeps finding its part of the
// trailing matrix in its own cache.
inline size_t lower_half_split(size_t m) { return static_cast<size_t>(static_cast<double>(m) * 0.7071067811865476); }

// Runs part(first, last) on rows [split, count) on the calling thread and on rows
// [0, split) on a worker (the caller takes both when no worker is free).
template <class Part>
void split_lower_rows(ThreadPool& pool, size_t count, size_t split, const Part& part) {
    run_chunks(pool, {{split, count}, {0, split}}, part);
}

// Symmetric products from shared_order on are cut into this many pieces of
// rows holding about equal parts of the triangle, whatever the thread count, and
// the pieces' contributions are added in piece order: the bits depend on nothing
// else.
inline constexpr size_t symv_pieces = 8;

// y = B * v (overwriting y) for the symmetric len x len block B whose row i starts
// at b + i * ld, reading only its lower triangle. Each piece adds into its own
// part of `scratch`. The caller takes pieces from the bottom and a worker from
// the top (share_from_both_ends), so each keeps to its own end of the matrix.
inline void lower_symv(const double* b, size_t ld, const double* v, double* y, size_t len,
                       std::vector<double>& scratch) {
    const auto rows = kernels::reduce_kernels<double>().lower_symmetric_rows;
    std::fill(y, y + len, 0.0);
    if (len < shared_order) {
        rows(b, ld, v, y, 0, len);
        return;
    }
    constexpr size_t q = symv_pieces;
    size_t edge[q + 1];
    for (size_t p = 0; p < q; ++p)
        edge[p] = static_cast<size_t>(static_cast<double>(len) * std::sqrt(static_cast<double>(p) / q));
    edge[q] = len;
    scratch.resize(q * len);
    auto piece = [&](size_t p) {
        double* out = scratch.data() + p * len;  // rows of piece p reach y[0, edge[p + 1]) only
        std::fill(out, out + edge[p + 1], 0.0);
        rows(b, ld, v, out, edge[p], edge[p + 1]);
    };
    share_from_both_ends(default_pool(), q, [&](size_t k) { piece(q - 1 - k); });
    for (size_t p = 0; p < q; ++p) {
        const double* part = scratch.data() + p * len;
        for (size_t t = 0; t < edge[p + 1]; ++t) y[t] += part[t];
    }
}

// Householder reflector H = I - tau * v * v^T with v[0] = 1 that maps (alpha, x) to
// (beta, 0). x is overwritten by v[1..]. Entries are at most about 1 in magnitude
// here, so no rescaling against underflow is needed: a vector too small to square
// is negligible beside the matrix and left alone.
inline double reflector(double alpha, double* x, size_t len, double& tau) {
    const double ss = in_order_dot<double>(x, x, len);
    if (ss == 0.0) {
        tau = 0.0;
        return alpha;
    }
    const double beta = -std::copysign(std::sqrt(alpha * alpha + ss), alpha);
    tau = (beta - alpha) / beta;
    const double inv = 1.0 / (alpha - beta);
    for (size_t i = 0; i < len; ++i) x[i] *= inv;
    return beta;
}

// Q^T * A * Q = T for the symmetric n x n matrix a (full storage, both triangles
// equal), with Q = H_0 * H_1 * ... * H_{n-2}. Reflector k acts on indices k+1 ...
// n-1; its vector is row k of `vectors` from column k+1 on.
struct Tridiagonal {
    std::vector<double> d, e, tau, vectors;
};

// The short dot products against rows of the panel, here and in
// reflector_blocks, sum in four lanes folded in halves (lane_folded_dot): two
// baseline vector accumulators are all they need, being bound by memory rather
// than by arithmetic. Other sums of products here are in order.
inline Tridiagonal tridiagonalise(std::vector<double> a, size_t n) {
    Tridiagonal r{std::vector<double>(n), std::vector<double>(n > 0 ? n - 1 : 0),
                  std::vector<double>(n > 0 ? n - 1 : 0), std::vector<double>(n > 1 ? (n - 1) * n : 0, 0.0)};
    const size_t nb = reflector_block;
    ThreadPool& pool = default_pool();
    const bool two_threads = pool.thread_count() >= 2;
    // The trailing m x m block starts at a[k0 * n + k0] (row stride n) and is
    // updated in place; only its lower triangle, diagonal included, is read.
    size_t m = n, k0 = 0;
    // The panel's reflector vectors V and the matching W side by side: row i of P
    // is (V[i, 0 .. jb), W[i, 0 .. jb)), so A - V W^T - W V^T needs P and P with
    // its halves swapped.
    std::vector<double> P, v, y, vw, swapped, scratch, R;
    while (m > 0) {
        const size_t jb = std::min(nb, m), k2 = 2 * jb;
        double* A0 = a.data() + k0 * n + k0;
        P.assign(m * k2, 0.0);
        swapped.assign(k2, 0.0);
        for (size_t j = 0; j < jb; ++j) {
            const size_t k = k0 + j;
            // Bring column j up to date with the panel's earlier reflectors, taking
            // the part below the diagonal out as the vector to reflect.
            const size_t len = m - j - 1;
            // The column is never read again, so it stays as it is in the matrix:
            // writing it back would take every row's line away from the thread
            // whose part of the matrix holds it.
            v.resize(len);
            if (j > 0) {
                const double* pj = P.data() + j * k2;
                std::copy_n(pj + jb, j, swapped.data());
                std::copy_n(pj, j, swapped.data() + jb);
                auto updated = [&](size_t i) {
                    const double* pi = P.data() + i * k2;
                    return A0[i * n + j] - (lane_folded_dot<4, LaneFold::halves>(pi, swapped.data(), j) +
                                            lane_folded_dot<4, LaneFold::halves>(pi + jb, swapped.data() + jb, j));
                };
                r.d[k] = updated(j);
                for (size_t i = j + 1; i < m; ++i) v[i - j - 1] = updated(i);
            } else {
                r.d[k] = A0[j * n + j];
                for (size_t i = 0; i < len; ++i) v[i] = A0[(j + 1 + i) * n + j];
            }
            if (len == 0) break;
            double tau;
            r.e[k] = reflector(v[0], v.data() + 1, len - 1, tau);
            r.tau[k] = tau;
            v[0] = 1.0;
            std::copy_n(v.data(), len, r.vectors.data() + k * n + k + 1);
            for (size_t i = 0; i < len; ++i) P[(j + 1 + i) * k2 + j] = v[i];
            if (tau == 0.0) continue;  // W's column stays zero
            // y = A22 v - V2 (W2^T v) - W2 (V2^T v), A22 as it stood at the start of
            // the panel.
            y.resize(len);
            lower_symv(A0 + (j + 1) * n + j + 1, n, v.data(), y.data(), len, scratch);
            if (j > 0) {
                vw.assign(k2, 0.0);  // (V2^T v, W2^T v), one row times the panel
                kernels::dispatch_gemm_f64(v.data(), P.data() + (j + 1) * k2, vw.data(), 1, len, k2);
                for (size_t i = 0; i < len; ++i) {
                    const double* pi = P.data() + (j + 1 + i) * k2;
                    y[i] -= lane_folded_dot<4, LaneFold::halves>(pi, vw.data() + jb, j) +
                            lane_folded_dot<4, LaneFold::halves>(pi + jb, vw.data(), j);
                }
            }
            for (size_t i = 0; i < len; ++i) y[i] *= tau;
            const double wdotv = in_order_dot<double>(y.data(), v.data(), len);
            const double alpha = -0.5 * tau * wdotv;
            for (size_t i = 0; i < len; ++i) P[(j + 1 + i) * k2 + jb + j] = y[i] + alpha * v[i];
        }
        if (jb == m) break;
        // Trailing block minus V W^T + W V^T, as products of inner size 2 jb, a block
        // of rows at a time and only as far right as the diagonal: the upper triangle
        // is never read again.
        const size_t m2 = m - jb;
        R.resize(k2 * m2);
        for (size_t i = 0; i < m2; ++i) {
            const double* pi = P.data() + (jb + i) * k2;
            for (size_t l = 0; l < jb; ++l) {
                R[l * m2 + i] = -pi[jb + l];
                R[(jb + l) * m2 + i] = -pi[l];
            }
        }
        const double* L = P.data() + jb * k2;
        double* A2 = A0 + jb * n + jb;
        auto update = [&](size_t, size_t first, size_t last) {
            for (size_t r0 = first; r0 < last; r0 += update_rows) {
                const size_t r1 = std::min(last, r0 + update_rows);
                kernels::gemm_strided_f64(L + r0 * k2, k2, R.data(), m2, A2 + r0 * n, n, r1 - r0, k2, r1);
            }
        };
        if (two_threads && m2 >= shared_order) split_lower_rows(pool, m2, lower_half_split(m2), update);
        else update(0, 0, m2);
        m = m2;
        k0 += jb;
    }
    return r;
}

// One block of reflectors, H_k0 ... H_{k0+kb-1} = I - Y T Y^T, acting on rows
// k0 + 1 ... n - 1: Yt is Y^T (kb x rows), Ym is -Y (rows x kb), T upper
// triangular (kb x kb).
struct ReflectorBlock {
    size_t k0, kb, rows;
    std::vector<double> Yt, Ym, T;
};

// The blocks of nb reflectors in the order they are applied (last block first),
// leaving out blocks that reflect nothing (diagonal and tridiagonal input). The
// blocks are built independently, on the pool's threads for large matrices.
inline std::vector<ReflectorBlock> reflector_blocks(const Tridiagonal& t, size_t n, size_t nb) {
    if (n < 3) return {};  // the one reflector of a 2 x 2 matrix is the identity
    const size_t count = n - 1;
    std::vector<size_t> starts;  // k0 of every block that reflects something
    for (size_t k0 = ((count - 1) / nb) * nb;; k0 -= nb) {
        bool identity = true;
        for (size_t l = 0; l < std::min(nb, count - k0); ++l) identity = identity && t.tau[k0 + l] == 0.0;
        if (!identity) starts.push_back(k0);
        if (k0 == 0) break;
    }
    std::vector<ReflectorBlock> blocks(starts.size());
    auto build = [&](size_t first, size_t last) {
        for (size_t q = first; q < last; ++q) {
            const size_t k0 = starts[q], kb = std::min(nb, count - k0), rows = n - k0 - 1;
            ReflectorBlock& b = blocks[q];
            b = ReflectorBlock{k0, kb, rows, std::vector<double>(kb * rows, 0.0), std::vector<double>(rows * kb, 0.0),
                               std::vector<double>(kb * kb, 0.0)};
            for (size_t l = 0; l < kb; ++l) {
                const double* src = t.vectors.data() + (k0 + l) * n + k0 + 1;
                for (size_t i = l; i < rows; ++i) {
                    b.Yt[l * rows + i] = src[i];
                    b.Ym[i * kb + l] = -src[i];
                }
            }
            std::vector<double> g(kb);
            for (size_t l = 0; l < kb; ++l) {
                const double tl = t.tau[k0 + l];
                b.T[l * kb + l] = tl;
                if (l == 0 || tl == 0.0) continue;
                for (size_t a = 0; a < l; ++a)
                    g[a] = lane_folded_dot<4, LaneFold::halves>(b.Yt.data() + a * rows + l,
                                                                b.Yt.data() + l * rows + l, rows - l);
                for (size_t a = 0; a < l; ++a)
                    b.T[a * kb + l] = -tl * in_order_dot<double>(b.T.data() + a * kb + a, g.data() + a, l - a);
            }
        }
    };
    if (n >= shared_order) share_pieces(default_pool(), blocks.size(), 1, build);
    else build(0, blocks.size());
    return blocks;
}

// z = Q * z for the n x n row-major z, Q the product of the reduction's reflectors,
// applied a block at a time as I - Y * T * Y^T. Columns of z are independent, so
// each thread takes a band of columns through every block on its own; an element's
// products are the same whichever band it lies in.
inline void apply_reflectors(const Tridiagonal& t, double* z, size_t n, size_t nb = back_block) {
    const std::vector<ReflectorBlock> blocks = reflector_blocks(t, n, nb);
    if (blocks.empty()) return;
    auto band = [&](size_t c0, size_t c1) {
        const size_t w = c1 - c0;
        std::vector<double> W1, W2;
        for (const ReflectorBlock& b : blocks) {
            double* zs = z + (b.k0 + 1) * n + c0;
            W1.assign(b.kb * w, 0.0);
            W2.assign(b.kb * w, 0.0);
            kernels::gemm_strided_f64(b.Yt.data(), b.rows, zs, n, W1.data(), w, b.kb, b.rows, w);
            kernels::gemm_strided_f64(b.T.data(), b.kb, W1.data(), w, W2.data(), w, b.kb, b.kb, w);
            kernels::gemm_strided_f64(b.Ym.data(), b.kb, W2.data(), w, zs, n, b.rows, b.kb, w);
        }
    };
    for_even_chunks(n >= shared_order, n, 16, band);
}

} // namespace eig_detail

// Symmetric eigen-decomposition through tridiagonal form, for matrices too large
// for Jacobi to be quick. Reads only the lower triangle (diagonal included). The
// results have the same form as eig_sym's: values descending, column k of vectors
// belonging to values[k]. Non-finite input, or a failure of the tridiagonal
// solver to converge, is std::runtime_error "eig: did not converge".
inline EigResult eig_sym_tridiagonal(const Array<double>& A) {
    if (A.ndim() != 2) throw std::invalid_argument("eig_sym requires 2-D");
    const size_t n = A.shape()[0];
    if (A.shape()[1] != n) throw std::invalid_argument("eig_sym requires square");
    if (n == 0) return {Array<double>({0}), Array<double>({0, 0})};
    const double* src = A.data();
    double amax = 0.0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j) {
            const double x = std::fabs(src[i * n + j]);
            if (!(x <= std::numeric_limits<double>::max())) tridiagonal_detail::not_converged();
            amax = std::max(amax, x);
        }
    // Scale by a power of two (exactly) to magnitude in [0.5, 1).
    int exponent = 0;
    if (amax > 0.0) std::frexp(amax, &exponent);
    std::vector<double> a(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j) a[i * n + j] = a[j * n + i] = std::ldexp(src[i * n + j], -exponent);
    // Every column of the reduction, and every merge and block of reflectors
    // after it, hands work to the pool with serial work between.
    const ThreadPool::StayAwake awake(default_pool());
    eig_detail::Tridiagonal t = eig_detail::tridiagonalise(std::move(a), n);
    std::vector<double> z(n * n);
    tridiagonal_eig(t.d.data(), t.e.data(), z.data(), n);
    eig_detail::apply_reflectors(t, z.data(), n);
    EigResult r{Array<double>({n}, Layout::RowMajor, no_fill), Array<double>({n, n}, Layout::RowMajor, no_fill)};
    double* vals = r.values.data();
    double* vecs = r.vectors.data();
    for (size_t k = 0; k < n; ++k) vals[k] = std::ldexp(t.d[n - 1 - k], exponent);
    for (size_t i = 0; i < n; ++i)
        for (size_t k = 0; k < n; ++k) vecs[i * n + k] = z[i * n + n - 1 - k];
    return r;
}

// The decomposition eig computes for an f64 matrix: Jacobi with the standard
// tolerance and rotation budget up to eig_jacobi_max_order, the tridiagonal method
// above it.
inline EigResult eig_symmetric(const Array<double>& A, double tol = eig_tolerance) {
    const size_t n = A.ndim() == 2 ? A.shape()[0] : 0; // eig_sym refuses other ranks
    if (n > eig_jacobi_max_order) return eig_sym_tridiagonal(A);
    return eig_sym(A, eig_rotation_budget(n), tol);
}

// f32 input is widened to f64 first, and the results are always f64.
template <RealElement T>
EigResult eig(const Array<T>& A) {
    if constexpr (std::is_same_v<T, double>) return eig_symmetric(A);
    else return eig_symmetric(A.template astype<double>());
}

} // namespace velmora
