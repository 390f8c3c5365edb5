/*
 * Checks dot products and magnitude scans against plain scalar models, mostly bit for bit, because
 * the order in which terms are added is part of what is being tested. Seeded random vectors go
 * both through the library routine and through a loop written out here, so a changed lane count,
 * fold or remainder step shows up as different rounding. Hand-worked inputs then pin the sign of
 * an empty sum, the values that separate the three orders, and how the scans treat NaN, infinity
 * and ties. Lengths are small and cross the lane counts, so whole blocks and remainders are both
 * reached.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "velmora/reduce/magnitude_scan.hpp"
#include "velmora/reduce/summation.hpp"

using namespace velmora;
using namespace test_support;

namespace {

// Magnitudes spread over many binades and both signs, so that sums taken in
// different orders round differently.
template <class T>
std::vector<T> spread(size_t n, unsigned seed) {
    // The seed fixes the engine's output, but the standard leaves the distributions' algorithms
    // open, so the values may differ between standard libraries. Nothing here may depend on a
    // particular drawn value.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<T> v(n);
    // The conversion to T rounds here, before either side sees the value, so both sums start from
    // identical inputs.
    for (T& x : v) x = T(std::ldexp(mantissa(gen), exponent(gen)));
    return v;
}

// The lane-folded orders written out plainly on L scalar lanes.
template <class T>
T lanes_reference(const std::vector<T>& x, const std::vector<T>& y, size_t L, LaneFold fold) {
    // With n = 10 and L = 4, whole is 10 / 4 * 4 = 8, and elements 8 and 9 form the remainder.
    const size_t n = x.size(), whole = n / L * L;
    std::vector<T> lane(L, T(0));
    for (size_t k = 0; k < whole; ++k) lane[k % L] = lane[k % L] + x[k] * y[k];
    if (fold == LaneFold::neighbours) {
        // The remainder joins lane 0 before the fold, so it already takes part in the first
        // pairwise addition.
        for (size_t k = whole; k < n; ++k) lane[0] = lane[0] + x[k] * y[k];
        while (lane.size() > 1) {
            std::vector<T> next;
            // Four lanes give (l0 + l1) + (l2 + l3). L must be a power of two, or an odd level
            // would read lane[i + 1] past the end.
            for (size_t i = 0; i < lane.size(); i += 2) next.push_back(lane[i] + lane[i + 1]);
            lane.swap(next);
        }
        return lane[0];
    }
    // Eight lanes run h = 4, 2, 1, each time adding the upper half onto the lower; four lanes give
    // (l0 + l2) + (l1 + l3).
    for (size_t h = L / 2; h > 0; h /= 2)
        for (size_t i = 0; i < h; ++i) lane[i] = lane[i] + lane[i + h];
    T s = lane[0];
    // Here the remainder is added one product at a time after the fold, unlike the neighbours
    // order.
    for (size_t k = whole; k < n; ++k) s = s + x[k] * y[k];
    return s;
}

template <size_t L, LaneFold Fold, class T>
void check_lane_folded(size_t n, unsigned seed) {
    const std::vector<T> x = spread<T>(n, seed), y = spread<T>(n, seed + 1);
    CHECK(same_bits(lane_folded_dot<L, Fold>(x.data(), y.data(), n), lanes_reference(x, y, L, Fold)));
}

} // namespace

TEST_CASE("in_order_dot adds the rounded products at ascending index, widened to the accumulator first") {
    for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 100}) {
        CAPTURE(n);
        const std::vector<float> a = spread<float>(n, 10), b = spread<float>(n, 11);
        double wide = 0.0;
        float narrow = 0.0f;
        for (size_t k = 0; k < n; ++k) {
            // The product of two floats is exact in double, since 24 + 24 significand bits fit in
            // 53, so only the addition rounds. Multiplying in float first would give other bits.
            wide = wide + double(a[k]) * double(b[k]);
            narrow = narrow + a[k] * b[k];
        }
        CHECK(same_bits(in_order_dot<double>(a.data(), b.data(), n), wide));
        CHECK(same_bits(in_order_dot<float>(a.data(), b.data(), n), narrow));
        const std::vector<int> i = {3, -7, 11, 2, -5, 13, 17, -19, 23};
        double ints = 0.0;
        // There are nine integers, so n is capped at 9 for the lengths 31 and 100.
        for (size_t k = 0; k < std::min<size_t>(n, i.size()); ++k) ints = ints + double(i[k]) * double(i[k]);
        CHECK(same_bits(in_order_dot<double>(i.data(), i.data(), std::min<size_t>(n, i.size())), ints));
    }
}

TEST_CASE("an empty sum is +0 in every order") {
    const double none = 1.0;
    // The element is 1.0, so a kernel that read it despite the zero length would not return 0.
    CHECK(same_bits(in_order_dot<double>(&none, &none, 0), 0.0));
    CHECK(same_bits(lane_folded_dot<4, LaneFold::halves>(&none, &none, 0), 0.0));
    CHECK(same_bits(lane_folded_dot<4, LaneFold::neighbours>(&none, &none, 0), 0.0));
    // -0 products added to a +0 start stay +0.
    const double neg[5] = {-0.0, -0.0, -0.0, -0.0, -0.0}, one[5] = {1, 1, 1, 1, 1};
    // Five elements make one block of four lanes and a remainder of one, so both paths meet the
    // negative zeros.
    CHECK(same_bits(in_order_dot<double>(neg, one, 5), 0.0));
    CHECK(same_bits(lane_folded_dot<4, LaneFold::halves>(neg, one, 5), 0.0));
    CHECK(same_bits(lane_folded_dot<4, LaneFold::neighbours>(neg, one, 5), 0.0));
}

TEST_CASE("lane_folded_dot keeps its lanes, fold and remainder as named") {
    // Lengths up to 40 cover each remainder of 4 and of 8, after no whole block as well as after
    // several.
    for (size_t n = 0; n <= 40; ++n) {
        CAPTURE(n);
        check_lane_folded<4, LaneFold::halves, double>(n, 100 + unsigned(n));
        check_lane_folded<4, LaneFold::neighbours, double>(n, 200 + unsigned(n));
        check_lane_folded<8, LaneFold::halves, double>(n, 300 + unsigned(n));
        check_lane_folded<8, LaneFold::neighbours, double>(n, 400 + unsigned(n));
        check_lane_folded<8, LaneFold::halves, float>(n, 500 + unsigned(n));
        check_lane_folded<4, LaneFold::halves, float>(n, 600 + unsigned(n));
    }
}

TEST_CASE("the orders are told apart by where the rounding falls") {
    // Lanes l0 .. l3 = 2^53, 1, -2^53, 1 and a remainder of 1; 2^53 + 1 rounds
    // to 2^53, while 1 - 2^53 is exact:
    //   in order:   (((2^53 + 1) - 2^53) + 1) + 1 = 2
    //   halves:     ((2^53 - 2^53) + (1 + 1)) + 1 = 3
    //   neighbours: ((2^53 + 1) + 1) + (1 - 2^53) = 1  (lane 0 takes the remainder)
    const double big = 9007199254740992.0;
    const double x[5] = {big, 1, -big, 1, 1}, ones[5] = {1, 1, 1, 1, 1};
    CHECK(in_order_dot<double>(x, ones, 5) == 2.0);
    CHECK(lane_folded_dot<4, LaneFold::halves>(x, ones, 5) == 3.0);
    CHECK(lane_folded_dot<4, LaneFold::neighbours>(x, ones, 5) == 1.0);
}

TEST_CASE("max_abs is the largest magnitude, passing over NaN") {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> x;
        double want;
    };
    const Case cases[] = {
        {{}, 0.0},
        {{-0.0}, 0.0},
        {{nan}, 0.0},
        {{nan, -3.0}, 3.0},
        {{-2.0, nan, 1.0, nan, -0.5}, 2.0},
        {{1, 2, 3, 4, -5}, 5.0},
        {{-5, 1, 2, 3, 4}, 5.0},
        {{1, 2, nan, 4, 1, 2, 3, -4.5, 0.25}, 4.5},
        {{nan, nan, nan, nan, nan, nan, nan, nan, 7.0}, 7.0},
        {{1, -inf, nan, 2}, inf},
        {{0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0}, 0.0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.x.size());
        CHECK(same_bits(max_abs(c.x.data(), c.x.size()), c.want));
        // The finite values in the table are exact in float, so the same expected results hold
        // after narrowing.
        const std::vector<float> f(c.x.begin(), c.x.end());
        CHECK(same_bits(max_abs(f.data(), f.size()), float(c.want)));
    }
    // Every position of the winner, past and within whole vectors.
    for (size_t n = 1; n <= 11; ++n)
        for (size_t at = 0; at < n; ++at) {
            // The other elements have magnitude 0.75, and a NaN follows the winner directly, so a
            // maximum that lets NaN replace the running value fails.
            std::vector<double> x(n, -0.75);
            x[at] = -1.5;
            if (at + 1 < n) x[at + 1] = nan;
            CHECK(max_abs(x.data(), n) == 1.5);
        }
}

TEST_CASE("first_abs_equal finds the first index whose magnitude equals the value") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t n = 0; n <= 11; ++n) {
        CAPTURE(n);
        std::vector<double> x(n, 0.5);
        // No match is reported as n, which for an empty input is 0.
        CHECK(first_abs_equal(x.data(), n, 2.0) == n);
        // NaN compares equal to nothing, so searching for it also ends at n.
        CHECK(first_abs_equal(x.data(), n, nan) == n);
        for (size_t at = 0; at < n; ++at) {
            CAPTURE(at);
            std::vector<double> y = x;
            y[at] = -2.0;
            // Later elements are further matches or NaN: n = 4 and at = 0 give -2, 2, NaN, 2.
            // Returning any match but the first is caught.
            for (size_t later = at + 1; later < n; ++later) y[later] = later % 2 ? 2.0 : nan;
            CHECK(first_abs_equal(y.data(), n, 2.0) == at);
            const std::vector<float> f(y.begin(), y.end());
            CHECK(first_abs_equal(f.data(), n, 2.0f) == at);
        }
    }
    const double zeros[3] = {1.0, -0.0, 0.0};
    // Index 1 holds -0.0, which equals 0.0 in magnitude, and wins over the +0.0 after it.
    CHECK(first_abs_equal(zeros, 3, 0.0) == 1);
}
