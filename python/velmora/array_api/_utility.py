"""all and any of the standard namespace, counted with velmora's sums; diff."""
from __future__ import annotations

import operator
from typing import Optional, Tuple, Union

from .. import _velmora_nb as _ext
from ._creation import _from_scalar
from ._dtypes import _promote
from ._dtypes import bool as bool_dtype
from ._manipulation import _reshaped

Axis = Optional[Union[int, Tuple[int, ...]]]


def _reduced_axes(x: _ext.Array, axis: Axis) -> Tuple[int, ...]:
    """The axes to reduce, normalised to [0, ndim) and sorted; every axis for None."""
    if axis is None:
        return tuple(range(x.ndim))
    items = axis if isinstance(axis, tuple) else (axis,)
    out = []
    for a in items:
        k = operator.index(a)
        if not -x.ndim <= k < x.ndim:
            raise IndexError(f"axis {k} is out of bounds for an array of {x.ndim} axes")
        out.append(k % x.ndim)
    if len(set(out)) != len(out):
        raise ValueError(f"repeated axis in {axis!r}")
    return tuple(sorted(out))


def _logical_reduction(x: object, axis: Axis, keepdims: bool, every: bool) -> _ext.Array:
    if not isinstance(x, _ext.Array):
        raise TypeError(f"expected an array, not {type(x).__name__}")
    truth = x if x.dtype == bool_dtype else x != 0  # NaN is not zero: true
    # The elements that decide: for all, the false ones; for any, the true ones.
    deciding = truth == False if every else truth  # noqa: E712  (element-wise)
    axes = _reduced_axes(x, axis)
    shape = tuple(1 if k in axes else n for k, n in enumerate(x.shape) if keepdims or k not in axes)
    if len(axes) == x.ndim:
        count = deciding.sum()
        value = count == 0 if every else count != 0
        return _ext.full(shape, value, dtype=bool_dtype) if shape else _from_scalar(value, bool_dtype)
    counts = deciding
    for k in reversed(axes):  # the last first, so the numbers of the others stay
        counts = counts.sum(k)
    result = counts == 0 if every else counts != 0
    return _reshaped(result, shape) if keepdims else result


def all(x: _ext.Array, /, *, axis: Axis = None, keepdims: bool = False) -> _ext.Array:  # noqa: A001
    """Whether every element is true (non-zero), over the given axes; True for none."""
    return _logical_reduction(x, axis, keepdims, every=True)


def any(x: _ext.Array, /, *, axis: Axis = None, keepdims: bool = False) -> _ext.Array:  # noqa: A001
    """Whether some element is true (non-zero), over the given axes; False for none."""
    return _logical_reduction(x, axis, keepdims, every=False)


def diff(x: _ext.Array, /, *, axis: int = -1, n: int = 1, prepend: Optional[_ext.Array] = None,
         append: Optional[_ext.Array] = None) -> _ext.Array:
    """The n-th difference along axis; prepend and append join x there first.

    The arrays promote by the standard's lattice.
    """
    if not isinstance(x, _ext.Array):
        raise TypeError(f"diff expects an array, not {type(x).__name__}")
    extra = [e for e in (prepend, append) if e is not None]
    dtype = x.dtype
    for e in extra:
        if not isinstance(e, _ext.Array):
            raise TypeError(f"diff: prepend and append must be arrays, not {type(e).__name__}")
        dtype = _promote(dtype, e.dtype)

    def cast(a: Optional[_ext.Array]) -> Optional[_ext.Array]:
        return a if a is None or a.dtype == dtype else a.astype(dtype)
    return _ext.diff(cast(x), n=n, axis=axis, prepend=cast(prepend), append=cast(append))
