#pragma once
// The element-wise binary operations: the one list of them, one row each. The
// engine's ElementwiseOp codes, the kernel tables, the module functions and the
// Python operators with their names are all derived from this list, so an
// operation is added here (plus its documentation, and for a function of the
// floating-point library its body in src/kernels/elementwise/math) and nowhere
// else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "velmora/core/dtype.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora {

// Codes in the order of ElementwiseOps (checked below).
enum class ElementwiseOp : uint32_t {
    Add, Sub, Mul, Div, Eq, Ne, Lt, Le, Gt, Ge, Maximum, Minimum, BitAnd, BitOr, BitXor,
    LogicalAnd, LogicalOr, LogicalXor, FloorDiv, Remainder, Pow, LeftShift, RightShift,
    Copysign, Nextafter, Atan2, Hypot, Logaddexp,
};

// Which element types an operation takes, and so how mixed operands promote:
// - Numeric: the promotion table (bool operands become i32);
// - Floating: f32 between two f32, f64 otherwise (integers are divided, raised,
//   ... in floating point);
// - Integral: integers only, through the table (bool becomes i32); floating
//   operands are refused;
// - Bitwise: as Integral, but two bool operands stay bool;
// - Logical: every operand becomes bool (non-zero is true, NaN too).
enum class Operands : uint8_t { Numeric, Floating, Integral, Bitwise, Logical };

// How the kernels compute an operation on one kind of element type:
// - Vector: `vector` over the kernels' generic vectors, at every width;
// - Scalar: `apply` one element at a time, one body for every instruction set
//   (integer division has no vector instruction, and these are rare);
// - Library: a body of the floating-point function library, built per
//   instruction set (src/kernels/elementwise/math).
enum class Impl : uint8_t { Vector, Scalar, Library };

namespace ops {

// What a row says, besides its body (`apply` for one element; `vector` over the
// kernels' generic vectors, where the row has the Vector form):
// - `name`: the module function; `python`: the stem of its Python operator
//   (__add__) or empty, and whether Python has the reflected form (__radd__); a
//   commutative operation's reflected form computes self op other, exactly as the
//   plain form does;
// - `compares`: the result is bool (the vector body gives all-ones or zero lanes);
// - `operands`: the element types it takes (above);
// - `ints`, `floats`: how integer (and bool) and floating elements are computed;
// - `wraps`: integer lanes are read as their unsigned type, so overflow wraps.
struct Row {
    static constexpr std::string_view python = "";
    static constexpr bool reflected = false, commutative = false, compares = false, wraps = false;
    static constexpr Operands operands = Operands::Numeric;
    static constexpr Impl ints = Impl::Vector, floats = Impl::Vector;
};

struct Add : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Add;
    static constexpr std::string_view name = "add", python = "add";
    static constexpr bool reflected = true, commutative = true, wraps = true;
    template <class T> static T apply(T x, T y) noexcept { return wrap::add(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x + y; }
};
struct Sub : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Sub;
    static constexpr std::string_view name = "subtract", python = "sub";
    static constexpr bool reflected = true, wraps = true;
    template <class T> static T apply(T x, T y) noexcept { return wrap::sub(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x - y; }
};
struct Mul : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Mul;
    static constexpr std::string_view name = "multiply", python = "mul";
    static constexpr bool reflected = true, commutative = true, wraps = true;
    template <class T> static T apply(T x, T y) noexcept { return wrap::mul(x, y); }
    template <class V> static V vector(V x, V y) noexcept { return x * y; }
};
struct Div : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Div;
    static constexpr std::string_view name = "divide", python = "truediv";
    static constexpr bool reflected = true;
    static constexpr Operands operands = Operands::Floating;
    template <class T> static T apply(T x, T y) noexcept { return x / y; }
    template <class V> static V vector(V x, V y) noexcept { return x / y; }
};

// Comparisons: a NaN operand makes every one false but !=.
struct Eq : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Eq;
    static constexpr std::string_view name = "equal", python = "eq";
    static constexpr bool commutative = true, compares = true;
    template <class T> static bool apply(T x, T y) noexcept { return x == y; }
    template <class V> static auto vector(V x, V y) noexcept { return x == y; }
};
struct Ne : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Ne;
    static constexpr std::string_view name = "not_equal", python = "ne";
    static constexpr bool commutative = true, compares = true;
    template <class T> static bool apply(T x, T y) noexcept { return x != y; }
    template <class V> static auto vector(V x, V y) noexcept { return x != y; }
};
// Python swaps the operands of an ordering itself (a < b falls back to b > a), so
// these have no reflected forms.
struct Lt : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Lt;
    static constexpr std::string_view name = "less", python = "lt";
    static constexpr bool compares = true;
    template <class T> static bool apply(T x, T y) noexcept { return x < y; }
    template <class V> static auto vector(V x, V y) noexcept { return x < y; }
};
struct Le : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Le;
    static constexpr std::string_view name = "less_equal", python = "le";
    static constexpr bool compares = true;
    template <class T> static bool apply(T x, T y) noexcept { return x <= y; }
    template <class V> static auto vector(V x, V y) noexcept { return x <= y; }
};
struct Gt : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Gt;
    static constexpr std::string_view name = "greater", python = "gt";
    static constexpr bool compares = true;
    template <class T> static bool apply(T x, T y) noexcept { return x > y; }
    template <class V> static auto vector(V x, V y) noexcept { return x > y; }
};
struct Ge : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Ge;
    static constexpr std::string_view name = "greater_equal", python = "ge";
    static constexpr bool compares = true;
    template <class T> static bool apply(T x, T y) noexcept { return x >= y; }
    template <class V> static auto vector(V x, V y) noexcept { return x >= y; }
};

// The larger (smaller) operand; a NaN operand gives NaN (the first one when both
// are), and between -0.0 and 0.0 the first operand.
struct Maximum : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Maximum;
    static constexpr std::string_view name = "maximum";
    static constexpr bool commutative = false;
    template <class T> static T apply(T x, T y) noexcept { return (x >= y || x != x) ? x : y; }
    template <class V> static V vector(V x, V y) noexcept { return ((x >= y) | (x != x)) ? x : y; }
};
struct Minimum : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Minimum;
    static constexpr std::string_view name = "minimum";
    template <class T> static T apply(T x, T y) noexcept { return (x <= y || x != x) ? x : y; }
    template <class V> static V vector(V x, V y) noexcept { return ((x <= y) | (x != x)) ? x : y; }
};

struct BitAnd : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::BitAnd;
    static constexpr std::string_view name = "bitwise_and", python = "and";
    static constexpr bool reflected = true, commutative = true;
    static constexpr Operands operands = Operands::Bitwise;
    template <class T> static T apply(T x, T y) noexcept { return T(x & y); }
    template <class V> static V vector(V x, V y) noexcept { return x & y; }
};
struct BitOr : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::BitOr;
    static constexpr std::string_view name = "bitwise_or", python = "or";
    static constexpr bool reflected = true, commutative = true;
    static constexpr Operands operands = Operands::Bitwise;
    template <class T> static T apply(T x, T y) noexcept { return T(x | y); }
    template <class V> static V vector(V x, V y) noexcept { return x | y; }
};
struct BitXor : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::BitXor;
    static constexpr std::string_view name = "bitwise_xor", python = "xor";
    static constexpr bool reflected = true, commutative = true;
    static constexpr Operands operands = Operands::Bitwise;
    template <class T> static T apply(T x, T y) noexcept { return T(x ^ y); }
    template <class V> static V vector(V x, V y) noexcept { return x ^ y; }
};
// On bool elements (bytes holding 0 or 1), so the bitwise bodies are the logical ones.
struct LogicalAnd : BitAnd {
    static constexpr ElementwiseOp code = ElementwiseOp::LogicalAnd;
    static constexpr std::string_view name = "logical_and", python = "";
    static constexpr bool reflected = false;
    static constexpr Operands operands = Operands::Logical;
};
struct LogicalOr : BitOr {
    static constexpr ElementwiseOp code = ElementwiseOp::LogicalOr;
    static constexpr std::string_view name = "logical_or", python = "";
    static constexpr bool reflected = false;
    static constexpr Operands operands = Operands::Logical;
};
struct LogicalXor : BitXor {
    static constexpr ElementwiseOp code = ElementwiseOp::LogicalXor;
    static constexpr std::string_view name = "logical_xor", python = "";
    static constexpr bool reflected = false;
    static constexpr Operands operands = Operands::Logical;
};

// Division rounding toward negative infinity, and the remainder that goes with
// it (the sign of the divisor), as Python's // and %. An integer divisor of 0
// gives 0 for both; the most negative value // -1 wraps to itself. A floating
// quotient by 0 is x / 0 (an infinity or NaN) and the remainder NaN. A floating
// quotient with an infinite operand is floor(x / y), as IEEE division and the
// array API standard's special cases give it (an infinity over a finite value
// stays infinite, a finite value over an infinity is a zero of the quotient's
// sign), where Python's divmod gives NaN and -1.0.
struct FloorDiv : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::FloorDiv;
    static constexpr std::string_view name = "floor_divide", python = "floordiv";
    static constexpr bool reflected = true;
    static constexpr Impl ints = Impl::Scalar, floats = Impl::Scalar;
    template <class T> static T apply(T x, T y) noexcept {
        if constexpr (std::is_integral_v<T>) {
            if (y == 0) return 0;
            if (y == T(-1)) return wrap::neg(x);
            const T q = x / y;
            return (x % y != 0 && ((x < 0) != (y < 0))) ? T(q - 1) : q;
        } else {
            if (y == 0) return x / y;
            if (std::isinf(x) || std::isinf(y)) return std::floor(x / y);
            T mod = std::fmod(x, y);
            T div = (x - mod) / y;
            if (mod != 0 && ((y < 0) != (mod < 0))) div -= T(1);
            if (div == 0) return std::copysign(T(0), x / y);
            // (x - mod) / y is an integer up to rounding: take the nearest one.
            T floor_div = std::floor(div);
            if (div - floor_div > T(0.5)) floor_div += T(1);
            return floor_div;
        }
    }
};
struct Remainder : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Remainder;
    static constexpr std::string_view name = "remainder", python = "mod";
    static constexpr bool reflected = true;
    static constexpr Impl ints = Impl::Scalar, floats = Impl::Scalar;
    template <class T> static T apply(T x, T y) noexcept {
        if constexpr (std::is_integral_v<T>) {
            if (y == 0 || y == T(-1)) return 0;
            const T r = x % y;
            return (r != 0 && ((r < 0) != (y < 0))) ? T(r + y) : r;
        } else {
            T mod = std::fmod(x, y);
            if (y == 0) return mod;
            if (mod != 0) return ((y < 0) != (mod < 0)) ? mod + y : mod;
            return std::copysign(T(0), y);
        }
    }
};

// x to the power y. Integers: by repeated squaring, wrapping on overflow (a
// negative exponent is refused before any work); floating: the library's pow.
struct Pow : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Pow;
    static constexpr std::string_view name = "pow", python = "pow";
    static constexpr bool reflected = true;
    static constexpr Impl ints = Impl::Scalar, floats = Impl::Library;
    template <class T> static T apply(T x, T y) noexcept {
        static_assert(std::is_integral_v<T>, "floating pow is the library's");
        using U = wrap::arithmetic_t<T>;
        U result = 1, base = U(x);
        for (U e = U(y); e != 0 && y > 0; e >>= 1) {
            if (e & 1) result = U(result * base);
            base = U(base * base);
        }
        return T(result);
    }
};

// Shifts by a count outside [0, bits) give 0 (and -1 for a right shift of a
// negative value), as if the bits were shifted out one at a time.
struct LeftShift : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::LeftShift;
    static constexpr std::string_view name = "bitwise_left_shift", python = "lshift";
    static constexpr bool reflected = true;
    static constexpr Operands operands = Operands::Integral;
    static constexpr Impl ints = Impl::Scalar;
    template <class T> static T apply(T x, T y) noexcept {
        using U = std::make_unsigned_t<T>;
        return U(y) < U(sizeof(T) * 8) ? T(U(U(x) << U(y))) : T(0);
    }
};
struct RightShift : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::RightShift;
    static constexpr std::string_view name = "bitwise_right_shift", python = "rshift";
    static constexpr bool reflected = true;
    static constexpr Operands operands = Operands::Integral;
    static constexpr Impl ints = Impl::Scalar;
    template <class T> static T apply(T x, T y) noexcept {
        using U = std::make_unsigned_t<T>;
        return T(x >> (U(y) < U(sizeof(T) * 8) ? U(y) : U(sizeof(T) * 8 - 1)));
    }
};

// Exact operations of the floating-point library: one IEEE result each.
struct Copysign : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Copysign;
    static constexpr std::string_view name = "copysign";
    static constexpr Operands operands = Operands::Floating;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static T apply(T x, T y) noexcept { return std::copysign(x, y); }
};
struct Nextafter : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Nextafter;
    static constexpr std::string_view name = "nextafter";
    static constexpr Operands operands = Operands::Floating;
    static constexpr Impl floats = Impl::Scalar;
    template <class T> static T apply(T x, T y) noexcept { return std::nextafter(x, y); }
};

// Functions of the floating-point library (bodies in src/kernels/elementwise/math).
struct Atan2 : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Atan2;
    static constexpr std::string_view name = "atan2";
    static constexpr Operands operands = Operands::Floating;
    static constexpr Impl floats = Impl::Library;
};
struct Hypot : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Hypot;
    static constexpr std::string_view name = "hypot";
    static constexpr Operands operands = Operands::Floating;
    static constexpr Impl floats = Impl::Library;
};
struct Logaddexp : Row {
    static constexpr ElementwiseOp code = ElementwiseOp::Logaddexp;
    static constexpr std::string_view name = "logaddexp";
    static constexpr Operands operands = Operands::Floating;
    static constexpr Impl floats = Impl::Library;
};

} // namespace ops

using ElementwiseOps =
    TypeList<ops::Add, ops::Sub, ops::Mul, ops::Div, ops::Eq, ops::Ne, ops::Lt, ops::Le, ops::Gt, ops::Ge,
             ops::Maximum, ops::Minimum, ops::BitAnd, ops::BitOr, ops::BitXor, ops::LogicalAnd, ops::LogicalOr,
             ops::LogicalXor, ops::FloorDiv, ops::Remainder, ops::Pow, ops::LeftShift, ops::RightShift,
             ops::Copysign, ops::Nextafter, ops::Atan2, ops::Hypot, ops::Logaddexp>;

template <class Op>
inline constexpr size_t op_index = list_index_v<Op, ElementwiseOps>;

// The result element type of Op on operands of type T.
template <class Op, class T>
using op_result_t = std::conditional_t<Op::compares, bool, T>;

// Whether Op is defined for element type T (operands of other types are
// promoted or refused first).
template <class Op, class T>
inline constexpr bool op_applies = [] {
    constexpr bool is_bool = std::is_same_v<T, bool>, is_float = std::is_floating_point_v<T>;
    switch (Op::operands) {
    case Operands::Numeric: return !is_bool;
    case Operands::Floating: return is_float;
    case Operands::Integral: return !is_bool && !is_float;
    case Operands::Bitwise: return !is_float;
    case Operands::Logical: return is_bool;
    }
    return false;
}();

// How Op is computed on element type T.
template <class Op, class T>
inline constexpr Impl op_impl = std::is_floating_point_v<T> ? Op::floats : Op::ints;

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
