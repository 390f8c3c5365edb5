"""Indexing functions of the standard namespace, on velmora's subscripts."""
from __future__ import annotations

import operator
from typing import Optional

from .. import _velmora_nb as _ext


def take(x: _ext.Array, indices: _ext.Array, /, *, axis: Optional[int] = None) -> _ext.Array:
    """The elements of x at `indices` (a 1-D integer array) along `axis`.

    `axis` may be left out for a 1-D x. Negative indices count from the end;
    an index out of range raises IndexError. The result is a new array whose
    `axis` has len(indices) positions.
    """
    if not isinstance(x, _ext.Array) or not isinstance(indices, _ext.Array):
        raise TypeError("take expects arrays for x and indices")
    if indices.ndim != 1 or indices.dtype not in (_ext.i32, _ext.i64):
        raise ValueError("take: indices must be a 1-D integer array")
    if axis is None:
        if x.ndim != 1:
            raise ValueError("take: axis is required for arrays of more than one axis")
        axis = 0
    axis = operator.index(axis)
    if not -x.ndim <= axis < x.ndim:
        raise IndexError(f"take: axis {axis} is out of range for an array of {x.ndim} axes")
    axis %= x.ndim
    return x[(slice(None),) * axis + (indices,)]
