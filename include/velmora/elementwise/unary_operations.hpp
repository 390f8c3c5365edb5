#pragma once
// The element-wise functions of one operand: the one list of them, one row each,
// as operations.hpp is for two operands. The module functions, the Python
// operators (abs, +, ~) and the kernel tables derive from this list.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "velmora/core/dtype.hpp"
#include "velmora/core/wrapping.hpp"
#include "velmora/elementwise/operations.hpp"

namespace velmora {

// Codes in the order of UnaryOps (checked below).
enum class UnaryOp : uint32_t {
    Exp, Expm1, Log, Log1p, Log2, Log10, Sqrt, Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh, Asinh,
    Acosh, Atanh, Reciprocal, Abs, Square, Sign, Positive, Floor, Ceil, Trunc, Round, IsNan, IsInf, IsFinite,
    Signbit, LogicalNot, BitwiseInvert,
};

// Which element types a function takes and what it returns:
// - Floating: a floating result of the operand's type; integer and bool operands
//   are computed in f64;
// - Numeric: the operand's type (bool operands become i32 first);
// - Predicate: bool, for an operand of any type;
// - Logical: bool, of the operand converted to bool;
// - Bitwise: integer and bool operands, the operand's type.
enum class UnaryKind : uint8_t { Floating, Numeric, Predicate, Logical, Bitwise };

namespace unary {

// A row: `name` (the module function), `python` (its operator, or empty),
// `kind` (above), `floats` (how floating elements are computed: Impl in
// operations.hpp; integer elements always take `apply`, one element at a time),
// `apply` for one element and, for Vector rows, `vector` over the kernels'
// generic vectors (lanes of the element type; `Bits` is the unsigned vector of
// the same lanes).
struct Row {
    static constexpr std::string_view python = "";
    static constexpr UnaryKind kind = UnaryKind::Floating;
    static constexpr Impl floats = Impl::Library;
};

#define VELMORA_LIBRARY_FUNCTION(Name, text)                        \
    struct Name : Row {                                             \
        static constexpr UnaryOp code = UnaryOp::Name;              \
        static constexpr std::string_view name = text;              \
    };
VELMORA_LIBRARY_FUNCTION(Exp, "exp")
VELMORA_LIBRARY_FUNCTION(Expm1, "expm1")
VELMORA_LIBRARY_FUNCTION(Log, "log")
VELMORA_LIBRARY_FUNCTION(Log1p, "log1p")
VELMORA_LIBRARY_FUNCTION(Log2, "log2")
VELMORA_LIBRARY_FUNCTION(Log10, "log10")
VELMORA_LIBRARY_FUNCTION(Sqrt, "sqrt")
VELMORA_LIBRARY_FUNCTION(Sin, "sin")
VELMORA_LIBRARY_FUNCTION(Cos, "cos")
VELMORA_LIBRARY_FUNCTION(Tan, "tan")
VELMORA_LIBRARY_FUNCTION(Asin, "asin")
VELMORA_LIBRARY_FUNCTION(Acos, "acos")
VELMORA_LIBRARY_FUNCTION(Atan, "atan")
VELMORA_LIBRARY_FUNCTION(Sinh, "sinh")
VELMORA_LIBRARY_FUNCTION(Cosh, "cosh")
VELMORA_LIBRARY_FUNCTION(Tanh, "tanh")
VELMORA_LIBRARY_FUNCTION(Asinh, "asinh")
VELMORA_LIBRARY_FUNCTION(Acosh, "acosh")
VELMORA_LIBRARY_FUNCTION(Atanh, "atanh")
#undef VELMORA_LIBRARY_FUNCTION

// The lanes of a generic vector V as unsigned integers of the same width.
template <class V>
using lane_t = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
template <class V>
struct BitsOf {
    using U = std::conditional_t<sizeof(lane_t<V>) == 8, uint64_t, uint32_t>;
    typedef U type __attribute__((vector_size(sizeof(V))));
};
template <class V>
using Bits = typename BitsOf<V>::type;
template <class V>
inline V magnitude(V x) noexcept {
    using U = lane_t<Bits<V>>;
    return reinterpret_cast<V>(reinterpret_cast<Bits<V>>(x) & ~(U(1) << (sizeof(U) * 8 - 1)));
}
// |x| with the sign bit of s.
template <class V>
inline V with_sign_of(V x, V s) noexcept {
    using U = lane_t<Bits<V>>;
    const U sign = U(1) << (sizeof(U) * 8 - 1);
    return reinterpret_cast<V>((reinterpret_cast<Bits<V>>(x) & ~sign) | (reinterpret_cast<Bits<V>>(s) & sign));
}
// x rounded to the nearest integer, ties to even: adding and subtracting
// 2^(mantissa bits) rounds any smaller magnitude in the addition; larger ones
// (and infinities, NaN) are integers already. The sign of zero is kept.
template <class V>
inline V round_to_even(V x) noexcept {
    using T = lane_t<V>;
    constexpr T shift = sizeof(T) == 8 ? T(0x1p52) : T(0x1p23f);
    const V m = magnitude(x);
    return m < shift ? with_sign_of((m + shift) - shift, x) : x;
}

// 1 / x, rounded once; integer operands give f64.
struct Reciprocal : Row {
    static constexpr UnaryOp code = UnaryOp::Reciprocal;
    static constexpr std::string_view name = "reciprocal";
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept { return T(1) / x; }
    template <class V> static V vector(V x) noexcept { return lane_t<V>(1) / x; }
};

// |x|: the sign bit cleared (NaN too); the most negative integer stays itself.
struct Abs : Row {
    static constexpr UnaryOp code = UnaryOp::Abs;
    static constexpr std::string_view name = "abs", python = "abs";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept {
        if constexpr (std::is_integral_v<T>) return x < 0 ? wrap::neg(x) : x;
        else return std::fabs(x);
    }
    template <class V> static V vector(V x) noexcept { return magnitude(x); }
};
struct Square : Row {
    static constexpr UnaryOp code = UnaryOp::Square;
    static constexpr std::string_view name = "square";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept { return wrap::mul(x, x); }
    template <class V> static V vector(V x) noexcept { return x * x; }
};
// -1, 0 or 1 as x is negative, zero (either sign, giving +0) or positive; NaN stays NaN.
struct Sign : Row {
    static constexpr UnaryOp code = UnaryOp::Sign;
    static constexpr std::string_view name = "sign";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept { return x > 0 ? T(1) : x < 0 ? T(-1) : x == 0 ? T(0) : x; }
    template <class V> static V vector(V x) noexcept {
        using T = lane_t<V>;
        const V zero = V{};
        return x > 0 ? zero + T(1) : x < 0 ? zero - T(1) : x == 0 ? zero : x;
    }
};;
struct Positive : Row {
    static constexpr UnaryOp code = UnaryOp::Positive;
    static constexpr std::string_view name = "positive", python = "pos";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept { return x; }
    template <class V> static V vector(V x) noexcept { return x; }
};

// Rounding to integers (integer operands are returned as they are).
struct Floor : Row {
    static constexpr UnaryOp code = UnaryOp::Floor;
    static constexpr std::string_view name = "floor";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept {
        if constexpr (std::is_integral_v<T>) return x;
        else return std::floor(x);
    }
    template <class V> static V vector(V x) noexcept {
        const V r = round_to_even(x);
        return r > x ? r - lane_t<V>(1) : r;
    }
};
struct Ceil : Row {
    static constexpr UnaryOp code = UnaryOp::Ceil;
    static constexpr std::string_view name = "ceil";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept {
        if constexpr (std::is_integral_v<T>) return x;
        else return std::ceil(x);
    }
    template <class V> static V vector(V x) noexcept {
        const V r = round_to_even(x);
        return with_sign_of(r < x ? r + lane_t<V>(1) : r, x);
    }
};
struct Trunc : Row {
    static constexpr UnaryOp code = UnaryOp::Trunc;
    static constexpr std::string_view name = "trunc";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept {
        if constexpr (std::is_integral_v<T>) return x;
        else return std::trunc(x);
    }
    template <class V> static V vector(V x) noexcept { return with_sign_of(Floor::vector(magnitude(x)), x); }
};
// Halves go to the even neighbour.
struct Round : Row {
    static constexpr UnaryOp code = UnaryOp::Round;
    static constexpr std::string_view name = "round";
    static constexpr UnaryKind kind = UnaryKind::Numeric;
    static constexpr Impl floats = Impl::Vector;
    template <class T> static T apply(T x) noexcept {
        if constexpr (std::is_integral_v<T>) return x;
        else return std::nearbyint(x);
    }
    template <class V> static V vector(V x) noexcept { return round_to_even(x); }
};

// Predicates: bool results; integer operands are finite numbers.
struct IsNan : Row {
    static constexpr UnaryOp code = UnaryOp::IsNan;
    static constexpr std::string_view name = "isnan";
    static constexpr UnaryKind kind = UnaryKind::Predicate;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static bool apply(T x) noexcept { return x != x; }
};
struct IsInf : Row {
    static constexpr UnaryOp code = UnaryOp::IsInf;
    static constexpr std::string_view name = "isinf";
    static constexpr UnaryKind kind = UnaryKind::Predicate;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static bool apply(T x) noexcept {
        if constexpr (std::is_floating_point_v<T>) return std::isinf(x);
        else return false;
    }
};
struct IsFinite : Row {
    static constexpr UnaryOp code = UnaryOp::IsFinite;
    static constexpr std::string_view name = "isfinite";
    static constexpr UnaryKind kind = UnaryKind::Predicate;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static bool apply(T x) noexcept {
        if constexpr (std::is_floating_point_v<T>) return std::isfinite(x);
        else return true;
    }
};
// Whether the sign bit is set (-0.0 and NaN with the sign bit too).
struct Signbit : Row {
    static constexpr UnaryOp code = UnaryOp::Signbit;
    static constexpr std::string_view name = "signbit";
    static constexpr UnaryKind kind = UnaryKind::Predicate;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static bool apply(T x) noexcept {
        if constexpr (std::is_floating_point_v<T>) return std::signbit(x);
        else return x < T(0);
    }
};
struct LogicalNot : Row {
    static constexpr UnaryOp code = UnaryOp::LogicalNot;
    static constexpr std::string_view name = "logical_not";
    static constexpr UnaryKind kind = UnaryKind::Logical;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static bool apply(T x) noexcept { return !x; }
};
// ~x: every bit flipped; on bool, not.
struct BitwiseInvert : Row {
    static constexpr UnaryOp code = UnaryOp::BitwiseInvert;
    static constexpr std::string_view name = "bitwise_invert", python = "invert";
    static constexpr UnaryKind kind = UnaryKind::Bitwise;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static T apply(T x) noexcept {
        if constexpr (std::is_same_v<T, bool>) return !x;
        else return T(~x);
    }
};

} // namespace unary

using UnaryOps =
    TypeList<unary::Exp, unary::Expm1, unary::Log, unary::Log1p, unary::Log2, unary::Log10, unary::Sqrt,
             unary::Sin, unary::Cos, unary::Tan, unary::Asin, unary::Acos, unary::Atan, unary::Sinh,
             unary::Cosh, unary::Tanh, unary::Asinh, unary::Acosh, unary::Atanh, unary::Reciprocal,
             unary::Abs, unary::Square, unary::Sign, unary::Positive, unary::Floor, unary::Ceil, unary::Trunc,
             unary::Round, unary::IsNan, unary::IsInf, unary::IsFinite, unary::Signbit, unary::LogicalNot,
             unary::BitwiseInvert>;

template <class Op>
inline constexpr size_t unary_index = list_index_v<Op, UnaryOps>;

// The element type Op computes in for an operand of type T, and its result type.
template <class Op, class T>
using unary_input_t = std::conditional_t<
    Op::kind == UnaryKind::Floating && !std::is_floating_point_v<T>, double,
    std::conditional_t<Op::kind == UnaryKind::Numeric && std::is_same_v<T, bool>, int32_t,
                       std::conditional_t<Op::kind == UnaryKind::Logical, bool, T>>>;
template <class Op, class T>
using unary_result_t =
    std::conditional_t<Op::kind == UnaryKind::Predicate || Op::kind == UnaryKind::Logical, bool, T>;

// Whether Op takes operands of type T at all (Bitwise refuses floating ones).
template <class Op, class T>
inline constexpr bool unary_applies = Op::kind != UnaryKind::Bitwise || !std::is_floating_point_v<T>;

// Whether the kernels compute Op on floating type T (otherwise `apply` does).
template <class Op, class T>
inline constexpr bool unary_in_kernels = std::is_floating_point_v<T> && Op::floats != Impl::Scalar;

// Calls f(Op{}) for every row, in list order.
template <class F>
constexpr void for_each_unary(F&& f) {
    [&]<class... Ops>(TypeList<Ops...>) { (f(Ops{}), ...); }(UnaryOps{});
}

static_assert(detail::codes_follow_the_list(UnaryOps{}), "UnaryOp codes must follow UnaryOps");

} // namespace velmora
