"""matmul, matrix_transpose, tensordot and vecdot of the standard namespace, on velmora's products and copies."""
from __future__ import annotations

import math
from typing import List, Sequence, Tuple, Union

from .. import _velmora_nb as _ext
from ._creation import _from_scalar
from ._dtypes import _KIND, _promote
from ._manipulation import _reshaped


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


def tensordot(x1: _ext.Array, x2: _ext.Array, /, *,
              axes: Union[int, Tuple[Sequence[int], Sequence[int]]] = 2) -> _ext.Array:
    """The sum of products over axes: the last `axes` of x1 with the first of x2, or the two given lists.

    The contracted axes go to the end of x1 and the front of x2, and one matrix
    product does the sums.
    """
    if not isinstance(x1, _ext.Array) or not isinstance(x2, _ext.Array):
        raise TypeError("tensordot expects two arrays")
    dtype = _promote(x1.dtype, x2.dtype)
    if _KIND[dtype] == "bool":
        raise TypeError("tensordot is defined for numeric dtypes, not bool")
    a = x1 if x1.dtype == dtype else x1.astype(dtype)
    b = x2 if x2.dtype == dtype else x2.astype(dtype)
    if isinstance(axes, int) and not isinstance(axes, bool):
        if not 0 <= axes <= min(a.ndim, b.ndim):
            raise ValueError(f"tensordot: axes={axes} does not fit operands of {a.ndim} and {b.ndim} axes")
        left, right = list(range(a.ndim - axes, a.ndim)), list(range(axes))
    else:
        left = [k % a.ndim if a.ndim else k for k in axes[0]]
        right = [k % b.ndim if b.ndim else k for k in axes[1]]
        if len(left) != len(right):
            raise ValueError("tensordot: the two lists of axes differ in length")
        if len(set(left)) != len(left) or len(set(right)) != len(right):
            raise ValueError("tensordot: repeated axis")
    for i, j in zip(left, right):
        if not (0 <= i < a.ndim and 0 <= j < b.ndim) or a.shape[i] != b.shape[j]:
            raise ValueError(f"tensordot: axes {i} of x1 and {j} of x2 do not match")
    free_a = [k for k in range(a.ndim) if k not in left]
    free_b = [k for k in range(b.ndim) if k not in right]
    inner = math.prod(a.shape[k] for k in left)
    rows = math.prod(a.shape[k] for k in free_a)
    cols = math.prod(b.shape[k] for k in free_b)
    out_shape = tuple(a.shape[k] for k in free_a) + tuple(b.shape[k] for k in free_b)
    am = _as_matrix(a, free_a + left, (rows, inner))
    bm = _as_matrix(b, right + free_b, (inner, cols))
    if rows == 0 or cols == 0 or inner == 0:
        from ._creation import zeros
        return zeros(out_shape, dtype=dtype)  # sums of no products, or no sums at all
    return _reshaped(_ext.matmul(am, bm), out_shape)


def _as_matrix(x: _ext.Array, order: List[int], shape: Tuple[int, int]) -> _ext.Array:
    if order != list(range(x.ndim)):
        x = _ext.permute_dims(x, tuple(order))
    return _ext.reshape_exact(x, shape)


def vecdot(x1: _ext.Array, x2: _ext.Array, /, *, axis: int = -1) -> _ext.Array:
    """The dot product of vectors along axis (counted from the end); the other axes broadcast."""
    from ._elementwise import multiply

    if not isinstance(x1, _ext.Array) or not isinstance(x2, _ext.Array):
        raise TypeError("vecdot expects two arrays")
    if _KIND[_promote(x1.dtype, x2.dtype)] == "bool":
        raise TypeError("vecdot is defined for numeric dtypes, not bool")
    if not -min(x1.ndim, x2.ndim) <= axis < 0:
        raise ValueError(f"vecdot: axis must lie in [-{min(x1.ndim, x2.ndim)}, -1], not {axis}")
    if x1.shape[axis] != x2.shape[axis]:
        raise ValueError(f"vecdot: extents {x1.shape[axis]} and {x2.shape[axis]} differ along axis {axis}")
    products = multiply(x1, x2)
    if axis != -1:
        products = _ext.moveaxis(products, axis, -1)
    if products.ndim == 1:
        n = products.shape[0]
        return _from_scalar(products.sum() if n else 0, products.dtype)
    if products.shape[-1] == 0:
        from ._creation import zeros
        return zeros(products.shape[:-1], dtype=products.dtype)
    return products.sum(axis=-1)
