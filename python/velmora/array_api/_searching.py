"""where of the standard namespace."""
from __future__ import annotations

from typing import Union

from .. import _velmora_nb as _ext
from ._dtypes import bool as bool_dtype
from ._elementwise import _operands

Operand = Union[_ext.Array, bool, int, float]


def where(condition: _ext.Array, x1: Operand, x2: Operand, /) -> _ext.Array:
    """x1 where condition is true, x2 elsewhere; the three broadcast together.

    condition must be a bool array. x1 and x2 promote by the standard's
    lattice; a Python scalar takes the other operand's dtype.
    """
    if not isinstance(condition, _ext.Array) or condition.dtype != bool_dtype:
        raise TypeError("where: condition must be a bool array")
    a, b, dtype = _operands("where", x1, x2)
    return _ext.where(condition, a if a.dtype == dtype else a.astype(dtype), b if b.dtype == dtype else b.astype(dtype))
