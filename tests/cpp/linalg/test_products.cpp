/*
 * Covers dot, matmul and matvec over floating, integer and bool elements, together with the batch
 * helpers that broadcast stack shapes and turn a result index into an operand offset. Small arrays
 * are checked against worked numbers. Stacked products are cut with slice and compared with the
 * unstacked call on the same parts, so they rest on the simpler cases. Larger floating products
 * are compared by bits with fused_product, and dots with a reference for the block rule; other
 * cases pin the refusal messages.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "test_support.hpp"
#include "velmora/linalg/products.hpp"

using namespace velmora;
using namespace test_support;

namespace {

// Elements 1, 2, 3, ... (cast to T) in row-major order.
template <class T>
Array<T> counting(Shape shape) {
    Array<T> a(std::move(shape));
    for (size_t i = 0; i < a.size(); ++i) a.flat(i) = static_cast<T>(i + 1);
    return a;
}

// gen is taken by reference and moves on with each call, so adding or reordering calls changes the
// values later arrays receive.
template <class T>
Array<T> random_array(Shape shape, std::mt19937& gen) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Array<T> a(std::move(shape));
    for (size_t i = 0; i < a.size(); ++i) a.flat(i) = static_cast<T>(dist(gen));
    return a;
}

// Sub-array j along the first axis.
template <class T>
Array<T> slice(const Array<T>& a, size_t j) {
    // Drops the leading extent, so {2, 3, 5} gives slices of {3, 5}.
    Array<T> out(Shape(a.shape().begin() + 1, a.shape().end()));
    // strides()[0] counts elements, not bytes, and one block copy is enough only while the slice
    // lies contiguous in row-major order.
    std::memcpy(out.data(), a.data() + j * a.strides()[0], out.size() * sizeof(T));
    return out;
}

// The i, p, j loop with one fused multiply-add per update, from C = 0.
template <class T>
std::vector<T> fused_product(const Array<T>& A, const Array<T>& B) {
    const size_t m = A.shape()[0], k = A.shape()[1], n = B.shape()[1];
    // Each std::fma rounds once, so the bits can differ from a separate multiply and add. p must
    // rise for every element of C to reproduce the expected order.
    std::vector<T> C(m * n, T(0));
    for (size_t i = 0; i < m; ++i)
        for (size_t p = 0; p < k; ++p)
            for (size_t j = 0; j < n; ++j) C[i * n + j] = std::fma(A.at(i, p), B.at(p, j), C[i * n + j]);
    return C;
}

} // namespace

TEST_CASE_TEMPLATE("float dots follow the block rule of the sums, on any pool", T, float, double) {
    std::mt19937 gen(5);
    for (size_t n : {size_t(1), size_t(31), size_t(33), size_t(4096), size_t(4097), size_t(100003), size_t(1000003)}) {
        CAPTURE(n);
        const Array<T> a = random_array<T>({n}, gen), b = random_array<T>({n}, gen);
        // Each product rounded on its own, then summed by the rule.
        const T want = block_rule_reference<T>(n, [&](size_t i) { return T(a.data()[i] * b.data()[i]); });
        CHECK(same_bits(dot(a, b), want));
        // The same bits are required from 1, 2 and 7 threads, so the way work is divided must not
        // affect how the additions are grouped.
        for (size_t threads : {1, 2, 7}) {
            ThreadPool pool(threads);
            auto source = [&pool]() -> ThreadPool& { return pool; };
            CHECK(same_bits(block_rule_dot(a.data(), b.data(), n, source), want));
        }
    }
    // In float, 1e8 + 1 rounds back to 1e8 in a running sum; here 1 sits in a lane of its own.
    CHECK(dot(make<float>({3}, {1e8f, 1.0f, -1e8f}), make<float>({3}, {1, 1, 1})) == 1.0f);
    CHECK(dot(make<double>({3}, {1, 2, 3}), make<double>({3}, {4, 5, 6})) == 32.0);
}

TEST_CASE("an f32 dot of 2^24 + 1000 ones is exact") {
    // A single running float sum would stick at 2^24 = 16777216, because adding 1 there rounds
    // back. The expected 16778216 is even and so still representable.
    const size_t n = (size_t(1) << 24) + 1000;
    // no_fill leaves the elements unset, so the fill has to run before dot reads them.
    Array<float> ones({n}, Layout::RowMajor, no_fill);
    std::fill(ones.data(), ones.data() + n, 1.0f);
    CHECK(dot(ones, ones) == 16778216.0f);
}

TEST_CASE("dot sums in the element type's own arithmetic") {

    constexpr int32_t i32max = std::numeric_limits<int32_t>::max();
    CHECK(dot(make<int32_t>({2}, {i32max, 1}), make<int32_t>({2}, {2, 2})) == 0); // 2^32 wraps to 0
    constexpr int64_t i64max = std::numeric_limits<int64_t>::max();
    CHECK(dot(make<int64_t>({2}, {i64max, 1}), make<int64_t>({2}, {1, 1})) == std::numeric_limits<int64_t>::min());

    // For bool the product acts as and, the sum as or: only the third pair has both true here, and
    // no pair does in the next line.
    CHECK(dot(make<bool>({3}, {true, false, true}), make<bool>({3}, {false, true, true})) == true);
    CHECK(dot(make<bool>({2}, {true, false}), make<bool>({2}, {false, true})) == false);
}

TEST_CASE("dot rejects operands that are not matching vectors") {
    const auto v3 = counting<double>({3});
    CHECK_THROWS_WITH_AS(dot(counting<double>({3, 1}), v3), "dot requires 1-D", std::invalid_argument);
    CHECK_THROWS_WITH_AS(dot(v3, counting<double>({1, 3})), "dot requires 1-D", std::invalid_argument);
    CHECK_THROWS_WITH_AS(dot(v3, counting<double>({4})), "dot size mismatch", std::invalid_argument);
}

TEST_CASE("batch shapes broadcast from the last axis") {
    struct Case {
        Shape p, q, expected;
    } cases[] = {
        {{}, {}, {}},           {{}, {3}, {3}},         {{2, 1}, {5}, {2, 5}},
        {{2, 3}, {3}, {2, 3}},  {{4, 1, 3}, {1, 5, 1}, {4, 5, 3}},
    };
    // Both orders are tried because broadcasting is symmetric. In {2, 1} with {5}, the 5 lines up
    // with the 1 and the leading 2 is kept.
    for (const auto& c : cases) {
        CHECK(broadcast_batch_shapes(c.p, c.q) == c.expected);
        CHECK(broadcast_batch_shapes(c.q, c.p) == c.expected);
    }
    CHECK_THROWS_WITH_AS(broadcast_batch_shapes({2}, {3}), "matmul: incompatible batch shapes",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(broadcast_batch_shapes({2, 3}, {4, 3}), "matmul: incompatible batch shapes",
                         std::invalid_argument);
}

TEST_CASE("batch offsets align operand batch axes with the end of the result index") {
    const auto a = counting<double>({2, 1, 3, 4}); // strides 12, 12, 4, 1
    // The first batch axis gives 1 * 12; index 4 on the second adds nothing.
    CHECK(batch_offset(a.shape(), a.strides(), 2, {1, 4}) == 12); // the extent-1 axis broadcasts
    // The result has three batch axes and the operand two, so the leading 7 is passed over and 0 *
    // 12 remains.
    CHECK(batch_offset(a.shape(), a.strides(), 2, {7, 0, 4}) == 0);
    const auto x = counting<double>({5, 4}); // vector stack with one batch axis
    // The one batch axis takes the last index: 3 * 4 = 12. With zero batch axes, as in the next
    // line, the offset is 0.
    CHECK(batch_offset(x.shape(), x.strides(), 1, {1, 3}) == 12);
    CHECK(batch_offset(x.shape(), x.strides(), 0, {1, 3}) == 0);
}

TEST_CASE("2-D matmul for every element type") {
    // The first element is 1 * 1 + 2 * 5 + 3 * 9 = 38.
    const auto f = matmul(make<float>({2, 3}, {1, 2, 3, 4, 5, 6}), counting<float>({3, 4}));
    CHECK(f.shape() == Shape{2, 4});
    CHECK(elements(f) == std::vector<float>{38, 44, 50, 56, 83, 98, 113, 128});

    constexpr int32_t big = 1 << 30;
    const auto w = matmul(make<int32_t>({1, 2}, {big, big}), make<int32_t>({2, 2}, {2, 1, 2, 1}));
    CHECK(elements(w) == std::vector<int32_t>{0, std::numeric_limits<int32_t>::min()}); // 2^32 and 2^31 wrap

    const auto l = matmul(make<int64_t>({2, 2}, {1, 2, 3, 4}), make<int64_t>({2, 1}, {5, 6}));
    CHECK(elements(l) == std::vector<int64_t>{17, 39});

    // Row 0 of the left operand selects the first row of the right one, and the all-false row 1
    // gives false throughout.
    const auto b = matmul(make<bool>({2, 2}, {true, false, false, false}), make<bool>({2, 2}, {false, true, true, true}));
    CHECK(elements(b) == std::vector<bool>{false, true, false, false});
}

TEST_CASE("a transposed operand multiplies as the matrix it holds") {
    // The transposed array stands for {1, 2, 3}, {4, 5, 6}, and 1 * 1 + 2 * 3 + 3 * 5 = 22.
    // Reading the initial 1, 4, 2 as a row instead would give 23.
    const Array<int64_t> a = make<int64_t>({3, 2}, {1, 4, 2, 5, 3, 6}).transpose();
    CHECK(elements(matmul(a, counting<int64_t>({3, 2}))) == std::vector<int64_t>{22, 28, 49, 64});
    const Array<double> d = make<double>({3, 2}, {1, 4, 2, 5, 3, 6}).transpose();
    CHECK(elements(matmul(d, counting<double>({3, 2}))) == std::vector<double>{22, 28, 49, 64});
}

TEST_CASE("matmul refuses ranks below 2 and mismatched inner extents") {
    CHECK_THROWS_WITH_AS(matmul(counting<double>({3}), counting<double>({3, 2})), "matmul requires >=2-D",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(matmul(counting<int32_t>({2, 3}), counting<int32_t>({3})), "matmul requires >=2-D",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(matmul(counting<double>({2, 3}), counting<double>({4, 5})), "matmul inner dims mismatch",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(matmul(counting<float>({2, 3, 2}), counting<float>({3, 5})), "matmul inner dims mismatch",
                         std::invalid_argument);
    // The integer types report a shorter text than float and double, and the whole message is
    // compared.
    CHECK_THROWS_WITH_AS(matmul(counting<int32_t>({2, 3}), counting<int32_t>({4, 5})), "matmul inner dims",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(matmul(counting<int64_t>({2, 3}), counting<int64_t>({4, 5})), "matmul inner dims",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(matmul(counting<double>({2, 3, 4}), counting<double>({3, 4, 5})),
                         "matmul: incompatible batch shapes", std::invalid_argument);
}

TEST_CASE_TEMPLATE("stacked matmul pairs slices by broadcasting their batch indices", T, double, int64_t) {
    // (2, 3, 4) @ (4, 5): every slice against the same matrix.
    const auto A = counting<T>({2, 3, 4});
    const auto M = counting<T>({4, 5});
    const auto R = matmul(A, M);
    REQUIRE(R.shape() == Shape{2, 3, 5});
    for (size_t s = 0; s < 2; ++s) CHECK(elements(slice(R, s)) == elements(matmul(slice(A, s), M)));

    // (2, 1, 3, 4) @ (5, 4, 6) -> (2, 5, 3, 6), result[i][j] = A[i][0] @ B[j].
    const auto A4 = counting<T>({2, 1, 3, 4});
    const auto B3 = counting<T>({5, 4, 6});
    const auto R4 = matmul(A4, B3);
    REQUIRE(R4.shape() == Shape{2, 5, 3, 6});
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 5; ++j)
            CHECK(elements(slice(slice(R4, i), j)) == elements(matmul(slice(slice(A4, i), 0), slice(B3, j))));
}

TEST_CASE_TEMPLATE("floating matmul on the vector kernel equals the fused i,p,j loop bit for bit", T, float,
                   double) {
    std::mt19937 gen(2024);
    // Each matrix has 20*33*17 >= 4096 multiply-adds; 17 columns is no multiple of the vector width.
    const auto A = random_array<T>({3, 20, 33}, gen);
    // Extent 1 on the batch axis pairs this one matrix with all three in A.
    const auto B = random_array<T>({1, 33, 17}, gen);
    const auto R = matmul(A, B);
    REQUIRE(R.shape() == Shape{3, 20, 17});
    for (size_t s = 0; s < 3; ++s) CHECK(same_bits(elements(slice(R, s)), fused_product(slice(A, s), slice(B, 0))));

    const auto A2 = random_array<T>({70, 129}, gen);
    const auto B2 = random_array<T>({129, 45}, gen);
    CHECK(same_bits(elements(matmul(A2, B2)), fused_product(A2, B2)));
}

TEST_CASE("matvec with a single vector, a stack of matrices and a stack of vectors") {
    const auto M = counting<int64_t>({3, 4});
    // Row 0 of M gives 1 * 1 - 1 * 3 + 2 * 4 = 6.
    const auto v = make<int64_t>({4}, {1, 0, -1, 2});
    const auto r = matvec(M, v);
    CHECK(r.shape() == Shape{3});
    CHECK(elements(r) == std::vector<int64_t>{6, 14, 22});

    const auto S = counting<int64_t>({2, 3, 4});
    const auto rs = matvec(S, v);
    REQUIRE(rs.shape() == Shape{2, 3});
    for (size_t s = 0; s < 2; ++s) CHECK(elements(slice(rs, s)) == elements(matvec(slice(S, s), v)));

    // (3, 4) with (5, 4): row j is the matrix times vector j.
    const auto X = counting<int64_t>({5, 4});
    const auto rx = matvec(M, X);
    REQUIRE(rx.shape() == Shape{5, 3});
    for (size_t j = 0; j < 5; ++j) CHECK(elements(slice(rx, j)) == elements(matvec(M, slice(X, j))));

    // (5, 3, 4) with (5, 4): stack element j pairs with vector j.
    const auto S5 = counting<int64_t>({5, 3, 4});
    // Equal batch extents pair off one to one, giving 5 results and not 5 by 5.
    const auto r5 = matvec(S5, X);
    REQUIRE(r5.shape() == Shape{5, 3});
    for (size_t j = 0; j < 5; ++j) CHECK(elements(slice(r5, j)) == elements(matvec(slice(S5, j), slice(X, j))));
}

TEST_CASE("matvec sums in the element type") {
    // A running sum goes 1e8, 1e8 (the 1 is rounded away), 0. dot yields 1 for the same numbers,
    // so matvec follows another order of summation.
    const auto r = matvec(make<float>({1, 3}, {1e8f, 1.0f, -1e8f}), make<float>({3}, {1, 1, 1}));
    CHECK(r.flat(0) == 0.0f);
    constexpr int32_t i32max = std::numeric_limits<int32_t>::max();
    // The sum is 2^32 + 2^31 - 3, which leaves 2^31 - 3 after the wrap.
    const auto w = matvec(make<int32_t>({1, 2}, {i32max, i32max}), make<int32_t>({2}, {1, 2}));
    CHECK(w.flat(0) == i32max - 2); // 3 * (2^31 - 1) wraps
}

TEST_CASE("matvec reports rank, length and batch mismatches") {
    CHECK_THROWS_WITH_AS(matvec(counting<double>({4}), counting<double>({4})), "matvec: A must be >=2-D",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(matvec(counting<double>({3, 4}), counting<double>({3})), "matvec inner dims",
                         std::invalid_argument);
    // The last axis of a stack is the vector length, here 3 against 4 columns, and a mismatch has
    // a message of its own.
    CHECK_THROWS_WITH_AS(matvec(counting<double>({3, 4}), counting<double>({2, 3})), "matvec inner dims (batched)",
                         std::invalid_argument);
    // The lengths agree at 4; what clashes is the stack of 2 matrices with the stack of 3 vectors.
    CHECK_THROWS_WITH_AS(matvec(counting<double>({2, 3, 4}), counting<double>({3, 4})),
                         "matmul: incompatible batch shapes", std::invalid_argument);
}
