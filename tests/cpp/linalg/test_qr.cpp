/*
 * Checks the library's qr against a slow reference built here, then against the algebra a
 * factorization must satisfy. A matrix goes through both routines, and Q and R are compared bit
 * for bit, so the library may reorder its loops but not its rounding. Separate cases check a
 * hand-worked result, products within a tolerance and the errors raised for bad input.
 */
#include "linalg_test.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "velmora/linalg/qr.hpp"

namespace {

// Modified Gram-Schmidt as stated: column by column, each projected against the
// earlier final columns in order.
template <class T>
QRResult<T> plain_qr(const Array<T>& A) {
    const size_t m = A.shape()[0], n = A.shape()[1];
    Array<T> Q = A;
    Array<T> R({n, n});
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
            T r = T(0);
            // Column i has already lost its components along columns before j, so r is taken from
            // the updated column, not from A. Using the original column would be classical
            // Gram-Schmidt, which rounds differently and would fail the bitwise comparison.
            for (size_t k = 0; k < m; ++k) r = wrap::add(r, wrap::mul(Q.at(k, j), Q.at(k, i)));
            R.at(j, i) = r;
            for (size_t k = 0; k < m; ++k) Q.at(k, i) = wrap::sub(Q.at(k, i), wrap::mul(r, Q.at(k, j)));
        }
        double s = 0.0;
        for (size_t k = 0; k < m; ++k) s += static_cast<double>(Q.at(k, i)) * static_cast<double>(Q.at(k, i));
        const double nu = std::sqrt(s);
        // A NaN norm compares false here, so a column holding NaN passes on to the division
        // instead of throwing.
        if (nu < 1e-12) throw std::runtime_error("qr: rank-deficient column");
        R.at(i, i) = convert_element<T>(nu);
        for (size_t k = 0; k < m; ++k) Q.at(k, i) = wrap::div(Q.at(k, i), R.at(i, i));
    }
    return {std::move(Q), std::move(R)};
}

// Same bits, except that any NaN matches any NaN: the sign a NaN comes out with
// is not part of the arithmetic (the projections are accumulated as a subtraction
// of negated products, which flips the sign of a NaN and of nothing else).
template <class T>
bool same_bits_or_nan(const Array<T>& a, const Array<T>& b) {
    if (a.shape() != b.shape()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const T x = a.data()[i], y = b.data()[i];
        bool nan_pair = false;
        if constexpr (!std::is_integral_v<T>) nan_pair = std::isnan(x) && std::isnan(y);
        if (!nan_pair && !same_bits(x, y)) return false;
    }
    return true;
}

template <class T>
void check_matches_plain(const Array<T>& A) {
    // Both routines throw on a rank-deficient column, so A needs full column rank for the
    // comparison to be reached.
    const QRResult<T> got = qr(A), want = plain_qr(A);
    CHECK(same_bits_or_nan(got.Q, want.Q));
    CHECK(same_bits_or_nan(got.R, want.R));
}

} // namespace

TEST_CASE("qr: a small worked example") {
    // Column (3, 4) has norm 5, giving (0.6, 0.8). Its projection on (0, 5) is 0.8 * 5 = 4,
    // leaving (-2.4, 1.8) with norm 3, hence (-0.8, 0.6).
    const auto f = qr(mat<double>({{3, 0}, {4, 5}}));
    CHECK(f.R.at(0, 0) == doctest::Approx(5));
    CHECK(f.R.at(0, 1) == doctest::Approx(4));
    CHECK(f.R.at(1, 0) == 0);
    CHECK(f.R.at(1, 1) == doctest::Approx(3));
    CHECK(f.Q.at(0, 0) == doctest::Approx(0.6));
    CHECK(f.Q.at(1, 0) == doctest::Approx(0.8));
    CHECK(f.Q.at(0, 1) == doctest::Approx(-0.8));
    CHECK(f.Q.at(1, 1) == doctest::Approx(0.6));

    const auto tall = qr(random_matrix<float>(3, 2, 1));
    CHECK(tall.Q.shape() == std::vector<size_t>{3, 2});
    CHECK(tall.R.shape() == std::vector<size_t>{2, 2});
}

TEST_CASE("qr: row-wise elimination is bit-identical to column-by-column Gram-Schmidt") {
    check_matches_plain(random_matrix<double>(150, 100, 2));
    check_matches_plain(random_matrix<float>(40, 40, 3));
    check_matches_plain(random_matrix<double>(5, 1, 4));
    // Integers: truncated norms and quotients, wrap-around in the projections.
    check_matches_plain(random_matrix<int32_t>(30, 8, 5, -50000, 50000));
    check_matches_plain(random_matrix<int64_t>(20, 6, 6, -9, 9));
}

TEST_CASE("qr: the vector row updates keep the bits at ragged widths, with signed zeros and non-finite values") {
    // Widths around the row kernel's chunks (32, 64, 128) and heights around the
    // row groups (8).
    const size_t shapes[][2] = {{9, 9}, {17, 16}, {70, 65}, {130, 129}, {200, 190}};
    unsigned seed = 80;
    for (const auto& sh : shapes) {
        INFO("m = " << sh[0] << ", n = " << sh[1]);
        check_matches_plain(random_matrix<double>(sh[0], sh[1], seed));
        check_matches_plain(random_matrix<float>(sh[0], sh[1], seed + 1));
        seed += 2;
    }
    Array<double> odd = random_matrix<double>(90, 70, 90);
    for (size_t i = 0; i < odd.size(); i += 41) odd.data()[i] = -0.0;
    // Columns before 50 stay finite. From column 50 on, infinity minus infinity yields NaN, which
    // later projections carry into the columns to the right.
    odd.at(30, 50) = std::numeric_limits<double>::infinity();
    odd.at(60, 66) = std::numeric_limits<double>::quiet_NaN();
    check_matches_plain(odd);
}

TEST_CASE("qr: Q*R reproduces A and Q has orthonormal columns") {
    const Array<double> A = random_matrix<double>(200, 120, 7);
    const auto f = qr(A);
    CHECK(max_abs_diff(multiply(f.Q, f.R), A) < 1e-12);
    CHECK(max_abs_diff(multiply(f.Q.transpose(), f.Q), identity(120)) < 1e-10);
    bool upper = true;
    for (size_t i = 0; i < 120; ++i) {
        upper = upper && f.R.at(i, i) > 0;
        // Entries below the diagonal must be exactly zero, not just small.
        for (size_t j = 0; j < i; ++j) upper = upper && f.R.at(i, j) == 0.0;
    }
    CHECK(upper);
}

TEST_CASE("qr: errors") {
    Array<double> tiny({3, 2});
    // The first column is (1, 3, 5) * 1e-13 with norm about 5.9e-13. It is not zero, yet falls
    // under the absolute 1e-12 limit.
    for (size_t i = 0; i < tiny.size(); ++i) tiny.data()[i] = 1e-13 * static_cast<double>(i + 1);
    CHECK(message_of([] { qr(Array<double>({4})); }) == "qr requires 2-D");
    CHECK(message_of([] { qr(Array<int32_t>({2, 3})); }) == "qr requires m>=n");
    // The second column is twice the first, so only rounding residue is left after the projection.
    CHECK(message_of([] { qr(mat<double>({{1, 2}, {2, 4}})); }) == "qr: rank-deficient column");
    CHECK(message_of([&] { qr(tiny); }) == "qr: rank-deficient column");
    CHECK(message_of([] { qr(mat<int64_t>({{1, 0}, {0, 0}})); }) == "qr: rank-deficient column");
    CHECK_THROWS_AS(qr(mat<double>({{1, 2}, {2, 4}})), std::runtime_error);
    CHECK_THROWS_AS(qr(Array<double>({4})), std::invalid_argument);
}
