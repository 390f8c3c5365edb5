/*
 * Checks Array and its element types through their public calls: sizes and names of type codes,
 * construction with row-major strides, bounds and overflow checks, reshape, transpose, conversion,
 * copying and storage alignment. The macro makes doctest supply main, so it must stand before the
 * include and appear in only one source of a test program. The cases build their own arrays and
 * share no state, so their order does not matter. Checks ending in WITH_AS compare the message
 * text as well as the exception type, so rewording an error breaks them.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <limits>

#include "velmora/core/array.hpp"

using namespace velmora;

TEST_CASE("dtype sizes and names") {
    CHECK(dtype_size(DType::Int32) == 4);
    CHECK(dtype_size(DType::Int64) == 8);
    CHECK(dtype_size(DType::Float32) == 4);
    CHECK(dtype_size(DType::Float64) == 8);
    CHECK(dtype_size(DType::Bool) == 1);
    // A code can have a size without having an element type: 6, 27 and 29 answer here, and 30 is
    // the first one refused.
    CHECK(dtype_size(DType(6)) == 32);
    CHECK(dtype_size(DType(27)) == 128);
    CHECK(dtype_size(DType(29)) == 1);
    CHECK_THROWS_WITH_AS(dtype_size(DType(30)), "Unknown DType", std::invalid_argument);
    CHECK(dtype_name(DType(0)) == "unimplemented");
    CHECK(dtype_name(DType(29)) == "unimplemented");
    CHECK(dtype_name(DType::Bool) == "bool");
    CHECK(Array<bool>({3}).dtype() == DType::Bool);
    // One addressable byte per bool, unlike the packed std::vector<bool>. The operand of sizeof is
    // not evaluated, so no array is built here.
    CHECK(sizeof(*Array<bool>({3}).data()) == 1);
}

TEST_CASE("construction, strides and checks") {
    Array<double> a({2, 3});
    CHECK(a.size() == 6);
    CHECK(a.ndim() == 2);
    // Strides count elements, not bytes: a step along the first axis of {2, 3} skips 3 of them.
    // For {2, 3, 4} the first stride is 3 * 4 = 12.
    CHECK(a.strides() == std::vector<size_t>{3, 1});
    for (size_t i = 0; i < a.size(); ++i) CHECK(a.flat(i) == 0.0);
    CHECK(Array<int32_t>({5}).strides() == std::vector<size_t>{1});
    CHECK(Array<float>({2, 3, 4}).strides() == std::vector<size_t>{12, 4, 1});
    CHECK(Array<float>({2, 3, 4}).layout() == Layout::RowMajor);
    CHECK_THROWS_WITH_AS(require_positive_extents({}), "Array: shape cannot be empty", std::invalid_argument);
    CHECK_THROWS_WITH_AS(require_positive_extents({2, 0, 3}), "Array: dimension cannot be 0", std::invalid_argument);
    // 2^32 * 2^32 = 2^64 wraps to 0 in a 64-bit size_t, so an unchecked product would pass for an
    // empty array.
    CHECK_THROWS_WITH_AS(Array<double>({size_t(1) << 32, size_t(1) << 32}), "Array: too many elements",
                         std::length_error);
    // The count 2^61 fits in size_t, but at 8 bytes each the storage would need 2^64 bytes, so the
    // limit has to cover the byte size too.
    CHECK_THROWS_WITH_AS(Array<double>({size_t(1) << 61}), "Array: too many elements", std::length_error);
    // 65 axes of extent 1 hold a single element, so only the number of axes can be the reason for
    // the refusal.
    CHECK_THROWS_WITH_AS(Array<double>(std::vector<size_t>(65, 1)), "too many dimensions (at most 64)",
                         std::invalid_argument);
}

TEST_CASE("column-major storage is refused, whatever the shape and element type") {
    // Every operation reads storage in row-major order; a column-major array
    // would be misread by them rather than rejected.
    CHECK_THROWS_WITH_AS(Array<float>({2, 3, 4}, Layout::ColMajor), "Array: only row-major storage is supported",
                         std::invalid_argument);
    // The constructor that skips filling must make the same layout check.
    CHECK_THROWS_WITH_AS(Array<int64_t>({2, 3}, Layout::ColMajor, no_fill), "Array: only row-major storage is supported",
                         std::invalid_argument);
    // With one element both orders would store the same thing; the layout is refused all the same,
    // without a special case for shape.
    CHECK_THROWS_WITH_AS(Array<bool>({1}, Layout::ColMajor), "Array: only row-major storage is supported",
                         std::invalid_argument);
}

TEST_CASE("element access") {
    Array<int64_t> a({2, 3});
    for (size_t i = 0; i < 6; ++i) a.flat(i) = int64_t(i);
    CHECK(a.flat(5) == 5);
    // Index 6 equals the size and is the first one out of range.
    CHECK_THROWS_WITH_AS(a.flat(6), "Array index out of bounds", std::out_of_range);
    // Row 1, column 2 lies at 1 * 3 + 2 = 5 in storage.
    CHECK(a.at(1, 2) == a.flat(5));
    CHECK_THROWS_WITH_AS(a.at(2, 0), "at(i,j) out of bounds", std::out_of_range);
    CHECK_THROWS_WITH_AS(Array<int64_t>({3}).at(0, 0), "at(i,j) requires ndim==2", std::logic_error);
}

TEST_CASE("reshape keeps a prefix and pads with zeros") {
    Array<int32_t> a({6});
    for (size_t i = 0; i < 6; ++i) a.flat(i) = int32_t(i + 1);
    Array<int32_t> b = a;
    b.reshape({2, 3});
    // Reshaping keeps storage order: (1, 0) of a 2 x 3 array is flat index 3, which holds 4.
    CHECK(b.at(1, 0) == 4);
    CHECK(b.strides() == std::vector<size_t>{3, 1});
    // Shrinking to four elements keeps 1 to 4, so the last one, at (1, 1), is 4.
    b.reshape({2, 2});
    CHECK(b.size() == 4);
    CHECK(b.at(1, 1) == 4);
    // Growing from 6 to 8 elements: flat index 5 still holds 6, while 6 and 7 are new and must be
    // zero.
    Array<int32_t> c = a.reshaped({2, 4});
    CHECK(c.at(1, 1) == 6);
    CHECK(c.at(1, 3) == 0);
    CHECK(a.size() == 6);  // reshaped() leaves its source alone
    CHECK_THROWS_WITH_AS(a.reshape({}), "Array: shape cannot be empty", std::invalid_argument);
    // The extents multiply to 2^80. The overflow has to be found before the shape or storage is
    // touched, or the check below fails.
    CHECK_THROWS_AS(a.reshape({size_t(1) << 40, size_t(1) << 40}), std::length_error);
    CHECK(a.shape() == std::vector<size_t>{6});  // a failed reshape changes nothing
}

TEST_CASE("transpose copies") {
    Array<float> a({2, 3});
    for (size_t i = 0; i < 6; ++i) a.flat(i) = float(i);
    Array<float> t = a.transpose();
    CHECK(t.shape() == std::vector<size_t>{3, 2});
    CHECK(t.strides() == std::vector<size_t>{2, 1});
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 3; ++j) CHECK(t.at(j, i) == a.at(i, j));
    CHECK_THROWS_WITH_AS(Array<float>({2, 2, 2}).transpose(), "transpose requires 2-D", std::logic_error);
}

TEST_CASE("element conversion") {
    // Floating values are cut towards zero, not rounded or floored: 2.7 gives 2 and -2.7 gives -2.
    CHECK(convert_element<int32_t>(2.7f) == 2);
    CHECK(convert_element<int32_t>(-2.7) == -2);
    // 4294967297 is 2^32 + 1; narrowing between integers keeps the low 32 bits, which leaves 1.
    CHECK(convert_element<int32_t>(int64_t(4294967297)) == 1);
    CHECK(convert_element<int32_t>(int64_t(-1)) == -1);
    // Conversion to bool asks whether the value differs from zero: NaN does, while -0.0 compares
    // equal to zero.
    CHECK(convert_element<bool>(std::nan("")) == true);
    CHECK(convert_element<bool>(-0.0) == false);
    CHECK(convert_element<float>(true) == 1.0f);
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, infinities and values out of range all give the smallest integer. 2147483648.0 is 2^31,
    // the first whole value too large for int32_t.
    for (double bad : {std::nan(""), inf, -inf, 1e20, -1e20, 2147483648.0}) {
        CHECK(convert_element<int32_t>(bad) == std::numeric_limits<int32_t>::min());
    }
    CHECK(convert_element<int32_t>(-2147483648.9) == std::numeric_limits<int32_t>::min());
    // The range applies to the truncated value: 2147483647.9 exceeds the largest int32_t but
    // truncates to it, so it must not fall back to the minimum.
    CHECK(convert_element<int32_t>(2147483647.9) == 2147483647);
    // 2^63 is just out of range and gives the minimum as the fallback; -2^63 on the next line is
    // in range and converts exactly to the same number.
    CHECK(convert_element<int64_t>(9223372036854775808.0) == std::numeric_limits<int64_t>::min());
    CHECK(convert_element<int64_t>(-9223372036854775808.0) == std::numeric_limits<int64_t>::min());
    Array<double> d({3});
    d.flat(0) = 1.9;
    d.flat(1) = -1.9;
    d.flat(2) = 0.0;
    Array<bool> b = d.astype<bool>();
    CHECK((b.flat(0) && b.flat(1) && !b.flat(2)));
    // Converting to the same type must still return separate storage, so that writing to the
    // result leaves the source alone.
    Array<double> same = d.astype<double>();
    same.flat(0) = 5;
    CHECK(d.flat(0) == 1.9);
}

TEST_CASE("large arrays are zeroed and copy deeply") {
    Array<double> big({1 << 20});  // takes the page-mapped path
    CHECK(big.flat((1 << 20) - 1) == 0.0);
    big.flat(7) = 3.0;
    Array<double> copy = big;
    copy.flat(7) = 4.0;
    CHECK(big.flat(7) == 3.0);
    Array<double> moved = std::move(copy);
    CHECK(moved.flat(7) == 4.0);
}

namespace {
bool on_cache_line(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }
} // namespace

TEST_CASE("elements start on a cache line, however the storage was made") {
    // Sizes on both sides of the allocator's switch to fresh pages.
    for (size_t n : {size_t(1), size_t(3), size_t(1000), size_t(1) << 17, size_t(1) << 20}) {
        Array<double> zeroed({n});
        Array<bool> flags({n}, Layout::RowMajor, no_fill);
        // Only the addresses of the unfilled arrays are examined; their elements are not read
        // before being written.
        Array<float> filled({n}, Layout::RowMajor, no_fill);
        CHECK(on_cache_line(zeroed.data()));
        CHECK(on_cache_line(flags.data()));
        CHECK(on_cache_line(filled.data()));
        CHECK(zeroed.flat(n - 1) == 0.0);
        Array<double> copy = zeroed;
        CHECK(on_cache_line(copy.data()));
        Array<double> moved = std::move(copy);
        CHECK(on_cache_line(moved.data()));
        Array<int64_t> converted = zeroed.astype<int64_t>();
        CHECK(on_cache_line(converted.data()));
    }
}
