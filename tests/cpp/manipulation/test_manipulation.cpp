/*
 * Checks the array functions that build, move, join, repeat and select elements, mostly on inputs
 * small enough to write the answer out. Inputs whose values equal their flat positions show where
 * each element came from, and results are read back as flat row-major vectors. One case repeats
 * the moves on 210000 elements, comparing each with an index formula.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "velmora/core/thread_pool.hpp"
#include "velmora/manipulation/creation.hpp"
#include "velmora/manipulation/manipulation.hpp"
#include "velmora/manipulation/selection.hpp"
#include "test_support.hpp"

using namespace velmora;
using test_support::make;
using Shape = std::vector<size_t>;

namespace {

template <class T>
Array<T> iota(Shape shape) {
    Array<T> a(std::move(shape));
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = T(i);
    return a;
}

template <class T>
std::vector<T> values(const Array<T>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

} // namespace

TEST_CASE("walk_runs starts anywhere and visits each position once") {
    const Shape shape{3, 4, 5};
    const std::vector<ptrdiff_t> steps{20, 5, 1};
    // Starts are 0, 7, ..., 56. Most fall inside a row of 5, such as 7 at index (0, 1, 2), so the
    // first run has to be a partial one.
    for (size_t first = 0; first <= 60; first += 7) {
        std::vector<size_t> seen;
        walk_runs<1>(shape, {steps.data()}, first, 60, [&](size_t pos, const std::array<ptrdiff_t, 1>& off, size_t n) {
            CHECK(off[0] == static_cast<ptrdiff_t>(pos)); // packed steps: offset = position
            for (size_t i = 0; i < n; ++i) seen.push_back(pos + i);
        });
        // Stops the case before the loop below could index a sequence of the wrong length.
        REQUIRE(seen.size() == 60 - first);
        for (size_t i = 0; i < seen.size(); ++i) CHECK(seen[i] == first + i);
    }
}

TEST_CASE("large copies give the same elements as small ones (both cores)") {
    const Array<double> x = iota<double>({700, 300});
    // Reversing both axes of a matrix reverses its flat order, so element i comes from size - 1 -
    // i.
    const Array<double> f = flip(x, std::optional<std::vector<int64_t>>{{0, 1}});
    for (size_t i = 0; i < x.size(); ++i) REQUIRE(f.data()[i] == x.data()[x.size() - 1 - i]);
    const Array<double> t = matrix_transpose(x);
    for (size_t i = 0; i < 700; ++i)
        for (size_t j = 0; j < 300; ++j) REQUIRE(t.data()[j * 700 + i] == x.data()[i * 300 + j]);
    // Without an axis the roll acts on the flattened array: the last element, 209999, lands at
    // 999.
    const Array<double> r = roll(x, {1000}, std::nullopt);
    for (size_t i = 0; i < x.size(); ++i) REQUIRE(r.data()[(i + 1000) % x.size()] == x.data()[i]);
    std::vector<const Array<double>*> parts{&x, &x, &x};
    const Array<double> c = concat(parts, int64_t(1));
    CHECK(c.shape() == Shape{700, 900});
    for (size_t i = 0; i < 700; ++i)
        for (size_t j = 0; j < 900; ++j) REQUIRE(c.data()[i * 900 + j] == x.data()[i * 300 + j % 300]);
}

TEST_CASE("joins and splits") {
    const Array<int32_t> a = make<int32_t>({2, 2}, {1, 2, 3, 4});
    const Array<int32_t> b = make<int32_t>({1, 2}, {5, 6});
    CHECK(values(concat<int32_t>({&a, &b}, int64_t(0))) == std::vector<int32_t>{1, 2, 3, 4, 5, 6});
    CHECK(values(concat<int32_t>({&a, &b}, std::nullopt)) == std::vector<int32_t>{1, 2, 3, 4, 5, 6});
    // Joining along axis 1 needs equal row counts, and 2 differs from 1. Axis 2 does not exist in
    // a matrix, which is a different exception.
    CHECK_THROWS_AS(concat<int32_t>({&a, &b}, int64_t(1)), std::invalid_argument);
    CHECK_THROWS_AS(concat<int32_t>({&a, &b}, int64_t(2)), std::out_of_range);
    // Axis -1 counts in the result's three dimensions, so each element sits next to its twin from
    // the other input.
    const Array<int32_t> s = stack<int32_t>({&a, &a}, -1);
    CHECK(s.shape() == Shape{2, 2, 2});
    CHECK(values(s) == std::vector<int32_t>{1, 1, 2, 2, 3, 3, 4, 4});
    const auto parts = unstack(a, 1);
    REQUIRE(parts.size() == 2);
    CHECK(values(parts[1]) == std::vector<int32_t>{2, 4});
    const Array<bool> empty({0, 3});
    CHECK(concat<bool>({&empty, &empty}, int64_t(0)).shape() == Shape{0, 3});
}

TEST_CASE("reordering, broadcasting and repeating") {
    const Array<int64_t> x = iota<int64_t>({2, 3});
    CHECK(values(permute_dims(x, {1, 0})) == std::vector<int64_t>{0, 3, 1, 4, 2, 5});
    CHECK_THROWS_AS(permute_dims(x, {0, 0}), std::invalid_argument);
    CHECK(values(broadcast_to(make<int64_t>({3}, {1, 2, 3}), {2, 3})) == std::vector<int64_t>{1, 2, 3, 1, 2, 3});
    // A length of 2 cannot stretch to 3; only a length of 1 can.
    CHECK_THROWS_AS(broadcast_to(x, {3, 3}), std::invalid_argument);
    CHECK(values(tile(make<int64_t>({2}, {1, 2}), {2})) == std::vector<int64_t>{1, 2, 1, 2});
    CHECK(values(repeat(make<int64_t>({2}, {1, 2}), {2}, int64_t(0))) == std::vector<int64_t>{1, 1, 2, 2});
    // One count per element: 0 drops the 1, and 3 repeats the 2.
    CHECK(values(repeat(make<int64_t>({2}, {1, 2}), {0, 3}, int64_t(0))) == std::vector<int64_t>{2, 2, 2});
    CHECK_THROWS_AS(repeat(x, {-1}, std::nullopt), std::invalid_argument);
    CHECK(reshape_exact(x, {-1}).shape() == Shape{6});
    // An empty shape means one element, not none, so it reshapes to itself.
    CHECK(reshape_exact(Array<float>(Shape{}), {}).shape() == Shape{});
    CHECK_THROWS_AS(reshape_exact(x, {4, 2}), std::invalid_argument);
    // Two inferred dimensions have no unique answer.
    CHECK_THROWS_AS(reshape_exact(x, {-1, -1}), std::invalid_argument);
    CHECK(squeeze(Array<float>(Shape{1, 3, 1}), std::nullopt).shape() == Shape{3});
    // Positions refer to the result's rank of 4, so -1 is its last axis.
    CHECK(expand_dims(x, {0, -1}).shape() == Shape{1, 2, 3, 1});
    CHECK(moveaxis(iota<int32_t>({2, 3, 4}), {0}, {-1}).shape() == Shape{3, 4, 2});
}

TEST_CASE("selection") {
    const Array<bool> c = make<bool>({3}, {true, false, true});
    const Array<double> a = make<double>({3}, {1, 2, 3});
    Array<double> zero(Shape{});
    // The zero-dimensional array broadcasts to supply the value wherever the condition is false.
    CHECK(values(where(c, a, zero)) == std::vector<double>{1, 0, 3});
    const Array<int64_t> idx = make<int64_t>({3}, {-1, 0, 2});
    CHECK(values(take(a, idx, std::nullopt)) == std::vector<double>{3, 1, 3});
    CHECK_THROWS_AS(take(a, make<int64_t>({1}, {3}), std::nullopt), std::out_of_range);
    CHECK(values(take_along_axis(a, make<int32_t>({2}, {2, 0}), 0)) == std::vector<double>{3, 1});
    // The first differences are 3, 5, 7 and the second are 2, 2.
    CHECK(values(diff(make<int32_t>({4}, {1, 4, 9, 16}), 2, -1)) == std::vector<int32_t>{2, 2});
    // Asking for more differences than there are elements gives an empty result, not an error.
    CHECK(diff(make<int32_t>({2}, {1, 4}), 5, 0).shape() == Shape{0});
    // For bool, a difference is true where neighbours differ.
    CHECK(values(diff(make<bool>({3}, {true, true, false}), 1, 0)) == std::vector<bool>{false, true});
}

TEST_CASE("creation") {
    CHECK(values(eye<int32_t>(2, 3, 1)) == std::vector<int32_t>{0, 1, 0, 0, 0, 1});
    // Such an offset lies far outside the matrix, so nothing is set. INT64_MIN has no positive
    // counterpart in int64_t, which makes it a trap for code that negates the offset.
    CHECK(values(eye<int32_t>(2, 2, INT64_MIN)) == std::vector<int32_t>{0, 0, 0, 0});
    CHECK(values(linspace<double>(0, 1, 5, true)) == std::vector<double>{0, 0.25, 0.5, 0.75, 1});
    CHECK(values(triangle(iota<int32_t>({2, 2}), 0, true)) == std::vector<int32_t>{0, 0, 2, 3});
    // The upper triangle starting past the last column keeps nothing.
    CHECK(values(triangle(iota<int32_t>({2, 2}), INT64_MAX, false)) == std::vector<int32_t>{0, 0, 0, 0});
}
