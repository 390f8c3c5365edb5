/*
 * Checks the line sorter, its order keys and unique against models built with std::stable_sort or
 * written out by hand. The models sort by the library's own order_key, so the first test checks
 * the keys on their own and the later ones rely on them. Positions and plain values are sorted
 * through separate entry points, each with its own checker. Both run ascending and descending,
 * with no pool and with thread pools, and the result must not depend on the thread count.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "velmora/core/thread_pool.hpp"
#include "velmora/sort/order_keys.hpp"
#include "velmora/sort/sets.hpp"
#include "velmora/sort/sorting.hpp"

using namespace velmora;

namespace {

// The stable order of x by std::stable_sort on the keys, against one run of LineSort.
template <class T>
void check_line(const std::vector<T>& x, bool descending, ThreadPool* pool) {
    sorting::LineSort<T, uint32_t> sorter;
    sorter.run(x.data(), 1, x.size(), descending, true, pool);
    std::vector<uint32_t> model(x.size());
    for (size_t i = 0; i < x.size(); ++i) model[i] = static_cast<uint32_t>(i);
    auto key = [&](uint32_t i) {
        const auto k = sorting::order_key(x[i]);
        // Descending order complements the key instead of reversing the result, so equal elements
        // stay in input order. With equal keys at indices 0 and 2, both directions list 0 before
        // 2, while a reversed ascending sort would list 2 first.
        return descending ? decltype(k)(~k) : k;
    };
    std::stable_sort(model.begin(), model.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    // The positions are read after run, and they are indices into x, not sorted values.
    const uint32_t* got = sorter.positions();
    CHECK(std::equal(model.begin(), model.end(), got));
}

} // namespace

TEST_CASE("order keys put floats in the total order and invert") {
    const double values[] = {-std::numeric_limits<double>::infinity(), -1.5, -0.0, 0.0, 2.0,
                             std::numeric_limits<double>::infinity()};
    for (size_t i = 1; i < std::size(values); ++i)
        CHECK(sorting::order_key(values[i - 1]) < sorting::order_key(values[i]));
    // NaN sorts above +infinity, and the next check shows that a negative NaN gets the same key,
    // so the sign of a NaN does not move it to the front.
    CHECK(sorting::order_key(std::numeric_limits<double>::infinity()) < sorting::order_key(std::nan("")));
    CHECK(sorting::order_key(-std::nan("")) == sorting::nan_key<double>);
    // Signs are compared because == cannot tell -0.0 from 0.0, and the key has to bring back which
    // zero it was.
    for (double v : values) CHECK(std::signbit(sorting::value_of_key<double>(sorting::order_key(v))) == std::signbit(v));
    // value_key merges the two zeros that order_key keeps apart; the first serves equality, the
    // second the total order.
    CHECK(sorting::value_key(-0.0) == sorting::value_key(0.0));
    // Taken as raw unsigned bits, -1 would be the largest value, so the key has to move negatives
    // below zero.
    CHECK(sorting::order_key(int32_t(-1)) < sorting::order_key(int32_t(0)));
    CHECK(sorting::value_of_key<int64_t>(sorting::order_key(std::numeric_limits<int64_t>::min())) ==
          std::numeric_limits<int64_t>::min());
}

TEST_CASE("the radix sort is the stable order at every size, spread and thread count") {
    // Sizes around the insertion, in-cache and cutting thresholds; spreads from
    // one bit (constant digits skipped) to every bit (several cuts).
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &default_pool()})
        for (size_t n : {size_t(0), size_t(1), size_t(47), size_t(48), size_t(3000), size_t(16384), size_t(16385),
                         size_t(70000)})
            for (uint64_t spread : {uint64_t(2), uint64_t(100), uint64_t(1) << 40, ~uint64_t(0)}) {
                // For the all-ones spread the seed n + spread wraps to n - 1, which is well
                // defined for unsigned values.
                std::mt19937_64 g(n + spread);
                std::vector<int64_t> x(n);
                // The all-ones spread takes g() directly, which also yields negative numbers. The
                // others give 0 to spread - 1, so a spread of 2 leaves just the values 0 and 1 and
                // long runs of ties.
                for (auto& v : x) v = static_cast<int64_t>(spread == ~uint64_t(0) ? g() : g() % spread);
                check_line(x, false, pool);
                check_line(x, true, pool);
            }
}

TEST_CASE("floats with NaNs, zeros and a skewed exponent sort stably") {
    std::mt19937_64 g(3);
    std::normal_distribution<double> normal;
    // Long lines put most keys in a few top digits (the first pass then groups
    // a wider digit's values); rounded ones add runs of equal keys longer than
    // a group.
    for (size_t n : {size_t(500), size_t(40000), size_t(300000)})
        for (bool rounded : {false, true}) {
            std::vector<double> x(n);
            for (size_t i = 0; i < n; ++i) {
                // Rounding to quarters leaves few distinct values: 0.3 * 4 = 1.2 rounds to 1 and
                // becomes 0.25.
                const double v = rounded ? std::round(normal(g) * 4) / 4 : normal(g);
                // The NaN test comes first, so index 0 and index 1517 = 37 * 41 are NaN, while
                // index 41 is -0.0.
                x[i] = i % 37 == 0 ? std::nan("") : i % 41 == 0 ? -0.0 : v;
            }
            check_line(x, false, &default_pool());
            check_line(x, true, &default_pool());
            check_line(x, true, nullptr);
            std::vector<float> y(x.begin(), x.end());
            check_line(y, false, nullptr);
            check_line(y, false, &default_pool());
        }
}

TEST_CASE("unique counts NaNs apart and the zeros together") {
    Array<double> x({6});
    const double v[] = {0.0, std::nan(""), -0.0, 1.0, std::nan(""), 0.0};
    std::copy(std::begin(v), std::end(v), x.data());
    auto r = sorting::unique(x, {true, true, true});
    REQUIRE(r.values.size() == 4);
    // The zeros form one group shown as -0.0, the first of them in key order, although the input
    // starts with +0.0.
    CHECK(std::signbit(r.values.data()[0]));
    CHECK(r.values.data()[1] == 1.0);
    CHECK(std::isnan(r.values.data()[2]));
    CHECK(std::vector<int64_t>(r.counts->data(), r.counts->data() + 4) == std::vector<int64_t>{3, 1, 1, 1});
    // The index for the zeros is their first place in the input, 0, even though the value shown is
    // the -0.0 from place 2. The NaNs stay separate, in input order.
    CHECK(std::vector<int64_t>(r.indices->data(), r.indices->data() + 4) == std::vector<int64_t>{0, 3, 1, 4});
    // Each input element maps to its group: the zeros at 0, 2 and 5 to group 0, the 1.0 to group
    // 1, and the NaNs to groups 2 and 3.
    CHECK(std::vector<int64_t>(r.inverse->data(), r.inverse->data() + 6) == std::vector<int64_t>{0, 2, 0, 1, 3, 0});
}

namespace {

// sort_values against the values in the stable order of their keys, bit for bit.
template <class T>
void check_values(const std::vector<T>& x, bool descending, ThreadPool* pool) {
    sorting::LineSort<T, uint32_t> sorter;
    std::vector<T> got(x.size());
    sorter.sort_values(x.data(), 1, x.size(), descending, got.data(), 1, pool);
    std::vector<T> model = x;
    auto key = [&](T v) {
        const auto k = sorting::order_key(v);
        return descending ? decltype(k)(~k) : k;
    };
    std::stable_sort(model.begin(), model.end(), [&](T a, T b) { return key(a) < key(b); });
    // Bytes are compared because == would accept -0.0 for 0.0 and reject a NaN against itself.
    CHECK(std::memcmp(model.data(), got.data(), x.size() * sizeof(T)) == 0);
}

template <class T>
void check_values_at(size_t n, uint64_t spread, unsigned shift, ThreadPool* pool) {
    using K = sorting::key_t<T>;
    // The seed does not depend on the pool, so each pool sorts the same line.
    std::mt19937_64 g(n * 31 + spread + shift);
    std::vector<T> x(n);
    for (auto& v : x) {
        // K cuts the shifted value to the key's width, so 32-bit types keep its low 32 bits.
        const K bits = K((g() % spread) << shift);
        // Copying the bits rather than converting gives floats arbitrary patterns, NaNs and
        // subnormals included.
        std::memcpy(&v, &bits, sizeof v);
    }
    for (bool descending : {false, true}) check_values(x, descending, pool);
}

} // namespace

TEST_CASE("values sorted digit by digit are the stable order on any thread count") {
    // One, two and three chunks; sizes around chunk bounds; keys varying in every
    // bit, in the low digit only, in one middle digit only (digits skipped), and
    // sorted lines.
    ThreadPool three(3);
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), &default_pool(), &three})
        for (size_t n : {size_t(1), size_t(2), size_t(129), size_t(5000), size_t(65536), size_t(100003)}) {
            for (uint64_t spread : {uint64_t(3), uint64_t(2048), uint64_t(1) << 30, ~uint64_t(0)}) {
                check_values_at<double>(n, spread, 0, pool);
                check_values_at<int64_t>(n, spread, 0, pool);
                check_values_at<float>(n, spread, 0, pool);
                check_values_at<int32_t>(n, spread, 0, pool);
            }
            check_values_at<double>(n, 2048, 22, pool);
            // 2048 values are 11 bits, and shifted by 53 they fill bits 53 to 63, the sign bit
            // among them. The int32_t case below fills bits 21 to 30 and stays non-negative.
            check_values_at<int64_t>(n, 2048, 53, pool);
            check_values_at<float>(n, 1024, 11, pool);
            check_values_at<int32_t>(n, 1024, 21, pool);
            std::vector<double> up(n);
            // The line rises through zero, from -0.5 at i = 7 to 0.5 at i = 8, so it is sorted
            // across the change of sign.
            for (size_t i = 0; i < n; ++i) up[i] = double(i) - 7.5;
            check_values(up, false, pool);
            check_values(up, true, pool);
            // Nearly sorted: keys set apart and merged back, a large one first,
            // and a bump of two that sets too many apart.
            std::mt19937_64 g(n);
            for (size_t every : {size_t(1000), size_t(31), size_t(33)}) {
                std::vector<double> near = up;
                // Replacements lie in [-n, n], so they can belong before, inside or after the
                // rising line. Index 0 is always replaced; steps of 31 and 33 displace slightly
                // more and slightly less than one element in 32.
                for (size_t i = 0; i < n; i += every) near[i] = double(g() % (2 * n + 1)) - double(n);
                check_values(near, false, pool);
                check_values(near, true, pool);
                std::vector<float> near32(near.begin(), near.end());
                check_values(near32, false, pool);
            }
            // With n = 1 the write to n / 3 + 1 would fall outside the vector.
            if (n > 4) {
                std::vector<int32_t> bump(n);
                for (size_t i = 0; i < n; ++i) bump[i] = int32_t(i);
                // With n = 129, place 43 gets 129 and place 44 gets -1, so two neighbours have to
                // travel to opposite ends.
                bump[n / 3] = int32_t(n);
                bump[n / 3 + 1] = -1;
                check_values(bump, false, pool);
                check_values(bump, true, pool);
            }
        }
}
