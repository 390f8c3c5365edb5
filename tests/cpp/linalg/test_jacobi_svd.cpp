/*
 * Tests a singular value decomposition mainly through one helper, which rebuilds the input from
 * the three factors and checks that the values descend and that U's columns and Vt's rows are
 * orthonormal. The random shapes go through it in both thin and full form. The other cases compare
 * the singular values themselves with known ones, for diagonal, very large and steeply graded
 * input, and expect a NaN to be refused.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "velmora/linalg/jacobi_svd.hpp"

using velmora::Array;
using velmora::jacobi_svd;

namespace {

Array<double> random_matrix(size_t m, size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> d;
    Array<double> a({m, n});
    for (size_t i = 0; i < m * n; ++i) a.data()[i] = d(gen);
    return a;
}

// max |U diag(S) Vt - A| over the first k columns / rows, and max |QᵀQ - I| of U and V.
void check(const Array<double>& a, bool full) {
    const size_t m = a.shape()[0], n = a.shape()[1], k = std::min(m, n);
    const auto r = jacobi_svd(a, full, true);
    CHECK(r.U.shape() == std::vector<size_t>{m, full ? m : k});
    CHECK(r.Vt.shape() == std::vector<size_t>{full ? n : k, n});
    // U's row stride. It can exceed k: a full 7 by 4 factorisation has ku = 7 while only k = 4
    // singular values enter the product.
    const size_t ku = r.U.shape()[1];
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (size_t c = 0; c < k; ++c) s += r.U.data()[i * ku + c] * r.S.data()[c] * r.Vt.data()[c * n + j];
            CHECK(std::fabs(s - a.data()[i * n + j]) < 1e-12);
        }
    // Written as c + 1 < k because k - 1 would wrap to a huge unsigned value at k = 0.
    for (size_t c = 0; c + 1 < k; ++c) CHECK(r.S.data()[c] >= r.S.data()[c + 1]);
    for (size_t p = 0; p < ku; ++p)
        for (size_t q = 0; q < ku; ++q) {
            double s = 0.0;
            for (size_t i = 0; i < m; ++i) s += r.U.data()[i * ku + p] * r.U.data()[i * ku + q];
            CHECK(std::fabs(s - (p == q ? 1.0 : 0.0)) < 1e-12);
        }
    // Right singular vectors are the rows of Vt, so this pass multiplies row by row where the one
    // for U took columns.
    const size_t kv = r.Vt.shape()[0];
    for (size_t p = 0; p < kv; ++p)
        for (size_t q = 0; q < kv; ++q) {
            double s = 0.0;
            for (size_t j = 0; j < n; ++j) s += r.Vt.data()[p * n + j] * r.Vt.data()[q * n + j];
            CHECK(std::fabs(s - (p == q ? 1.0 : 0.0)) < 1e-12);
        }
}

} // namespace

TEST_CASE("tall, wide and square matrices, thin and full") {
    for (bool full : {false, true}) {
        check(random_matrix(7, 4, 1), full);
        check(random_matrix(4, 7, 2), full);
        check(random_matrix(5, 5, 3), full);
        check(random_matrix(1, 1, 4), full);
    }
}

TEST_CASE("rank-deficient and zero matrices still give orthonormal factors") {
    Array<double> a = random_matrix(6, 3, 5);
    // The repeat makes one singular value zero up to rounding. A then fixes no direction for that
    // column of U, but check still demands a unit vector orthogonal to the others.
    for (size_t i = 0; i < 6; ++i) a.data()[i * 3 + 2] = a.data()[i * 3 + 0]; // a repeated column
    check(a, false);
    check(a, true);
    check(Array<double>({3, 2}), true);
    const auto z = jacobi_svd(Array<double>({0, 3}), false, true);
    CHECK(z.S.size() == 0);
    CHECK(z.Vt.shape() == std::vector<size_t>{0, 3});
}

TEST_CASE("a diagonal keeps its tiny values exactly; overflow-sized entries are scaled") {
    Array<double> d({3, 3});
    d.data()[0] = 1.0;
    d.data()[4] = 1e-14;
    d.data()[8] = 1e-12;
    const auto r = jacobi_svd(d, false, false);
    CHECK(r.S.data()[0] == 1.0);
    CHECK(r.S.data()[1] == 1e-12);
    CHECK(r.S.data()[2] == 1e-14);
    Array<double> big({2, 2});
    // The columns (1, 1) and (1, -1) times 1e300 are orthogonal, so both singular values are
    // sqrt(2) * 1e300. Squaring an unscaled entry would give 1e600, beyond the range of double.
    big.data()[0] = big.data()[1] = big.data()[2] = 1e300;
    big.data()[3] = -1e300;
    const auto b = jacobi_svd(big, false, false);
    CHECK(b.S.data()[0] == doctest::Approx(std::sqrt(2.0) * 1e300).epsilon(1e-15));
    Array<double> bad({1, 2});
    bad.data()[1] = std::nan("");
    CHECK_THROWS_AS(jacobi_svd(bad, false, true), std::invalid_argument);
}

TEST_CASE("large matrices: well-conditioned ones turned first, graded ones keep relative accuracy") {
    for (bool full : {false, true}) {
        check(random_matrix(90, 60, 6), full);
        check(random_matrix(60, 90, 7), full);
        check(random_matrix(64, 64, 8), full);
    }
    // Orthonormal columns scaled from 1 down to 1e-13: the singular values are the
    // scales, each to its own relative accuracy (a start from the Gram matrix's
    // eigenvectors would leave the small ones an error of about 1e-16 each).
    const auto q = velmora::householder_qr(random_matrix(50, 40, 9), false).Q;
    Array<double> graded({50, 40});
    std::vector<double> scale(40);
    // Falls from 1 at j = 0 to 1e-13 at j = 39, already in the descending order of S, so the two
    // can be compared index by index.
    for (size_t j = 0; j < 40; ++j) scale[j] = std::pow(10.0, -13.0 * double(j) / 39.0);
    for (size_t i = 0; i < 50; ++i)
        for (size_t j = 0; j < 40; ++j) graded.data()[i * 40 + j] = q.data()[i * 40 + j] * scale[j];
    const auto r = jacobi_svd(graded, false, false);
    for (size_t j = 0; j < 40; ++j) CHECK(r.S.data()[j] == doctest::Approx(scale[j]).epsilon(1e-12));
}
