"""Element-wise functions of the standard namespace: velmora's own, with the standard's promotion.

Two arrays promote by the standard's lattice (same kind only; see result_type).
A Python scalar beside an array takes the array's dtype, as the standard asks:
float32 array + 1.0 stays float32 and int32 array + 1 stays int32. (velmora's
own operators promote the scalar as a float64 or int64 instead; they are
unchanged.)
"""
from __future__ import annotations

from typing import Callable, Optional, Tuple, Union

from .. import _velmora_nb as _ext
from ._creation import _from_scalar
from ._dtypes import _IINFO, _KIND, _dtype_name, _is_scalar, _promote, _scalar_fits

Operand = Union[_ext.Array, bool, int, float]


def _scalar_array(value: Union[bool, int, float], like: _ext.Array) -> _ext.Array:
    """value as an array of like's dtype that broadcasts as a scalar does."""
    if like.ndim >= 1:
        # Shape (1,) broadcasts against any array with axes exactly as shape () does.
        return _ext.full(1, value, dtype=like.dtype)
    return _from_scalar(value, like.dtype)


def _scalar_operand(name: str, scalar: object, array: _ext.Array) -> _ext.Array:
    """A Python scalar beside an array, as an array of the array's dtype."""
    if not _is_scalar(scalar):
        raise TypeError(f"{name}: expected an array or a Python scalar, not {type(scalar).__name__}")
    if not isinstance(scalar, (bool, int, float)) or not _scalar_fits(scalar, array.dtype):
        raise TypeError(f"{name}: a Python {type(scalar).__name__} does not combine with "
                        f"{_dtype_name(array.dtype)}")
    if array.dtype in _IINFO and not isinstance(scalar, bool):
        limits = _IINFO[array.dtype]
        if not limits.min <= scalar <= limits.max:
            raise OverflowError(f"{name}: {scalar} is out of the range of {_dtype_name(array.dtype)}")
    return _scalar_array(scalar, array)


def _operands(name: str, x1: object, x2: object) -> Tuple[_ext.Array, _ext.Array, _ext.DType]:
    """Both operands as arrays, with the dtype of the result of promotion."""
    if isinstance(x1, _ext.Array):
        if isinstance(x2, _ext.Array):
            return x1, x2, _promote(x1.dtype, x2.dtype)
        return x1, _scalar_operand(name, x2, x1), x1.dtype
    if isinstance(x2, _ext.Array):
        return _scalar_operand(name, x1, x2), x2, x2.dtype
    raise TypeError(f"{name}: at least one argument must be an array")


# Which dtypes each function takes: the kinds, by their names in _KIND.
_NUMERIC = ("signed integer", "real floating")
_INTEGRAL = ("signed integer",)
_INTEGRAL_OR_BOOL = ("signed integer", "bool")
_ANY = ("bool", "signed integer", "real floating")


def _check_kind(name: str, dtype: _ext.DType, kinds: Tuple[str, ...]) -> None:
    if _KIND[dtype] not in kinds:
        raise TypeError(f"{name} is not defined for {_dtype_name(dtype)}")


def _binary(name: str, kinds: Tuple[str, ...], doc: str) -> Callable[[Operand, Operand], _ext.Array]:
    """The standard's `name` of two operands: velmora's function of the same name
    on the operands promoted by the standard's rules."""
    compute = getattr(_ext, name)

    def function(x1: Operand, x2: Operand, /) -> _ext.Array:
        a, b, dtype = _operands(name, x1, x2)
        _check_kind(name, dtype, kinds)
        if a.dtype != dtype:
            a = a.astype(dtype)
        if b.dtype != dtype:
            b = b.astype(dtype)
        return compute(a, b)

    function.__name__ = function.__qualname__ = name
    function.__doc__ = doc
    return function


def _unary(name: str, kinds: Tuple[str, ...], doc: str) -> Callable[[_ext.Array], _ext.Array]:
    """The standard's `name` of one array: velmora's function of the same name."""
    compute = getattr(_ext, name)

    def function(x: _ext.Array, /) -> _ext.Array:
        if not isinstance(x, _ext.Array):
            raise TypeError(f"{name} expects an array, not {type(x).__name__}")
        _check_kind(name, x.dtype, kinds)
        return compute(x)

    function.__name__ = function.__qualname__ = name
    function.__doc__ = doc
    return function


add = _binary("add", _NUMERIC, "x1 + x2, element-wise with broadcasting.")
subtract = _binary("subtract", _NUMERIC, "x1 - x2, element-wise with broadcasting.")
multiply = _binary("multiply", _NUMERIC, "x1 * x2, element-wise with broadcasting.")
divide = _binary("divide", _NUMERIC, "x1 / x2, element-wise with broadcasting (integer operands give float64).")
floor_divide = _binary("floor_divide", _NUMERIC, "x1 // x2, rounding toward -inf (integers: 0 for a zero divisor).")
remainder = _binary("remainder", _NUMERIC, "x1 % x2 with the sign of x2 (integers: 0 for a zero divisor).")
pow = _binary("pow", _NUMERIC, "x1 ** x2 (integers wrap; negative integer exponents raise ValueError).")  # noqa: A001
maximum = _binary("maximum", _NUMERIC, "The larger of x1 and x2; NaN if either is NaN.")
minimum = _binary("minimum", _NUMERIC, "The smaller of x1 and x2; NaN if either is NaN.")
equal = _binary("equal", _ANY, "x1 == x2 as a bool array, element-wise with broadcasting.")
not_equal = _binary("not_equal", _ANY, "x1 != x2 as a bool array, element-wise with broadcasting.")
less = _binary("less", _NUMERIC, "x1 < x2 as a bool array.")
less_equal = _binary("less_equal", _NUMERIC, "x1 <= x2 as a bool array.")
greater = _binary("greater", _NUMERIC, "x1 > x2 as a bool array.")
greater_equal = _binary("greater_equal", _NUMERIC, "x1 >= x2 as a bool array.")
atan2 = _binary("atan2", _NUMERIC, "The angle of the point (x2, x1), in [-pi, pi].")
hypot = _binary("hypot", _NUMERIC, "sqrt(x1**2 + x2**2) without overflow on the way.")
logaddexp = _binary("logaddexp", _NUMERIC, "log(exp(x1) + exp(x2)) without overflow on the way.")
copysign = _binary("copysign", _NUMERIC, "|x1| with the sign bit of x2.")
nextafter = _binary("nextafter", _NUMERIC, "The next representable value after x1 toward x2.")
bitwise_and = _binary("bitwise_and", _INTEGRAL_OR_BOOL, "x1 & x2 of integers or bools.")
bitwise_or = _binary("bitwise_or", _INTEGRAL_OR_BOOL, "x1 | x2 of integers or bools.")
bitwise_xor = _binary("bitwise_xor", _INTEGRAL_OR_BOOL, "x1 ^ x2 of integers or bools.")
bitwise_left_shift = _binary("bitwise_left_shift", _INTEGRAL, "x1 << x2 (counts outside [0, bits) give 0).")
bitwise_right_shift = _binary("bitwise_right_shift", _INTEGRAL,
                              "x1 >> x2, keeping the sign (counts outside [0, bits) give 0 or -1).")
logical_and = _binary("logical_and", _ANY, "x1 and x2 as truth values, a bool array.")
logical_or = _binary("logical_or", _ANY, "x1 or x2 as truth values, a bool array.")
logical_xor = _binary("logical_xor", _ANY, "Exclusive or of x1 and x2 as truth values, a bool array.")

abs = _unary("abs", _NUMERIC, "|x|, element-wise (the most negative integer stays itself).")  # noqa: A001
negative = _unary("negative", _NUMERIC, "-x, element-wise (integers wrap around).")
positive = _unary("positive", _NUMERIC, "+x: a new array equal to x.")
sign = _unary("sign", _NUMERIC, "-1, 0 or 1 by the sign of x; NaN stays NaN.")
square = _unary("square", _NUMERIC, "x * x, element-wise.")
floor = _unary("floor", _NUMERIC, "The largest integer not above x (integers are returned as they are).")
ceil = _unary("ceil", _NUMERIC, "The smallest integer not below x (integers are returned as they are).")
trunc = _unary("trunc", _NUMERIC, "x rounded toward zero (integers are returned as they are).")
round = _unary("round", _NUMERIC, "x rounded to the nearest integer, halves to even.")  # noqa: A001
exp = _unary("exp", _NUMERIC, "e to the power x.")
expm1 = _unary("expm1", _NUMERIC, "exp(x) - 1, accurate near 0.")
log = _unary("log", _NUMERIC, "The natural logarithm.")
log1p = _unary("log1p", _NUMERIC, "log(1 + x), accurate near 0.")
log2 = _unary("log2", _NUMERIC, "The base-2 logarithm.")
log10 = _unary("log10", _NUMERIC, "The base-10 logarithm.")
sqrt = _unary("sqrt", _NUMERIC, "The square root, correctly rounded.")
sin = _unary("sin", _NUMERIC, "The sine of x in radians.")
cos = _unary("cos", _NUMERIC, "The cosine of x in radians.")
tan = _unary("tan", _NUMERIC, "The tangent of x in radians.")
asin = _unary("asin", _NUMERIC, "The inverse sine, in [-pi/2, pi/2].")
acos = _unary("acos", _NUMERIC, "The inverse cosine, in [0, pi].")
atan = _unary("atan", _NUMERIC, "The inverse tangent, in [-pi/2, pi/2].")
sinh = _unary("sinh", _NUMERIC, "The hyperbolic sine.")
cosh = _unary("cosh", _NUMERIC, "The hyperbolic cosine.")
tanh = _unary("tanh", _NUMERIC, "The hyperbolic tangent.")
asinh = _unary("asinh", _NUMERIC, "The inverse hyperbolic sine.")
acosh = _unary("acosh", _NUMERIC, "The inverse hyperbolic cosine.")
atanh = _unary("atanh", _NUMERIC, "The inverse hyperbolic tangent.")
reciprocal = _unary("reciprocal", _NUMERIC, "1 / x, rounded once.")
signbit = _unary("signbit", _NUMERIC, "Whether the sign bit of x is set (true for -0.0).")
isnan = _unary("isnan", _ANY, "Whether each element is NaN (never, for integers and bool).")
isinf = _unary("isinf", _ANY, "Whether each element is +inf or -inf (never, for integers and bool).")
isfinite = _unary("isfinite", _ANY, "Whether each element is finite (always, for integers and bool).")
logical_not = _unary("logical_not", _ANY, "not x as a truth value, a bool array.")
bitwise_invert = _unary("bitwise_invert", _INTEGRAL_OR_BOOL, "~x of integers (every bit flipped) or bools (not).")


def clip(x: _ext.Array, /, min: Optional[Operand] = None,  # noqa: A002
         max: Optional[Operand] = None) -> _ext.Array:  # noqa: A002
    """x limited to [min, max] (either bound may be None), in x's dtype; NaN stays NaN."""
    if not isinstance(x, _ext.Array):
        raise TypeError(f"clip expects an array, not {type(x).__name__}")
    _check_kind("clip", x.dtype, _NUMERIC)
    out = x
    if min is not None:
        out = maximum(out, min)
    if max is not None:
        out = minimum(out, max)
    if out is x:
        out = x.copy()
    return out if out.dtype == x.dtype else out.astype(x.dtype)


# velmora's element types are all real: the complex parts are the value itself
# and zero, and the conjugate is the value.
def _real_part(name: str, doc: str, zero: bool) -> Callable[[_ext.Array], _ext.Array]:
    def function(x: _ext.Array, /) -> _ext.Array:
        if not isinstance(x, _ext.Array):
            raise TypeError(f"{name} expects an array, not {type(x).__name__}")
        _check_kind(name, x.dtype, _NUMERIC)
        return _ext.zeros_like(x) if zero else x.copy()

    function.__name__ = function.__qualname__ = name
    function.__doc__ = doc
    return function


conj = _real_part("conj", "The complex conjugate: of a real array, a copy of x.", zero=False)
real = _real_part("real", "The real part: of a real array, a copy of x.", zero=False)
imag = _real_part("imag", "The imaginary part: of a real array, zeros of x's shape and dtype.", zero=True)
