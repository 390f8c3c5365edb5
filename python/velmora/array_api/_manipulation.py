"""Manipulation functions of the standard namespace, on velmora's shaping functions.

Every result is a new array: velmora has no views, so copy=False is refused
where the standard offers it.
"""
from __future__ import annotations

import math
import operator
from typing import List, Optional, Sequence, Tuple, Union

from .. import _velmora_nb as _ext
from ._dtypes import _promote

Axes = Union[int, Tuple[int, ...]]


def _new_shape(shape: Sequence[int], size: int) -> Tuple[int, ...]:
    """shape with its one -1 (if any) resolved for size elements, checked to hold them."""
    if not isinstance(shape, (tuple, list)):
        raise TypeError(f"shape must be a tuple of ints, not {type(shape).__name__}")
    extents = [operator.index(e) for e in shape]
    unknown = [k for k, e in enumerate(extents) if e == -1]
    if len(unknown) > 1:
        raise ValueError("reshape: only one extent may be -1")
    if any(e < -1 for e in extents):
        raise ValueError(f"reshape: negative extent in {tuple(extents)}")
    known = math.prod(e for e in extents if e != -1)
    if unknown:
        if known == 0 or size % known:
            raise ValueError(f"reshape: cannot fit {size} elements into {tuple(shape)}")
        extents[unknown[0]] = size // known
    elif known != size:
        raise ValueError(f"reshape: cannot fit {size} elements into {tuple(shape)}")
    return tuple(extents)


def _empty(shape: Tuple[int, ...], dtype: _ext.DType) -> _ext.Array:
    """Zeros of any shape (shape () and extents of 0 included)."""
    return _ext.broadcast_to(_ext.zeros(1, dtype=dtype), shape)


def _reshaped(x: _ext.Array, shape: Tuple[int, ...]) -> _ext.Array:
    """A new array of x's elements under shape, which holds as many."""
    return _ext.reshape_exact(x, shape)


def reshape(x: _ext.Array, /, shape: Tuple[int, ...], *, copy: Optional[bool] = None) -> _ext.Array:
    """x's elements, in row-major order, under a shape with the same element count.

    One extent may be -1: it takes the value that keeps the count. The result is
    always a new array (velmora has no views), so copy=False is refused with
    ValueError.
    """
    if not isinstance(x, _ext.Array):
        raise TypeError(f"reshape expects an array, not {type(x).__name__}")
    new = _new_shape(shape, x.size)
    if copy is False:
        raise ValueError("reshape(copy=False): velmora arrays own their storage, reshaping makes a copy")
    return _reshaped(x, new)


def _array(x: object, name: str) -> _ext.Array:
    if not isinstance(x, _ext.Array):
        raise TypeError(f"{name} expects an array, not {type(x).__name__}")
    return x


def _same_dtype(arrays: Sequence[_ext.Array], name: str) -> List[_ext.Array]:
    """The arrays in the dtype the standard's promotion gives for all of them."""
    xs = [_array(a, name) for a in arrays]
    if not xs:
        raise ValueError(f"{name}: need at least one array")
    dtype = xs[0].dtype
    for a in xs[1:]:
        dtype = _promote(dtype, a.dtype)
    return [a if a.dtype == dtype else a.astype(dtype) for a in xs]


def concat(arrays: Union[Tuple[_ext.Array, ...], List[_ext.Array]], /, *, axis: Optional[int] = 0) -> _ext.Array:
    """The arrays joined along an existing axis (their flattened elements for axis=None)."""
    if not isinstance(arrays, (tuple, list)):
        raise TypeError("concat expects a tuple or list of arrays")
    return _ext.concat(_same_dtype(arrays, "concat"), axis=axis)


def stack(arrays: Union[Tuple[_ext.Array, ...], List[_ext.Array]], /, *, axis: int = 0) -> _ext.Array:
    """The arrays (of one shape) joined along a new axis."""
    if not isinstance(arrays, (tuple, list)):
        raise TypeError("stack expects a tuple or list of arrays")
    return _ext.stack(_same_dtype(arrays, "stack"), axis=axis)


def unstack(x: _ext.Array, /, *, axis: int = 0) -> Tuple[_ext.Array, ...]:
    """The arrays x holds along axis, each without that axis."""
    return _ext.unstack(_array(x, "unstack"), axis=axis)


def expand_dims(x: _ext.Array, /, axis: int = 0) -> _ext.Array:
    """x with a new axis of extent 1 at axis."""
    return _ext.expand_dims(_array(x, "expand_dims"), axis=axis)


def squeeze(x: _ext.Array, /, axis: Axes) -> _ext.Array:
    """x without the named axes, each of extent 1."""
    return _ext.squeeze(_array(x, "squeeze"), axis=axis)


def flip(x: _ext.Array, /, *, axis: Optional[Axes] = None) -> _ext.Array:
    """x with its elements in reverse order along axis (every axis for None)."""
    return _ext.flip(_array(x, "flip"), axis=axis)


def roll(x: _ext.Array, /, shift: Axes, *, axis: Optional[Axes] = None) -> _ext.Array:
    """x with its elements moved shift places along axis, wrapping around."""
    return _ext.roll(_array(x, "roll"), shift, axis=axis)


def moveaxis(x: _ext.Array, source: Axes, destination: Axes, /) -> _ext.Array:
    """x with the axes source moved to the positions destination."""
    return _ext.moveaxis(_array(x, "moveaxis"), source, destination)


def permute_dims(x: _ext.Array, /, axes: Tuple[int, ...]) -> _ext.Array:
    """x with its axes in the order axes."""
    return _ext.permute_dims(_array(x, "permute_dims"), axes)


def broadcast_to(x: _ext.Array, /, shape: Tuple[int, ...]) -> _ext.Array:
    """x broadcast to shape, as a new array."""
    return _ext.broadcast_to(_array(x, "broadcast_to"), shape)


def broadcast_arrays(*arrays: _ext.Array) -> List[_ext.Array]:
    """The arrays broadcast against each other."""
    return _ext.broadcast_arrays(*[_array(a, "broadcast_arrays") for a in arrays])


def repeat(x: _ext.Array, repeats: Union[int, _ext.Array], /, *, axis: Optional[int] = None) -> _ext.Array:
    """Each element of x (along axis, or of the flattened x) repeated."""
    return _ext.repeat(_array(x, "repeat"), repeats, axis=axis)


def tile(x: _ext.Array, repetitions: Tuple[int, ...], /) -> _ext.Array:
    """x repeated along each axis."""
    return _ext.tile(_array(x, "tile"), repetitions)
