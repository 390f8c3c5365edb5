"""Creation functions of the standard namespace, on velmora's constructors."""
from __future__ import annotations

import builtins
import operator
import struct
from typing import Any, List, Optional, Tuple, Union, cast

from .. import _velmora_nb as _ext
from ._dtypes import _require_dtype, float32, float64, int64
from ._dtypes import bool as bool_dtype
from ._info import _require_device
from ._manipulation import _empty

Shape = Union[int, Tuple[int, ...], List[int]]


def _optional_dtype(dtype: object) -> Optional[_ext.DType]:
    return None if dtype is None else _require_dtype(dtype)


def _natural_dtype(value: object) -> _ext.DType:
    """The dtype the standard infers for a Python scalar."""
    if isinstance(value, builtins.bool):
        return bool_dtype
    if isinstance(value, int):
        return int64
    if isinstance(value, float):
        return float64
    if isinstance(value, complex):
        raise TypeError("velmora has no complex dtype")
    raise TypeError(f"expected a Python bool, int or float, not {type(value).__name__}")


def _from_scalar(value: object, dtype: Optional[_ext.DType]) -> _ext.Array:
    """An array of shape () holding a Python scalar, of dtype or the scalar's natural dtype.

    The scalar enters as a buffer of shape () of its own type (bool, int64 or
    float64), which velmora imports and converts like any other buffer.
    """
    natural = _natural_dtype(value)
    fmt = "?" if natural == bool_dtype else "q" if natural == int64 else "d"
    try:
        raw = struct.pack(fmt, value)
    except struct.error:  # an int beyond 64 bits
        if dtype is None or not (dtype == float32 or dtype == float64):
            raise OverflowError(f"{value} is out of the range of a 64-bit integer") from None
        assert isinstance(value, int)
        fmt, raw = "d", struct.pack("d", float(value))
    view: Any = memoryview(raw)
    return _ext.asarray(view.cast(fmt, shape=[]), dtype=dtype if dtype is not None else natural)


def asarray(obj: object, /, *, dtype: object = None, device: object = None,
            copy: Optional[builtins.bool] = None) -> _ext.Array:
    """obj as an array.

    An array comes back itself when neither a copy nor a conversion is asked
    for; copy=True always gives a new array. Everything else (Python scalars,
    nested sequences, buffers) is copied into a new array, as velmora arrays own
    their storage, so copy=False refuses it with ValueError.
    """
    target = _optional_dtype(dtype)
    _require_device(device)
    if copy is not None and not isinstance(copy, builtins.bool):
        raise TypeError(f"copy must be True, False or None, not {copy!r}")
    if isinstance(obj, _ext.Array):
        if target is None or target == obj.dtype:
            return obj.copy() if copy else obj
        if copy is False:
            raise ValueError("asarray(copy=False): converting the array to another dtype needs a copy")
        return obj.astype(target)
    if copy is False:
        raise ValueError(f"asarray(copy=False): a {type(obj).__name__} cannot be shared without a copy "
                         "(velmora arrays own their storage)")
    if isinstance(obj, (builtins.bool, int, float, complex)):
        return _from_scalar(obj, target)
    return _ext.asarray(obj, dtype=target)


def _unconstructible(shape: object) -> Optional[Tuple[int, ...]]:
    """shape as a tuple when it is valid but velmora's constructors refuse it: shape ()
    or an extent of 0. None for every other shape (which they check themselves)."""
    try:
        if isinstance(shape, (tuple, list)):
            dims = tuple(operator.index(n) for n in shape)
        else:
            dims = (operator.index(cast(Any, shape)),)
    except TypeError:
        return None
    if (dims and 0 not in dims) or any(n < 0 for n in dims):
        return None
    return dims


def _filled(dims: Tuple[int, ...], value: Union[builtins.bool, int, float], dtype: _ext.DType) -> _ext.Array:
    """An array of shape () or with an extent of 0 (see _unconstructible)."""
    return _from_scalar(value, dtype) if not dims else _empty(dims, dtype)


def zeros(shape: Shape, *, dtype: object = None, device: object = None) -> _ext.Array:
    """An array of zeros (float64 unless dtype says otherwise)."""
    target = _optional_dtype(dtype)
    _require_device(device)
    dims = _unconstructible(shape)
    if dims is not None:
        return _filled(dims, 0, float64 if target is None else target)
    return _ext.zeros(shape, dtype=target)


def ones(shape: Shape, *, dtype: object = None, device: object = None) -> _ext.Array:
    """An array of ones (float64 unless dtype says otherwise)."""
    target = _optional_dtype(dtype)
    _require_device(device)
    dims = _unconstructible(shape)
    if dims is not None:
        return _filled(dims, 1, float64 if target is None else target)
    return _ext.ones(shape, dtype=target)


def empty(shape: Shape, *, dtype: object = None, device: object = None) -> _ext.Array:
    """An array of the given shape (its elements happen to be zero)."""
    target = _optional_dtype(dtype)
    _require_device(device)
    dims = _unconstructible(shape)
    if dims is not None:
        return _filled(dims, 0, float64 if target is None else target)
    return _ext.empty(shape, dtype=target)


def full(shape: Shape, fill_value: Union[builtins.bool, int, float], *, dtype: object = None,
         device: object = None) -> _ext.Array:
    """An array filled with fill_value, of its natural dtype unless dtype says otherwise."""
    target = _optional_dtype(dtype)
    _require_device(device)
    natural = _natural_dtype(fill_value)
    if target is None:
        target = natural
    dims = _unconstructible(shape)
    if dims is not None:
        return _filled(dims, fill_value, target)
    return _ext.full(shape, fill_value, dtype=target)


def _like(x: object, dtype: object, device: object) -> _ext.DType:
    if not isinstance(x, _ext.Array):
        raise TypeError(f"expected an array, not {type(x).__name__}")
    target = _optional_dtype(dtype)
    _require_device(device)
    return x.dtype if target is None else target


def zeros_like(x: _ext.Array, /, *, dtype: object = None, device: object = None) -> _ext.Array:
    """Zeros of x's shape and (unless dtype says otherwise) x's dtype."""
    return _ext.zeros_like(x, dtype=_like(x, dtype, device))


def ones_like(x: _ext.Array, /, *, dtype: object = None, device: object = None) -> _ext.Array:
    """Ones of x's shape and (unless dtype says otherwise) x's dtype."""
    return _ext.ones_like(x, dtype=_like(x, dtype, device))


def empty_like(x: _ext.Array, /, *, dtype: object = None, device: object = None) -> _ext.Array:
    """An array of x's shape and (unless dtype says otherwise) x's dtype."""
    return _ext.empty_like(x, dtype=_like(x, dtype, device))


def full_like(x: _ext.Array, /, fill_value: Union[builtins.bool, int, float], *, dtype: object = None,
              device: object = None) -> _ext.Array:
    """fill_value in x's shape and (unless dtype says otherwise) x's dtype."""
    target = _like(x, dtype, device)
    _natural_dtype(fill_value)  # refuses what is not a Python scalar
    return _ext.full_like(x, fill_value, dtype=target)


def eye(n_rows: int, n_cols: Optional[int] = None, /, *, k: int = 0, dtype: object = None,
        device: object = None) -> _ext.Array:
    """A 2-D array with ones on diagonal k (float64 unless dtype says otherwise)."""
    target = _optional_dtype(dtype)
    _require_device(device)
    return _ext.eye(n_rows, n_cols, k=k, dtype=target)


def linspace(start: Union[int, float], stop: Union[int, float], /, num: int, *, dtype: object = None,
             device: object = None, endpoint: builtins.bool = True) -> _ext.Array:
    """num evenly spaced values from start to stop (included when endpoint)."""
    target = _optional_dtype(dtype)
    _require_device(device)
    for value in (start, stop):
        if isinstance(value, complex):
            raise TypeError("velmora has no complex dtype")
    return _ext.linspace(start, stop, num, endpoint=endpoint, dtype=target)


def meshgrid(*arrays: _ext.Array, indexing: str = "xy") -> List[_ext.Array]:
    """Coordinate grids from 1-D arrays of one dtype ("xy": Cartesian, "ij": matrix indexing)."""
    for a in arrays:
        if not isinstance(a, _ext.Array):
            raise TypeError(f"meshgrid expects arrays, not {type(a).__name__}")
    if len({a.dtype for a in arrays}) > 1:
        raise TypeError("meshgrid: the arrays must have one dtype")
    return _ext.meshgrid(*arrays, indexing=indexing)


def tril(x: _ext.Array, /, *, k: int = 0) -> _ext.Array:
    """x with the elements above diagonal k of every matrix set to zero."""
    if not isinstance(x, _ext.Array):
        raise TypeError(f"tril expects an array, not {type(x).__name__}")
    return _ext.tril(x, k)


def triu(x: _ext.Array, /, *, k: int = 0) -> _ext.Array:
    """x with the elements below diagonal k of every matrix set to zero."""
    if not isinstance(x, _ext.Array):
        raise TypeError(f"triu expects an array, not {type(x).__name__}")
    return _ext.triu(x, k)


def arange(start: Union[int, float], /, stop: Union[int, float, None] = None, step: Union[int, float] = 1, *,
           dtype: object = None, device: object = None) -> _ext.Array:
    """Evenly spaced values in [start, stop), or [0, start) without stop."""
    target = _optional_dtype(dtype)
    _require_device(device)
    for value in (start, stop, step):
        if isinstance(value, builtins.bool) or not (value is None or isinstance(value, (int, float))):
            raise TypeError(f"arange arguments must be ints or floats, not {type(value).__name__}")
    lo, hi = (0, start) if stop is None else (start, stop)
    if step != 0 and not (step > 0 and hi > lo or step < 0 and hi < lo):  # an empty range (NaN too)
        floating = any(isinstance(v, float) for v in (start, stop, step))
        return _empty((0,), target if target is not None else float64 if floating else int64)
    out = _ext.arange(start, stop, step)
    return out if target is None or target == out.dtype else out.astype(target)


def from_dlpack(x: object, /, *, device: object = None, copy: Optional[builtins.bool] = None) -> _ext.Array:
    """A new array holding a copy of a DLPack producer's CPU tensor.

    Arrays always own their storage, so copy=False returns a velmora array
    itself (its data, not copied) and refuses any other producer with BufferError.
    """
    _require_device(device)
    if copy is False:
        if isinstance(x, _ext.Array):
            return x
        raise BufferError("from_dlpack(copy=False): velmora arrays own their storage, a copy is needed")
    return _ext.from_dlpack(x)
