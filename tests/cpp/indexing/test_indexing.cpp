/*
 * Checks array indexing on small integer arrays whose elements equal their own row-major position,
 * so an expected value tells directly which element was picked. A key goes through plan_selection,
 * which works from shape and strides and yields a Selection; gather then reads through that plan
 * and scatter writes through it. One plan can serve several calls, as the scatter case shows.
 * Leading masks and strided copies are called directly, without a plan. The doctest macro has to
 * stand before the include, since it makes the header supply main.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "test_support.hpp"
#include "velmora/core/strided_copy.hpp"
#include "velmora/indexing/indexing.hpp"

using namespace velmora;
using test_support::make;
using Shape = std::vector<size_t>;

namespace {

Array<int64_t> iota(Shape shape) {
    Array<int64_t> a(std::move(shape));
    // Element (i, j, k) of a {2, 3, 4} array therefore holds 12i + 4j + k, the formula behind the
    // expected values below.
    std::iota(a.data(), a.data() + a.size(), int64_t(0));
    return a;
}

std::vector<int64_t> values(const Array<int64_t>& a) { return {a.data(), a.data() + a.size()}; }

// Plans and gathers in one step. The read_only flag reaches the planner alone, so cases that loop
// over it require both kinds of plan to give the same result.
Array<int64_t> read(const Array<int64_t>& a, const std::vector<KeyItem>& key, bool read_only) {
    return gather(a, plan_selection(a.shape(), a.strides(), key, false, read_only), false);
}

} // namespace

TEST_CASE("basic keys: slices, new axes and an ellipsis") {
    const Array<int64_t> a = iota({3, 4});
    // The ellipsis covers the row axis. The extreme bounds are clipped to the axis: with step -2
    // the walk starts at column 3 and goes on to column 1, so row 0 gives 3, 1.
    const Array<int64_t> r = read(a, {KeyItem::ellipsis(), KeyItem::slice(INT64_MAX, INT64_MIN, -2)}, false);
    CHECK(r.shape() == Shape{3, 2});
    CHECK(values(r) == std::vector<int64_t>{3, 1, 7, 5, 11, 9});
    // The new axis adds a leading extent of 1, while the integer -1 picks row 2 and removes its
    // axis, which leaves {1, 4}.
    const Selection s = plan_selection(a.shape(), a.strides(), {KeyItem::new_axis(), KeyItem::integer(-1)}, false);
    CHECK(s.shape == Shape{1, 4});
    CHECK(values(gather(a, s, false)) == std::vector<int64_t>{8, 9, 10, 11});
    // With an integer for every axis no axis remains, and the plan reports this through its scalar
    // flag.
    CHECK(plan_selection(a.shape(), a.strides(), {KeyItem::integer(1), KeyItem::integer(2)}, false).scalar);
}

TEST_CASE("advanced indices: adjacent ones replace their axes, separated ones come first") {
    const Array<int64_t> a = iota({2, 3, 4});
    const Array<int64_t> idx = make<int64_t>({2}, {3, 1});
    for (bool read_only : {false, true}) {
        // The integer 0 counts as an advanced index beside idx, so the two together replace axes 1
        // and 2 by one axis of length 2. Row 1 reads 12 + 3 and 12 + 1.
        const Array<int64_t> adjacent = read(a, {KeyItem::slice(INT64_MIN, INT64_MAX, 1), KeyItem::integer(0),
                                                 KeyItem::of(idx)}, read_only);
        CHECK(adjacent.shape() == Shape{2, 2});
        CHECK(values(adjacent) == std::vector<int64_t>{3, 1, 15, 13});
    }
    // Here a slice stands between the two advanced indices, so their shared axis moves to the
    // front. Index 3 gives 12 + 4j + 3, that is 15, 19, 23, and index 1 gives 13, 17, 21.
    const Array<int64_t> separated = read(a, {KeyItem::integer(1), KeyItem::full_slice(), KeyItem::of(idx)}, false);
    CHECK(separated.shape() == Shape{2, 3});
    CHECK(values(separated) == std::vector<int64_t>{15, 19, 23, 13, 17, 21});
    // A two-dimensional mask uses up two axes. Its true cells (0,0), (1,1) and (1,2) with last
    // column 3 give 3, 19 and 23.
    const Array<bool> mask = make<bool>({2, 3}, {true, false, false, false, true, true});
    const Array<int64_t> masked = read(a, {KeyItem::of(mask), KeyItem::integer(-1)}, false);
    CHECK(values(masked) == std::vector<int64_t>{3, 19, 23});
}

TEST_CASE("index errors name the index, the axis and the extent") {
    const Array<int64_t> a = iota({2, 3});
    // For extent 3 the valid range is -3 to 2. The message has to quote -4 as given, not the
    // wrapped value -1.
    const Array<int64_t> idx = make<int64_t>({2}, {0, -4});
    const std::vector<KeyItem> key{KeyItem::full_slice(), KeyItem::of(idx)};
    for (bool read_only : {false, true})
        CHECK_THROWS_WITH_AS(read(a, key, read_only), "index -4 is out of bounds for axis 1 with size 3",
                             std::out_of_range);
    CHECK_THROWS_WITH_AS(plan_selection(a.shape(), a.strides(), {KeyItem::integer(0), KeyItem::integer(0),
                                                                 KeyItem::integer(0)}, false),
                         "too many indices", std::out_of_range);
    // Index arrays of lengths 2 and 3 cannot be broadcast together, and the planner reports that
    // with the same exception type as an index out of range.
    const Array<int64_t> three = make<int64_t>({3}, {0, 1, 2});
    CHECK_THROWS_AS(plan_selection(a.shape(), a.strides(), {KeyItem::of(idx), KeyItem::of(three)}, false),
                    std::out_of_range);
}

TEST_CASE("scatter: broadcast values, refusal before any write, last write wins") {
    Array<int64_t> a = iota({2, 3});
    const Selection rows = plan_selection(a.shape(), a.strides(), {KeyItem::full_slice()}, false);
    scatter(a, rows, make<int64_t>({3}, {7, 8, 9}), false);
    CHECK(values(a) == std::vector<int64_t>{7, 8, 9, 7, 8, 9});
    CHECK_THROWS_WITH_AS(scatter(a, rows, make<int64_t>({2}, {1, 2}), false),
                         "could not broadcast input array from shape (2,) into shape (2,3)", std::invalid_argument);
    // The values from before the failed call must still be there, so the shapes are compared
    // before the first element is written.
    CHECK(values(a) == std::vector<int64_t>{7, 8, 9, 7, 8, 9});
    // Column 0 is named twice: it receives 1 and then 2, and the later value stays. Column 1 gets
    // 3, and column 2 keeps its 9.
    const Array<int64_t> twice = make<int64_t>({3}, {0, 0, 1});
    scatter(a, plan_selection(a.shape(), a.strides(), {KeyItem::integer(0), KeyItem::of(twice)}, false),
            make<int64_t>({3}, {1, 2, 3}), false);
    CHECK(values(a) == std::vector<int64_t>{2, 3, 9, 7, 8, 9});
}

TEST_CASE("leading masks pack and fill rows") {
    Array<int64_t> a = iota({3, 2});
    const Array<bool> mask = make<bool>({3}, {true, false, true});
    const Array<int64_t> packed = compress_leading(a, mask, false);
    CHECK(packed.shape() == Shape{2, 2});
    CHECK(values(packed) == std::vector<int64_t>{0, 1, 4, 5});
    // The same mask now selects rows 0 and 2 for writing; row 1 must keep 2 and 3.
    fill_leading(a, mask, int64_t(-1), false);
    CHECK(values(a) == std::vector<int64_t>{-1, -1, 2, 3, -1, -1});
}

TEST_CASE("strided copies: transposed, reversed and on the pool") {
    for (bool pool : {false, true}) {
        std::vector<double> src(200 * 70);
        std::iota(src.begin(), src.end(), 0.0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(src.data());
        // The source is addressed as raw bytes, so each element is copied out with memcpy instead
        // of being read through a cast pointer.
        auto load = [](const unsigned char* p) { double v; std::memcpy(&v, p, 8); return v; };
        // The transpose of a row-major 200 x 70 block.
        std::vector<double> t(src.size());
        // Strides count bytes: one step along the first axis moves 8 bytes to the next column, one
        // along the second moves 560 bytes to the next row.
        copy_strided(bytes, Shape{70, 200}, {8, 70 * 8}, t.data(), pool, load);
        for (size_t i = 0; i < 70; ++i)
            for (size_t j = 0; j < 200; ++j) REQUIRE(t[i * 200 + j] == src[j * 70 + i]);
        // Both axes reversed: the walk starts at the last element.
        std::vector<double> r(src.size());
        copy_strided(bytes + (src.size() - 1) * 8, Shape{200, 70}, {-70 * 8, -8}, r.data(), pool, load);
        for (size_t k = 0; k < src.size(); ++k) REQUIRE(r[k] == src[src.size() - 1 - k]);
    }
}
