#pragma once
// The element-wise binary operations: the one list of them, one row each. The
// engine's ElementwiseOp codes, the vector kernel tables and the Python operators
// with their names are all derived from this list, so an operation is added here
// (plus its documentation) and nowhere else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/core/dtype.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora {

// Codes in the order of ElementwiseOps (checked below).
enum class ElementwiseOp : uint32_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Eq = 4, Ne = 5 };

namespace ops {

// What a row says, besides its body (`apply`, written once for scalars and the
// kernels' generic vectors: integer scalars wrap, see wrapping.hpp):
// - `python`: the stem of its Python operator (__add__), and whether Python has
//   the reflected form too (__radd__); a commutative operation's reflected form
//   computes self op other, exactly as the plain form does;
// - `compares`: the result is bool (the vector body gives all-ones or zero lanes);
// - `floats_only`: defined for floating element types only (operands of other
//   types are promoted to floating first).
struct Add {
    static constexpr ElementwiseOp code = ElementwiseOp::Add;
    static constexpr std::string_view python = "add";
    static constexpr bool reflected = true, commutative = true, compares = false, floats_only = false;
    template <class T> static T apply(T x, T y) noexcept { return wrap::add(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x + y; }
};
struct Sub {
    static constexpr ElementwiseOp code = ElementwiseOp::Sub;
    static constexpr std::string_view python = "sub";
    static constexpr bool reflected = true, commutative = false, compares = false, floats_only = false;
    template <class T> static T apply(T x, T y) noexcept { return wrap::sub(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x - y; }
};
struct Mul {
    static constexpr ElementwiseOp code = ElementwiseOp::Mul;
    static constexpr std::string_view python = "mul";
    static constexpr bool reflected = true, commutative = true, compares = false, floats_only = false;
    template <class T> static T apply(T x, T y) noexcept { return wrap::mul(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x * y; }
};
struct Div {
    static constexpr ElementwiseOp code = ElementwiseOp::Div;
    static constexpr std::string_view python = "truediv";
    static constexpr bool reflected = true, commutative = false, compares = false, floats_only = true;
    template <class T> static T apply(T x, T y) noexcept { return wrap::div(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x / y; }
};
struct Eq {
    static constexpr ElementwiseOp code = ElementwiseOp::Eq;
    static constexpr std::string_view python = "eq";
    static constexpr bool reflected = false, commutative = true, compares = true, floats_only = false;
    template <class T> static bool apply(T x, T y) noexcept { return x == y; }  // NaN equals nothing
    template <class V> static auto vector(V x, V y) noexcept { return x == y; }
};
struct Ne {
    static constexpr ElementwiseOp code = ElementwiseOp::Ne;
    static constexpr std::string_view python = "ne";
    static constexpr bool reflected = false, commutative = true, compares = true, floats_only = false;
    template <class T> static bool apply(T x, T y) noexcept { return x != y; }
    template <class V> static auto vector(V x, V y) noexcept { return x != y; }
};

} // namespace ops

using ElementwiseOps = TypeList<ops::Add, ops::Sub, ops::Mul, ops::Div, ops::Eq, ops::Ne>;

template <class Op>
inline constexpr size_t op_index = list_index_v<Op, ElementwiseOps>;

// The result element type of Op on operands of type T.
template <class Op, class T>
using op_result_t = std::conditional_t<Op::compares, bool, T>;

// Whether Op is defined for element type T.
template <class Op, class T>
inline constexpr bool op_applies = !Op::floats_only || std::is_floating_point_v<T>;

// Calls f(Op{}) for the row whose code is `op`; false when there is none.
template <class F>
constexpr bool with_op(ElementwiseOp op, F&& f) {
    return [&]<class... Ops>(TypeList<Ops...>) {
        return ((Ops::code == op ? (f(Ops{}), true) : false) || ...);
    }(ElementwiseOps{});
}

// Calls f(Op{}) for every row, in list order.
template <class F>
constexpr void for_each_op(F&& f) {
    [&]<class... Ops>(TypeList<Ops...>) { (f(Ops{}), ...); }(ElementwiseOps{});
}

namespace detail {
template <class... Ops>
constexpr bool codes_follow_the_list(TypeList<Ops...>) {
    size_t i = 0;
    return ((static_cast<size_t>(Ops::code) == i++) && ...);
}
} // namespace detail
static_assert(detail::codes_follow_the_list(ElementwiseOps{}), "ElementwiseOp codes must follow ElementwiseOps");

} // namespace velmora
