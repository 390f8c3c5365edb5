"""Element-wise functions of the standard namespace that velmora's operators compute.

Two arrays promote by the standard's lattice (same kind only; see result_type).
A Python scalar beside an array takes the array's dtype, as the standard asks:
float32 array + 1.0 stays float32 and int32 array + 1 stays int32. (velmora's
own operators promote the scalar as a float64 or int64 instead; they are
unchanged.)
"""
from __future__ import annotations

from typing import Tuple, Union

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


def _numeric(name: str, x1: object, x2: object) -> Tuple[_ext.Array, _ext.Array]:
    a, b, dtype = _operands(name, x1, x2)
    if _KIND[dtype] == "bool":
        raise TypeError(f"{name} is defined for numeric dtypes, not bool")
    return a, b


def add(x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 + x2, element-wise with broadcasting."""
    a, b = _numeric("add", x1, x2)
    return a + b


def subtract(x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 - x2, element-wise with broadcasting."""
    a, b = _numeric("subtract", x1, x2)
    return a - b


def multiply(x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 * x2, element-wise with broadcasting."""
    a, b = _numeric("multiply", x1, x2)
    return a * b


def divide(x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 / x2, element-wise with broadcasting (integer operands give float64)."""
    a, b = _numeric("divide", x1, x2)
    return a / b


def equal(x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 == x2 as a bool array, element-wise with broadcasting."""
    a, b, _ = _operands("equal", x1, x2)
    return a == b


def not_equal(x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 != x2 as a bool array, element-wise with broadcasting."""
    a, b, _ = _operands("not_equal", x1, x2)
    return a != b


def _numeric_array(name: str, x: object) -> _ext.Array:
    if not isinstance(x, _ext.Array):
        raise TypeError(f"{name} expects an array, not {type(x).__name__}")
    if _KIND[x.dtype] == "bool":
        raise TypeError(f"{name} is defined for numeric dtypes, not bool")
    return x


def negative(x: _ext.Array, /) -> _ext.Array:
    """-x, element-wise (integers wrap around)."""
    return -_numeric_array("negative", x)


def positive(x: _ext.Array, /) -> _ext.Array:
    """+x: a new array equal to x."""
    return _numeric_array("positive", x).copy()


def _array(name: str, x: object) -> _ext.Array:
    if not isinstance(x, _ext.Array):
        raise TypeError(f"{name} expects an array, not {type(x).__name__}")
    return x


def isnan(x: _ext.Array, /) -> _ext.Array:
    """Whether each element is NaN (never, for integers and bool)."""
    x = _array("isnan", x)
    return x != x  # only NaN differs from itself


def isfinite(x: _ext.Array, /) -> _ext.Array:
    """Whether each element is finite (always, for integers and bool)."""
    x = _array("isfinite", x)
    return (x - x) == 0  # inf - inf and NaN - NaN are NaN; a finite x - x is 0


def isinf(x: _ext.Array, /) -> _ext.Array:
    """Whether each element is +inf or -inf (never, for integers and bool)."""
    x = _array("isinf", x)
    # x - x is NaN for infinities and NaNs alike; x == x tells the infinities apart.
    return ((x - x) != 0) == (x == x)
