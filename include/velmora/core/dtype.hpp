#pragma once
// Element types and their codes: the one list of the element types, with what
// the rest of the system needs to know about each (code, name, buffer format,
// rank in the operators' promotion). Every handle variant, dispatch and
// per-type table is derived from this list, so an element type is added here
// (a DType code, a traits row and a place in ElementTypes) plus wherever its
// arithmetic genuinely differs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmora {

enum class DType : uint32_t {
    Int32 = 3,
    Int64 = 4,
    Float32 = 16,
    Float64 = 17,
    Bool = 28,
};

inline constexpr uint32_t dtype_code_count = 30;

// Item sizes of the whole code space, reserved codes included.
inline constexpr size_t dtype_size(DType code) {
    constexpr unsigned char sizes[dtype_code_count] = {
        1, 1, 2, 4, 8, 16, 32,    // 0..6
        1, 1, 2, 4, 8, 16, 32,    // 7..13
        1, 2, 4, 8, 16, 32, 64,   // 14..20
        2, 4, 8, 16, 32, 64, 128, // 21..27
        1, 1,                     // 28, 29
    };
    auto c = static_cast<uint32_t>(code);
    if (c >= dtype_code_count) throw std::invalid_argument("Unknown DType");
    return sizes[c];
}

// ---- type lists ----------------------------------------------------------------

template <class... Ts>
struct TypeList {
    static constexpr size_t size = sizeof...(Ts);
};

template <class T, class List> struct list_contains;
template <class T, class... Ts>
struct list_contains<T, TypeList<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class T, class List>
inline constexpr bool list_contains_v = list_contains<T, List>::value;

// Position of T in the list (T must be in it).
template <class T, class List> struct list_index;
template <class T, class... Rest>
struct list_index<T, TypeList<T, Rest...>> : std::integral_constant<size_t, 0> {};
template <class T, class U, class... Rest>
struct list_index<T, TypeList<U, Rest...>>
    : std::integral_constant<size_t, 1 + list_index<T, TypeList<Rest...>>::value> {};
template <class T, class List>
inline constexpr size_t list_index_v = list_index<T, List>::value;

// The members of the list for which Keep<T>::value holds, in list order.
template <template <class> class Keep, class List> struct list_filter;
template <template <class> class Keep>
struct list_filter<Keep, TypeList<>> {
    using type = TypeList<>;
};
template <template <class> class Keep, class T, class... Rest>
struct list_filter<Keep, TypeList<T, Rest...>> {
    template <class... Us> static TypeList<T, Us...> prepend(TypeList<Us...>);
    using rest = typename list_filter<Keep, TypeList<Rest...>>::type;
    using type = std::conditional_t<Keep<T>::value, decltype(prepend(rest{})), rest>;
};
template <template <class> class Keep, class List>
using list_filter_t = typename list_filter<Keep, List>::type;

// Wrap<Ts>... of the list inside Out: list_apply_t<std::variant, Array, L> is
// std::variant<Array<T>...>.
template <template <class...> class Out, template <class> class Wrap, class List> struct list_apply;
template <template <class...> class Out, template <class> class Wrap, class... Ts>
struct list_apply<Out, Wrap, TypeList<Ts...>> {
    using type = Out<Wrap<Ts>...>;
};
template <template <class...> class Out, template <class> class Wrap, class List>
using list_apply_t = typename list_apply<Out, Wrap, List>::type;

template <class T>
using identity_t = T;

// ---- the element types -----------------------------------------------------------

// What the system knows about an element type.
struct ElementInfo {
    DType code;
    std::string_view name;  // in messages, printed arrays and the module's constant of the type
    char buffer_format;     // PEP 3118 format character of exported buffers
    int promotion_rank;     // order in the operators' promotion: bool < i32 < i64 < f32 < f64
    size_t size;            // item size
    bool is_float;
    bool is_bool;
};

// A row: the columns given, the rest derived from the C++ type.
template <class T>
constexpr ElementInfo element_row(DType code, std::string_view name, char buffer_format, int promotion_rank) {
    return {code, name, buffer_format, promotion_rank, sizeof(T), std::is_floating_point_v<T>, std::is_same_v<T, bool>};
}

// The element types, in the order of every handle's alternatives.
using ElementTypes = TypeList<float, double, int32_t, int64_t, bool>;

// One row per element type. The primary template is left undefined, so asking
// for the traits of anything else fails to compile.
template <class T> struct ElementRow;
template <> struct ElementRow<float> { static constexpr auto info = element_row<float>(DType::Float32, "f32", 'f', 3); };
template <> struct ElementRow<double> { static constexpr auto info = element_row<double>(DType::Float64, "f64", 'd', 4); };
template <> struct ElementRow<int32_t> { static constexpr auto info = element_row<int32_t>(DType::Int32, "i32", 'i', 1); };
template <> struct ElementRow<int64_t> { static constexpr auto info = element_row<int64_t>(DType::Int64, "i64", 'q', 2); };
template <> struct ElementRow<bool> { static constexpr auto info = element_row<bool>(DType::Bool, "bool", '?', 0); };

template <class T>
inline constexpr ElementInfo element_traits = ElementRow<T>::info;

template <class T>
inline constexpr bool is_element_v = list_contains_v<T, ElementTypes>;

template <class T>
struct is_numeric_element : std::bool_constant<!element_traits<T>.is_bool> {};
template <class T>
struct is_float_element : std::bool_constant<element_traits<T>.is_float> {};

// The element types with arithmetic (all but bool): those of sparse matrices,
// of the dense factorisations and of the element-wise kernel tables.
using NumericElementTypes = list_filter_t<is_numeric_element, ElementTypes>;
// The floating element types.
using FloatElementTypes = list_filter_t<is_float_element, ElementTypes>;

template <class T>
inline constexpr DType dtype_of = element_traits<T>.code;

// Whether one of the types of List has the code.
template <class List>
constexpr bool list_has_code(DType code) {
    return [code]<class... Ts>(TypeList<Ts...>) { return ((code == dtype_of<Ts>) || ...); }(List{});
}

// ---- by code, at run time --------------------------------------------------------

template <class... Ts>
constexpr std::array<ElementInfo, sizeof...(Ts)> element_table(TypeList<Ts...>) {
    return {element_traits<Ts>...};
}

// Every element type's row, in list order.
inline constexpr auto element_infos = element_table(ElementTypes{});

// The row of `code`, or null when no element type has it.
constexpr const ElementInfo* find_element(DType code) {
    for (const ElementInfo& e : element_infos)
        if (e.code == code) return &e;
    return nullptr;
}

namespace dtype_detail {
template <class F, class Unknown, class T, class... Rest>
decltype(auto) dispatch_from(DType code, F& f, Unknown& unknown) {
    if constexpr (sizeof...(Rest) == 0) {
        if (code != dtype_of<T>) {
            unknown();
            throw std::logic_error("element dispatch: unknown-code handler returned");
        }
        return f(T{});
    } else {
        if (code == dtype_of<T>) return f(T{});
        return dispatch_from<F, Unknown, Rest...>(code, f, unknown);
    }
}
template <class F, class Unknown, class... Ts>
decltype(auto) dispatch_list(DType code, F& f, Unknown& unknown, TypeList<Ts...>) {
    return dispatch_from<F, Unknown, Ts...>(code, f, unknown);
}
} // namespace dtype_detail

// Calls f(T{}) for the type of List whose code is `code`; for a code of no type
// in the list, calls `unknown`, which must throw.
template <class List, class F, class Unknown>
decltype(auto) dispatch_element(DType code, F&& f, Unknown&& unknown) {
    return dtype_detail::dispatch_list(code, f, unknown, List{});
}

inline std::string dtype_name(DType code) {
    const ElementInfo* e = find_element(code);
    return e ? std::string(e->name) : "unimplemented";
}

// ---- consistency of the rows ---------------------------------------------------

namespace dtype_detail {
constexpr bool rows_consistent() {
    for (size_t i = 0; i < element_infos.size(); ++i) {
        const ElementInfo& a = element_infos[i];
        if (static_cast<uint32_t>(a.code) >= dtype_code_count) return false;
        if (dtype_size(a.code) != a.size) return false;
        for (size_t j = 0; j < i; ++j) {
            const ElementInfo& b = element_infos[j];
            if (a.code == b.code || a.name == b.name || a.buffer_format == b.buffer_format ||
                a.promotion_rank == b.promotion_rank)
                return false;
        }
    }
    return true;
}
} // namespace dtype_detail

static_assert(dtype_detail::rows_consistent(),
              "element types need distinct codes, names, formats and ranks, and sizes matching dtype_size");

} // namespace velmora
