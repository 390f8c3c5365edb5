/*
 * Tests building a diagonal matrix from a vector, reading the diagonal back out of a matrix, and
 * the vector norms for p = 0, 1 and 2, over several element types including bool. The macro makes
 * doctest supply main, so it has to be defined before the doctest header is included.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"
#include "velmora/linalg/diag_norm.hpp"

using namespace velmora;
using namespace test_support;

namespace {

} // namespace

TEST_CASE_TEMPLATE("diag places a vector on the diagonal of a zero matrix", T, float, double, int32_t, int64_t) {
    const auto m = diag(make<T>({3}, {T(1), T(-2), T(3)}));
    CHECK(m.shape() == Shape{3, 3});
    CHECK(elements(m) == std::vector<T>{T(1), 0, 0, 0, T(-2), 0, 0, 0, T(3)});
}

TEST_CASE("diag of bools is false off the diagonal") {
    const auto m = diag(make<bool>({3}, {true, false, true}));
    CHECK(m.shape() == Shape{3, 3});
    CHECK(elements(m) == std::vector<bool>{true, false, false, false, false, false, false, false, true});
}

TEST_CASE("diagonal has the length of the shorter side") {
    Array<int64_t> wide({2, 5});
    for (size_t i = 0; i < wide.size(); ++i) wide.flat(i) = static_cast<int64_t>(i);
    // Elements are numbered row by row, so entry (1, 1) of the 2x5 matrix holds 1*5 + 1 = 6; in
    // the 3x2 matrix below it holds 1*2 + 1 = 3.
    CHECK(elements(diagonal(wide)) == std::vector<int64_t>{0, 6});

    Array<double> tall({3, 2});
    for (size_t i = 0; i < tall.size(); ++i) tall.flat(i) = static_cast<double>(i);
    CHECK(elements(diagonal(tall)) == std::vector<double>{0, 3});

    CHECK(elements(diagonal(make<bool>({2, 2}, {true, true, false, false}))) == std::vector<bool>{true, false});
    // A transposed matrix yields its own diagonal.
    Array<float> t({3, 2});
    t.at(0, 0) = 1;
    t.at(1, 1) = 2;
    // Transposing moves the 9 from (0, 1) to (1, 0), still off the diagonal, while (0, 0) and (1,
    // 1) keep their places.
    t.at(0, 1) = 9;
    CHECK(elements(diagonal(t.transpose())) == std::vector<float>{1, 2});
}

TEST_CASE("diag and diagonal check ranks") {
    CHECK_THROWS_WITH_AS(diag(Array<double>({2, 2})), "diag requires 1-D", std::invalid_argument);
    CHECK_THROWS_WITH_AS(diagonal(Array<double>({4})), "diagonal requires 2-D", std::invalid_argument);
    CHECK_THROWS_WITH_AS(diagonal(Array<bool>({2, 2, 2})), "diagonal requires 2-D", std::invalid_argument);
}

TEST_CASE("norm for p = 0 (infinity), 1 and 2") {
    const auto v = make<double>({2}, {3, -4});
    // For (3, -4): sqrt(9 + 16) = 5, 3 + 4 = 7, and the largest magnitude is 4.
    CHECK(norm(v, 2) == 5.0);
    CHECK(norm(v, 1) == 7.0);
    CHECK(norm(v, 0) == 4.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The infinity norm passes over NaN entries, so a vector holding nothing else gives 0, whereas
    // the sum for p = 2 carries NaN into the result.
    CHECK(norm(make<double>({2}, {nan, 1}), 0) == 1.0);
    CHECK(norm(make<double>({2}, {nan, nan}), 0) == 0.0);
    CHECK(std::isnan(norm(make<double>({2}, {nan, 1}), 2)));

    // Integers are converted to double before squaring, so nothing overflows.
    const int64_t big = int64_t(1) << 62;
    // The square is 2^124, far outside int64_t but exact as a double, so the root comes back as
    // exactly 2^62.
    CHECK(norm(make<int64_t>({1}, {big}), 2) == std::ldexp(1.0, 62));
    // The magnitude of the smallest int32_t is 2147483648, which that type cannot hold; in double,
    // adding 1 gives 2147483649 exactly.
    CHECK(norm(make<int32_t>({2}, {std::numeric_limits<int32_t>::min(), 1}), 1) == 2147483649.0);
    CHECK(norm(make<bool>({3}, {true, false, true}), 1) == 2.0);
    CHECK(norm(make<float>({2}, {0.5f, -0.25f}), 0) == 0.5);
}

TEST_CASE("norm accepts only vectors and p in {0, 1, 2}") {
    CHECK_THROWS_WITH_AS(norm(Array<double>({2, 2}), 2), "norm requires 1-D", std::invalid_argument);
    const auto v = make<double>({2}, {3, -4});
    for (int p : {3, -1, 5})
        CHECK_THROWS_WITH_AS(norm(v, p), "norm: only p=0(inf),1,2", std::invalid_argument);
    // Rank is checked before p.
    CHECK_THROWS_WITH_AS(norm(Array<double>({1, 1}), 7), "norm requires 1-D", std::invalid_argument);
}
