"""matmul and matrix_transpose of the standard namespace, on velmora's products and copies."""
from __future__ import annotations

from .. import _velmora_nb as _ext
from ._creation import _from_scalar
from ._dtypes import _KIND, _promote


def matmul(x1: _ext.Array, x2: _ext.Array, /) -> _ext.Array:
    """The matrix product, with the standard's rules for one-dimensional operands.

    Operands of ranks of at least 2 are stacks of matrices whose batch axes
    broadcast. A 1-D x2 is a vector multiplied from the right (its axis is
    removed from the result); a 1-D x1 a vector multiplied from the left; two
    1-D operands give their inner product as an array of shape (). The operands
    promote by the standard's lattice.
    """
    if not isinstance(x1, _ext.Array) or not isinstance(x2, _ext.Array):
        raise TypeError("matmul expects two arrays")
    dtype = _promote(x1.dtype, x2.dtype)
    if _KIND[dtype] == "bool":
        raise TypeError("matmul is defined for numeric dtypes, not bool")
    if x1.ndim == 0 or x2.ndim == 0:
        raise ValueError("matmul: operands must have at least one axis")
    a = x1 if x1.dtype == dtype else x1.astype(dtype)
    b = x2 if x2.dtype == dtype else x2.astype(dtype)
    if a.ndim == 1 and b.ndim == 1:
        if a.shape != b.shape:
            raise ValueError(f"matmul: vectors of lengths {a.shape[0]} and {b.shape[0]}")
        return _from_scalar(_ext.dot(a, b), dtype)
    if b.ndim == 1:
        return _ext.matvec(a, b)
    if a.ndim == 1:
        out = _ext.matmul(a.reshape((1, a.shape[0])), b)
        return out.reshape(out.shape[:-2] + out.shape[-1:])
    return _ext.matmul(a, b)


def matrix_transpose(x: _ext.Array, /) -> _ext.Array:
    """The transpose of every matrix of x (its last two axes swapped), as a new array."""
    if not isinstance(x, _ext.Array):
        raise TypeError("matrix_transpose expects an array")
    return _ext.matrix_transpose(x)
