"""Data types of the standard namespace and the functions about them.

The namespace's dtype objects are velmora's own DType constants, so an array's
``dtype`` attribute is the very object the namespace names (``x.dtype is float32``).
Type promotion follows the array API standard's lattice restricted to the five
element types: bool only with bool, int32 < int64 within the signed integers,
float32 < float64 within the real floating types. Promotion across kinds is left
unspecified by the standard; here it is refused with TypeError.
"""
from __future__ import annotations

import builtins

from .. import _velmora_nb as _ext

bool = _ext.bool  # noqa: A001  (the standard's name for the boolean dtype)
int32 = _ext.i32
int64 = _ext.i64
float32 = _ext.f32
float64 = _ext.f64

# Canonical names, in the order the standard lists them.
_DTYPES = {"bool": bool, "int32": int32, "int64": int64, "float32": float32, "float64": float64}

# The kind of every dtype, and its rank within the kind.
_KIND = {bool: "bool", int32: "signed integer", int64: "signed integer",
         float32: "real floating", float64: "real floating"}
_RANK = {bool: 0, int32: 0, int64: 1, float32: 0, float64: 1}

# Kind names the standard defines, with the atomic kinds each one stands for.
_KIND_NAMES = {
    "bool": ("bool",),
    "signed integer": ("signed integer",),
    "unsigned integer": ("unsigned integer",),
    "integral": ("signed integer", "unsigned integer"),
    "real floating": ("real floating",),
    "complex floating": ("complex floating",),
    "numeric": ("signed integer", "unsigned integer", "real floating", "complex floating"),
}

_SUPPORTED = ", ".join(_DTYPES)


def _is_dtype(obj: object) -> builtins.bool:
    return isinstance(obj, _ext.DType) and obj in _KIND


def _require_dtype(obj: object, what: str = "dtype") -> _ext.DType:
    """obj when it is one of the namespace's dtypes; TypeError otherwise."""
    if isinstance(obj, _ext.DType) and obj in _KIND:
        return obj
    raise TypeError(f"{what} must be one of the namespace's dtypes ({_SUPPORTED}), not {obj!r}")


def _dtype_name(dtype: _ext.DType) -> str:
    for name, d in _DTYPES.items():
        if d == dtype:
            return name
    raise TypeError(f"not a dtype of this namespace: {dtype!r}")


def _dtype_of(obj: object, what: str) -> _ext.DType:
    """The dtype of an array, or a dtype itself."""
    if isinstance(obj, _ext.Array):
        return obj.dtype
    return _require_dtype(obj, what)


def _promote(a: _ext.DType, b: _ext.DType) -> _ext.DType:
    if a == b:
        return a
    if _KIND[a] != _KIND[b]:
        raise TypeError(f"{_dtype_name(a)} and {_dtype_name(b)} do not promote: "
                        "type promotion between kinds is not defined")
    return a if _RANK[a] >= _RANK[b] else b


def _scalar_fits(value: object, dtype: _ext.DType) -> builtins.bool:
    """Whether a Python scalar may take part in an operation on arrays of dtype."""
    kind = _KIND[dtype]
    if isinstance(value, builtins.bool):
        return kind == "bool"
    if isinstance(value, int):
        return kind in ("signed integer", "real floating")
    if isinstance(value, float):
        return kind == "real floating"
    return False


def _is_scalar(value: object) -> builtins.bool:
    return isinstance(value, (builtins.bool, int, float, complex))


def result_type(*arrays_and_dtypes: object) -> _ext.DType:
    """The dtype that type promotion gives for the arrays, dtypes and Python scalars."""
    dtypes = [_dtype_of(x, "result_type argument") for x in arrays_and_dtypes if not _is_scalar(x)]
    if not dtypes:
        raise TypeError("result_type needs at least one array or dtype")
    out = dtypes[0]
    for d in dtypes[1:]:
        out = _promote(out, d)
    for x in arrays_and_dtypes:
        if _is_scalar(x) and not _scalar_fits(x, out):
            raise TypeError(f"a Python {type(x).__name__} does not combine with {_dtype_name(out)}")
    return out


def can_cast(from_: object, to: object, /) -> builtins.bool:
    """True when type promotion can turn from_'s dtype into to."""
    source = _dtype_of(from_, "from_")
    target = _require_dtype(to, "to")
    return _KIND[source] == _KIND[target] and _RANK[source] <= _RANK[target]


def isdtype(dtype: _ext.DType, kind: object) -> builtins.bool:
    """Whether dtype is the dtype kind names, or belongs to the kind(s) it names."""
    dtype = _require_dtype(dtype)
    kinds = kind if isinstance(kind, tuple) else (kind,)
    for k in kinds:
        if isinstance(k, str):
            if k not in _KIND_NAMES:
                raise ValueError(f"unknown dtype kind {k!r}; the kinds are {', '.join(_KIND_NAMES)}")
            if _KIND[dtype] in _KIND_NAMES[k]:
                return True
        elif isinstance(k, _ext.DType):
            if k == dtype:
                return True
        else:
            raise TypeError(f"kind must be a dtype, a kind name or a tuple of them, not {k!r}")
    return False


def astype(x: _ext.Array, dtype: object, /, *, copy: builtins.bool = True, device: object = None) -> _ext.Array:
    """x converted to dtype; x itself when copy is False and x already has that dtype."""
    from ._info import _require_device

    if not isinstance(x, _ext.Array):
        raise TypeError(f"astype expects an array, not {type(x).__name__}")
    target = _require_dtype(dtype)
    _require_device(device)
    if not copy and x.dtype == target:
        return x
    return x.astype(target)


class finfo_object:
    """Machine limits of a real floating-point dtype."""

    __slots__ = ("bits", "eps", "max", "min", "smallest_normal", "dtype")

    def __init__(self, bits: int, mantissa: int, max_exponent: int, dtype: _ext.DType) -> None:
        self.bits = bits
        self.eps = 2.0 ** -mantissa
        self.max = (2.0 - 2.0 ** -mantissa) * 2.0 ** max_exponent
        self.min = -self.max
        self.smallest_normal = 2.0 ** (1 - max_exponent)
        self.dtype = dtype

    def __repr__(self) -> str:
        return (f"finfo(bits={self.bits}, eps={self.eps!r}, max={self.max!r}, min={self.min!r}, "
                f"smallest_normal={self.smallest_normal!r}, dtype={_dtype_name(self.dtype)})")


class iinfo_object:
    """Machine limits of an integer dtype."""

    __slots__ = ("bits", "max", "min", "dtype")

    def __init__(self, bits: int, dtype: _ext.DType) -> None:
        self.bits = bits
        self.max = 2 ** (bits - 1) - 1
        self.min = -(2 ** (bits - 1))
        self.dtype = dtype

    def __repr__(self) -> str:
        return f"iinfo(bits={self.bits}, max={self.max}, min={self.min}, dtype={_dtype_name(self.dtype)})"


_FINFO = {float32: finfo_object(32, 23, 127, float32), float64: finfo_object(64, 52, 1023, float64)}
_IINFO = {int32: iinfo_object(32, int32), int64: iinfo_object(64, int64)}


def finfo(type: object, /) -> finfo_object:  # noqa: A002  (the standard's parameter name)
    """Limits of a real floating-point dtype (or of an array's dtype)."""
    dtype = _dtype_of(type, "finfo argument")
    if dtype not in _FINFO:
        raise TypeError(f"finfo needs a real floating-point dtype, not {_dtype_name(dtype)}")
    return _FINFO[dtype]


def iinfo(type: object, /) -> iinfo_object:  # noqa: A002
    """Limits of an integer dtype (or of an array's dtype)."""
    dtype = _dtype_of(type, "iinfo argument")
    if dtype not in _IINFO:
        raise TypeError(f"iinfo needs an integer dtype, not {_dtype_name(dtype)}")
    return _IINFO[dtype]
