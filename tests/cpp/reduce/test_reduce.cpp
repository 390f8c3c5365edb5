/*
 * Tests whole-array and per-axis reductions, with emphasis on results that must not change with
 * the thread count. Expected values come from in-order loops written here, from unsigned
 * arithmetic or from the shared block-rule reference, and are often compared by bits because ==
 * cannot match NaN or tell 0.0 from -0.0. Whole-array cases run on the default path and on pools
 * of 1, 2 or 7 threads, with sizes chosen near the points where work is split.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "velmora/reduce/reduce.hpp"

using namespace velmora;
using namespace test_support;

namespace {

template <class T>
Array<T> filled(size_t n, T value) {
    // Skipping the initial fill is fine here because std::fill writes every element before the
    // array is read.
    Array<T> a({n}, Layout::RowMajor, no_fill);
    std::fill(a.data(), a.data() + n, value);
    return a;
}

// Scales each value by a power of two from 2^-8 to 2^8. Mixed magnitudes make a float sum
// sensitive to the order of additions, so a wrong grouping is likely to show in the bits.
template <class T>
Array<T> random_array(Shape shape, unsigned seed) {
    Array<T> a(std::move(shape));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 8);
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = T(std::ldexp(mantissa(gen), exponent(gen)));
    return a;
}

// The defining in-order scan: replace only on a strictly better element.
template <bool Max, class T>
T scan(const Array<T>& a) {
    // Needs at least one element. Comparisons with NaN are false, so a leading NaN stays to the
    // end while a later one is skipped, and of two equal zeros the first is kept.
    T best = a.data()[0];
    for (size_t i = 1; i < a.size(); ++i) {
        const T x = a.data()[i];
        if (Max ? best < x : x < best) best = x;
    }
    return best;
}

// Folds along `axis` by unravelling every position, visiting the axis in order.
template <class T, class F>
std::vector<T> fold_reference(const Array<T>& a, size_t axis, F combine) {
    // The array is viewed as outer x s[axis] x inner. For shape {2, 3, 4} and axis 1 that is 2 x 3
    // x 4, and o = 1, l = 2, i = 3 reads (1 * 3 + 2) * 4 + 3 = 23, the last element.
    const Shape& s = a.shape();
    size_t outer = 1, inner = 1;
    for (size_t k = 0; k < axis; ++k) outer *= s[k];
    for (size_t k = axis + 1; k < s.size(); ++k) inner *= s[k];
    std::vector<T> out(outer * inner);
    for (size_t o = 0; o < outer; ++o)
        for (size_t i = 0; i < inner; ++i) {
            // Starts from the first element rather than a neutral value, so the axis must not be
            // empty and a leading NaN or -0.0 is carried as it is.
            T acc = a.data()[o * s[axis] * inner + i];
            for (size_t l = 1; l < s[axis]; ++l) acc = combine(acc, a.data()[(o * s[axis] + l) * inner + i]);
            out[o * inner + i] = acc;
        }
    return out;
}

} // namespace

TEST_CASE("large arrays are reduced on the pool, by the same rule") {
    const size_t t = parallel_reduction_bytes / sizeof(float);
    CHECK_FALSE(reduces_in_parallel(parallel_reduction_bytes - 1));
    CHECK(reduces_in_parallel(parallel_reduction_bytes));
    // The last two sizes sit on either side of the byte limit for going parallel; the same
    // reference must hold for both.
    for (size_t n : {size_t(99999), size_t(100000), t - 1, t}) {
        CHECK(sum(filled<float>(n, 1.0f)) == float(n));
        CHECK(sum(filled<int32_t>(n, 3)) == int32_t(3 * n));
        const Array<float> f = random_array<float>({n}, 9);
        CHECK(same_bits(sum(f), block_rule_reference<float>(n, [&](size_t i) { return f.data()[i]; })));
    }
}

TEST_CASE("chunks: at most one per worker, contiguous, covering every element") {
    // The chunk width is the size divided by the workers, rounded up. For 100000 and 7 that is
    // 14286, leaving 14284 for the last chunk; for 5 and 4 it is 2, so three chunks suffice and
    // one worker gets none.
    struct Case { size_t size, workers; std::vector<Chunk> want; };
    const Case cases[] = {
        {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {9, 4, {{0, 3}, {3, 6}, {6, 9}}},      // c * (n - 1) >= size: fewer chunks
        {5, 4, {{0, 2}, {2, 4}, {4, 5}}},
        {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
        {100000, 7, {{0, 14286}, {14286, 28572}, {28572, 42858}, {42858, 57144}, {57144, 71430},
                     {71430, 85716}, {85716, 100000}}},
    };
    for (const Case& c : cases) {
        const std::vector<Chunk> got = even_chunks(c.size, c.workers);
        REQUIRE(got.size() == c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            CHECK(got[i].first == c.want[i].first);
            CHECK(got[i].last == c.want[i].last);
        }
    }
}

TEST_CASE("integer sums wrap in two's complement on every path") {
    Array<int32_t> pair({2});
    pair.data()[0] = std::numeric_limits<int32_t>::max();
    pair.data()[1] = 1;
    CHECK(sum(pair) == std::numeric_limits<int32_t>::min());
    // The mean is taken from the wrapped sum: -2147483648 / 2.
    CHECK(mean(pair) == -1073741824.0);

    const size_t n = 250001;
    const Array<int32_t> big32 = filled<int32_t>(n, std::numeric_limits<int32_t>::max());
    const Array<int64_t> big64 = filled<int64_t>(n, std::numeric_limits<int64_t>::max());
    // Computed unsigned, where overflow is defined to wrap. As n is odd, n * (2^31 - 1) modulo
    // 2^32 is 2^31 - n = 2147233647. Wrapping addition gives the same answer however the elements
    // are grouped, so every pool must agree.
    const auto want32 = int32_t(uint32_t(n) * uint32_t(std::numeric_limits<int32_t>::max()));
    const auto want64 = int64_t(uint64_t(n) * uint64_t(std::numeric_limits<int64_t>::max()));
    CHECK(sum(big32) == want32);
    CHECK(sum(big64) == want64);
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        CHECK(sum(big32, pool) == want32);
        CHECK(sum(big64, pool) == want64);
    }
}

// Float addition is not associative, so equal bits here require a grouping that follows the array
// size and not the number of workers.
TEST_CASE("float sums do not depend on the number of workers") {
    for (size_t n : {size_t(100000), size_t(1000003)}) {
        const Array<double> d = random_array<double>({n}, 7);
        const Array<float> f = random_array<float>({n}, 8);
        const double want_d = sum(d);
        const float want_f = sum(f);
        for (size_t threads : {1, 2, 7}) {
            ThreadPool pool(threads);
            CHECK(same_bits(sum(d, pool), want_d));
            CHECK(same_bits(sum(f, pool), want_f));
        }
    }
}

TEST_CASE("float sums stay accurate where a running sum drifts") {
    // A running f32 sum of 10^6 copies of 0.1f ends near 100958.
    CHECK(std::fabs(sum(filled<float>(1000000, 0.1f)) - 100000.0f) < 0.5f);
    // Each partial sum is a multiple of 0.5 small enough for a float to hold exactly, so equality
    // is fair.
    CHECK(sum(filled<float>(99999, 0.5f)) == 49999.5f);
    // A running float sum of ones would stick at 2^24 = 16777216, where adding 1 rounds back to
    // the same value. The expected 100000000 is itself exact in float.
    CHECK(sum(filled<float>(100000000, 1.0f)) == 100000000.0f);
}

TEST_CASE_TEMPLATE("min and max agree with the in-order scan around NaN and signed zeros", T, float, double) {
    const T nan = std::numeric_limits<T>::quiet_NaN();
    ThreadPool seven(7);
    for (size_t n : {size_t(99999), size_t(1000000)}) {
        CAPTURE(n);
        // The start of the second of seven chunks, which is also the chunk width: 14286 for 99999
        // elements and 142858 for 1000000. Values planted at this index open a worker's chunk.
        const size_t chunk = even_chunks(n, 7)[1].first;
        // Values planted into a base (ramp 1, 2, 3, ..., zeros, or ramp -1, -2, ...)
        // after NaN-filling a range; ranges are whole chunks for pools of 7 and 2.
        enum Base { ramp, zeros, negative };
        struct Case { Base base; std::pair<size_t, size_t> nans; std::vector<std::pair<size_t, T>> plant; };
        // A chunk that opens with NaN must not report NaN as its own result, or the extremes after
        // it would be lost: with NaN at chunk, -7 and 5000 just behind it are still the answers.
        // Only a NaN at index 0 decides the whole result.
        const std::vector<Case> cases = {
            {ramp, {0, 0}, {{0, nan}}},
            {ramp, {chunk, 2 * chunk}, {{1, nan}}},
            {ramp, {n / 2, n}, {{0, T(5)}, {1, nan}}},
            {ramp, {0, 0}, {{n / 2, T(-3)}, {n / 2 + 1, nan}, {chunk, nan}}},
            {ramp, {0, 0}, {{chunk, nan}, {chunk + 5, T(-7)}, {chunk + 6, T(5000)}}},
            {ramp, {0, 0}, {{n / 2, nan}, {n / 2 + 3, T(-9)}, {n / 2 + 4, T(9000)}}},
            {zeros, {0, 0}, {{n / 3, T(-0.0)}}},                                   // 0.0 comes first: it stays
            {zeros, {0, 0}, {{0, T(-0.0)}, {chunk, T(0.0)}, {n / 2, T(0.0)}}},     // -0.0 comes first: it stays
            {zeros, {0, 0}, {{0, nan}, {1, T(-0.0)}}},
            {zeros, {1, chunk + 1}, {{0, T(0.0)}, {chunk + 1, T(-0.0)}}},
            // The earlier zero sits at a higher offset modulo any vector width.
            {ramp, {0, 0}, {{10, T(-0.0)}, {259, T(0.0)}}},
            {negative, {0, 0}, {{10, T(-0.0)}, {259, T(0.0)}}},
            {negative, {0, 0}, {{chunk + 10, T(0.0)}, {chunk + 259, T(-0.0)}}},
        };
        for (const Case& c : cases) {
            Array<T> a({n}, Layout::RowMajor, no_fill);
            for (size_t i = 0; i < n; ++i) {
                // Steps run from 1 to 1000 and repeat, so planted zeros are the minimum of the
                // ramp and the maximum of its negative.
                const T step = T(i % 1000 + 1);
                a.data()[i] = c.base == zeros ? T(0) : c.base == ramp ? step : -step;
            }
            // The range goes in before the single values, which may overwrite parts of it. An
            // empty range such as {0, 0} fills nothing.
            std::fill(a.data() + c.nans.first, a.data() + c.nans.second, nan);
            for (auto [pos, value] : c.plant) a.data()[pos] = value;
            for (T got : {min(a), min(a, seven)}) CHECK(same_bits(got, scan<false>(a)));
            for (T got : {max(a), max(a, seven)}) CHECK(same_bits(got, scan<true>(a)));
        }
    }
    const Array<T> small = random_array<T>({7}, 1);
    CHECK(min(small) == *std::min_element(small.data(), small.data() + 7));
}

TEST_CASE_TEMPLATE("integer min and max on every path", T, int32_t, int64_t) {
    Array<T> a({300007});
    std::mt19937_64 gen(3);
    // Keeping the low bits of a 64-bit draw spreads the values over the whole range of T, both
    // signs included.
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = T(gen());
    const T lo = *std::min_element(a.data(), a.data() + a.size());
    const T hi = *std::max_element(a.data(), a.data() + a.size());
    CHECK(min(a) == lo);
    CHECK(max(a) == hi);
    for (size_t threads : {1, 2, 7}) {
        ThreadPool pool(threads);
        CHECK(min(a, pool) == lo);
        CHECK(max(a, pool) == hi);
    }
}

// The middle element is left at its initial false. For bool, sum counts the true values, max means
// any and min means all.
TEST_CASE("bool arrays: counts, all, any and mean") {
    Array<bool> b({3});
    b.data()[0] = true;
    b.data()[2] = true;
    CHECK(sum(b) == 2);
    CHECK(count_true(b) == 2);
    CHECK(mean(b) == doctest::Approx(2.0 / 3.0));
    CHECK(max(b));
    CHECK_FALSE(min(b));
    CHECK_FALSE(max(Array<bool>({4})));
}

TEST_CASE("axis reductions visit each axis in index order") {
    // The expected shape is the input's without the reduced axis, except that reducing a 1-D array
    // leaves {1}.
    struct Case { Shape shape; size_t axis; Shape out; };
    const Case cases[] = {
        {{2, 3, 4}, 0, {3, 4}},  {{2, 3, 4}, 1, {2, 4}},  {{2, 3, 4}, 2, {2, 3}},
        {{19, 5}, 1, {19}},      {{5, 19}, 0, {19}},      {{3, 17, 4}, 1, {3, 4}},
        {{7}, 0, {1}},           {{300, 257}, 0, {257}},  {{257, 300}, 1, {257}},
        // Large enough to share the outputs between threads.
        {{1031, 300}, 1, {1031}}, {{300, 1031}, 0, {1031}}, {{3, 300, 301}, 2, {3, 300}},
    };
    for (const Case& c : cases) {
        const Array<float> a = random_array<float>(c.shape, unsigned(c.axis + c.shape.size()));
        const Array<float> s = sum_axis(a, c.axis), lo = min_axis(a, c.axis), hi = max_axis(a, c.axis);
        REQUIRE(s.shape() == c.out);
        REQUIRE(lo.shape() == c.out);
        const std::vector<float> want_s = fold_reference(a, c.axis, [](float x, float y) { return x + y; });
        // On a tie or a NaN in y the accumulated x is kept, matching the first-wins rule of the
        // whole-array scan.
        const std::vector<float> want_lo = fold_reference(a, c.axis, [](float x, float y) { return y < x ? y : x; });
        const std::vector<float> want_hi = fold_reference(a, c.axis, [](float x, float y) { return x < y ? y : x; });
        for (size_t i = 0; i < want_s.size(); ++i) {
            CHECK(same_bits(s.data()[i], want_s[i]));
            CHECK(same_bits(lo.data()[i], want_lo[i]));
            CHECK(same_bits(hi.data()[i], want_hi[i]));
        }
    }
    // Along an axis (1e8, 1, -1e8) sums to 0 in single precision only in this order.
    Array<float> col({3, 2});
    // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8 and subtracting 1e8 leaves 0.
    // Adding the two large values first would leave 1. The transposed array must fold in the same
    // order along its rows.
    const float values[] = {1e8f, 1e8f, 1.0f, 1.0f, -1e8f, -1e8f};
    std::copy(values, values + 6, col.data());
    CHECK(sum_axis(col, 0).flat(1) == 0.0f);
    CHECK(sum_axis(col.transpose(), 1).flat(0) == 0.0f);
}

TEST_CASE("min_axis and max_axis keep the first of equal values and a leading NaN") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Array<double> a({3, 2});
    // Read by columns, these are (0.0, -0.0, 5.0) and (NaN, 1.0, -1.0). The first minimum is
    // therefore the positive zero, and the second column stays NaN both ways.
    const double values[] = {0.0, nan, -0.0, 1.0, 5.0, -1.0};
    std::copy(values, values + 6, a.data());
    const Array<double> lo = min_axis(a, 0), hi = max_axis(a, 0);
    CHECK_FALSE(std::signbit(lo.flat(0)));
    CHECK(std::isnan(lo.flat(1)));
    CHECK(hi.flat(0) == 5.0);
    CHECK(std::isnan(hi.flat(1)));
}

TEST_CASE("bool and integer axis reductions") {
    Array<bool> b({2, 3});
    // The rows are (true, true, true) and (true, false, true), so only row 1 fails all, while
    // every column has a true value.
    const bool values[] = {true, true, true, true, false, true};
    std::copy(values, values + 6, b.data());
    const Array<bool> all = min_axis(b, 1), any = max_axis(b, 0);
    CHECK(all.flat(0));
    CHECK_FALSE(all.flat(1));
    for (size_t j = 0; j < 3; ++j) CHECK(any.flat(j));
    CHECK_FALSE(min_axis(b, 0).flat(1));
    const Array<int64_t> counts = sum_axis(b, 1);
    CHECK(counts.flat(0) == 3);
    CHECK(counts.flat(1) == 2);
    const Array<double> share = mean_axis(b, 1);
    CHECK(share.flat(0) == 1.0);
    CHECK(share.flat(1) == doctest::Approx(2.0 / 3.0));

    Array<int32_t> i({2, 2});
    // Element 1 keeps its initial 0. Column 0 wraps to the smallest int32_t and its mean follows
    // the wrapped sum; column 1 gives (0 + 3) / 2 = 1.5.
    i.data()[0] = std::numeric_limits<int32_t>::max();
    i.data()[2] = 1;
    i.data()[3] = 3;
    const Array<int32_t> s = sum_axis(i, 0);
    CHECK(s.flat(0) == std::numeric_limits<int32_t>::min());
    const Array<double> m = mean_axis(i, 0);
    CHECK(m.flat(0) == -1073741824.0);
    CHECK(m.flat(1) == 1.5);
}

TEST_CASE("an axis past the last one is rejected") {
    const Array<float> a({2, 3, 4});
    // Valid axes for three dimensions are 0 to 2, so 3 is the first one out of range.
    CHECK_THROWS_WITH_AS(sum_axis(a, 3), "reduce axis OOB", std::out_of_range);
    CHECK_THROWS_WITH_AS(min_axis(a, 3), "reduce axis OOB", std::out_of_range);
    CHECK_THROWS_WITH_AS(max_axis(a, 3), "reduce axis OOB", std::out_of_range);
    CHECK_THROWS_WITH_AS(reduce_axis(a, 7, [](float x, float y) { return x * y; }, 1.0f), "reduce axis OOB",
                         std::out_of_range);
    // On a valid axis the same product fold runs normally, and the zero-filled input gives 0.
    CHECK(reduce_axis(a, 2, [](float x, float y) { return x * y; }, 1.0f).flat(0) == 0.0f);
}

// Stored by columns, the matrix would lie as 0, 10, 1, 11, 2, 12. Reading that in threes gives 0 +
// 10 + 1 = 11 and 11 + 2 + 12 = 25, where the true row sums are 3 and 33.
TEST_CASE("axis folds and conversions cannot meet a column-major array") {
    // Storage read as rows of a column-major [[0, 1, 2], [10, 11, 12]] would sum
    // along axis 1 to [11, 25]; such an array cannot be built, and the row-major
    // one folds and converts as the matrix it holds.
    CHECK_THROWS_AS(Array<int64_t>({2, 3}, Layout::ColMajor), std::invalid_argument);
    const Array<int64_t> a = make<int64_t>({2, 3}, {0, 1, 2, 10, 11, 12});
    CHECK(elements(sum_axis(a, 1)) == std::vector<int64_t>{3, 33});
    CHECK(elements(sum_axis(a, 0)) == std::vector<int64_t>{10, 12, 14});
    const Array<double> d = a.astype<double>();
    // Row 1, column 0 is storage position 1 * 3 + 0 = 3, which holds 10. Equal strides confirm
    // that the conversion keeps the layout.
    CHECK(d.at(1, 0) == 10.0);
    CHECK(d.strides() == a.strides());
}
