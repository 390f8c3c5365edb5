/*
 * Tests svd by multiplying its factors back together and by checking that they are orthonormal,
 * since the signs of singular vectors are not fixed and cannot be compared directly. Small
 * matrices with known singular values come first, then random ones, then rejected input.
 */
#include "linalg_test.hpp"

#include <cmath>
#include <string>

#include "velmora/linalg/svd.hpp"

namespace {

Array<double> reconstruct(const SVDResult& f) {
    Array<double> us = f.U;
    const size_t m = us.shape()[0], r = us.shape()[1];
    for (size_t i = 0; i < m; ++i)
        for (size_t k = 0; k < r; ++k) us.at(i, k) *= f.S.data()[k];
    return multiply(us, f.Vt);
}

// Needs at least one singular value, because the order check starts from the last. That one being
// positive and the sequence never rising makes them all positive.
void check_factors(const Array<double>& A, const SVDResult& f) {
    const size_t r = f.S.size();
    CHECK(max_abs_diff(reconstruct(f), A) < 1e-10);
    CHECK(max_abs_diff(multiply(f.U.transpose(), f.U), identity(r)) < 1e-10);
    CHECK(max_abs_diff(multiply(f.Vt, f.Vt.transpose()), identity(r)) < 1e-10);
    bool descending = f.S.data()[r - 1] > 0;
    for (size_t k = 1; k < r; ++k) descending = descending && f.S.data()[k - 1] >= f.S.data()[k];
    CHECK(descending);
}

} // namespace

TEST_CASE("svd: small worked examples") {
    const Array<double> A = mat<double>({{3, 0}, {0, 4}});
    const SVDResult f = svd(A);
    CHECK(elements(f.S) == std::vector<double>{4, 3});
    // The larger value 4 belongs to the second axis, so the rows of Vt are swapped unit vectors of
    // either sign.
    CHECK(std::fabs(f.Vt.at(0, 1)) == 1);
    CHECK(std::fabs(f.Vt.at(1, 0)) == 1);
    check_factors(A, f);

    // The zero singular value is dropped, leaving sqrt(1 + 4 + 4 + 16) = 5.
    const SVDResult rank1 = svd(mat<double>({{1, 2}, {2, 4}}));
    CHECK(rank1.U.shape() == std::vector<size_t>{2, 1});
    CHECK(rank1.S.shape() == std::vector<size_t>{1});
    CHECK(rank1.Vt.shape() == std::vector<size_t>{1, 2});
    CHECK(rank1.S.data()[0] == doctest::Approx(5));

    const SVDResult wide = svd(mat<float>({{1, 0, 2}, {0, 3, 0}}));
    CHECK(wide.U.shape() == std::vector<size_t>{2, 2});
    CHECK(wide.Vt.shape() == std::vector<size_t>{2, 3});
    check_factors(mat<double>({{1, 0, 2}, {0, 3, 0}}), wide);
}

TEST_CASE("svd: random tall and wide matrices factor") {
    // The same seed yields the same matrix in both calls.
    check_factors(random_matrix<double>(200, 100, 1), svd(random_matrix<double>(200, 100, 1)));
    check_factors(random_matrix<double>(60, 90, 2), svd(random_matrix<double>(60, 90, 2)));
}

TEST_CASE("svd: errors") {
    CHECK(message_of([] { svd(Array<double>({3})); }) == "svd requires 2-D");
    // A zero matrix has rank 0, which leaves no factor columns to return.
    CHECK(message_of([] { svd(Array<double>({3, 2})); }) == "Array: dimension cannot be 0");
    CHECK(message_of([] { svd(Array<float>({2, 5})); }) == "Array: dimension cannot be 0");
    CHECK_THROWS_AS(svd(Array<double>({3})), std::invalid_argument);
}
