/*
 * Pins down the table of element types and the compile-time lists built from it. The runtime cases
 * walk element_infos and the whole range of codes, comparing the lookups by code with the rows;
 * the last case checks type lists with static_assert, so a mismatch there stops the build, and
 * then runs the dispatch from a runtime code to a type. Changing a code, a name or the order of
 * the list is meant to fail here.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <variant>

#include "velmora/core/dtype.hpp"

using namespace velmora;

// The rows as the rest of the system relies on them: codes, names, item sizes and
// buffer formats are fixed by the Python interface and the PEP 3118 exports.
TEST_CASE("element traits rows") {
    struct Expected {
        DType code;
        uint32_t value;
        const char* name;
        size_t size;
        char format;
        bool is_float;
    };
    // Rows are compared by index, so they must stand in the order of element_infos.
    const Expected expected[] = {
        {DType::Float32, 16, "f32", 4, 'f', true},  {DType::Float64, 17, "f64", 8, 'd', true},
        {DType::Int32, 3, "i32", 4, 'i', false},    {DType::Int64, 4, "i64", 8, 'q', false},
        {DType::Bool, 28, "bool", 1, '?', false},
    };
    // REQUIRE rather than CHECK: with unequal lengths the loop could read past the end of
    // expected.
    REQUIRE(element_infos.size() == std::size(expected));
    for (size_t i = 0; i < element_infos.size(); ++i) {
        const ElementInfo& e = element_infos[i];
        CAPTURE(expected[i].name);
        CHECK(e.code == expected[i].code);
        CHECK(static_cast<uint32_t>(e.code) == expected[i].value);
        CHECK(e.name == expected[i].name);
        CHECK(e.size == expected[i].size);
        CHECK(dtype_size(e.code) == e.size);
        CHECK(e.buffer_format == expected[i].format);
        CHECK(e.is_float == expected[i].is_float);
        CHECK(dtype_name(e.code) == expected[i].name);
        // The lookup must return the address of the table's own row, not of an equal copy.
        CHECK(find_element(e.code) == &e);
    }
}

TEST_CASE("codes without an element type") {
    // Every code of the table other than the five has no row, a size and the
    // placeholder name; beyond the table the size lookup refuses.
    size_t named = 0;
    // Runs over the valid codes, gaps included. A code either has a row and is counted, or must
    // carry the placeholder name.
    for (uint32_t c = 0; c < dtype_code_count; ++c) {
        const DType code = static_cast<DType>(c);
        CHECK_NOTHROW(dtype_size(code));
        if (find_element(code)) ++named;
        else CHECK(dtype_name(code) == "unimplemented");
    }
    CHECK(named == ElementTypes::size);
    // One past the table, the row lookup answers null while the size lookup throws.
    CHECK(find_element(static_cast<DType>(dtype_code_count)) == nullptr);
    CHECK_THROWS_WITH_AS(dtype_size(static_cast<DType>(dtype_code_count)), "Unknown DType", std::invalid_argument);
}

TEST_CASE("promotion ranks order bool, integers, floats by width") {
    const int ranks[] = {element_traits<bool>.promotion_rank, element_traits<int32_t>.promotion_rank,
                         element_traits<int64_t>.promotion_rank, element_traits<float>.promotion_rank,
                         element_traits<double>.promotion_rank};
    // The comparison is strict, so two types sharing a rank would fail.
    for (size_t i = 1; i < std::size(ranks); ++i) CHECK(ranks[i - 1] < ranks[i]);
}

TEST_CASE("subsets and dispatch follow the list") {
    // Subsets keep the order of the full list; the numeric one only drops bool from the end.
    static_assert(std::is_same_v<NumericElementTypes, TypeList<float, double, int32_t, int64_t>>);
    static_assert(std::is_same_v<FloatElementTypes, TypeList<float, double>>);
    // Applies std::variant to the list with each type passed through unchanged, which gives a
    // variant over the elements in list order.
    static_assert(std::is_same_v<list_apply_t<std::variant, identity_t, ElementTypes>,
                                 std::variant<float, double, int32_t, int64_t, bool>>);
    // Positions count from 0: float, double, then int32_t at 2.
    static_assert(list_index_v<int32_t, ElementTypes> == 2);
    static_assert(list_has_code<NumericElementTypes>(DType::Int64) && !list_has_code<NumericElementTypes>(DType::Bool));
    static_assert(is_element_v<bool> && !is_element_v<uint8_t>);

    // The fallback for codes outside the given list; its exception type tells it apart from the
    // invalid_argument of dtype_size.
    const auto unknown = [] { throw std::out_of_range("no such element type"); };
    // Dispatch passes a value of the chosen type; only its type matters, never its value.
    const auto size_of_tag = [](auto tag) { return sizeof(tag); };
    for (const ElementInfo& e : element_infos) {
        CAPTURE(std::string(e.name));
        CHECK(dispatch_element<ElementTypes>(e.code, size_of_tag, unknown) == e.size);
        const auto code_of_tag = [](auto tag) { return dtype_of<decltype(tag)>; };
        CHECK(dispatch_element<ElementTypes>(e.code, code_of_tag, unknown) == e.code);
    }
    // Bool is an element type but not in the numeric list, so the list given decides, not the
    // table.
    CHECK_THROWS_AS(dispatch_element<NumericElementTypes>(DType::Bool, size_of_tag, unknown), std::out_of_range);
    CHECK_THROWS_AS(dispatch_element<ElementTypes>(DType(0), size_of_tag, unknown), std::out_of_range);
}
