/*
 * Holds the LU family (lu, lu_solve, solve, inverse, det, rank) to plain reference loops and to
 * small worked answers. plain_lu eliminates one column at a time, plain_solve substitutes one
 * right-hand side at a time, and plain_inverse chains the two over the unit vectors. Agreement
 * with these loops is by bits, so the library must arrive at the same pivots and the same rounded
 * results. Where a call may throw, outcome turns either the result or the message into a string,
 * so that failures are compared the same way.
 */
#include "linalg_test.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <limits>
#include <string>

#include "velmora/linalg/lu.hpp"

namespace {

// The elimination exactly as stated: one column at a time over the whole matrix.
template <class T>
LUResult<T> plain_lu(const Array<T>& A) {
    const size_t n = A.shape()[0];
    Array<T> U = A;
    Array<T> L({n, n});
    // perm[i] names the row of A that ends up as row i, so row i of L U matches row perm[i] of A.
    std::vector<size_t> perm(n);
    int swaps = 0;
    for (size_t i = 0; i < n; ++i) {
        L.at(i, i) = T(1);
        perm[i] = i;
    }
    // Comparing in double avoids the overflow of an integer abs on the most negative value, but
    // int64 magnitudes beyond 2^53 can round to the same double and count as ties.
    auto mag = [](T x) { return std::fabs(static_cast<double>(x)); };
    for (size_t k = 0; k < n; ++k) {
        size_t p = k;
        double best = mag(U.at(k, k));
        // The strict comparison keeps the earliest row on a tie. It is also false for NaN, so a
        // NaN candidate never displaces the current pivot and a NaN already on the diagonal stays.
        for (size_t i = k + 1; i < n; ++i)
            if (mag(U.at(i, k)) > best) {
                best = mag(U.at(i, k));
                p = i;
            }
        // With no pivot above zero the column is left as it is, signed zeros included, and L keeps
        // zeros below its unit diagonal here.
        if (best == 0.0) continue;
        if (p != k) {
            for (size_t c = 0; c < n; ++c) std::swap(U.at(k, c), U.at(p, c));
            // Only the k columns already filled move with the row. Swapping further would carry
            // the ones of L's diagonal out of place.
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
            // The update of column k can leave a residue, so zero is stored outright. In integers
            // 5 / 2 gives f = 2, and 5 - 2 * 2 = 1 would remain.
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

// lu_solve as stated, one right-hand-side column at a time: forward then back
// substitution, terms subtracted in increasing column order.
template <class T>
Array<T> plain_solve(const LUResult<T>& f, const Array<T>& b) {
    const size_t n = f.U.shape()[0];
    const size_t w = b.ndim() == 1 ? 1 : b.shape()[1];
    // Checked before any substitution, so a zero pivot throws whatever b holds. A NaN pivot is not
    // equal to zero and goes on into the division.
    for (size_t i = 0; i < n; ++i)
        if (f.U.at(i, i) == T(0)) throw std::runtime_error("solve: singular matrix");
    Array<T> x(b.shape());
    for (size_t c = 0; c < w; ++c) {
        std::vector<T> y(n);
        for (size_t i = 0; i < n; ++i) {
            // Applies the row exchanges to b while reading it: with perm {1, 0}, y[0] starts from
            // row 1. L has a unit diagonal, so this sweep needs no division.
            T s = b.data()[f.perm[i] * w + c];
            for (size_t j = 0; j < i; ++j) s = wrap::sub(s, wrap::mul(f.L.at(i, j), y[j]));
            y[i] = s;
        }
        // Runs from n - 1 down to 0 without letting the unsigned index wrap inside the body. Row i
        // needs the x of the rows below, which are final by then.
        for (size_t i = n; i-- > 0;) {
            T s = y[i];
            for (size_t j = i + 1; j < n; ++j) s = wrap::sub(s, wrap::mul(f.U.at(i, j), x.data()[j * w + c]));
            x.data()[i * w + c] = wrap::div(s, f.U.at(i, i));
        }
    }
    return x;
}

// The inverse as stated: the solution for each unit vector in turn.
template <class T>
Array<T> plain_inverse(const Array<T>& A) {
    const size_t n = A.shape()[0];
    const LUResult<T> f = plain_lu(A);
    Array<T> e({n, n});
    for (size_t i = 0; i < n; ++i) e.at(i, i) = T(1);
    return plain_solve(f, e);
}

// Results as bits, or the failure message.
template <class T, class F>
std::string outcome(F&& f) {
    std::string r;
    // A throw from f leaves r empty and the message is returned instead. Comparing bytes tells -0
    // from 0 and lets a NaN match an identical NaN, which == would not.
    std::string err = message_of([&] {
        const Array<T> x = f();
        r.assign(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(T));
    });
    return err == "no exception" ? r : err;
}

// ref comes from plain_lu, so solve and inverse are never judged by the library's own factors. For
// a singular A both sides must fail with the same message.
template <class T>
void check_family_matches_plain(const Array<T>& A, unsigned seed) {
    INFO("n = " << A.shape()[0] << ", seed " << seed);
    check_matches_plain(A);
    const size_t n = A.shape()[0];
    const LUResult<T> ref = plain_lu(A);
    Array<T> b1 = random_matrix<T>(n, 1, seed);
    b1.reshape({n});
    const Array<T> b5 = random_matrix<T>(n, 5, seed + 1);
    const Array<T> b70 = random_matrix<T>(n, 70, seed + 2);
    CHECK(outcome<T>([&] { return solve(A, b1); }) == outcome<T>([&] { return plain_solve(ref, b1); }));
    CHECK(outcome<T>([&] { return solve(A, b5); }) == outcome<T>([&] { return plain_solve(ref, b5); }));
    CHECK(outcome<T>([&] { return solve(A, b70); }) == outcome<T>([&] { return plain_solve(ref, b70); }));
    CHECK(outcome<T>([&] { return inverse(A); }) == outcome<T>([&] { return plain_inverse(A); }));
}

} // namespace

TEST_CASE("lu, solve and inverse equal the plain loops bit for bit around the block sizes") {
    // Ragged orders around the plain-loop width (16), the kernel tiles and blocks,
    // up to sizes whose updates are shared between threads.
    unsigned seed = 100;
    for (size_t n : {2, 15, 16, 17, 31, 33, 63, 65, 97, 130, 257}) {
        check_family_matches_plain(random_matrix<double>(n, n, seed), seed);
        check_family_matches_plain(random_matrix<float>(n, n, seed + 3), seed + 3);
        seed += 10;
    }
    check_family_matches_plain(random_matrix<double>(400, 400, 7), 7);
    check_family_matches_plain(random_matrix<int64_t>(50, 50, 8, -5, 5), 8);
    check_family_matches_plain(random_matrix<int32_t>(40, 40, 9, -3, 3), 9);
}

TEST_CASE("singular and non-finite matrices follow the plain loops") {
    // Small integers: pivot ties, exact zeros, skipped columns inside blocks.
    Array<double> ties = random_matrix<double>(90, 90, 40, -2, 2);
    for (size_t i = 0; i < ties.size(); ++i) ties.data()[i] = std::round(ties.data()[i]);
    check_family_matches_plain(ties, 41);
    // Repeated rows and a zero column make the factorisation singular part-way.
    Array<double> rep = random_matrix<double>(70, 70, 42);
    // j serves as a column index for the copy and as a row index for the zeros. Rows 3 and 50
    // still end up equal, since both get a zero in column 20.
    for (size_t j = 0; j < 70; ++j) {
        rep.at(50, j) = rep.at(3, j);
        rep.at(j, 20) = 0.0;
    }
    check_family_matches_plain(rep, 43);
    // Infinities and NaN spread through the multipliers: the inverse must take
    // the full forward sweep, since 0 * inf is NaN.
    Array<double> odd = random_matrix<double>(80, 80, 44);
    odd.at(10, 5) = std::numeric_limits<double>::infinity();
    odd.at(60, 30) = std::numeric_limits<double>::quiet_NaN();
    check_family_matches_plain(odd, 45);
    Array<double> inf_mult = random_matrix<double>(40, 40, 46);
    // Row 30 becomes the first pivot and the other multipliers of column 0 turn into finite / inf
    // = 0. Updating column 0 then forms 0 * inf = NaN, which plain_lu overwrites with zero.
    inf_mult.at(30, 0) = std::numeric_limits<double>::infinity();
    check_family_matches_plain(inf_mult, 47);
    Array<float> f = random_matrix<float>(70, 70, 48);
    f.at(69, 2) = -std::numeric_limits<float>::infinity();
    f.at(5, 5) = -0.0f;
    check_family_matches_plain(f, 49);
}

TEST_CASE("lu: small worked factorisations") {
    const auto swap = lu(mat<double>({{0, 1}, {1, 0}}));
    CHECK(elements(swap.L) == std::vector<double>{1, 0, 0, 1});
    CHECK(elements(swap.U) == std::vector<double>{1, 0, 0, 1});
    CHECK(swap.perm == std::vector<size_t>{1, 0});
    CHECK(swap.swaps == 1);

    // Pivot 3 comes from row 1. The multiplier is 1 / 3 and the last entry of U is 2 - 4 / 3 = 2 /
    // 3.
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
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) err = std::max(err, std::fabs(LU.at(i, j) - A.at(f.perm[i], j)));
    CHECK(err < 1e-12);
    bool triangular = true;
    for (size_t i = 0; i < n; ++i) {
        triangular = triangular && f.L.at(i, i) == 1.0;
        // With j < i, U.at(i, j) lies below the diagonal and L.at(j, i) above it, so one loop
        // covers both triangles, each exactly zero.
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
    const auto f = lu(A);
    const Array<double> X = lu_solve(f, B);
    CHECK(same_bits(X, solve(A, B)));
    bool same = true;
    for (size_t c = 0; c < k; ++c) {
        Array<double> b({n});
        for (size_t i = 0; i < n; ++i) b.data()[i] = B.at(i, c);
        const Array<double> x = lu_solve(f, b);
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
    // The fourth matrix expands along its first row to 2 * 4 + 3 * 11 + 1 * 8 = 49; the
    // antidiagonal one before it takes a single swap, hence -1.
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
        // Entries within 4 bound the determinant by (4 * sqrt(8))^8 = 2^28, far inside the range
        // where rounding a double determinant finds the exact integer.
        const Array<int64_t> a = random_matrix<int64_t>(8, 8, seed, -4, 4);
        CHECK(det(a) == std::llround(det(a.astype<double>())));
    }
}

TEST_CASE("det: an integer determinant beyond 128 bits is reported") {
    // Products of two entries stay below 2^127, about 1.7e38, while a product of three is at least
    // 6.4e55.
    const Array<int64_t> big = random_matrix<int64_t>(3, 3, 30, 4e18, 9e18);
    CHECK(message_of([&] { det(big); }) == "det: integer determinant overflows");
    CHECK_THROWS_AS(det(big), std::overflow_error);
}

TEST_CASE("rank: counts pivots strictly above the tolerance") {
    CHECK(rank(identity(3)) == 3);
    CHECK(rank(mat<double>({{1, 2}, {2, 4}})) == 1);
    CHECK(rank(identity(2), 1.0) == 0);
    // A truncating elimination would use the multiplier 1 / 2 = 0, leave 2 as the second pivot and
    // count 2. The expected 1 rules that out.
    CHECK(rank(mat<int64_t>({{2, 4}, {1, 2}})) == 1);
    CHECK(rank(mat<int64_t>({{1, 0}, {0, 1}}), 1.0) == 0);
    CHECK(rank(mat<int32_t>({{3, 1}, {1, 3}})) == 2);
}

TEST_CASE("integer division by -1 of the most negative value wraps") {
    const int32_t min32 = std::numeric_limits<int32_t>::min();
    const int64_t min64 = std::numeric_limits<int64_t>::min();
    // The true quotient, 2^31, does not fit in int32_t, and the built-in division would be
    // undefined behaviour.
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
    // The messages also fix the order of the checks. A wide A is reported before a b that does not
    // fit it, inverse and rank refuse a vector under their own names, and rank of a wide matrix
    // gives lu's message.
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
    CHECK_THROWS_AS(solve(singular, vec<double>({1, 1})), std::runtime_error);
    CHECK_THROWS_AS(lu(wide), std::invalid_argument);
}
