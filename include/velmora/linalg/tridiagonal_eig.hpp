#pragma once
// Eigenvalues and eigenvectors of a real symmetric tridiagonal matrix by divide
// and conquer (Cuppen's splitting, with Gu and Eisenstat's way of keeping the
// eigenvectors orthogonal).
//
// The matrix T (diagonal d, off-diagonal e) is split in the middle as
//     T = diag(T1, T2) + rho * u * u^T,   u = e_last(T1) + sign(beta) * e_first(T2),
// both halves are solved recursively, and the rank-one modification of their
// combined diagonal form is solved through its secular equation. Eigenpairs whose
// coupling is negligible (a tiny component of z, or two nearly equal poles that one
// rotation separates) are deflated: they pass through unchanged. For the rest the
// eigenvector matrix of the modification is built from a vector z-hat recomputed
// from the computed roots (Loewner's formula), which makes it orthogonal to working
// precision however close the roots are; the merged eigenvectors are then one
// matrix product per half on the GEMM kernels. Small blocks use implicit QL with
// Wilkinson shifts.
//
// Every failure to converge is std::runtime_error "eig: did not converge"; NaN in
// the input ends there too rather than looping.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "velmora/kernels/gemm.hpp"
#include "velmora/core/thread_pool.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/reduce/summation.hpp"

namespace velmora {
namespace tridiagonal_detail {

inline constexpr double eps = std::numeric_limits<double>::epsilon() / 2;  // unit roundoff
inline constexpr size_t leaf_size = 24;
// Blocks at least this long solve their two halves on two threads.
inline constexpr size_t parallel_halves = 192;
// Merges of at least this many coupled eigenpairs share their roots and vectors.
inline constexpr size_t parallel_merge = 128;

[[noreturn]] inline void not_converged() { throw std::runtime_error("eig: did not converge"); }

// A square block of a row-major matrix: element (i, j) at p[i * ld + j].
struct Block {
    double* p;
    size_t ld;
    double& operator()(size_t i, size_t j) const { return p[i * ld + j]; }
};

// Implicit QL with Wilkinson shifts on the n x n tridiagonal (d, e), e[i] coupling
// i and i + 1 (e has n entries, the last one scratch). The rotations are applied to
// the columns of Z, which starts as the identity. Values come out unsorted.
inline void ql_implicit(double* d, double* e, size_t n, Block Z) {
    if (n == 0) return;
    e[n - 1] = 0.0;
    for (size_t l = 0; l < n; ++l) {
        for (int iter = 0;; ++iter) {
            size_t m = l;
            for (; m + 1 < n; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                if (std::fabs(e[m]) <= eps * dd) break;
            }
            if (m == l) break;
            if (iter == 60 || !std::isfinite(e[l])) not_converged();
            // Wilkinson shift from the leading 2 x 2 block.
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = std::hypot(g, 1.0);
            g = d[m] - d[l] + e[l] / (g + std::copysign(r, g));
            double s = 1.0, c = 1.0, p = 0.0;
            bool underflow = false;
            for (size_t i = m; i-- > l;) {
                const double f = s * e[i], b = c * e[i];
                r = std::hypot(f, g);
                e[i + 1] = r;
                if (r == 0.0) {
                    // The chase met an exact zero: the block has split; restart.
                    d[i + 1] -= p;
                    e[m] = 0.0;
                    underflow = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                for (size_t k = 0; k < n; ++k) {
                    const double zi = Z(k, i), zi1 = Z(k, i + 1);
                    Z(k, i + 1) = s * zi + c * zi1;
                    Z(k, i) = c * zi - s * zi1;
                }
            }
            if (underflow) continue;
            d[l] -= p;
            e[l] = g;
            e[m] = 0.0;
        }
    }
}

// The root of the secular equation 1/rho + sum_j z2[j] / (d[j] - x) = 0 that lies
// just above d[i] (d strictly increasing, rho > 0), as d[origin] + tau with origin
// the nearer pole, so that the differences d[j] - x can be formed accurately.
//
// Each step models the two sums left and right of the root by one pole each,
// matching value and slope (Li's "middle way"), and solves the resulting quadratic;
// a step that leaves the bracket is replaced by bisection.
inline void secular_root(const double* d, const double* z2, size_t K, double rho, size_t i,
                         size_t& origin, double& tau, double* inv) {
    if (K == 1) {
        origin = 0;
        tau = rho * z2[0];
        return;
    }
    const double rhoinv = 1.0 / rho;
    size_t left_pole, right_pole;  // the poles of the two one-pole models
    double lo, hi;
    if (i + 1 < K) {
        left_pole = i;
        right_pole = i + 1;
        const double gap = d[i + 1] - d[i];
        const double mid = gap / 2;
        double w = rhoinv;
        for (size_t j = 0; j < K; ++j) w += z2[j] / ((d[j] - d[i]) - mid);
        if (w >= 0.0) {
            origin = i;
            lo = 0.0;
            hi = mid;
        } else {
            origin = i + 1;
            lo = -(gap - mid);
            hi = 0.0;
        }
    } else {
        left_pole = K - 2;
        right_pole = K - 1;
        origin = K - 1;
        double sum = 0.0;
        for (size_t j = 0; j < K; ++j) sum += z2[j];
        lo = 0.0;
        hi = rho * sum * (1 + 4 * eps) + std::numeric_limits<double>::min();
    }
    const double base = d[origin];
    tau = (lo + hi) / 2;
    for (int iter = 0; iter < 200; ++iter) {
        // The divisions first, in a loop of their own that the compiler can vectorise.
        for (size_t j = 0; j < K; ++j) inv[j] = 1.0 / ((d[j] - base) - tau);
        double psi = 0.0, dpsi = 0.0, phi = 0.0, dphi = 0.0;
        for (size_t j = 0; j <= left_pole; ++j) {
            const double t = z2[j] * inv[j];
            psi += t;
            dpsi += t * inv[j];
        }
        for (size_t j = left_pole + 1; j < K; ++j) {
            const double t = z2[j] * inv[j];
            phi += t;
            dphi += t * inv[j];
        }
        const double w = rhoinv + psi + phi;
        const double bound = 8.0 * (std::fabs(psi) + std::fabs(phi)) + 2.0 * rhoinv +
                             3.0 * std::fabs(tau) * (dpsi + dphi);
        if (std::fabs(w) <= eps * bound) return;
        if (w > 0.0) hi = tau;
        else lo = tau;
        if (!(hi - lo > 4 * eps * std::max(std::fabs(lo), std::fabs(hi)))) return;
        const double del1 = (d[left_pole] - base) - tau, del2 = (d[right_pole] - base) - tau;
        const double b = dpsi * del1 * del1, e = dphi * del2 * del2;
        const double C = rhoinv + (psi - b / del1) + (phi - e / del2);
        const double B = C * (del1 + del2) + b + e;
        const double cst = del1 * del2 * w;
        double eta;
        if (C == 0.0) {
            eta = cst / B;
        } else {
            const double disc = std::sqrt(std::max(0.0, B * B - 4.0 * C * cst));
            const double den = B + std::copysign(disc, B);
            eta = den != 0.0 ? 2.0 * cst / den : std::numeric_limits<double>::quiet_NaN();
        }
        double next = tau + eta;
        if (!(next > lo && next < hi)) next = lo / 2 + hi / 2;
        if (next == tau) return;
        tau = next;
    }
    not_converged();
}

// Sorted eigenpairs of the block [lo, hi) of (d, e) into d[lo, hi) (ascending) and
// Z[lo.., lo..] (columns), Z being zero outside the diagonal blocks on entry.
class DivideConquer {
public:
    DivideConquer(double* d, double* e, double* z, size_t n) : d_(d), e_(e), z_(z), n_(n) {}

    void solve(size_t lo, size_t hi) {
        const size_t N = hi - lo;
        if (N <= leaf_size) {
            leaf(lo, hi);
            return;
        }
        const size_t mid = lo + N / 2;
        const double beta = e_[mid - 1];
        const double rho = std::fabs(beta);
        d_[mid - 1] -= rho;
        d_[mid] -= rho;
        // The halves touch disjoint parts of d, e and z: large ones run side by side.
        ThreadPool& pool = default_pool();
        if (N >= parallel_halves && pool.thread_count() >= 2) {
            const std::vector<Chunk> halves{{lo, mid}, {mid, hi}};
            run_chunks(pool, halves, [this](size_t, size_t first, size_t last) { solve(first, last); });
        } else {
            solve(lo, mid);
            solve(mid, hi);
        }
        merge(lo, mid, hi, beta);
    }

private:
    Block Z(size_t lo) const { return Block{z_ + lo * n_ + lo, n_}; }

    void leaf(size_t lo, size_t hi) {
        const size_t N = hi - lo;
        const Block Q = Z(lo);
        for (size_t i = 0; i < N; ++i) Q(i, i) = 1.0;
        std::vector<double> e(N, 0.0);  // the coupling to the next block stays out
        std::copy(e_ + lo, e_ + hi - 1, e.begin());
        ql_implicit(d_ + lo, e.data(), N, Q);
        // Sort ascending, carrying the columns along.
        std::vector<size_t> order(N);
        for (size_t i = 0; i < N; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d_[lo + a] < d_[lo + b]; });
        std::vector<double> dv(N), qv(N * N);
        for (size_t k = 0; k < N; ++k) {
            dv[k] = d_[lo + order[k]];
            for (size_t i = 0; i < N; ++i) qv[i * N + k] = Q(i, order[k]);
        }
        for (size_t k = 0; k < N; ++k) d_[lo + k] = dv[k];
        for (size_t i = 0; i < N; ++i)
            for (size_t k = 0; k < N; ++k) Q(i, k) = qv[i * N + k];
    }

    void merge(size_t lo, size_t mid, size_t hi, double beta) {
        const size_t N = hi - lo, n1 = mid - lo;
        const Block Q = Z(lo);
        // z = Q^T u: the last row of Q1 and the (signed) first row of Q2; its squared
        // norm is 2, folded into rho so that z has unit length.
        const double sgn = beta < 0 ? -1.0 : 1.0;
        const double rho = 2.0 * std::fabs(beta);
        std::vector<double> z(N), dd(d_ + lo, d_ + hi);
        const double r2 = 1.0 / std::sqrt(2.0);
        for (size_t k = 0; k < n1; ++k) z[k] = Q(n1 - 1, k) * r2;
        for (size_t k = n1; k < N; ++k) z[k] = sgn * Q(n1, k) * r2;
        // Columns of Q1 live in the top rows only, those of Q2 in the bottom rows;
        // a deflating rotation can mix the two.
        std::vector<unsigned char> part(N);
        for (size_t k = 0; k < N; ++k) part[k] = k < n1 ? 1 : 2;

        // Merge the two ascending halves into one ascending order.
        std::vector<size_t> order(N);
        for (size_t k = 0; k < N; ++k) order[k] = k;
        std::inplace_merge(order.begin(), order.begin() + n1, order.end(),
                           [&](size_t a, size_t b) { return dd[a] < dd[b]; });

        double dmax = 0.0;
        for (size_t k = 0; k < N; ++k) dmax = std::max(dmax, std::fabs(dd[k]));
        double zmax = 0.0;
        for (size_t k = 0; k < N; ++k) zmax = std::max(zmax, std::fabs(z[k]));
        const double tol = 8.0 * eps * std::max(dmax, rho * zmax);

        std::vector<size_t> kept;       // column indices, ascending in dd
        std::vector<size_t> deflated;   // column indices whose pair is final
        for (size_t idx : order) {
            if (rho * std::fabs(z[idx]) <= tol) {
                deflated.push_back(idx);
                continue;
            }
            if (!kept.empty()) {
                const size_t p = kept.back();
                // Rotate z[p] into z[idx]; when the poles are close enough the
                // rotated pair decouples and p deflates.
                const double s0 = z[p], c0 = z[idx];
                const double t = std::hypot(c0, s0);
                const double c = c0 / t, s = -s0 / t;
                if (std::fabs((dd[idx] - dd[p]) * c * s) <= tol) {
                    z[idx] = t;
                    z[p] = 0.0;
                    for (size_t i = 0; i < N; ++i) {
                        const double qp = Q(i, p), qn = Q(i, idx);
                        Q(i, p) = c * qp + s * qn;
                        Q(i, idx) = c * qn - s * qp;
                    }
                    if (part[p] != part[idx]) part[p] = part[idx] = 3;
                    const double dp = dd[p] * c * c + dd[idx] * s * s;
                    dd[idx] = dd[p] * s * s + dd[idx] * c * c;
                    dd[p] = dp;
                    kept.back() = idx;
                    deflated.push_back(p);
                    continue;
                }
            }
            kept.push_back(idx);
        }

        const size_t K = kept.size();
        std::vector<double> lam(N), qnew(N * N, 0.0);
        if (K > 0) {
            std::vector<double> dk(K), z2(K), zk(K);
            for (size_t a = 0; a < K; ++a) {
                dk[a] = dd[kept[a]];
                zk[a] = z[kept[a]];
                z2[a] = zk[a] * zk[a];
            }
            // delta[i * K + j] = dk[j] - lambda_i, formed from the nearer pole.
            // Each root, each column of the z-hat products and each row of U is
            // computed on its own, so long merges share them between threads.
            auto in_ranges = [K](const auto& f) { for_even_chunks(K >= parallel_merge, K, 1, f); };
            std::vector<double> delta(K * K);
            in_ranges([&](size_t first, size_t last) {
                std::vector<double> inv(K);
                for (size_t i = first; i < last; ++i) {
                    size_t o;
                    double tau;
                    secular_root(dk.data(), z2.data(), K, rho, i, o, tau, inv.data());
                    lam[i] = dk[o] + tau;
                    for (size_t j = 0; j < K; ++j) delta[i * K + j] = (dk[j] - dk[o]) - tau;
                }
            });
            // z-hat from the roots: zhat_j^2 = prod_i (lambda_i - d_j) / (rho prod_{i != j} (d_i - d_j)),
            // accumulated a root at a time (in increasing i for every j) so that every
            // loop runs along a row of delta.
            std::vector<double> prod(K, 1.0);
            in_ranges([&](size_t first, size_t last) {
                for (size_t i = 0; i < K; ++i) {
                    const double* di = delta.data() + i * K;
                    const double dki = dk[i];
                    for (size_t j = first; j < std::min(i, last); ++j) prod[j] *= -di[j] / (dki - dk[j]);
                    if (i >= first && i < last) prod[i] *= -di[i] / rho;
                    for (size_t j = std::max(i + 1, first); j < last; ++j) prod[j] *= -di[j] / (dki - dk[j]);
                }
            });
            std::vector<double> zhat(K);
            for (size_t j = 0; j < K; ++j) zhat[j] = std::copysign(std::sqrt(std::fabs(prod[j])), zk[j]);
            // Ut[i * K + j] = zhat_j / (d_j - lambda_i), rows normalised: row i is the
            // eigenvector of lambda_i; U is its transpose.
            std::vector<double> Ut(K * K);
            in_ranges([&](size_t first, size_t last) {
                for (size_t i = first; i < last; ++i) {
                    double* ui = Ut.data() + i * K;
                    const double* di = delta.data() + i * K;
                    for (size_t j = 0; j < K; ++j) ui[j] = zhat[j] / di[j];
                    // Four lanes let the squares' additions overlap, as one in-order
                    // chain would not.
                    const double inv_norm =
                        1.0 / std::sqrt(lane_folded_dot<4, LaneFold::neighbours>(ui, ui, K));
                    for (size_t j = 0; j < K; ++j) ui[j] *= inv_norm;
                }
            });
            if (!std::isfinite(lam[K - 1]) || !std::isfinite(lam[0])) not_converged();
            // New columns = Q[:, kept] * U, one product per half of the rows.
            for (int half = 0; half < 2; ++half) {
                const size_t r0 = half == 0 ? 0 : n1, rows = half == 0 ? n1 : N - n1;
                const unsigned char bit = half == 0 ? 1 : 2;
                std::vector<size_t> cols;
                for (size_t a = 0; a < K; ++a)
                    if (part[kept[a]] & bit) cols.push_back(a);
                if (cols.empty()) continue;
                const size_t kc = cols.size();
                std::vector<double> qa(rows * kc), ua(kc * K), out(rows * K, 0.0);
                for (size_t i = 0; i < rows; ++i)
                    for (size_t c = 0; c < kc; ++c) qa[i * kc + c] = Q(r0 + i, kept[cols[c]]);
                // ua = U[cols, :], read from Ut in tiles to stay within the cache.
                constexpr size_t tile = 32;
                for (size_t a0 = 0; a0 < K; a0 += tile)
                    for (size_t c0 = 0; c0 < kc; c0 += tile)
                        for (size_t a = a0; a < std::min(K, a0 + tile); ++a) {
                            const double* ua_row = Ut.data() + a * K;
                            for (size_t c = c0; c < std::min(kc, c0 + tile); ++c) ua[c * K + a] = ua_row[cols[c]];
                        }
                kernels::dispatch_gemm_f64(qa.data(), ua.data(), out.data(), rows, kc, K);
                for (size_t i = 0; i < rows; ++i)
                    for (size_t a = 0; a < K; ++a) qnew[(r0 + i) * N + a] = out[i * K + a];
            }
        }
        // Deflated pairs pass through.
        for (size_t a = 0; a < deflated.size(); ++a) {
            const size_t col = K + a;
            lam[col] = dd[deflated[a]];
            for (size_t i = 0; i < N; ++i) qnew[i * N + col] = Q(i, deflated[a]);
        }
        // Sort ascending and store.
        std::vector<size_t> final_order(N);
        for (size_t k = 0; k < N; ++k) final_order[k] = k;
        std::sort(final_order.begin(), final_order.end(), [&](size_t a, size_t b) { return lam[a] < lam[b]; });
        for (size_t k = 0; k < N; ++k) d_[lo + k] = lam[final_order[k]];
        for (size_t i = 0; i < N; ++i)
            for (size_t k = 0; k < N; ++k) Q(i, k) = qnew[i * N + final_order[k]];
    }

    double* d_;
    double* e_;
    double* z_;
    size_t n_;
};

} // namespace tridiagonal_detail

// Eigen-decomposition of the n x n symmetric tridiagonal matrix with diagonal d
// (n entries) and off-diagonal e (n - 1 entries, e[i] coupling i and i + 1). On
// return d holds the eigenvalues in ascending order and z (n x n, row-major) the
// eigenvectors as columns, column k belonging to d[k]. e is overwritten.
inline void tridiagonal_eig(double* d, double* e, double* z, size_t n) {
    std::fill(z, z + n * n, 0.0);
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(d[i]) || (i + 1 < n && !std::isfinite(e[i]))) tridiagonal_detail::not_converged();
    // Split where an off-diagonal entry is negligible: the blocks are independent.
    size_t start = 0;
    tridiagonal_detail::DivideConquer dc(d, e, z, n);
    for (size_t i = 0; i < n; ++i) {
        const bool end = i + 1 == n ||
                         std::fabs(e[i]) <= tridiagonal_detail::eps * std::sqrt(std::fabs(d[i])) *
                                                std::sqrt(std::fabs(d[i + 1]));
        if (!end) continue;
        if (i + 1 < n) e[i] = 0.0;
        dc.solve(start, i + 1);
        start = i + 1;
    }
    // Blocks are sorted one by one; order them together.
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    if (!std::is_sorted(d, d + n)) {
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d[a] < d[b]; });
        std::vector<double> dv(n), zv(n * n);
        for (size_t k = 0; k < n; ++k) {
            dv[k] = d[order[k]];
            for (size_t i = 0; i < n; ++i) zv[i * n + k] = z[i * n + order[k]];
        }
        std::copy(dv.begin(), dv.end(), d);
        std::copy(zv.begin(), zv.end(), z);
    }
}

} // namespace velmora
