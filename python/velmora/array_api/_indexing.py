"""take and take_along_axis of the standard namespace."""
from __future__ import annotations

from typing import Optional

from .. import _velmora_nb as _ext


def _operands(name: str, x: object, indices: object) -> None:
    if not isinstance(x, _ext.Array) or not isinstance(indices, _ext.Array):
        raise TypeError(f"{name} expects an array and an integer array of indices")


def take(x: _ext.Array, indices: _ext.Array, /, *, axis: Optional[int] = None) -> _ext.Array:
    """The elements of x at indices along axis (negative indices count from the end).

    axis may be left out for a 1-D x; for others the flattened x is indexed.
    """
    _operands("take", x, indices)
    return _ext.take(x, indices, axis=axis)


def take_along_axis(x: _ext.Array, indices: _ext.Array, /, *, axis: int = -1) -> _ext.Array:
    """result[..., j, ...] = x[..., indices[..., j, ...], ...] along axis."""
    _operands("take_along_axis", x, indices)
    return _ext.take_along_axis(x, indices, axis=axis)
