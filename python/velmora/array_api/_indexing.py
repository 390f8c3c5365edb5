"""take and take_along_axis of the standard namespace."""
from __future__ import annotations

from typing import Optional

from .. import _velmora_nb as _ext


def _operands(name: str, x: object, indices: object) -> None:
    if not isinstance(x, _ext.Array) or not isinstance(indices, _ext.Array):
        raise TypeError(f"{name} expects an array and an integer array of indices")


def take(x: _ext.Array, indices: _ext.Array, /, *, axis: Optional[int] = None) -> _ext.Array:
    """The elements of x at `indices` (a 1-D integer array) along `axis`.

    `axis` may be left out for a 1-D x only. Negative indices count from the end;
    an index out of range raises IndexError.
    """
    _operands("take", x, indices)
    if indices.ndim != 1 or indices.dtype not in (_ext.i32, _ext.i64):
        raise ValueError("take: indices must be a 1-D integer array")
    if axis is None and x.ndim != 1:
        raise ValueError("take: axis is required for arrays of more than one axis")
    return _ext.take(x, indices, axis=axis)


def take_along_axis(x: _ext.Array, indices: _ext.Array, /, *, axis: int = -1) -> _ext.Array:
    """result[..., j, ...] = x[..., indices[..., j, ...], ...] along axis."""
    _operands("take_along_axis", x, indices)
    return _ext.take_along_axis(x, indices, axis=axis)
