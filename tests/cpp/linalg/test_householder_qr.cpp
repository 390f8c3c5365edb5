/*
 * Checks a QR factorisation by its properties, with no stored expected values. Each case builds a
 * row-major matrix and hands it to one helper, which factorises it and then tests the shapes, the
 * exact zeros of R, the product Q R and the inner products of Q's columns. The cases run for float
 * and double, and the caller chooses the tolerance for the element type and the size.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <random>
#include <vector>

#include "velmora/linalg/householder_qr.hpp"

using velmora::Array;
using velmora::householder_qr;

namespace {

template <class T>
Array<T> random_matrix(size_t m, size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> d;
    Array<T> a({m, n});
    for (size_t i = 0; i < m * n; ++i) a.data()[i] = T(d(gen));
    return a;
}

template <class T>
void check(const Array<T>& a, bool complete, double tol) {
    // q is the column count of Q and the row count of R: a 6 by 4 input gives 4, or 6 when
    // complete, while 4 by 6 gives 4 both ways.
    const size_t m = a.shape()[0], n = a.shape()[1], q = complete ? m : std::min(m, n);
    const auto f = householder_qr(a, complete);
    REQUIRE(f.Q.shape() == std::vector<size_t>{m, q});
    REQUIRE(f.R.shape() == std::vector<size_t>{q, n});
    // Entries below the diagonal must be exactly zero, with no tolerance. The bound min(i, n)
    // stays inside R's n columns when a complete R has more rows than columns.
    for (size_t i = 0; i < q; ++i)
        for (size_t j = 0; j < std::min(i, n); ++j) CHECK(f.R.data()[i * n + j] == T(0));
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (size_t c = 0; c < q; ++c) s += double(f.Q.data()[i * q + c]) * double(f.R.data()[c * n + j]);
            CHECK(std::fabs(s - double(a.data()[i * n + j])) < tol);
        }
    for (size_t p = 0; p < q; ++p)
        for (size_t r = 0; r < q; ++r) {
            double s = 0.0;
            for (size_t i = 0; i < m; ++i) s += double(f.Q.data()[i * q + p]) * double(f.Q.data()[i * q + r]);
            CHECK(std::fabs(s - (p == r ? 1.0 : 0.0)) < tol);
        }
}

} // namespace

TEST_CASE_TEMPLATE("Q R reproduces any matrix with orthonormal Q", T, float, double) {
    const double tol = sizeof(T) == 4 ? 1e-5 : 1e-13;
    for (bool complete : {false, true}) {
        check(random_matrix<T>(6, 4, 1), complete, tol);
        check(random_matrix<T>(4, 6, 2), complete, tol);
        check(random_matrix<T>(5, 5, 3), complete, tol);
        Array<T> dependent = random_matrix<T>(6, 3, 4);
        // Doubling is exact in floating point, so column 1 depends exactly on column 0.
        for (size_t i = 0; i < 6; ++i) dependent.data()[i * 3 + 1] = T(2) * dependent.data()[i * 3];
        check(dependent, complete, tol);
        check(Array<T>({4, 3}), complete, tol);  // zeros: every reflection is the identity
        check(Array<T>({0, 3}), complete, tol);
        // With no columns there is nothing to reproduce, yet the complete Q must still be an
        // orthonormal 3 by 3.
        check(Array<T>({3, 0}), complete, tol);
        // Several blocks of reflections, and a last block cut short.
        check(random_matrix<T>(100, 70, 5), complete, sizeof(T) == 4 ? 1e-4 : 1e-12);
        check(random_matrix<T>(70, 100, 6), complete, sizeof(T) == 4 ? 1e-4 : 1e-12);
        Array<T> gap = random_matrix<T>(80, 40, 7);  // a zero column inside a block
        for (size_t i = 0; i < 80; ++i) gap.data()[i * 40 + 35] = T(0);
        check(gap, complete, sizeof(T) == 4 ? 1e-4 : 1e-12);
    }
    // Columns long enough for their inner products to be summed in pieces (their
    // length, about 200, scales the rounding errors).
    check(random_matrix<T>(40000, 12, 8), false, sizeof(T) == 4 ? 5e-3 : 1e-11);
}
