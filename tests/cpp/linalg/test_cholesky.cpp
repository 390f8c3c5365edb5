/*
 * Checks the library's cholesky against a deliberately simple reference factorisation kept here.
 * Both routines run on the same generated matrix, and outcome turns each result into a string,
 * either the raw bytes of the factor or the exception text, so success and failure go through one
 * equality test. Further cases pin hand-computed factors, the product L*L^T, the zero upper
 * triangle and the errors for bad input.
 */
#include "linalg_test.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "velmora/linalg/cholesky.hpp"

namespace {

// Cholesky-Banachiewicz as stated: row by row, each sum formed in increasing k.
template <class T>
Array<T> plain_cholesky(const Array<T>& A) {
    const size_t n = A.shape()[0];
    Array<T> L({n, n});
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j) {
            T s = A.at(i, j);
            // Floating-point subtraction rounds at each step, so taking k in another order could
            // change the last bits and break the byte comparison.
            for (size_t k = 0; k < j; ++k) s = wrap::sub(s, wrap::mul(L.at(i, k), L.at(j, k)));
            if (j < i) {
                // Row j was finished before row i began, so its diagonal entry is already set.
                L.at(i, j) = wrap::div(s, L.at(j, j));
            } else {
                // Zero is refused along with negative values, while NaN compares false and goes on
                // to the square root.
                if (s <= T(0)) throw std::runtime_error("cholesky: not positive-definite");
                if constexpr (std::is_integral_v<T>) L.at(i, i) = convert_element<T>(std::sqrt(double(s)));
                else L.at(i, i) = std::sqrt(s);
            }
        }
    return L;
}

// The factor's bits, or the failure message.
template <class T>
std::string outcome(Array<T> (*factor)(const Array<T>&), const Array<T>& A) {
    std::string r;
    std::string err = message_of([&] {
        const Array<T> L = factor(A);
        // Bytes are compared rather than values because NaN never equals itself, and +0 and -0
        // would look alike. If factor throws, r stays empty and the message is returned instead.
        r.assign(reinterpret_cast<const char*>(L.data()), L.size() * sizeof(T));
    });
    return err == "no exception" ? r : err;
}

template <class T>
void check_matches_plain(const Array<T>& A) {
    CHECK(outcome<T>(cholesky<T>, A) == outcome<T>(plain_cholesky<T>, A));
}

Array<double> random_spd(size_t n, unsigned seed) {
    const Array<double> B = random_matrix<double>(n, n, seed);
    Array<double> A = multiply(B, B.transpose());
    // B*B^T has no negative eigenvalues beyond rounding, so adding 1 to the diagonal lifts them to
    // about 1 or more and keeps the pivots clear of zero.
    for (size_t i = 0; i < n; ++i) A.at(i, i) += 1.0;
    return A;
}

} // namespace

TEST_CASE("cholesky: small worked examples") {
    const Array<double> L = cholesky(mat<double>({{4, 2}, {2, 3}}));
    CHECK(L.at(0, 0) == 2);
    CHECK(L.at(0, 1) == 0);
    CHECK(L.at(1, 0) == 1);
    CHECK(L.at(1, 1) == doctest::Approx(std::sqrt(2.0)));
    // The upper triangle is never read.
    CHECK(elements(cholesky(mat<double>({{4, 99}, {2, 3}}))) == elements(L));
    // For integers the root is cut to a whole number, so sqrt(5) = 2.236 is stored as 2.
    CHECK(elements(cholesky(mat<int64_t>({{5, 0}, {0, 9}}))) == std::vector<int64_t>{2, 0, 0, 3});
    CHECK(elements(cholesky(mat<int32_t>({{9}}))) == std::vector<int32_t>{3});
    CHECK(elements(cholesky(mat<float>({{9}}))) == std::vector<float>{3});
}

TEST_CASE("cholesky: column-wise evaluation is bit-identical to the row-by-row sums") {
    check_matches_plain(random_spd(150, 1));
    check_matches_plain(random_spd(33, 2).astype<float>());
    check_matches_plain(random_spd(40, 3));
    Array<int64_t> ints = random_matrix<int64_t>(25, 25, 4, -3, 3);
    for (size_t i = 0; i < 25; ++i)
        for (size_t j = 0; j < i; ++j) ints.at(i, j) = ints.at(j, i);
    // The large diagonal makes the matrix positive definite: the 24 other entries of a row have
    // magnitudes up to 3 and sum to at most 72, against at least 400.
    for (size_t i = 0; i < 25; ++i) ints.at(i, i) = 400 + static_cast<int64_t>(i);
    check_matches_plain(ints);
    check_matches_plain(ints.astype<int32_t>());
    check_matches_plain(random_matrix<double>(20, 20, 5));  // indefinite: same failure
}

TEST_CASE("cholesky: the recursive blocked factor equals the row-by-row sums around the block sizes") {
    // Ragged orders around the plain-loop width (16), the row groups (8), the
    // diagonal strips (64) and the kernel blocks, up to updates shared between
    // threads.
    unsigned seed = 50;
    for (size_t n : {7, 16, 17, 31, 33, 65, 100, 129, 257}) {
        INFO("n = " << n);
        check_matches_plain(random_spd(n, seed));
        check_matches_plain(random_spd(n, seed + 1).astype<float>());
        seed += 2;
    }
    check_matches_plain(random_spd(420, 70));
    // The upper triangle holds garbage that must never be read.
    Array<double> junk = random_spd(90, 71);
    for (size_t i = 0; i < 90; ++i)
        for (size_t j = i + 1; j < 90; ++j) junk.at(i, j) = std::numeric_limits<double>::quiet_NaN();
    check_matches_plain(junk);
    // Non-finite entries propagate exactly as in the plain loops; a late
    // indefinite diagonal fails with the same message.
    Array<double> odd = random_spd(120, 72);
    odd.at(70, 3) = std::numeric_limits<double>::infinity();
    odd.at(100, 90) = std::numeric_limits<double>::quiet_NaN();
    check_matches_plain(odd);
    Array<double> late = random_spd(140, 73);
    // The plain loops only subtract squares from this entry, so its pivot cannot rise above -1e6.
    // It is reached after rows 0 to 129 have already been factored.
    late.at(130, 130) = -1e6;
    check_matches_plain(late);
}

TEST_CASE("cholesky: L*L^T reproduces A") {
    const Array<double> A = random_spd(120, 6);
    const Array<double> L = cholesky(A);
    CHECK(max_abs_diff(multiply(L, L.transpose()), A) < 1e-10);
    bool lower = true;
    for (size_t i = 0; i < 120; ++i)
        for (size_t j = i + 1; j < 120; ++j) lower = lower && L.at(i, j) == 0.0;
    CHECK(lower);
}

TEST_CASE("cholesky: errors") {
    CHECK(message_of([] { cholesky(Array<double>({3})); }) == "cholesky requires 2-D");
    CHECK(message_of([] { cholesky(Array<double>({2, 3})); }) == "cholesky requires square");
    // The first pivot is 1 and L10 = 2, which leaves 1 - 2*2 = -3 for the second pivot.
    CHECK(message_of([] { cholesky(mat<double>({{1, 2}, {2, 1}})); }) == "cholesky: not positive-definite");
    CHECK(message_of([] { cholesky(mat<int32_t>({{0}})); }) == "cholesky: not positive-definite");
    CHECK_THROWS_AS(cholesky(mat<double>({{1, 2}, {2, 1}})), std::runtime_error);
    CHECK_THROWS_AS(cholesky(Array<double>({2, 3})), std::invalid_argument);
    // NaN passes the test and propagates.
    CHECK(std::isnan(cholesky(mat<double>({{NAN}})).data()[0]));
}
