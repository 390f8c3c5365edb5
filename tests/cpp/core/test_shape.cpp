/*
 * Checks the shape arithmetic that strided array code builds on: broadcasting two shapes, deriving
 * strides, recognising contiguous layouts, and walking an index space with running offsets.
 * Expected values are written out by hand, except in the templated odometer test, which recomputes
 * each index and offset from the position by remainder and division. The cases share no state, so
 * they can run in any order.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdint>
#include <vector>

#include "velmora/core/shape.hpp"

using namespace velmora;
using Shape = std::vector<size_t>;

TEST_CASE("broadcast_shapes aligns at the right and throws the caller's message") {
    struct Case { Shape a, b, want; };
    const Case cases[] = {
        {{3, 1}, {1, 4}, {3, 4}}, {{5, 1, 3}, {4, 1}, {5, 4, 3}}, {{}, {2, 3}, {2, 3}},
        {{}, {}, {}},             {{1}, {1, 1}, {1, 1}},           {{7, 1}, {7, 1}, {7, 1}},
    };
    for (const Case& c : cases) {
        // Both operand orders must give the same shape, so each row of the table also covers its
        // mirror image.
        CHECK(broadcast_shapes(c.a, c.b, "x") == c.want);
        CHECK(broadcast_shapes(c.b, c.a, "x") == c.want);
    }
    CHECK_THROWS_WITH_AS(broadcast_shapes({2, 3}, {2}, "one message"), "one message", std::invalid_argument);
    CHECK_THROWS_WITH_AS(broadcast_shapes({4, 1}, {3, 1}, "another"), "another", std::invalid_argument);
}

TEST_CASE("row-major strides and both contiguity tests, in elements and in bytes") {
    CHECK(row_major_strides(Shape{2, 3, 4}) == Shape{12, 4, 1});
    // The second argument is the stride of the last axis: with 8 bytes per element the outer
    // stride is 3 * 8 = 24.
    CHECK(row_major_strides<int64_t>(Shape{2, 3}, 8) == std::vector<int64_t>{24, 8});
    CHECK(is_row_major_contiguous(Shape{2, 3, 4}, Shape{12, 4, 1}));
    CHECK_FALSE(is_row_major_contiguous(Shape{2, 3, 4}, Shape{1, 2, 6}));
    CHECK(is_column_major_contiguous(Shape{2, 3, 4}, Shape{1, 2, 6}));
    CHECK_FALSE(is_column_major_contiguous(Shape{2, 3, 4}, Shape{12, 4, 1}));
    // Every stride is compared, also on axes of extent 1.
    CHECK_FALSE(is_column_major_contiguous(Shape{1, 3}, Shape{3, 1}));
    // The row-major strides of (3, 1) are {1, 1}. The 3 on the extent-1 axis never moves an
    // element, yet it makes the answer false.
    CHECK_FALSE(is_row_major_contiguous(Shape{3, 1}, Shape{1, 3}));
    CHECK(is_row_major_contiguous(Shape{5}, Shape{1}));
    CHECK(is_column_major_contiguous(Shape{5}, Shape{1}));
    CHECK(is_column_major_contiguous(Shape{1, 1}, Shape{1, 1}));
    // Byte strides of a foreign buffer, signed.
    CHECK(is_row_major_contiguous<std::ptrdiff_t>(Shape{2, 3}, {12, 4}, 4));
    CHECK_FALSE(is_row_major_contiguous<std::ptrdiff_t>(Shape{2, 3}, {-12, 4}, 4));
}

TEST_CASE("broadcast steps are zero on axes an operand lacks or repeats") {
    // Aligned at the right, axis 0 is missing and gets 0, axis 1 keeps its stride 1, and the
    // extent-1 axis gets 0 although its stride is 1.
    CHECK(broadcast_steps(Shape{3, 1}, Shape{1, 1}, 3) == Shape{0, 1, 0});
    CHECK(broadcast_steps(Shape{2, 1, 4}, Shape{4, 4, 1}, 3) == Shape{4, 0, 1});
    // Only the operand's leading (batch) axes take part.
    CHECK(broadcast_steps(Shape{5, 3, 4}, Shape{12, 4, 1}, 1, 2) == Shape{0, 12});
}

TEST_CASE_TEMPLATE("the odometer visits every index in row-major order with its offsets", Step, size_t, int64_t) {
    // Checked against unravelling each position: index[j] = (position / inner product) mod extent[j].
    const std::vector<Shape> shapes = {{1}, {5}, {2, 3}, {3, 1, 2}, {2, 2, 2, 3}};
    for (const Shape& shape : shapes) {
        const std::vector<Step> a = row_major_strides<Step>(shape), b(shape.size(), Step(7));
        Odometer<Step, 2> walk(shape, shape.size(), {a.data(), b.data()});
        size_t position = 0;
        // The walk already stands on the first index before next() is called, so the body has to
        // run before the first step.
        do {
            size_t q = position;
            Step want_a = 0, want_b = 0;
            // Peels axes from the innermost outwards: position 4 in (2, 3) gives 4 % 3 = 1, then 4
            // / 3 = 1, so index (1, 1).
            for (size_t j = shape.size(); j-- > 0;) {
                const size_t i = q % shape[j];
                q /= shape[j];
                REQUIRE(walk.index()[j] == i);
                want_a += Step(i) * a[j];
                want_b += Step(i) * b[j];
            }
            CHECK(walk.offset(0) == want_a);
            CHECK(walk.offset(1) == want_b);
            ++position;
        } while (walk.next());
        CHECK(position == extent_product(shape, 0, shape.size()));
        CHECK(walk.offset(0) == 0); // back at the start
    }
}

TEST_CASE("the odometer walks outer axes only, backwards steps included, and no axes once") {
    // Rows of a (3, 4) block read last row first: outer step -4.
    const Shape shape{3, 4};
    const std::vector<int64_t> steps{-4};
    Odometer<int64_t, 1> rows(shape, 1, {steps.data()});
    std::vector<int64_t> seen;
    do seen.push_back(rows.offset(0)); while (rows.next());
    CHECK(seen == std::vector<int64_t>{0, -4, -8});

    // With no axes there is still one position, the empty index, so the first next() already
    // reports the end.
    Odometer<size_t, 0> none(shape, 0, {});
    CHECK_FALSE(none.next());
    const Shape deep(65, 1);
    using NoOffsets = Odometer<size_t, 0>;
    // The alias keeps the comma in the template arguments from splitting the macro's arguments.
    CHECK_THROWS_AS(NoOffsets(deep, deep.size(), {}), std::length_error);
}

TEST_CASE("extent_product over a range of axes") {
    const Shape s{2, 3, 5};
    CHECK(extent_product(s, 0, 3) == 30);
    CHECK(extent_product(s, 1, 2) == 3);
    // An empty range gives 1, the neutral value of a product.
    CHECK(extent_product(s, 2, 2) == 1);
}
