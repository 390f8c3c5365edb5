"""Manipulation functions of the standard namespace, on velmora's shape methods."""
from __future__ import annotations

import math
import operator
from typing import Any, Optional, Sequence, Tuple, cast

from .. import _velmora_nb as _ext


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
    """An array of shape, which has an extent of 0: empty slices of an array of ones' shape."""
    base = _ext.zeros(tuple(n or 1 for n in shape), dtype=dtype)
    return base[tuple(slice(0, 0) if n == 0 else slice(None) for n in shape)]


def _reshaped(x: _ext.Array, shape: Tuple[int, ...]) -> _ext.Array:
    """A new array of x's elements (as many as shape holds) under shape."""
    if 0 in shape:
        return _empty(shape, x.dtype)
    if shape and x.ndim:
        return x.reshape(shape)
    # Shape () in or out, which velmora's reshape does not take: the elements go
    # through x's own buffer, read under the new shape.
    view: Any = memoryview(cast(Any, x))  # an Array exports its storage
    return _ext.asarray(view.cast("B").cast(view.format, shape=list(shape)), dtype=x.dtype)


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
