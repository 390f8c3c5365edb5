/*
 * Checks broadcasting arithmetic, comparison, scalar operands and negation on arrays. Broadcast
 * results are compared with a slow reference that unravels every result position and reads each
 * operand through its strides, while number edge cases such as wrap-around, NaN and signed zero
 * have expected values written out. The scalar entry points are held to the array ones by passing
 * the same value as a shape-(1,) array. Operands come from pattern for varied data or from make
 * for chosen values.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "test_support.hpp"
#include "velmora/elementwise/elementwise.hpp"

using namespace velmora;
using namespace test_support;

namespace {

// Distinct, sign-mixed values, some of them equal across operands.
template <class T>
Array<T> pattern(Shape shape, int seed) {
    Array<T> a(std::move(shape));
    // Values stay within -5 and 5, so sums and products cannot overflow an int32_t. Since 7 and 11
    // share no factor, any 11 elements in a row are all different; seed 1 starts with -2, 5, 1.
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = T(int((i * 7 + seed * 3) % 11) - 5);
    return a;
}

// The per-element definition: unravel every result position and pick each
// operand's element, repeating axes of extent 1 and missing leading axes.
template <class T, class R, class F>
std::vector<R> reference(const Array<T>& a, const Array<T>& b, const Shape& out, F op) {
    size_t total = 1;
    for (size_t e : out) total *= e;
    auto offset = [&](const Array<T>& x, const std::vector<size_t>& index) {
        // lead is the number of leading axes x lacks: for shape (3,) in a result of (3, 3) it is
        // 1, so axis 0 of x follows index[1]. x must not have more axes than out, or this unsigned
        // subtraction wraps.
        size_t off = 0, lead = out.size() - x.ndim();
        // Reading through the strides keeps the reference right for operands not stored in
        // row-major order. An axis of extent 1 adds nothing, which repeats its single element
        // along the result axis.
        for (size_t p = 0; p < x.ndim(); ++p)
            if (x.shape()[p] != 1) off += x.strides()[p] * index[lead + p];
        return off;
    };
    std::vector<R> result(total);
    std::vector<size_t> index(out.size());
    for (size_t i = 0; i < total; ++i) {
        size_t q = i;
        // The remainder must be taken before q is divided. Position 7 in (3, 4) gives 7 % 4 = 3,
        // then 7 / 4 = 1, so index (1, 3).
        for (size_t j = out.size(); j-- > 0;) index[j] = q % out[j], q /= out[j];
        result[i] = op(a.data()[offset(a, index)], b.data()[offset(b, index)]);
    }
    return result;
}

template <class T, class R>
void check_matches(const Array<R>& got, const Shape& shape, const std::vector<R>& want) {
    // The shapes must agree before elements are read, because the loop runs over want's length.
    // The elements are read by position in memory, so a result also has to be stored in row-major
    // order to pass.
    REQUIRE(got.shape() == shape);
    for (size_t i = 0; i < want.size(); ++i) REQUIRE(same_bits(got.data()[i], want[i]));
}

} // namespace

TEST_CASE("broadcast_shapes aligns axes at the right") {
    struct Case { Shape a, b, want; };
    const Case cases[] = {
        {{3, 1}, {1, 4}, {3, 4}},        {{2, 3}, {3}, {2, 3}},  {{5, 1, 3}, {4, 1}, {5, 4, 3}},
        {{3}, {3, 1}, {3, 3}},           {{1}, {2, 7}, {2, 7}},  {{4}, {1}, {4}},
        {{1}, {1}, {1}},                 {{2, 1, 1}, {1, 1}, {2, 1, 1}},
    };
    for (const Case& c : cases) {
        CHECK(broadcast_shapes(c.a, c.b) == c.want);
        CHECK(broadcast_shapes(c.b, c.a) == c.want);
    }
    CHECK_THROWS_WITH_AS(broadcast_shapes({2, 3}, {2}), "broadcast: incompatible shapes", std::invalid_argument);
    // The last two axes fit, 3 with 3 and 2 with 1, so only the leading 4 against 5 can cause the
    // error.
    CHECK_THROWS_WITH_AS(broadcast_shapes({4, 2, 3}, {5, 1, 3}), "broadcast: incompatible shapes",
                         std::invalid_argument);
}

TEST_CASE_TEMPLATE("broadcast results equal the per-element definition", T, double, int32_t) {
    // Covers inner runs that step both operands, one operand, neither, and axes
    // that merge or are dropped.
    const std::vector<std::pair<Shape, Shape>> pairs = {
        {{3}, {3, 1}},       {{3, 1}, {1, 4}},        {{5, 1, 3}, {4, 1}},    {{2, 3, 4}, {3, 4}},
        {{2, 3, 4}, {2, 1, 4}}, {{2, 3, 4}, {1}},     {{1, 3, 1}, {2, 1, 5}}, {{4, 1, 1, 3}, {1, 2, 6, 1}},
        {{37, 41}, {41}},    {{37, 1}, {37, 41}},     {{1}, {1, 1}},
    };
    // Pairs each operation with its plain definition for the reference. Div cannot join this
    // table, since the int32_t run would throw on it.
    const std::pair<ElementwiseOp, T (*)(T, T)> ops[] = {
        {ElementwiseOp::Add, [](T x, T y) { return T(x + y); }},
        {ElementwiseOp::Sub, [](T x, T y) { return T(x - y); }},
        {ElementwiseOp::Mul, [](T x, T y) { return T(x * y); }},
    };
    for (const auto& [sa, sb] : pairs) {
        CAPTURE(sa.size());
        CAPTURE(sb.size());
        const Array<T> a = pattern<T>(sa, 1), b = pattern<T>(sb, 2);
        const Shape shape = broadcast_shapes(sa, sb);
        for (const auto& [op, f] : ops)
            check_matches<T>(elementwise(a, b, op), shape, reference<T, T>(a, b, shape, f));
        // The last argument of compare selects equality when true and inequality when false.
        check_matches<T>(compare(a, b, true), shape, reference<T, bool>(a, b, shape, [](T x, T y) { return x == y; }));
        check_matches<T>(compare(a, b, false), shape, reference<T, bool>(a, b, shape, [](T x, T y) { return x != y; }));
    }
}

TEST_CASE("a transposed operand combines as the matrix it holds") {
    // The logical element (i, j) is i + 3 * j.
    Array<double> t({4, 3});
    // t holds its own position k, and its element (j, i) sits at 3 * j + i, which becomes element
    // (i, j) after the transpose.
    for (size_t k = 0; k < t.size(); ++k) t.data()[k] = double(k);
    const Array<double> a = t.transpose();
    const Array<double> row = pattern<double>({4}, 1), same = pattern<double>({3, 4}, 2);
    // row has to be repeated along the first axis, while same has the shape of a but a different
    // element order in memory, so neither pair can be combined by running through both buffers in
    // step.
    for (const Array<double>* b : {&row, &same}) {
        const Array<double> got = elementwise(a, *b, ElementwiseOp::Sub);
        check_matches<double>(got, {3, 4}, reference<double, double>(a, *b, {3, 4}, [](double x, double y) { return x - y; }));
    }
    // Element (0, 1) of a is 3, so the sum is 4. Reading the buffer in storage order would find 1
    // there and give 2.
    CHECK(elementwise_scalar(a, 1.0, ElementwiseOp::Add, false).at(0, 1) == 4.0);
}

TEST_CASE("element (i, j) of a (3,) and (3, 1) pair is a[j] op b[i, 0]") {
    const Array<double> a = make<double>({3}, {1, 2, 3});
    const Array<double> b = make<double>({3, 1}, {10, 20, 30});
    const Array<double> d = elementwise(a, b, ElementwiseOp::Div);
    REQUIRE(d.shape() == Shape{3, 3});
    // The row of the result picks from b and the column from a: d(1, 2) is 3 / 20.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) CHECK(d.at(i, j) == a.flat(j) / b.flat(i));
}

TEST_CASE("integer arithmetic wraps in two's complement") {
    using L32 = std::numeric_limits<int32_t>;
    using L64 = std::numeric_limits<int64_t>;
    const Array<int32_t> a = make<int32_t>({3}, {L32::max(), L32::min(), 65536});
    const Array<int32_t> b = make<int32_t>({3}, {1, 1, 65536});
    // Signed overflow is undefined in C++, so these results hold only as long as the arithmetic
    // avoids it, for example by computing in an unsigned type.
    CHECK(elementwise(a, b, ElementwiseOp::Add).flat(0) == L32::min());
    CHECK(elementwise(a, b, ElementwiseOp::Sub).flat(1) == L32::max());
    // 65536 * 65536 is 2 to the power 32, whose low 32 bits are all zero.
    CHECK(elementwise(a, b, ElementwiseOp::Mul).flat(2) == 0);

    const Array<int64_t> c = make<int64_t>({2}, {L64::max(), L64::min()});
    const Array<int64_t> d = make<int64_t>({2}, {1, -1});
    const Array<int64_t> sum = elementwise(c, d, ElementwiseOp::Add);
    CHECK(sum.flat(0) == L64::min());
    CHECK(sum.flat(1) == L64::max());
    // The true product, 2 to the power 63, is one above the largest int64_t and wraps back to the
    // minimum.
    CHECK(elementwise(c, d, ElementwiseOp::Mul).flat(1) == L64::min());
}

TEST_CASE_TEMPLATE("floating division follows IEEE without errors", T, float, double) {
    const Array<T> num = make<T>({3}, {1, -1, 0});
    // The divisor is never filled, so the infinities below also depend on a new Array starting out
    // as positive zeros.
    const Array<T> zero({1});
    const Array<T> q = elementwise(num, zero, ElementwiseOp::Div);
    CHECK(q.flat(0) == std::numeric_limits<T>::infinity());
    CHECK(q.flat(1) == -std::numeric_limits<T>::infinity());
    CHECK(std::isnan(q.flat(2)));
}

TEST_CASE_TEMPLATE("equality treats NaN as unequal and signed zeros as equal", T, float, double) {
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const Array<T> a = make<T>({3}, {nan, T(-0.0), T(1.5)});
    const Array<T> b = make<T>({3}, {nan, T(0.0), T(2.5)});
    const Array<bool> eq = compare(a, b, true), ne = compare(a, b, false);
    const bool want_eq[] = {false, true, false};
    for (size_t i = 0; i < 3; ++i) {
        CHECK(eq.flat(i) == want_eq[i]);
        // Inequality must be the exact opposite of equality for each element, NaN included, where
        // it is true.
        CHECK(ne.flat(i) == !want_eq[i]);
    }
}

TEST_CASE_TEMPLATE("64-bit comparisons agree element by element across block edges", T, double, int64_t) {
    // Lengths around the eight-element step of the vectorised comparison.
    for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(16), size_t(27)}) {
        Array<T> a({n}), b({n});
        for (size_t i = 0; i < n; ++i) {
            a.data()[i] = T(int(i % 3));
            b.data()[i] = T(int(i % 2));
        }
        // Both sides get the same NaN, so a comparison of bit patterns would wrongly call them
        // equal.
        if constexpr (std::is_floating_point_v<T>) a.data()[n / 2] = b.data()[n / 2] = std::numeric_limits<T>::quiet_NaN();
        if constexpr (std::is_integral_v<T>) {
            // Comparing only the low 32 bits would call 2 to the power 40 and 0 equal.
            a.data()[0] = T(1) << 40;  // equal low halves, different high halves
            b.data()[0] = 0;
        }
        for (bool equal : {true, false}) {
            const Array<bool> both = compare(a, b, equal), scalar = compare_scalar(a, T(1), equal);
            for (size_t i = 0; i < n; ++i) {
                CHECK(both.flat(i) == (equal ? a.flat(i) == b.flat(i) : a.flat(i) != b.flat(i)));
                CHECK(scalar.flat(i) == (equal ? a.flat(i) == T(1) : a.flat(i) != T(1)));
            }
        }
    }
}

TEST_CASE("a scalar operand gives the result of broadcasting a shape-(1,) array") {
    const Array<double> a = pattern<double>({4, 5}, 3);
    // The data contain zeros, so division also meets 0 / 0. The two signed zeros are listed
    // separately because dividing by them gives infinities of opposite sign.
    for (double s : {2.0, 0.0, -0.0, std::numeric_limits<double>::quiet_NaN()}) {
        const Array<double> held = make<double>({1}, {s});
        for (ElementwiseOp op : {ElementwiseOp::Add, ElementwiseOp::Sub, ElementwiseOp::Mul, ElementwiseOp::Div}) {
            // The last argument tells on which side the scalar stands: false computes a op s, true
            // computes s op a, which matters for Sub and Div.
            const Array<double> right = elementwise_scalar(a, s, op, false), left = elementwise_scalar(a, s, op, true);
            const Array<double> want_right = elementwise(a, held, op), want_left = elementwise(held, a, op);
            REQUIRE(right.shape() == a.shape());
            for (size_t i = 0; i < a.size(); ++i) {
                // The results include NaN, which never equals itself, and zeros whose sign ==
                // would ignore, so plain equality would not do here.
                CHECK(same_bits(right.flat(i), want_right.flat(i)));
                CHECK(same_bits(left.flat(i), want_left.flat(i)));
            }
        }
        for (bool equal : {true, false}) {
            const Array<bool> got = compare_scalar(a, s, equal), want = compare(a, held, equal);
            for (size_t i = 0; i < a.size(); ++i) CHECK(got.flat(i) == want.flat(i));
        }
    }
    const Array<int32_t> i = make<int32_t>({2}, {7, std::numeric_limits<int32_t>::min()});
    const Array<int32_t> diff = elementwise_scalar(i, int32_t(1), ElementwiseOp::Sub, true);
    CHECK(diff.flat(0) == -6);
    // 1 minus the minimum is 2147483649, which wraps to -2147483647, one above the minimum.
    CHECK(diff.flat(1) == std::numeric_limits<int32_t>::min() + 1);
}

TEST_CASE("invalid calls fail before producing anything") {
    const Array<double> a({2, 3}), b({2});
    CHECK_THROWS_WITH_AS(elementwise(a, b, ElementwiseOp::Add), "broadcast: incompatible shapes",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(compare(a, b, true), "broadcast: incompatible shapes", std::invalid_argument);
    const Array<int32_t> i({2});
    // The operand is combined with itself, so the shapes fit and only the element type can be the
    // cause.
    CHECK_THROWS_WITH_AS(elementwise(i, i, ElementwiseOp::Div),
                         "elementwise: division needs a floating-point element type", std::invalid_argument);
    // Eq is a value of the same enum, but elementwise refuses it; equality goes through compare,
    // whose result holds bool.
    CHECK_THROWS_WITH_AS(elementwise(a, a, ElementwiseOp::Eq), "elementwise: unsupported operation",
                         std::invalid_argument);
}

TEST_CASE("negation") {
    // Negating bool gives an int32_t array, so true becomes -1 and does not collapse back to a
    // truth value.
    const Array<int32_t> from_bool = negate(make<bool>({2}, {true, false}));
    CHECK(from_bool.flat(0) == -1);
    CHECK(from_bool.flat(1) == 0);

    const Array<int32_t> i32 = negate(make<int32_t>({2}, {std::numeric_limits<int32_t>::min(), 5}));
    // The minimum has no positive counterpart in int32_t, so its negation wraps to itself.
    CHECK(i32.flat(0) == std::numeric_limits<int32_t>::min());
    CHECK(i32.flat(1) == -5);
    CHECK(negate(make<int64_t>({1}, {std::numeric_limits<int64_t>::min()})).flat(0) ==
          std::numeric_limits<int64_t>::min());

    const Array<double> f = negate(make<double>({3}, {0.0, std::numeric_limits<double>::quiet_NaN(), 2.5}));
    // Negation has to flip the sign bit. Computing 0 - x would give +0.0 for this element and
    // fail.
    CHECK(std::signbit(f.flat(0)));
    CHECK(std::isnan(f.flat(1)));
    CHECK(std::signbit(f.flat(1)));
    CHECK(f.flat(2) == -2.5);
    CHECK(std::signbit(negate(make<float>({1}, {0.0f})).flat(0)));
}
