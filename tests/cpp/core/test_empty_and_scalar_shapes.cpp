/*
 * Runs the array operations on shapes without axes and on shapes with an extent of 0, from
 * construction through broadcasting, reductions and products to the factorisations. Two rules
 * explain most of the results: the product of no extents is 1, so shape () holds one element, and
 * a sum over nothing is 0. Where a result has no such identity, as with min and max, an error is
 * expected. Inputs come from iota where the values matter and from zero-filled arrays where only
 * the shape does.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/elementwise/elementwise.hpp"
#include "velmora/linalg/lu.hpp"
#include "velmora/linalg/products.hpp"
#include "velmora/linalg/qr.hpp"
#include "velmora/linalg/cholesky.hpp"
#include "velmora/linalg/svd.hpp"
#include "velmora/linalg/diag_norm.hpp"
#include "velmora/reduce/reduce.hpp"

using namespace velmora;
using Shape = std::vector<size_t>;

// Arrays without axes hold one element; arrays with an extent 0 hold none.
// Every operation takes them, with NumPy's results.

namespace {

// The first test case pairs these by position with its sizes and strides, so a change here must be
// made there too.
const Shape kinds[] = {{}, {0}, {0, 3}, {3, 0}, {2, 0, 4}};

// Fills with 1, 2, 3 and so on in storage order. For shape () this gives the single value 1, which
// later checks use as a scalar operand.
template <class T>
Array<T> iota(Shape shape) {
    Array<T> a(std::move(shape));
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = T(i + 1);
    return a;
}

} // namespace

TEST_CASE("construction, strides, copies and conversion") {
    const size_t sizes[] = {1, 0, 0, 0, 0};
    // A stride is the product of the extents after its axis, zeros included: {2, 0, 4} gives 0 * 4
    // = 0, then 4, then 1. An extent of 0 does not affect its own stride, so {0, 3} gives 3 and 1.
    const Shape strides[] = {{}, {1}, {3, 1}, {0, 1}, {0, 4, 1}};
    for (size_t k = 0; k < 5; ++k) {
        Array<double> a(kinds[k]);
        CHECK(a.size() == sizes[k]);
        CHECK(a.ndim() == kinds[k].size());
        CHECK(a.strides() == strides[k]);
        CHECK(a.data() != nullptr); // copying nothing from it is defined
        Array<double> copy = a;
        CHECK(copy.shape() == a.shape());
        Array<int32_t> converted = a.astype<int32_t>();
        CHECK(converted.shape() == a.shape());
        CHECK(a.astype<float>().shape() == a.shape());
        // The size itself is the first invalid index: 1 for shape (), 0 for the empty arrays,
        // where no index is valid.
        CHECK_THROWS_AS(a.flat(a.size()), std::out_of_range);
    }
    Array<double> scalar({});
    scalar.flat(0) = 2.5;
    CHECK(scalar.astype<int64_t>().flat(0) == 2);
    CHECK(Array<float>({0, 3}).transpose().shape() == Shape{3, 0});
    CHECK(Array<float>({3, 0}).transpose().shape() == Shape{0, 3});
}

TEST_CASE("broadcasting: shape () as a scalar, extent 0 stays 0") {
    CHECK(broadcast_shapes({0, 3}, {3}, "x") == Shape{0, 3});
    CHECK(broadcast_shapes({0, 3}, {1, 3}, "x") == Shape{0, 3});
    // An extent of 1 stretches to the other one even when that is 0, so taking the larger of the
    // two would be wrong.
    CHECK(broadcast_shapes({1}, {0}, "x") == Shape{0});
    CHECK(broadcast_shapes({}, {2, 0, 4}, "x") == Shape{2, 0, 4});
    CHECK(broadcast_shapes({}, {}, "x") == Shape{});
    // Only 1 stretches; 0 against 2 is a mismatch like any other.
    CHECK_THROWS_WITH_AS(broadcast_shapes({0}, {2}, "no"), "no", std::invalid_argument);
    for (const Shape& s : kinds) {
        const Array<double> a = iota<double>(s);
        const Array<double> sum = elementwise(a, iota<double>({}), ElementwiseOp::Add);
        CHECK(sum.shape() == s);
        // The scalar operand is the 1 made by iota, hence the added 1. For the empty shapes the
        // loop does not run and only the shape is checked.
        for (size_t i = 0; i < sum.size(); ++i) CHECK(sum.flat(i) == a.flat(i) + 1);
        CHECK(compare(a, a, true).shape() == s);
        CHECK(elementwise_scalar(a, 2.0, ElementwiseOp::Mul, false).shape() == s);
        CHECK(negate(a).shape() == s);
    }
    // An empty outer axis with a non-empty inner run writes nothing.
    const Array<double> wide = elementwise(Array<double>({0, 1}), iota<double>({5}), ElementwiseOp::Sub);
    CHECK(wide.shape() == Shape{0, 5});
    const Array<double> s = elementwise(iota<double>({}), iota<double>({}), ElementwiseOp::Mul);
    CHECK(s.shape() == Shape{});
    CHECK(s.flat(0) == 1.0);
}

TEST_CASE("reductions: empty sums are 0, empty means NaN, min and max refuse") {
    CHECK(sum(Array<double>({0})) == 0.0);
    CHECK(sum(Array<int32_t>({2, 0, 4})) == 0);
    CHECK(sum(Array<bool>({0, 3})) == 0);
    // The mean divides a sum of 0 by a count of 0, so the result is NaN, for bool input as well.
    CHECK(std::isnan(mean(Array<float>({0}))));
    CHECK(std::isnan(mean(Array<bool>({0}))));
    CHECK_THROWS_WITH_AS(min(Array<double>({3, 0})), "min of empty array", std::invalid_argument);
    CHECK_THROWS_WITH_AS(max(Array<bool>({0})), "max of empty array", std::invalid_argument);
    CHECK(sum(iota<double>({})) == 1.0);
    CHECK(max(iota<int64_t>({})) == 1);

    // Along an empty axis: the identity, or an error without one.
    const Array<double> zeros = sum_axis(Array<double>({3, 0}), 1);
    CHECK(zeros.shape() == Shape{3});
    for (size_t i = 0; i < 3; ++i) CHECK(zeros.flat(i) == 0.0);
    // The reverse case: the reduced axis has 3 elements, but there are no rows, so the result
    // itself is empty.
    CHECK(sum_axis(Array<double>({0, 3}), 1).shape() == Shape{0});
    CHECK(sum_axis(Array<int32_t>({2, 0, 4}), 1).shape() == Shape{2, 4});
    CHECK(count_axis(Array<bool>({2, 0, 4}), 2).shape() == Shape{2, 0});
    const Array<double> means = mean_axis(Array<float>({0, 3}), 0);
    CHECK(means.shape() == Shape{3});
    CHECK(std::isnan(means.flat(2)));
    // There is no row to take a minimum of, so nothing is refused; along axis 0 on the next line
    // three results would each need a minimum of nothing.
    CHECK(min_axis(Array<double>({0, 3}), 1).shape() == Shape{0});
    CHECK_THROWS_WITH_AS(min_axis(Array<double>({0, 3}), 0), "min_axis empty", std::invalid_argument);
    // The result would be empty here too, yet the call throws: an empty reduced axis is enough for
    // the refusal.
    CHECK_THROWS_WITH_AS(max_axis(Array<int64_t>({0, 0}), 0), "max_axis empty", std::invalid_argument);
    // Shape () has no axis 0, so the axis itself is out of range although there is an element to
    // sum.
    CHECK_THROWS_AS(sum_axis(iota<double>({}), 0), std::out_of_range);
}

TEST_CASE("products with an empty side") {
    // The inner extent is 0 but the result has 2 * 3 = 6 elements. Each is an empty sum and must
    // be written as 0, not left as the storage was.
    const Array<double> k0 = matmul(Array<double>({2, 0}), Array<double>({0, 3}));
    CHECK(k0.shape() == Shape{2, 3});
    for (size_t i = 0; i < k0.size(); ++i) CHECK(k0.flat(i) == 0.0);
    CHECK(matmul(Array<double>({0, 4}), iota<double>({4, 3})).shape() == Shape{0, 3});
    CHECK(matmul(iota<float>({2, 4}), Array<float>({4, 0})).shape() == Shape{2, 0});
    CHECK(matmul(Array<int32_t>({0, 2, 4}), iota<int32_t>({4, 3})).shape() == Shape{0, 2, 3});
    // The leading axes broadcast, {5, 0} with {5, 1} to {5, 0}, while the last two multiply as 2 x
    // 4 by 4 x 3.
    CHECK(matmul(Array<double>({5, 0, 2, 4}), iota<double>({5, 1, 4, 3})).shape() == Shape{5, 0, 2, 3});
    const Array<int64_t> ik0 = matmul(Array<int64_t>({3, 0}), Array<int64_t>({0, 2}));
    for (size_t i = 0; i < ik0.size(); ++i) CHECK(ik0.flat(i) == 0);
    CHECK(dot(Array<double>({0}), Array<double>({0})) == 0.0);
    CHECK(dot(Array<int32_t>({0}), Array<int32_t>({0})) == 0);
    const Array<double> mv = matvec(Array<double>({3, 0}), Array<double>({0}));
    CHECK(mv.shape() == Shape{3});
    for (size_t i = 0; i < 3; ++i) CHECK(mv.flat(i) == 0.0);
    CHECK(matvec(Array<double>({0, 3}), iota<double>({3})).shape() == Shape{0});
    // The one element would match the matrix's single column, but an array without axes does not
    // count as a vector.
    CHECK_THROWS_WITH_AS(matvec(iota<double>({2, 1}), iota<double>({})), "matvec inner dims", std::invalid_argument);
}

TEST_CASE("factorisations of a 0 x 0 matrix; svd keeps its refusal") {
    const Array<double> e({0, 0});
    // The determinant of an empty matrix is the empty product, 1, not 0.
    CHECK(det(e) == 1.0);
    CHECK(det(Array<int64_t>({0, 0})) == 1);
    CHECK(inv(e).shape() == Shape{0, 0});
    CHECK(rank(e) == 0);
    CHECK(solve(e, Array<double>({0})).shape() == Shape{0});
    CHECK(solve(e, Array<double>({0, 2})).shape() == Shape{0, 2});
    // A regular matrix with no right-hand sides gives a solution with no columns.
    CHECK(solve(iota<double>({1, 1}), Array<double>({1, 0})).shape() == Shape{1, 0});
    const LUResult<double> f = lu(e);
    CHECK(f.L.shape() == Shape{0, 0});
    CHECK(cholesky(e).shape() == Shape{0, 0});
    // The factors take min(3, 0) = 0 as their inner extent, so Q is 3 x 0 and R is 0 x 0.
    const QRResult<double> q = qr(Array<double>({3, 0}));
    CHECK(q.Q.shape() == Shape{3, 0});
    CHECK(q.R.shape() == Shape{0, 0});
    const EigResult ev = eig_symmetric(e);
    CHECK(ev.values.shape() == Shape{0});
    CHECK(ev.vectors.shape() == Shape{0, 0});
    CHECK_THROWS_WITH_AS(svd(e), "Array: dimension cannot be 0", std::invalid_argument);
    CHECK_THROWS_WITH_AS(svd(Array<double>({0, 3})), "Array: dimension cannot be 0", std::invalid_argument);
    // This refusal is a logic_error, unlike the invalid_argument of svd above.
    CHECK_THROWS_WITH_AS(norm(Array<double>({0}), 2), "norm of empty", std::logic_error);
    CHECK(diag(Array<double>({0})).shape() == Shape{0, 0});
    // The diagonal has min(0, 3) = 0 elements.
    CHECK(diagonal(Array<double>({0, 3})).shape() == Shape{0});
    // The message names lu although det was called.
    CHECK_THROWS_WITH_AS(det(iota<double>({})), "lu requires 2-D", std::invalid_argument);
}
