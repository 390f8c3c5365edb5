/*
 * Checks a conjugate gradient solver on CSR matrices against hand-worked answers and a dense
 * Gaussian elimination. Small builders turn coordinate triplets into the matrices, and the
 * five-point Laplacian serves as the larger positive definite system. Beyond plain convergence,
 * the cases fix what is returned after a zero right-hand side, a breakdown or the iteration limit,
 * and how integer element types behave. The optional outcome record is checked as well, including
 * that asking for it leaves the solution unchanged.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "velmora/sparse/cg.hpp"

using namespace velmora;
using namespace test_support;

namespace {

constexpr int32_t max_iter = 1000;
constexpr double tol = 1e-8;

// vals[k] belongs to the pair where[k], so the two lists must have equal length.
template <class T>
CsrMatrix<T> matrix(size_t n, std::vector<std::pair<size_t, size_t>> where, std::vector<T> vals) {
    std::vector<uint64_t> r, c;
    for (auto [i, j] : where) {
        r.push_back(i);
        c.push_back(j);
    }
    return CsrMatrix<T>::from_coo(n, n, r, c, std::move(vals), true);
}

template <class T>
CsrMatrix<T> identity(size_t n) {
    std::vector<uint64_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    return CsrMatrix<T>::from_coo(n, n, idx, idx, std::vector<T>(n, T(1)), true);
}

// Five-point Laplacian on a g x g grid.
template <class T>
CsrMatrix<T> poisson(size_t g) {
    std::vector<uint64_t> r, c;
    std::vector<T> v;
    auto add = [&](size_t i, size_t j, T x) {
        r.push_back(i);
        c.push_back(j);
        v.push_back(x);
    };
    for (size_t y = 0; y < g; ++y)
        for (size_t x = 0; x < g; ++x) {
            // Cells are numbered row by row, so vertical neighbours are g apart. On a 3 x 3 grid
            // the centre is 4, with neighbours 3, 5, 1 and 7.
            const size_t i = y * g + x;
            add(i, i, T(4));
            // The edge tests stop a cell from being coupled across a line break: for g = 3, cell 3
            // starts a row and cell 2 ends the one before. Each kept pair is added once from
            // either side, which keeps the matrix symmetric as the solver needs.
            if (x > 0) add(i, i - 1, T(-1));
            if (x + 1 < g) add(i, i + 1, T(-1));
            if (y > 0) add(i, i - g, T(-1));
            if (y + 1 < g) add(i, i + g, T(-1));
        }
    return CsrMatrix<T>::from_coo(g * g, g * g, r, c, std::move(v), true);
}

// Gaussian elimination with partial pivoting on the dense form.
std::vector<double> dense_solve(const CsrMatrix<double>& a, std::vector<double> b) {
    const size_t n = a.rows;
    Array<double> m = a.to_dense();
    for (size_t k = 0; k < n; ++k) {
        // The strict comparison below keeps the earliest row among equal magnitudes.
        size_t piv = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(m.at(i, k)) > std::fabs(m.at(piv, k))) piv = i;
        for (size_t j = 0; j < n; ++j) std::swap(m.at(k, j), m.at(piv, j));
        // The right-hand side moves with its row, so each equation stays whole. If piv equals k,
        // both swaps change nothing.
        std::swap(b[k], b[piv]);
        for (size_t i = k + 1; i < n; ++i) {
            // A singular matrix would leave a zero pivot and divide by it, so this reference suits
            // invertible systems only.
            const double f = m.at(i, k) / m.at(k, k);
            for (size_t j = k; j < n; ++j) m.at(i, j) -= f * m.at(k, j);
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(n);
    // The test decrements after comparing, so k runs from n - 1 down to 0 and the unsigned index
    // is not used after wrapping.
    for (size_t k = n; k-- > 0;) {
        double s = b[k];
        // The unknowns after k are already solved, which is why the rows are taken from the bottom
        // up.
        for (size_t j = k + 1; j < n; ++j) s -= m.at(k, j) * x[j];
        x[k] = s / m.at(k, k);
    }
    return x;
}

} // namespace

TEST_CASE("solves a small symmetric positive definite system") {
    auto a = matrix<double>(2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {4, 1, 1, 3});
    // The determinant is 4 * 3 - 1 * 1 = 11, giving x = (3 - 2) / 11 and (8 - 1) / 11. Two
    // iterations are enough, since in exact arithmetic the method ends within n steps.
    auto x = cg_solve(a, vec<double>({1, 2}), 2, tol);
    CHECK(x.flat(0) == doctest::Approx(1.0 / 11).epsilon(1e-12));
    CHECK(x.flat(1) == doctest::Approx(7.0 / 11).epsilon(1e-12));
}

TEST_CASE("2-D Poisson matrix agrees with a dense solve") {
    const size_t g = 8, n = g * g;
    std::vector<double> rhs(n);
    for (size_t i = 0; i < n; ++i) rhs[i] = std::sin(0.3 * double(i)) + 1.0;
    const auto expected = dense_solve(poisson<double>(g), rhs);

    auto x = cg_solve(poisson<double>(g), vec<double>(rhs), max_iter, tol);
    std::vector<float> rhs_f(rhs.begin(), rhs.end());
    // Single precision carries about seven decimal digits, so both the tolerance and the match are
    // looser here.
    auto xf = cg_solve(poisson<float>(g), vec<float>(rhs_f), max_iter, 1e-4);
    for (size_t i = 0; i < n; ++i) {
        CHECK(x.flat(i) == doctest::Approx(expected[i]).epsilon(1e-8));
        CHECK(xf.flat(i) == doctest::Approx(expected[i]).epsilon(1e-4));
    }
}

TEST_CASE("trivial right-hand sides and the identity") {
    auto a = poisson<double>(3);
    auto zero = cg_solve(a, Array<double>({9}), max_iter, tol);
    for (size_t i = 0; i < 9; ++i) CHECK(zero.flat(i) == 0.0);

    auto b = vec<double>({0.5, -3.25, 7});
    // With the identity the step length is b . b / b . b = 1, so a single iteration lands on b
    // exactly.
    auto x = cg_solve(identity<double>(3), b, 1, tol);
    for (size_t i = 0; i < 3; ++i) CHECK(x.flat(i) == b.flat(i));

    // 40000000000 does not fit in 32 bits and its square, 1.6e21, does not fit in 64, yet the step
    // still has to come out as 1.
    auto bi = vec<int64_t>({5, -12, 40000000000});
    auto xi = cg_solve(identity<int64_t>(3), bi, max_iter, tol);
    for (size_t i = 0; i < 3; ++i) CHECK(xi.flat(i) == bi.flat(i));
}

TEST_CASE("integer updates truncate toward zero") {
    // alpha = 9 / 18 = 0.5: x = trunc(0.5 * 3) = 1 and r = 3 - trunc(0.5 * 6) = 0.
    auto x = cg_solve(matrix<int32_t>(1, {{0, 0}}, {2}), vec<int32_t>({3}), max_iter, tol);
    // The exact solution is 1.5, but the truncated residual is 0, so the run ends with 1.
    CHECK(x.flat(0) == 1);
}

TEST_CASE("breakdown and non-convergence return the current x") {
    // Both matrices have p . Ap = 0 on the first step; a zero iteration limit
    // returns the starting point.
    auto zero = cg_solve(CsrMatrix<double>(2, 2), vec<double>({1, 1}), max_iter, tol);
    // An empty matrix makes Ap zero, so no step length can be formed and x stays at its zero
    // start.
    CHECK(zero.flat(1) == 0.0);
    auto indefinite = cg_solve(matrix<double>(2, {{0, 0}, {1, 1}}, {1, -1}), vec<double>({1, 1}), max_iter, tol);
    // With p = (1, 1), Ap = (1, -1) and p . Ap = 1 - 1 = 0, although this matrix is invertible.
    CHECK(indefinite.flat(1) == 0.0);
    auto capped = cg_solve(poisson<double>(8), vec<double>(std::vector<double>(64, 1.0)), 0, tol);
    CHECK(capped.flat(0) == 0.0);
}

TEST_CASE("the outcome says how the solve ended") {
    CgOutcome o;
    cg_solve(identity<double>(3), vec<double>({1, 2, 3}), max_iter, tol, &o);
    CHECK(o.converged);
    CHECK(o.iterations == 1);
    CHECK(o.residual_norm == 0.0);

    cg_solve(identity<double>(3), Array<double>({3}), max_iter, tol, &o);
    // A zero right-hand side is solved by the zero start, so it counts as converged without a
    // step.
    CHECK((o.converged && o.iterations == 0 && o.residual_norm == 0.0));

    // Breakdown on the first step leaves the residual at |b|.
    cg_solve(CsrMatrix<double>(2, 2), vec<double>({3, 4}), max_iter, tol, &o);
    // The record still held converged = true from the solve before, so this also shows that a call
    // overwrites it. The residual is |(3, 4)| = 5.
    CHECK_FALSE(o.converged);
    CHECK(o.iterations == 0);
    CHECK(o.residual_norm == 5.0);

    // The limit: the x returned is the one a run without the report returns.
    auto a = poisson<double>(8);
    auto b = vec<double>(std::vector<double>(64, 1.0));
    auto capped = cg_solve(a, b, 3, tol, &o);
    CHECK_FALSE(o.converged);
    CHECK(o.iterations == 3);
    CHECK(o.residual_norm > tol);
    auto plain = cg_solve(a, b, 3, tol);
    // Exact equality is meant: filling in the record must not alter the arithmetic.
    for (size_t i = 0; i < 64; ++i) CHECK(capped.flat(i) == plain.flat(i));
}

TEST_CASE("shape errors") {
    auto rect = CsrMatrix<double>(2, 3);
    CHECK_THROWS_WITH_AS(cg_solve(rect, vec<double>({1, 2}), max_iter, tol), "cg_solve requires square",
                         std::invalid_argument);
    auto a = identity<double>(2);
    CHECK_THROWS_WITH_AS(cg_solve(a, vec<double>({1, 2, 3}), max_iter, tol), "cg_solve: b size mismatch",
                         std::invalid_argument);
    // This array has the right number of elements but two dimensions, and b must have one.
    CHECK_THROWS_WITH_AS(cg_solve(a, Array<double>({2, 1}), max_iter, tol), "cg_solve: b size mismatch",
                         std::invalid_argument);
}
