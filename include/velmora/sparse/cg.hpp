#pragma once
// Conjugate-gradient solver for A x = b with a square sparse A, started from x = 0
// and without preconditioning. Meant for symmetric positive definite matrices;
// nothing checks that. The scalars are always double; the vectors stay in T.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "velmora/core/array.hpp"
#include "velmora/reduce/summation.hpp"
#include "velmora/sparse/sparse.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora {

namespace cg_detail {

// Below this |p . Ap| the step length is meaningless and the iteration stops.
inline constexpr double breakdown_curvature = 1e-18;

inline bool breaks_down(double pap) noexcept { return std::fabs(pap) < breakdown_curvature; }

// Dot product accumulated in double in ascending order, each element widened first.
template <class T>
inline double dot(const T* a, const T* b, size_t n) noexcept {
    return in_order_dot<double>(a, b, n);
}

// s * v formed in double, then brought back to T: rounded for float, truncated
// toward zero for the integer types.
template <class T>
inline T scaled(double s, T v) noexcept {
    if constexpr (std::is_same_v<T, double>) return s * v;
    else if constexpr (std::is_same_v<T, float>) return static_cast<float>(s * static_cast<double>(v));
    else return convert_element<T>(s * static_cast<double>(v));
}

// x += alpha p.
template <class T>
inline void advance(double alpha, const T* p, T* x, size_t n) noexcept {
    for (size_t k = 0; k < n; ++k) x[k] = wrap::add(scaled(alpha, p[k]), x[k]);
}

// r -= alpha Ap.
template <class T>
inline void update_residual(double alpha, const T* ap, T* r, size_t n) noexcept {
    for (size_t k = 0; k < n; ++k) r[k] = wrap::sub(r[k], scaled(alpha, ap[k]));
}

// x += alpha p and r -= alpha Ap; returns the new r . r. The two updates also
// stand alone, for a solver that holds the vectors in parts: it updates each
// part on its own and takes r . r over all of them, in order. Here r . r is
// accumulated in the pass that updates r (the same in-order sum as dot, one
// pass over r fewer).
template <class T>
inline double step(double alpha, const T* p, const T* ap, T* x, T* r, size_t n) noexcept {
    advance(alpha, p, x, n);
    double rs = 0.0;
    for (size_t k = 0; k < n; ++k) {
        r[k] = wrap::sub(r[k], scaled(alpha, ap[k]));
        rs = static_cast<double>(r[k]) * static_cast<double>(r[k]) + rs;
    }
    return rs;
}

// p = beta p + r.
template <class T>
inline void turn(double beta, const T* r, T* p, size_t n) noexcept {
    for (size_t k = 0; k < n; ++k) p[k] = wrap::add(scaled(beta, p[k]), r[k]);
}

} // namespace cg_detail

// How a solve ended, for the caller to report: the engine itself never warns.
struct CgOutcome {
    int32_t iterations = 0;     // completed updates of x
    double residual_norm = 0.0; // norm of the last recursively updated residual
    bool converged = false;     // that norm fell below the tolerance
};

// Stops when the recursively updated residual's Euclidean norm falls below `tol`,
// on breakdown, or after `max_iter` iterations, returning the x reached; none of
// these is an error. `outcome`, when given, says which of them happened.
template <class T>
Array<T> cg_solve(const CsrMatrix<T>& a, const Array<T>& b, int32_t max_iter, double tol,
                  CgOutcome* outcome = nullptr) {
    const uint64_t n = a.rows;
    if (a.cols != n) throw std::invalid_argument("cg_solve requires square");
    if (b.ndim() != 1 || b.size() != n) throw std::invalid_argument("cg_solve: b size mismatch");
    CgOutcome local;
    CgOutcome& out = outcome ? *outcome : local;
    out = CgOutcome{};
    Array<T> x({n});
    Array<T> r = b;
    Array<T> p = r;
    Array<T> ap({n}, Layout::RowMajor, no_fill);
    double rs = cg_detail::dot(r.data(), r.data(), n);
    out.residual_norm = std::sqrt(rs);
    if (out.residual_norm < tol) {
        out.converged = true;
        return x;
    }
    for (int32_t iter = 0; iter < max_iter; ++iter) {
        a.matvec_into(p.data(), ap.data());
        const double pap = cg_detail::dot(p.data(), ap.data(), n);
        if (cg_detail::breaks_down(pap)) break;
        const double alpha = rs / pap;
        const double rs_new = cg_detail::step(alpha, p.data(), ap.data(), x.data(), r.data(), n);
        out.iterations = iter + 1;
        out.residual_norm = std::sqrt(rs_new);
        if (out.residual_norm < tol) {
            out.converged = true;
            break;
        }
        cg_detail::turn(rs_new / rs, r.data(), p.data(), n);
        rs = rs_new;
    }
    return x;
}

} // namespace velmora
