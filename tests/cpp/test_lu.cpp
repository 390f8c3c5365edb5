/*
 * Checks the LU factorisation and the solve, inverse, determinant and rank functions around it, on
 * small matrices worked by hand and on seeded random ones. The central check runs the library and
 * a plain column-by-column elimination on the same input and compares factors, permutation and
 * swap count. Later cases lean on identities instead: L*U against the permuted input, A*x against
 * b, and inverse against a solve with the identity. The define has to come before the doctest
 * include, because it makes that header emit the test runner and main here.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "matrix_helpers.hpp"
#include "velmora/lu.hpp"

using namespace velmora;
using namespace test_matrix;
using namespace test_support;

namespace {

// The elimination exactly as stated: one column at a time over the whole matrix.
template <class T>
LUResult<T> plain_lu(const Array<T>& A) {
    const size_t n = A.shape()[0];
    Array<T> U = A;
    // Only the diagonal and the multipliers are written below, so the rest of L relies on a new
    // Array starting at zero.
    Array<T> L({n, n});
    std::vector<size_t> perm(n);
    int swaps = 0;
    for (size_t i = 0; i < n; ++i) {
        L.at(i, i) = T(1);
        perm[i] = i;
    }
    // Converting before taking the absolute value keeps the most negative integer from
    // overflowing. The price is that large 64-bit values which round to the same double count as
    // ties.
    auto mag = [](T x) { return std::fabs(static_cast<double>(x)); };
    for (size_t k = 0; k < n; ++k) {
        size_t p = k;
        double best = mag(U.at(k, k));
        for (size_t i = k + 1; i < n; ++i)
            if (mag(U.at(i, k)) > best) {
                best = mag(U.at(i, k));
                p = i;
            }
        // Nothing at or below the diagonal is non-zero, so there is no pivot. U keeps its zeros as
        // they are, signs included, and L keeps zeros below its diagonal in this column.
        if (best == 0.0) continue;
        if (p != k) {
            for (size_t c = 0; c < n; ++c) std::swap(U.at(k, c), U.at(p, c));
            // Only the multipliers found so far move with their rows; swapping from column k on
            // would displace the ones on L's diagonal.
            for (size_t c = 0; c < k; ++c) std::swap(L.at(k, c), L.at(p, c));
            std::swap(perm[k], perm[p]);
            ++swaps;
        }
        const T d = U.at(k, k);
        if (d == T(0)) continue;
        for (size_t j = k + 1; j < n; ++j) {
            const T f = wrap::div(U.at(j, k), d);
            L.at(j, k) = f;
            for (size_t c = k; c < n; ++c) U.at(j, c) = wrap::sub(U.at(j, c), wrap::mul(f, U.at(k, c)));
            // Set explicitly because the update need not cancel: with integers 3 and pivot 2 the
            // quotient truncates to 1 and leaves 3 - 1*2 = 1, and floating-point rounding can
            // leave a residue too.
            U.at(j, k) = T(0);
        }
    }
    return {std::move(L), std::move(U), std::move(perm), swaps};
}

template <class T>
void check_matches_plain(const Array<T>& A) {
    const LUResult<T> got = lu(A), want = plain_lu(A);
    CHECK(same_bits(got.L, want.L));
    CHECK(same_bits(got.U, want.U));
    CHECK(got.perm == want.perm);
    CHECK(got.swaps == want.swaps);
}

} // namespace

TEST_CASE("lu: small worked factorisations") {
    const auto swap = lu(mat<double>({{0, 1}, {1, 0}}));
    CHECK(elements(swap.L) == std::vector<double>{1, 0, 0, 1});
    CHECK(elements(swap.U) == std::vector<double>{1, 0, 0, 1});
    CHECK(swap.perm == std::vector<size_t>{1, 0});
    CHECK(swap.swaps == 1);

    // The pivot is 3, so the rows swap and the multiplier is 1/3, leaving 2 - 4/3 = 2/3 as the
    // second pivot.
    const auto f = lu(mat<double>({{1, 2}, {3, 4}}));
    CHECK(f.perm == std::vector<size_t>{1, 0});
    CHECK(f.L.at(1, 0) == doctest::Approx(1.0 / 3));
    CHECK(f.U.at(0, 0) == 3);
    CHECK(f.U.at(0, 1) == 4);
    CHECK(f.U.at(1, 0) == 0);
    CHECK(f.U.at(1, 1) == doctest::Approx(2.0 / 3));

    // Equal magnitudes keep the earlier row.
    CHECK(lu(mat<double>({{2, 1}, {-2, 3}})).perm == std::vector<size_t>{0, 1});
}

TEST_CASE("lu: the blocked elimination is bit-identical to the plain loop") {
    check_matches_plain(random_matrix<double>(150, 150, 1));
    check_matches_plain(random_matrix<float>(97, 97, 2));
    check_matches_plain(random_matrix<double>(1, 1, 3));
    // Small integers give pivot ties, exact zeros and skipped columns.
    Array<double> ties = random_matrix<double>(70, 70, 4, -2, 2);
    for (size_t i = 0; i < 70; ++i) ties.data()[i] = std::round(ties.data()[i] * 1.5);
    // Eliminating earlier columns only subtracts multiples of zero here, so step 33 still finds no
    // pivot and takes the skip path.
    for (size_t i = 0; i < 70; ++i) ties.at(i, 33) = -0.0;  // a skipped column keeps its zeros' signs
    check_matches_plain(ties);
    // Full-range integers: truncating quotients and wrap-around everywhere.
    check_matches_plain(random_matrix<int32_t>(60, 60, 5, -2147483648.0, 2147483647.0));
    check_matches_plain(random_matrix<int64_t>(45, 45, 6, -3, 3));
}

TEST_CASE("lu: L*U reproduces the permuted input") {
    const size_t n = 120;
    const Array<double> A = random_matrix<double>(n, n, 7);
    const auto f = lu(A);
    const Array<double> LU = multiply(f.L, f.U);
    double err = 0.0;
    // perm[i] names the input row that ended up as row i, so row i of L*U is compared with row
    // perm[i] of A.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) err = std::max(err, std::fabs(LU.at(i, j) - A.at(f.perm[i], j)));
    CHECK(err < 1e-12);
    bool triangular = true;
    for (size_t i = 0; i < n; ++i) {
        triangular = triangular && f.L.at(i, i) == 1.0;
        // The unused triangles are compared exactly, without a tolerance, since they must hold
        // zeros and not small rounding residues.
        for (size_t j = 0; j < i; ++j) triangular = triangular && f.U.at(i, j) == 0.0 && f.L.at(j, i) == 0.0;
    }
    CHECK(triangular);
}

TEST_CASE("solve: results and right-hand-side shapes") {
    const auto x = solve(mat<double>({{2, 0}, {0, 4}}), vec<double>({2, 4}));
    CHECK(elements(x) == std::vector<double>{1, 1});
    CHECK(solve(mat<double>({{2, 0}, {0, 4}}), Array<double>({2, 3})).shape() == std::vector<size_t>{2, 3});

    const size_t n = 200;
    const Array<double> A = well_conditioned(n, 8);
    const Array<double> b = random_matrix<double>(n, 1, 9);
    const Array<double> r = multiply(A, solve(A, b));
    CHECK(max_abs_diff(r, b) < 1e-12);
}

TEST_CASE("solve: many right-hand sides give the same bits as one at a time") {
    const size_t n = 40, k = 300;
    const Array<double> A = random_matrix<double>(n, n, 10);
    const Array<double> B = random_matrix<double>(n, k, 11);
    // One factorisation serves the whole block and each single column, so a difference can only
    // come from the substitution.
    const auto f = lu(A);
    const Array<double> X = lu_solve(f, B);
    CHECK(same_bits(X, solve(A, B)));
    bool same = true;
    for (size_t c = 0; c < k; ++c) {
        Array<double> b({n});
        for (size_t i = 0; i < n; ++i) b.data()[i] = B.at(i, c);
        const Array<double> x = lu_solve(f, b);
        // Comparing bytes also tells 0.0 from -0.0, which == would not.
        for (size_t i = 0; i < n; ++i) same = same && std::memcmp(&x.data()[i], &X.at(i, c), sizeof(double)) == 0;
    }
    CHECK(same);
}

TEST_CASE("inverse: examples, reconstruction and agreement with solve") {
    CHECK(elements(inverse(mat<double>({{2, 0}, {0, 2}}))) == std::vector<double>{0.5, 0, 0, 0.5});
    CHECK(elements(inv(mat<int32_t>({{2, 0}, {0, 2}}))) == std::vector<int32_t>{0, 0, 0, 0});

    const size_t n = 150;
    const Array<double> A = random_matrix<double>(n, n, 12);
    const Array<double> Ai = inverse(A);
    CHECK(max_abs_diff(multiply(A, Ai), identity(n)) < 1e-10);
    CHECK(same_bits(Ai, solve(A, identity(n))));
}

TEST_CASE("det: floating point follows the pivots") {
    // Pivots 3 and 2/3 multiply to 2, and the single row swap flips the sign.
    CHECK(det(mat<double>({{1, 2}, {3, 4}})) == doctest::Approx(-2.0));
    CHECK(det(mat<float>({{1, 2}, {3, 4}})) == doctest::Approx(-2.0f));
    CHECK(det(Array<double>({3, 3})) == 0.0);
}

TEST_CASE("det: integer determinants are exact") {
    struct Case {
        Array<int64_t> a;
        int64_t want;
    };
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    // The pivots of the truncating integer LU would not do here: for {{2, 1}, {1, 1}} the
    // multiplier 1/2 becomes 0, leaving pivots 2 and 1 with product 2, while the determinant is 1.
    const Case cases[] = {
        {mat<int64_t>({{2, 1}, {1, 1}}), 1},
        {mat<int64_t>({{0, 1}, {1, 0}}), -1},
        {mat<int64_t>({{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}), -1},
        {mat<int64_t>({{2, -3, 1}, {2, 0, -1}, {1, 4, 5}}), 49},
        {mat<int64_t>({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), 0},
        {mat<int64_t>({{0, 0}, {0, 0}}), 0},
        {mat<int64_t>({{min64}}), min64},
        {mat<int64_t>({{min64, 0}, {0, -1}}), min64},  // 2^63 wraps
    };
    for (const auto& c : cases) CHECK(det(c.a) == c.want);

    CHECK(det(mat<int32_t>({{2, 1}, {1, 1}})) == 1);
    CHECK(det(mat<int32_t>({{65536, 0}, {0, 65537}})) == 65536);  // 2^32 + 2^16 wraps
    CHECK(det(mat<int32_t>({{-1, 0}, {0, std::numeric_limits<int32_t>::min()}})) ==
          std::numeric_limits<int32_t>::min());

    // Agreement with the rounded floating-point determinant where that is exact enough.
    for (unsigned seed = 20; seed < 25; ++seed) {
        // With entries up to 4 in size, an 8x8 determinant is at most (4*sqrt(8))^8, about 2.7e8.
        // That is far below 2^53, so rounding the double result recovers the integer.
        const Array<int64_t> a = random_matrix<int64_t>(8, 8, seed, -4, 4);
        CHECK(det(a) == std::llround(det(a.astype<double>())));
    }
}

TEST_CASE("det: an integer determinant beyond 128 bits is reported") {
    // Entries still fit in 64 bits, but a product of three is at least 6.4e55, well past 2^127,
    // which is about 1.7e38.
    const Array<int64_t> big = random_matrix<int64_t>(3, 3, 30, 4e18, 9e18);
    CHECK(message_of([&] { det(big); }) == "det: integer determinant overflows");
    CHECK_THROWS_AS(det(big), std::overflow_error);
}

TEST_CASE("rank: counts pivots strictly above the tolerance") {
    CHECK(rank(identity(3)) == 3);
    CHECK(rank(mat<double>({{1, 2}, {2, 4}})) == 1);
    // Both pivots equal the tolerance, and the comparison is strict, so neither counts.
    CHECK(rank(identity(2), 1.0) == 0);
    // Truncating elimination would get this wrong: 1/2 becomes 0 and the second row keeps its 2 as
    // a pivot, giving rank 2.
    CHECK(rank(mat<int64_t>({{2, 4}, {1, 2}})) == 1);
    CHECK(rank(mat<int64_t>({{1, 0}, {0, 1}}), 1.0) == 0);
    CHECK(rank(mat<int32_t>({{3, 1}, {1, 3}})) == 2);
}

TEST_CASE("integer division by -1 of the most negative value wraps") {
    const int32_t min32 = std::numeric_limits<int32_t>::min();
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    // The quotient 2^31 does not fit in int32_t, and plain signed division would be undefined
    // behaviour, so the wrapped result is pinned down here.
    CHECK(solve(mat<int32_t>({{-1}}), vec<int32_t>({min32})).data()[0] == min32);
    CHECK(solve(mat<int64_t>({{-1}}), vec<int64_t>({min64})).data()[0] == min64);
    CHECK(inverse(mat<int32_t>({{-1}})).data()[0] == -1);
}

TEST_CASE("LU family errors") {
    const Array<double> v({3});
    const Array<double> wide({2, 3});
    const Array<double> sq = mat<double>({{2, 0}, {0, 4}});
    const Array<double> singular = mat<double>({{1, 2}, {2, 4}});
    struct Case {
        std::string got, want;
    };
    // Some rows fix which check comes first. The 2x3 matrix with a 7x7 right-hand side must
    // complain about the matrix, and rank tests the dimension count itself but leaves squareness
    // to lu.
    const Case cases[] = {
        {message_of([&] { lu(v); }), "lu requires 2-D"},
        {message_of([&] { lu(wide); }), "lu requires square"},
        {message_of([&] { solve(wide, Array<double>({7, 7})); }), "lu requires square"},
        {message_of([&] { solve(sq, Array<double>({3})); }), "solve: b size mismatch"},
        {message_of([&] { solve(sq, Array<double>({3, 1})); }), "solve: b shape mismatch"},
        {message_of([&] { solve(sq, Array<double>({2, 1, 1})); }), "solve: b shape mismatch"},
        {message_of([&] { solve(singular, vec<double>({1, 1})); }), "solve: singular matrix"},
        {message_of([&] { inverse(singular); }), "solve: singular matrix"},
        {message_of([&] { inverse(v); }), "inverse requires square 2-D"},
        {message_of([&] { inverse(wide); }), "inverse requires square 2-D"},
        {message_of([&] { det(v); }), "lu requires 2-D"},
        {message_of([&] { det(Array<int32_t>({2, 3})); }), "lu requires square"},
        {message_of([&] { rank(v); }), "rank requires 2-D"},
        {message_of([&] { rank(Array<int64_t>({3})); }), "rank requires 2-D"},
        {message_of([&] { rank(wide); }), "lu requires square"},
    };
    for (const auto& c : cases) CHECK(c.got == c.want);
    // Singularity depends on the values and is a runtime_error, while a wrong shape is an
    // invalid_argument. Here the second pivot is exactly 2 - 0.5*4 = 0.
    CHECK_THROWS_AS(solve(singular, vec<double>({1, 1})), std::runtime_error);
    CHECK_THROWS_AS(lu(wide), std::invalid_argument);
}
