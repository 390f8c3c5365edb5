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
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numeric>
#include <stdexcept>
#include <vector>

#include "velmora/array.hpp"
#include "velmora/linalg_element.hpp"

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

namespace eig_detail {

// The largest magnitude among x[0 .. len-1]; NaN entries are passed over.
inline double max_abs(const double* x, size_t len) {
    size_t k = 0;
    double best = 0.0;
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd();
    for (; k + 4 <= len; k += 4) {
        // maxpd returns its second operand when the first is NaN.
        acc0 = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + k)), acc0);
        acc1 = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + k + 2)), acc1);
    }
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, _mm_max_pd(acc0, acc1));
    best = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
#endif
    for (; k < len; ++k) {
        const double a = std::fabs(x[k]);
        if (a > best) best = a;
    }
    return best;
}

// The first k with |x[k]| == v, or len if there is none.
inline size_t first_abs_equal(const double* x, size_t len, double v) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d target = _mm_set1_pd(v);
    for (; k + 2 <= len; k += 2) {
        const int hit = _mm_movemask_pd(_mm_cmpeq_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + k)), target));
        if (hit) return k + ((hit & 1) ? 0 : 1);
    }
#endif
    for (; k < len; ++k)
        if (std::fabs(x[k]) == v) return k;
    return len;
}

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

// At most max_rotations rotations; std::runtime_error if the matrix is still not
// diagonal after them. Only the strict upper triangle decides the pivots, but the
// rotations read and write both triangles.
inline EigResult eig_sym(const Array<double>& A, size_t max_rotations, double tol) {
    if (A.ndim() != 2) throw std::invalid_argument("eig_sym requires 2-D");
    const size_t n = A.shape()[0];
    if (A.shape()[1] != n) throw std::invalid_argument("eig_sym requires square");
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

// The decomposition with the standard tolerance and rotation budget; f32 input is
// widened to f64 first, and the results are always f64.
template <RealElement T>
EigResult eig(const Array<T>& A) {
    const size_t budget = eig_rotation_budget(A.shape()[0]);
    if constexpr (std::is_same_v<T, double>) return eig_sym(A, budget, eig_tolerance);
    else return eig_sym(A.template astype<double>(), budget, eig_tolerance);
}

} // namespace velmora
