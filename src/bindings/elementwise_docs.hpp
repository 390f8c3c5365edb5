/*
 * Builds the help text for the element-wise functions and added operators at compile time and
 * finds it by Python name. Macros join a summary, a shared middle part and an example into one
 * string literal, the table pairs that literal with its name, and function_doc scans the table and
 * hands back the stored pointer. Nothing here is mutable, so lookups need no set-up, lock or order
 * of calls. The macros are undefined after the table, so a new row has to go inside it. The texts
 * are not derived from the operations: a change in promotion, accepted types or special values
 * needs its row edited by hand.
 */
#pragma once
// Docstrings of the element-wise module functions and of the operators added
// with them, by name. Examples use arguments whose results are exact.
#include <string_view>
#include <utility>

namespace velmora::bindings::doc {

// Shared middle part for functions that compute in floating point whatever the input type. It
// suits only rows where integer input gives a floating result: log2 of the integers 1 and 8 shows
// f64, while log10 of an f32 array shows f32. A function that keeps integers, such as abs or
// square, would be misdescribed by this text and uses VELMORA_ONE_DOC instead. The leading blank
// line closes a summary that ends without a newline, and the text has to stop right after the
// newline of its last heading because the example is glued on directly.
#define VELMORA_FLOATING_TAIL                                                                   \
    "\n\nIntegers and bools are computed in f64; f32 stays f32. Special values (NaN,\n"       \
    "infinities, signed zeros) as C99 Annex F; the same bits on every processor.\n\n"        \
    "Example:\n"
// Both arguments must be string literals, since the pieces are joined only by the rule that
// adjacent literals become one; a const char* variable would not compile here. Commas inside a
// literal do not split macro arguments, so summaries may contain them freely. For exp the result
// reads: the summary line, a blank line, the shared paragraph, a blank line, the example heading,
// then the indented >>> line and its output. The tail macro is expanded where this one is used,
// not where it is defined, so it must stay defined until the last row of the table.
#define VELMORA_FLOATING_DOC(summary, example) summary VELMORA_FLOATING_TAIL example
// Shared middle part for functions of two operands, with fixed sections in the order arguments,
// errors, example. Because it names the operands x1 and x2, the summaries placed before it have to
// use the same names. It lists only the errors common to these rows; one that belongs to a single
// function goes into that function's summary and so appears above the argument list, as the
// ValueError for negative integer exponents does in pow. Editing a sentence here changes the help
// of the whole group from add to logaddexp, so it must hold for comparisons and shifts as well as
// for arithmetic.
#define VELMORA_PAIR_TAIL                                                                       \
    "\n\nArgs:\n"                                                                                 \
    "    x1, x2: Arrays or Python bool, int or float (at least one an Array); shapes\n"        \
    "        broadcast, and element types promote as for the operators.\n\n"                  \
    "Raises:\n"                                                                                 \
    "    TypeError: an operand of another kind, or of an element type refused.\n"              \
    "    ValueError: \"broadcast: incompatible shapes\".\n\n"                                    \
    "Example:\n"
// Used for module functions only. The two-operand operators such as __floordiv__ do not use it
// although they also take a pair, because their summaries speak of self and other, and the x1, x2
// argument list would not match them. A summary may span lines with an embedded newline, as
// floor_divide does, but should not end in one: the tail already starts with two, and a third
// would leave an extra empty line.
#define VELMORA_PAIR_DOC(summary, example) summary VELMORA_PAIR_TAIL example
// Despite the name, the choice does not depend on the number of operands: this is the form without
// any shared paragraph, used by one-operand functions with their own type rules and by the
// operators, binary ones included. Whatever a reader needs beyond the example has to be in the
// summary. bitwise_invert uses this to carry a whole error section inside its summary, which then
// lands between the description and the example; it documents the TypeError that apply_unary_row
// raises for an element type the operation refuses.
#define VELMORA_ONE_DOC(summary, example) summary "\n\nExample:\n" example

// Keys are the exact Python names, so abs and __abs__ are separate rows with separate texts. Names
// must stay unique: the lookup stops at the first match, and a second row of the same name would
// compile but never be found. Row order otherwise has no effect. Raw literals keep quotes, line
// breaks and indentation as typed, so example lines start with four spaces in the source and the
// closing delimiter on its own line leaves a final newline. Reflected operators show the array on
// the right, as in 7 // [2, -2], where 3.5 and -3.5 round down to 3 and -4. Comparisons have no
// reflected rows, since Python answers 2 >= a by trying a <= 2.
inline constexpr std::pair<std::string_view, const char*> function_docs[] = {
    {"exp", VELMORA_FLOATING_DOC("Element-wise e to the power x.", R"doc(    >>> vel.exp(vel.array([0.0, float("-inf")]))
    array([1.0, 0.0], dtype=f64)
)doc")},
    {"expm1", VELMORA_FLOATING_DOC("Element-wise exp(x) - 1, accurate for x near 0.", R"doc(    >>> vel.expm1(vel.array([0.0, -0.0, float("-inf")]))
    array([0.0, -0.0, -1.0], dtype=f64)
)doc")},
    {"log", VELMORA_FLOATING_DOC("Element-wise natural logarithm; log(0) is -inf, negative x gives NaN.", R"doc(    >>> vel.log(vel.array([1.0, 0.0]))
    array([0.0, -inf], dtype=f64)
)doc")},
    {"log1p", VELMORA_FLOATING_DOC("Element-wise log(1 + x), accurate for x near 0.", R"doc(    >>> vel.log1p(vel.array([0.0, -1.0]))
    array([0.0, -inf], dtype=f64)
)doc")},
    {"log2", VELMORA_FLOATING_DOC("Element-wise base-2 logarithm.", R"doc(    >>> vel.log2(vel.array([1, 8]))
    array([0.0, 3.0], dtype=f64)
)doc")},
    {"log10", VELMORA_FLOATING_DOC("Element-wise base-10 logarithm.", R"doc(    >>> vel.log10(vel.array([1.0, 1000.0], dtype=vel.f32))
    array([0.0, 3.0], dtype=f32)
)doc")},
    {"sqrt", VELMORA_FLOATING_DOC("Element-wise square root, correctly rounded; sqrt(-0.0) is -0.0.", R"doc(    >>> vel.sqrt(vel.array([4, 2.25, -1]))
    array([2.0, 1.5, nan], dtype=f64)
)doc")},
    {"sin", VELMORA_FLOATING_DOC("Element-wise sine of x in radians.", R"doc(    >>> vel.sin(vel.array([0.0, -0.0]))
    array([0.0, -0.0], dtype=f64)
)doc")},
    {"cos", VELMORA_FLOATING_DOC("Element-wise cosine of x in radians.", R"doc(    >>> vel.cos(vel.array([0.0, float("inf")]))
    array([1.0, nan], dtype=f64)
)doc")},
    {"tan", VELMORA_FLOATING_DOC("Element-wise tangent of x in radians.", R"doc(    >>> vel.tan(vel.array([0.0, -0.0]))
    array([0.0, -0.0], dtype=f64)
)doc")},
    {"asin", VELMORA_FLOATING_DOC("Element-wise inverse sine, in [-pi/2, pi/2]; NaN outside [-1, 1].", R"doc(    >>> vel.asin(vel.array([0.0, 2.0]))
    array([0.0, nan], dtype=f64)
)doc")},
    {"acos", VELMORA_FLOATING_DOC("Element-wise inverse cosine, in [0, pi]; NaN outside [-1, 1].", R"doc(    >>> vel.acos(vel.array([1.0, -2.0]))
    array([0.0, nan], dtype=f64)
)doc")},
    {"atan", VELMORA_FLOATING_DOC("Element-wise inverse tangent, in [-pi/2, pi/2].", R"doc(    >>> vel.atan(vel.array([0.0, -0.0]))
    array([0.0, -0.0], dtype=f64)
)doc")},
    {"sinh", VELMORA_FLOATING_DOC("Element-wise hyperbolic sine.", R"doc(    >>> vel.sinh(vel.array([0.0, float("-inf")]))
    array([0.0, -inf], dtype=f64)
)doc")},
    {"cosh", VELMORA_FLOATING_DOC("Element-wise hyperbolic cosine.", R"doc(    >>> vel.cosh(vel.array([0.0, float("-inf")]))
    array([1.0, inf], dtype=f64)
)doc")},
    {"tanh", VELMORA_FLOATING_DOC("Element-wise hyperbolic tangent.", R"doc(    >>> vel.tanh(vel.array([0.0, float("inf"), -800.0]))
    array([0.0, 1.0, -1.0], dtype=f64)
)doc")},
    {"asinh", VELMORA_FLOATING_DOC("Element-wise inverse hyperbolic sine.", R"doc(    >>> vel.asinh(vel.array([0.0, float("-inf")]))
    array([0.0, -inf], dtype=f64)
)doc")},
    {"acosh", VELMORA_FLOATING_DOC("Element-wise inverse hyperbolic cosine; NaN below 1.", R"doc(    >>> vel.acosh(vel.array([1.0, 0.5]))
    array([0.0, nan], dtype=f64)
)doc")},
    {"atanh", VELMORA_FLOATING_DOC("Element-wise inverse hyperbolic tangent; atanh(1) is inf.", R"doc(    >>> vel.atanh(vel.array([0.0, 1.0, -1.0]))
    array([0.0, inf, -inf], dtype=f64)
)doc")},
    {"reciprocal", VELMORA_FLOATING_DOC("Element-wise 1 / x, rounded once.", R"doc(    >>> vel.reciprocal(vel.array([2, 0]))
    array([0.5, inf], dtype=f64)
)doc")},
    {"abs", VELMORA_ONE_DOC("Element-wise absolute value in the same element type (bool gives i32); the most\nnegative integer stays itself, as it wraps.", R"doc(    >>> vel.abs(vel.array([-1.5, -0.0])), vel.abs(vel.array([-3, 4]))
    (array([1.5, 0.0], dtype=f64), array([3, 4], dtype=i64))
)doc")},
    {"square", VELMORA_ONE_DOC("Element-wise x * x in the same element type (bool gives i32); integers wrap.", R"doc(    >>> vel.square(vel.array([-3, 4], dtype=vel.i32))
    array([9, 16], dtype=i32)
)doc")},
    {"sign", VELMORA_ONE_DOC("Element-wise -1, 0 or 1 by the sign of x (both zeros give 0; NaN stays NaN).", R"doc(    >>> vel.sign(vel.array([-2.5, 0.0, 3.0, float("nan")]))
    array([-1.0, 0.0, 1.0, nan], dtype=f64)
)doc")},
    {"positive", VELMORA_ONE_DOC("Element-wise +x: a copy in the same element type (bool gives i32).", R"doc(    >>> vel.positive(vel.array([1, -2]))
    array([1, -2], dtype=i64)
)doc")},
    {"negative", VELMORA_ONE_DOC("Element-wise -x, as the unary minus operator (bool gives i32 0 and -1).", R"doc(    >>> vel.negative(vel.array([1.0, -0.0]))
    array([-1.0, 0.0], dtype=f64)
)doc")},
    {"floor", VELMORA_ONE_DOC("Element-wise largest integer not above x; integers are returned as they are.", R"doc(    >>> vel.floor(vel.array([-1.5, 1.5, -0.0]))
    array([-2.0, 1.0, -0.0], dtype=f64)
)doc")},
    {"ceil", VELMORA_ONE_DOC("Element-wise smallest integer not below x; integers are returned as they are.", R"doc(    >>> vel.ceil(vel.array([-1.5, 1.5, -0.5]))
    array([-1.0, 2.0, -0.0], dtype=f64)
)doc")},
    {"trunc", VELMORA_ONE_DOC("Element-wise x rounded toward zero; integers are returned as they are.", R"doc(    >>> vel.trunc(vel.array([-1.5, 1.5]))
    array([-1.0, 1.0], dtype=f64)
)doc")},
    {"round", VELMORA_ONE_DOC("Element-wise x rounded to the nearest integer, halves to even.", R"doc(    >>> vel.round(vel.array([0.5, 1.5, 2.5, -0.5]))
    array([0.0, 2.0, 2.0, -0.0], dtype=f64)
)doc")},
    {"isnan", VELMORA_ONE_DOC("Element-wise test for NaN, a bool Array (false for integers).", R"doc(    >>> vel.isnan(vel.array([1.0, float("nan")]))
    array([False, True], dtype=bool)
)doc")},
    {"isinf", VELMORA_ONE_DOC("Element-wise test for an infinity, a bool Array.", R"doc(    >>> vel.isinf(vel.array([1.0, float("-inf"), float("nan")]))
    array([False, True, False], dtype=bool)
)doc")},
    {"isfinite", VELMORA_ONE_DOC("Element-wise test for a finite value, a bool Array (true for integers).", R"doc(    >>> vel.isfinite(vel.array([1.0, float("inf"), float("nan")]))
    array([True, False, False], dtype=bool)
)doc")},
    {"signbit", VELMORA_ONE_DOC("Element-wise test of the sign bit, a bool Array (true for -0.0).", R"doc(    >>> vel.signbit(vel.array([-0.0, 0.0, -1.0]))
    array([True, False, True], dtype=bool)
)doc")},
    {"logical_not", VELMORA_ONE_DOC("Element-wise not of x as a truth value (non-zero and NaN are true).", R"doc(    >>> vel.logical_not(vel.array([0.0, 2.0]))
    array([True, False], dtype=bool)
)doc")},
    {"bitwise_invert", VELMORA_ONE_DOC("Element-wise ~x of integers (every bit flipped) and bools (not).\n\nRaises:\n    TypeError: a floating-point array.", R"doc(    >>> vel.bitwise_invert(vel.array([0, -1])), vel.bitwise_invert(vel.array([True]))
    (array([-1, 0], dtype=i64), array([False], dtype=bool))
)doc")},
    {"add", VELMORA_PAIR_DOC("Element-wise x1 + x2, as the + operator; integers wrap.", R"doc(    >>> vel.add(vel.array([1, 2]), 3)
    array([4, 5], dtype=i64)
)doc")},
    {"subtract", VELMORA_PAIR_DOC("Element-wise x1 - x2, as the - operator.", R"doc(    >>> vel.subtract(10, vel.array([1, 2]))
    array([9, 8], dtype=i64)
)doc")},
    {"multiply", VELMORA_PAIR_DOC("Element-wise x1 * x2, as the * operator.", R"doc(    >>> vel.multiply(vel.array([1.5, 2.0]), 2)
    array([3.0, 4.0], dtype=f64)
)doc")},
    {"divide", VELMORA_PAIR_DOC("Element-wise true division x1 / x2, as the / operator.", R"doc(    >>> vel.divide(vel.array([1, 2]), 4)
    array([0.25, 0.5], dtype=f64)
)doc")},
    {"equal", VELMORA_PAIR_DOC("Element-wise x1 == x2, a bool Array.", R"doc(    >>> vel.equal(vel.array([1, 2]), 2)
    array([False, True], dtype=bool)
)doc")},
    {"not_equal", VELMORA_PAIR_DOC("Element-wise x1 != x2, a bool Array (true where either is NaN).", R"doc(    >>> vel.not_equal(vel.array([1, 2]), 2)
    array([True, False], dtype=bool)
)doc")},
    {"less", VELMORA_PAIR_DOC("Element-wise x1 < x2, a bool Array (false where either is NaN).", R"doc(    >>> vel.less(vel.array([1, 2, 3]), 2)
    array([True, False, False], dtype=bool)
)doc")},
    {"less_equal", VELMORA_PAIR_DOC("Element-wise x1 <= x2, a bool Array.", R"doc(    >>> vel.less_equal(vel.array([1, 2, 3]), 2)
    array([True, True, False], dtype=bool)
)doc")},
    {"greater", VELMORA_PAIR_DOC("Element-wise x1 > x2, a bool Array.", R"doc(    >>> vel.greater(vel.array([1, 2, 3]), 2)
    array([False, False, True], dtype=bool)
)doc")},
    {"greater_equal", VELMORA_PAIR_DOC("Element-wise x1 >= x2, a bool Array.", R"doc(    >>> vel.greater_equal(vel.array([1, 2, 3]), 2)
    array([False, True, True], dtype=bool)
)doc")},
    {"maximum", VELMORA_PAIR_DOC("Element-wise larger of x1 and x2; NaN wins.", R"doc(    >>> vel.maximum(vel.array([1.0, 5.0, float("nan")]), 2)
    array([2.0, 5.0, nan], dtype=f64)
)doc")},
    {"minimum", VELMORA_PAIR_DOC("Element-wise smaller of x1 and x2; NaN wins.", R"doc(    >>> vel.minimum(vel.array([1, 5]), vel.array([3, 2]))
    array([1, 2], dtype=i64)
)doc")},
    {"bitwise_and", VELMORA_PAIR_DOC("Element-wise x1 & x2 of integers or bools (two bools give bool).", R"doc(    >>> vel.bitwise_and(vel.array([12, 10]), 6), vel.bitwise_and(vel.array([True, False]), True)
    (array([4, 2], dtype=i64), array([True, False], dtype=bool))
)doc")},
    {"bitwise_or", VELMORA_PAIR_DOC("Element-wise x1 | x2 of integers or bools (two bools give bool).", R"doc(    >>> vel.bitwise_or(vel.array([12, 10]), 6)
    array([14, 14], dtype=i64)
)doc")},
    {"bitwise_xor", VELMORA_PAIR_DOC("Element-wise x1 ^ x2 of integers or bools (two bools give bool).", R"doc(    >>> vel.bitwise_xor(vel.array([12, 10]), 6)
    array([10, 12], dtype=i64)
)doc")},
    {"logical_and", VELMORA_PAIR_DOC("Element-wise x1 and x2 as truth values (non-zero and NaN are true), a bool Array.", R"doc(    >>> vel.logical_and(vel.array([0.0, 2.0, 3.0]), vel.array([1, 0, 5]))
    array([False, False, True], dtype=bool)
)doc")},
    {"logical_or", VELMORA_PAIR_DOC("Element-wise x1 or x2 as truth values, a bool Array.", R"doc(    >>> vel.logical_or(vel.array([0.0, 2.0]), 0)
    array([False, True], dtype=bool)
)doc")},
    {"logical_xor", VELMORA_PAIR_DOC("Element-wise exclusive or of x1 and x2 as truth values, a bool Array.", R"doc(    >>> vel.logical_xor(vel.array([0, 1, 2]), 1)
    array([True, False, False], dtype=bool)
)doc")},
    {"floor_divide", VELMORA_PAIR_DOC("Element-wise x1 // x2, rounding toward -inf as Python does; an integer\ndivision by zero gives 0, a floating one x1 / 0.", R"doc(    >>> vel.floor_divide(vel.array([7, -7]), 2), vel.floor_divide(vel.array([-7.5]), 2)
    (array([3, -4], dtype=i64), array([-4.0], dtype=f64))
)doc")},
    {"remainder", VELMORA_PAIR_DOC("Element-wise x1 % x2 with the sign of x2, as Python's %; an integer\nremainder by zero is 0, a floating one NaN.", R"doc(    >>> vel.remainder(vel.array([7, -7]), 3), vel.remainder(vel.array([7.5]), -2)
    (array([1, 2], dtype=i64), array([-0.5], dtype=f64))
)doc")},
    {"pow", VELMORA_PAIR_DOC("Element-wise x1 ** x2. Integer powers wrap on overflow; a negative integer\nexponent raises ValueError \"Integers to negative integer powers are not allowed.\".", R"doc(    >>> vel.pow(vel.array([2, 3]), 3), vel.pow(vel.array([4.0, -8.0]), 0.5)
    (array([8, 27], dtype=i64), array([2.0, nan], dtype=f64))
)doc")},
    {"bitwise_left_shift", VELMORA_PAIR_DOC("Element-wise x1 << x2 of integers; counts outside [0, bits) give 0.", R"doc(    >>> vel.bitwise_left_shift(vel.array([1, 3]), vel.array([4, 64]))
    array([16, 0], dtype=i64)
)doc")},
    {"bitwise_right_shift", VELMORA_PAIR_DOC("Element-wise x1 >> x2 of integers, keeping the sign; counts outside [0, bits)\ngive 0, or -1 for negative x1.", R"doc(    >>> vel.bitwise_right_shift(vel.array([-16, 16, -1]), vel.array([2, 2, 70]))
    array([-4, 4, -1], dtype=i64)
)doc")},
    {"copysign", VELMORA_PAIR_DOC("Element-wise |x1| with the sign bit of x2, in floating point.", R"doc(    >>> vel.copysign(vel.array([1.0, 2.0]), vel.array([-0.0, 3.0]))
    array([-1.0, 2.0], dtype=f64)
)doc")},
    {"nextafter", VELMORA_PAIR_DOC("Element-wise next floating-point value after x1 toward x2.", R"doc(    >>> vel.nextafter(vel.array([1.0, 0.0]), 2.0)
    array([1.0000000000000002, 5e-324], dtype=f64)
)doc")},
    {"atan2", VELMORA_PAIR_DOC("Element-wise angle of the point (x2, x1), in [-pi, pi], with C99's signs.", R"doc(    >>> vel.atan2(vel.array([0.0, -0.0]), -1.0)
    array([3.141592653589793, -3.141592653589793], dtype=f64)
)doc")},
    {"hypot", VELMORA_PAIR_DOC("Element-wise sqrt(x1**2 + x2**2) without overflow on the way.", R"doc(    >>> vel.hypot(vel.array([3.0, 3e300]), vel.array([4.0, 4e300]))
    array([5.0, 5e+300], dtype=f64)
)doc")},
    {"logaddexp", VELMORA_PAIR_DOC("Element-wise log(exp(x1) + exp(x2)) without overflow on the way.", R"doc(    >>> vel.logaddexp(vel.array([0.0, float("-inf")]), vel.array([float("-inf"), 1000.0]))
    array([0.0, 1000.0], dtype=f64)
)doc")},
    // Operators added with the functions (the documented ones are in docstrings.hpp).
    {"__lt__", VELMORA_ONE_DOC("Element-wise self < other, a bool Array, as velmora.less.", R"doc(    >>> vel.array([1, 2, 3]) < 2
    array([True, False, False], dtype=bool)
)doc")},
    {"__le__", VELMORA_ONE_DOC("Element-wise self <= other, a bool Array, as velmora.less_equal.", R"doc(    >>> vel.array([1, 2, 3]) <= 2
    array([True, True, False], dtype=bool)
)doc")},
    {"__gt__", VELMORA_ONE_DOC("Element-wise self > other, a bool Array, as velmora.greater.", R"doc(    >>> vel.array([1, 2, 3]) > 2
    array([False, False, True], dtype=bool)
)doc")},
    {"__ge__", VELMORA_ONE_DOC("Element-wise self >= other, a bool Array, as velmora.greater_equal.", R"doc(    >>> 2 >= vel.array([1, 2, 3])
    array([True, True, False], dtype=bool)
)doc")},
    {"__and__", VELMORA_ONE_DOC("Element-wise self & other, as velmora.bitwise_and.", R"doc(    >>> vel.array([True, False]) & vel.array([True, True])
    array([True, False], dtype=bool)
)doc")},
    {"__rand__", VELMORA_ONE_DOC("Element-wise other & self, as velmora.bitwise_and.", R"doc(    >>> 6 & vel.array([12, 10])
    array([4, 2], dtype=i64)
)doc")},
    {"__or__", VELMORA_ONE_DOC("Element-wise self | other, as velmora.bitwise_or.", R"doc(    >>> vel.array([12, 10]) | 6
    array([14, 14], dtype=i64)
)doc")},
    {"__ror__", VELMORA_ONE_DOC("Element-wise other | self, as velmora.bitwise_or.", R"doc(    >>> 6 | vel.array([12, 10])
    array([14, 14], dtype=i64)
)doc")},
    {"__xor__", VELMORA_ONE_DOC("Element-wise self ^ other, as velmora.bitwise_xor.", R"doc(    >>> vel.array([12, 10]) ^ 6
    array([10, 12], dtype=i64)
)doc")},
    {"__rxor__", VELMORA_ONE_DOC("Element-wise other ^ self, as velmora.bitwise_xor.", R"doc(    >>> 6 ^ vel.array([12, 10])
    array([10, 12], dtype=i64)
)doc")},
    {"__floordiv__", VELMORA_ONE_DOC("Element-wise self // other, as velmora.floor_divide.", R"doc(    >>> vel.array([7, -7]) // 2
    array([3, -4], dtype=i64)
)doc")},
    {"__rfloordiv__", VELMORA_ONE_DOC("Element-wise other // self, as velmora.floor_divide.", R"doc(    >>> 7 // vel.array([2, -2])
    array([3, -4], dtype=i64)
)doc")},
    {"__mod__", VELMORA_ONE_DOC("Element-wise self % other, as velmora.remainder.", R"doc(    >>> vel.array([7, -7]) % 3
    array([1, 2], dtype=i64)
)doc")},
    {"__rmod__", VELMORA_ONE_DOC("Element-wise other % self, as velmora.remainder.", R"doc(    >>> 7 % vel.array([3, -3])
    array([1, -2], dtype=i64)
)doc")},
    {"__pow__", VELMORA_ONE_DOC("Element-wise self ** other, as velmora.pow.", R"doc(    >>> vel.array([2, 3]) ** 2
    array([4, 9], dtype=i64)
)doc")},
    {"__rpow__", VELMORA_ONE_DOC("Element-wise other ** self, as velmora.pow.", R"doc(    >>> 2 ** vel.array([3, 4])
    array([8, 16], dtype=i64)
)doc")},
    {"__lshift__", VELMORA_ONE_DOC("Element-wise self << other, as velmora.bitwise_left_shift.", R"doc(    >>> vel.array([1, 3]) << 2
    array([4, 12], dtype=i64)
)doc")},
    {"__rlshift__", VELMORA_ONE_DOC("Element-wise other << self, as velmora.bitwise_left_shift.", R"doc(    >>> 1 << vel.array([1, 3])
    array([2, 8], dtype=i64)
)doc")},
    {"__rshift__", VELMORA_ONE_DOC("Element-wise self >> other, as velmora.bitwise_right_shift.", R"doc(    >>> vel.array([-16, 16]) >> 2
    array([-4, 4], dtype=i64)
)doc")},
    {"__rrshift__", VELMORA_ONE_DOC("Element-wise other >> self, as velmora.bitwise_right_shift.", R"doc(    >>> 64 >> vel.array([1, 3])
    array([32, 8], dtype=i64)
)doc")},
    {"__abs__", VELMORA_ONE_DOC("abs(self): the element-wise absolute value, as velmora.abs.", R"doc(    >>> abs(vel.array([-1.5, 2.0]))
    array([1.5, 2.0], dtype=f64)
)doc")},
    {"__pos__", VELMORA_ONE_DOC("+self: a copy, as velmora.positive (bool gives i32).", R"doc(    >>> +vel.array([1, -2])
    array([1, -2], dtype=i64)
)doc")},
    {"__invert__", VELMORA_ONE_DOC("~self: every bit flipped (not, for bools), as velmora.bitwise_invert.", R"doc(    >>> ~vel.array([0, 5]), ~vel.array([True, False])
    (array([-1, -6], dtype=i64), array([False, True], dtype=bool))
)doc")},
};

#undef VELMORA_FLOATING_TAIL
#undef VELMORA_FLOATING_DOC
#undef VELMORA_PAIR_TAIL
#undef VELMORA_PAIR_DOC
#undef VELMORA_ONE_DOC

// The docstring of an element-wise function or added operator by name; null for
// other names.
constexpr const char* function_doc(std::string_view name) {
    // A linear scan keeps the function usable in constant expressions, and the table is short
    // enough that no index is needed. The comparison is between string_views, so it checks length
    // and characters, not addresses: log10 passes over log, log1p and log2 and stops at the sixth
    // row, and a different letter case does not match. Binding by reference avoids copying the
    // pairs. The returned pointer refers to a string literal, so it stays valid for the whole run,
    // ends in a null character and must not be freed by the caller.
    for (const auto& [n, text] : function_docs)
        if (n == name) return text;
    // A miss is reported only through this null, with no exception or placeholder text, so a
    // misspelt key in the table or at the call shows up as absent help and nothing else. Callers
    // have to test the result before building a std::string or string_view from it, because
    // constructing either from a null pointer is undefined. Null is also the normal answer for
    // operators that have no row here, for example __add__, whose module counterpart add does have
    // one.
    return nullptr;
}

} // namespace velmora::bindings::doc
