"""The standard's linear algebra extension (``xp.linalg``), on velmora's factorisations.

Every function takes stacks of matrices (the last two axes) as the standard
says and works one matrix at a time on velmora's engine: LU for det, slogdet,
inv and solve; Householder QR; Cholesky; the symmetric eigensolver for eigh.
Integer input is computed in float64, as NumPy does; bool input is refused.
``svd`` and the functions built on singular values (``svdvals``, ``pinv``,
``matrix_rank``, the spectral matrix norms) use one-sided Jacobi rotations,
accurate for small singular values (``velmora.svd`` keeps its documented
method).
"""
from __future__ import annotations

import builtins
import math
from typing import Callable, List, NamedTuple, Optional, Sequence, Tuple, Union

from .. import _velmora_nb as _ext
from ._creation import _from_scalar
from ._dtypes import _KIND, _promote, bool as bool_dtype, float32, float64, int64
from ._linear_algebra import matmul, matrix_transpose, tensordot, vecdot

__all__ = ["cholesky", "cross", "det", "diagonal", "eigh", "eigvalsh", "inv", "matmul", "matrix_norm",
           "matrix_power", "matrix_rank", "matrix_transpose", "outer", "pinv", "qr", "slogdet", "solve", "svd", "svdvals",
           "tensordot",
           "trace", "vecdot", "vector_norm"]


class EighResult(NamedTuple):
    eigenvalues: _ext.Array
    eigenvectors: _ext.Array


class QRResult(NamedTuple):
    Q: _ext.Array
    R: _ext.Array


class SVDResult(NamedTuple):
    U: _ext.Array
    S: _ext.Array
    Vh: _ext.Array


class SlogdetResult(NamedTuple):
    sign: _ext.Array
    logabsdet: _ext.Array


# ---- arguments and stacks ---------------------------------------------------------

def _array(x: object, name: str) -> _ext.Array:
    if not isinstance(x, _ext.Array):
        raise TypeError(f"{name} expects an array, not {type(x).__name__}")
    return x


def _floating(x: object, name: str, square: builtins.bool = False) -> _ext.Array:
    """x as a stack of matrices of a floating dtype (integers become float64)."""
    x = _array(x, name)
    if x.ndim < 2:
        raise ValueError(f"{name}: x must have at least two axes, not {x.ndim}")
    if square and x.shape[-1] != x.shape[-2]:
        raise ValueError(f"{name}: matrices must be square, not {x.shape[-2]} x {x.shape[-1]}")
    kind = _KIND[x.dtype]
    if kind == "bool":
        raise TypeError(f"{name} is defined for numeric dtypes, not bool")
    return x if kind == "real floating" else x.astype(float64)


def _reshaped(x: _ext.Array, shape: Tuple[int, ...]) -> _ext.Array:
    return x if x.shape == shape else _ext.reshape_exact(x, shape)


def _each_matrix(x: _ext.Array, one: Callable[[_ext.Array], Tuple[_ext.Array, ...]]) -> Tuple[_ext.Array, ...]:
    """one(matrix) for every matrix of the stack x, its results stacked along x's batch axes.

    An empty stack still calls one() once, on the identity (or its leading
    part), which every function accepts, to learn the shapes and dtypes of
    the (empty) results.
    """
    batch, matrix = x.shape[:-2], x.shape[-2:]
    if not batch:
        return one(x)
    count = math.prod(batch)
    if count == 0:
        probe = one(_ext.eye(matrix[0], matrix[1], dtype=x.dtype) if 0 not in matrix else _zeros(matrix, x.dtype))
        return tuple(_zeros(batch + r.shape, r.dtype) for r in probe)
    flat = _reshaped(x, (count,) + matrix)
    results = [one(flat[i]) for i in range(count)]
    return tuple(_reshaped(_ext.stack([r[k] for r in results], axis=0), batch + results[0][k].shape)
                 for k in range(len(results[0])))


def _zeros(shape: Tuple[int, ...], dtype: _ext.DType) -> _ext.Array:
    from ._creation import zeros
    return zeros(shape, dtype=dtype)


def _scalar(value: Union[int, float], dtype: _ext.DType) -> _ext.Array:
    return _from_scalar(value, dtype)


def _sum_last(x: _ext.Array) -> _ext.Array:
    """The sum along the last axis, that axis removed (shape () for a vector)."""
    if x.ndim == 1:
        return _scalar(x.sum(), x.dtype) if x.shape[0] else _scalar(0, x.dtype)
    return x.sum(axis=-1)


def _extreme_last(x: _ext.Array, largest: builtins.bool) -> _ext.Array:
    if x.shape[-1] == 0:
        raise ValueError("the norm is not defined for an empty axis")
    if x.ndim == 1:
        return _scalar(x.max() if largest else x.min(), x.dtype)
    return x.max(axis=-1) if largest else x.min(axis=-1)


# ---- factorisations -----------------------------------------------------------------

def cholesky(x: _ext.Array, /, *, upper: builtins.bool = False) -> _ext.Array:
    """The Cholesky factor of each symmetric positive-definite matrix: L (x = L Lᵀ), or U = Lᵀ."""
    a = _floating(x, "cholesky", square=True)

    def one(m: _ext.Array) -> Tuple[_ext.Array, ...]:
        factor = _ext.cholesky(m) if m.shape[0] else m
        return (_ext.matrix_transpose(factor) if upper else factor,)

    return _each_matrix(a, one)[0]


def det(x: _ext.Array, /) -> _ext.Array:
    """The determinant of each square matrix (by LU with partial pivoting)."""
    a = _floating(x, "det", square=True)
    return _each_matrix(a, lambda m: (_scalar(_ext.det(m) if m.shape[0] else 1.0, a.dtype),))[0]


def slogdet(x: _ext.Array, /) -> SlogdetResult:
    """The sign (-1, 0 or 1) and the natural logarithm of |det| of each square matrix.

    From one LU factorisation: the sign is the permutation's parity times the
    signs of U's diagonal, log|det| the sum of log|u_ii|, so it neither
    overflows nor underflows where det itself would.
    """
    a = _floating(x, "slogdet", square=True)

    def one(m: _ext.Array) -> Tuple[_ext.Array, ...]:
        if m.shape[0] == 0:
            return _scalar(1.0, a.dtype), _scalar(0.0, a.dtype)
        sign, logabsdet = _ext._slogdet(m)
        return _scalar(sign, a.dtype), _scalar(logabsdet, a.dtype)

    sign, logabsdet = _each_matrix(a, one)
    return SlogdetResult(sign, logabsdet)


def inv(x: _ext.Array, /) -> _ext.Array:
    """The inverse of each square matrix."""
    a = _floating(x, "inv", square=True)
    return _each_matrix(a, lambda m: (_ext.inv(m) if m.shape[0] else m,))[0]


def solve(x1: _ext.Array, x2: _ext.Array, /) -> _ext.Array:
    """The solution X of x1 X = x2 for each matrix of the stack x1.

    x2 is a vector (..., M) only when it is 1-D; otherwise it is a stack of
    M x K matrices. The batch axes of the two broadcast.
    """
    a = _floating(x1, "solve", square=True)
    b = _array(x2, "solve")
    if _KIND[b.dtype] == "bool":
        raise TypeError("solve is defined for numeric dtypes, not bool")
    dtype = _promote(a.dtype, b.dtype) if _KIND[b.dtype] == "real floating" else a.dtype
    a = a if a.dtype == dtype else a.astype(dtype)
    b = b if b.dtype == dtype else b.astype(dtype)
    n = a.shape[-1]
    vector = b.ndim == 1
    if (b.shape[0] if vector else b.shape[-2] if b.ndim >= 2 else -1) != n:
        raise ValueError(f"solve: x2 of shape {b.shape} does not match matrices of order {n}")
    if vector:
        b = _reshaped(b, (n, 1))
    batch = _broadcast_shapes(a.shape[:-2], b.shape[:-2])
    if not batch and n and b.shape[-1]:
        # One system: solved as it is, without the stacking copies below.
        out = _ext.solve(a, b)
        return _reshaped(out, (n,)) if vector else out
    a = _ext.broadcast_to(a, batch + a.shape[-2:])
    b = _ext.broadcast_to(b, batch + b.shape[-2:])
    k = b.shape[-1]
    stacked = _ext.concat([a, b], axis=-1)

    def one(m: _ext.Array) -> Tuple[_ext.Array, ...]:
        if n == 0 or k == 0:
            return (_zeros((n, k), dtype),)
        return (_ext.solve(m[:, :n], m[:, n:]),)

    out = _each_matrix(stacked, one)[0]
    return _reshaped(out, batch + (n,)) if vector else out


def _broadcast_shapes(s: Tuple[int, ...], t: Tuple[int, ...]) -> Tuple[int, ...]:
    n = max(len(s), len(t))
    s, t = (1,) * (n - len(s)) + s, (1,) * (n - len(t)) + t
    out = []
    for p, q in zip(s, t):
        if p != q and 1 not in (p, q):
            raise ValueError(f"shapes {s} and {t} do not broadcast")
        out.append(q if p == 1 else p)
    return tuple(out)


def qr(x: _ext.Array, /, *, mode: str = "reduced") -> QRResult:
    """Householder QR of each matrix: Q with orthonormal columns, R upper triangular.

    mode "reduced" gives Q (M x K) and R (K x N) with K = min(M, N); "complete"
    gives Q (M x M) and R (M x N). Any matrix is accepted: a dependent column
    gives a zero on R's diagonal.
    """
    if mode not in ("reduced", "complete"):
        raise ValueError(f"qr: mode must be 'reduced' or 'complete', not {mode!r}")
    a = _floating(x, "qr")
    q, r = _each_matrix(a, lambda m: tuple(_ext._qr_householder(m, mode == "complete")))
    return QRResult(q, r)


def svd(x: _ext.Array, /, *, full_matrices: builtins.bool = True) -> SVDResult:
    """U, S, Vh with x = U diag(S) Vh for each matrix; S descending.

    One-sided Jacobi rotations make the columns orthogonal without forming xᵀx,
    so small singular values keep their relative accuracy. full_matrices gives
    square U (M x M) and Vh (N x N); otherwise K = min(M, N) of each.
    """
    a = _floating(x, "svd")

    def one(m: _ext.Array) -> Tuple[_ext.Array, ...]:
        u, s, vh = _ext._svd_jacobi(m, full_matrices, True)
        return tuple(r if r.dtype == a.dtype else r.astype(a.dtype) for r in (u, s, vh))

    u, s, vh = _each_matrix(a, one)
    return SVDResult(u, s, vh)


def svdvals(x: _ext.Array, /) -> _ext.Array:
    """The singular values of each matrix, descending (as svd computes them)."""
    a = _floating(x, "svdvals")

    def one(m: _ext.Array) -> Tuple[_ext.Array, ...]:
        s = _ext._svd_jacobi(m, False, False)[1]
        return (s if s.dtype == a.dtype else s.astype(a.dtype),)

    return _each_matrix(a, one)[0]


def _default_rtol(a: _ext.Array) -> float:
    return max(a.shape[-2:]) * (2.0 ** -52 if a.dtype == float64 else 2.0 ** -23)


def _cutoffs(values: _ext.Array, rtol: Optional[Union[float, _ext.Array]], default: float) -> _ext.Array:
    """rtol (or the default) times the largest singular value, shaped to compare with values."""
    from ._elementwise import multiply

    top = _reshaped(values[..., :1], values.shape[:-1] + (1,))
    if rtol is None:
        rtol = default
    if isinstance(rtol, _ext.Array):
        rtol = _reshaped(rtol, rtol.shape + (1,))
    return multiply(top, rtol)


def matrix_rank(x: _ext.Array, /, *, rtol: Optional[Union[float, _ext.Array]] = None) -> _ext.Array:
    """The number of singular values above rtol times the largest (default max(M, N) eps)."""
    from ._elementwise import greater

    a = _floating(x, "matrix_rank")
    values = svdvals(a)
    if values.shape[-1] == 0:
        return _zeros(a.shape[:-2], int64)
    return _sum_last(greater(values, _cutoffs(values, rtol, _default_rtol(a))).astype(int64))


def pinv(x: _ext.Array, /, *, rtol: Optional[Union[float, _ext.Array]] = None) -> _ext.Array:
    """The pseudo-inverse of each matrix: V diag(1/s) Uᵀ over the singular values above the cut-off."""
    from ._elementwise import divide, greater, multiply
    from ._searching import where

    a = _floating(x, "pinv")
    m, n = a.shape[-2:]
    if m == 0 or n == 0:
        return _zeros(a.shape[:-2] + (n, m), a.dtype)
    u, s, vh = svd(a, full_matrices=False)
    keep = greater(s, _cutoffs(s, rtol, _default_rtol(a)))
    inverse = where(keep, divide(_scalar(1.0, a.dtype), where(keep, s, _scalar(1.0, a.dtype))), _scalar(0.0, a.dtype))
    scaled = multiply(_ext.matrix_transpose(vh), _reshaped(inverse, inverse.shape[:-1] + (1,) + inverse.shape[-1:]))
    return _ext.matmul(scaled, _ext.matrix_transpose(u))


def eigh(x: _ext.Array, /) -> EighResult:
    """Eigenvalues (ascending) and eigenvectors (as columns) of each symmetric matrix."""
    a = _floating(x, "eigh", square=True)

    def one(m: _ext.Array) -> Tuple[_ext.Array, ...]:
        n = m.shape[0]
        if n == 0:
            return _zeros((0,), a.dtype), _zeros((0, 0), a.dtype)
        values, vectors = _ext.eig(m if m.dtype == float64 else m.astype(float64))
        order = sorted(range(n), key=values.tolist().__getitem__)
        index = _ext.array(order, dtype=int64)
        values, vectors = values[index], vectors[:, index]
        if a.dtype != float64:
            values, vectors = values.astype(a.dtype), vectors.astype(a.dtype)
        return values, vectors

    values, vectors = _each_matrix(a, one)
    return EighResult(values, vectors)


def eigvalsh(x: _ext.Array, /) -> _ext.Array:
    """The eigenvalues of each symmetric matrix, ascending."""
    return eigh(x).eigenvalues


# ---- products, diagonals, norms -------------------------------------------------------

def cross(x1: _ext.Array, x2: _ext.Array, /, *, axis: int = -1) -> _ext.Array:
    """The cross product of 3-vectors along axis (counted from the end); the other axes broadcast."""
    from ._elementwise import multiply, subtract

    a, b = _array(x1, "cross"), _array(x2, "cross")
    if _KIND[a.dtype] == "bool" or _KIND[b.dtype] == "bool":
        raise TypeError("cross is defined for numeric dtypes, not bool")
    if not -min(a.ndim, b.ndim) <= axis < 0:
        raise ValueError(f"cross: axis must lie in [-{min(a.ndim, b.ndim)}, -1], not {axis}")
    if a.shape[axis] != 3 or b.shape[axis] != 3:
        raise ValueError("cross: both operands must have extent 3 along axis")
    a, b = (_ext.moveaxis(v, axis, -1) for v in (a, b))
    parts = [(1, 2), (2, 0), (0, 1)]
    out = [subtract(multiply(a[..., i], b[..., j]), multiply(a[..., j], b[..., i])) for i, j in parts]
    return _ext.moveaxis(_ext.stack(out, axis=-1), -1, axis)


def diagonal(x: _ext.Array, /, *, offset: int = 0) -> _ext.Array:
    """The diagonal (offset above it when positive, below when negative) of each matrix."""
    a = _array(x, "diagonal")
    if a.ndim < 2:
        raise ValueError(f"diagonal: x must have at least two axes, not {a.ndim}")
    m, n = a.shape[-2:]
    first_row, first_col = max(0, -offset), max(0, offset)
    k = max(0, min(m - first_row, n - first_col))
    if k == 0:
        return _zeros(a.shape[:-2] + (0,), a.dtype)
    return a[..., _ext.arange(first_row, first_row + k), _ext.arange(first_col, first_col + k)]


def trace(x: _ext.Array, /, *, offset: int = 0, dtype: object = None) -> _ext.Array:
    """The sum of each matrix's diagonal; integers sum in int64 unless dtype says otherwise."""
    d = diagonal(x, offset=offset)
    if dtype is None:
        dtype = int64 if _KIND[d.dtype] in ("signed integer", "bool") else d.dtype
    if d.dtype != dtype:
        d = d.astype(dtype)
    return _sum_last(d)


def outer(x1: _ext.Array, x2: _ext.Array, /) -> _ext.Array:
    """The outer product of two vectors."""
    from ._elementwise import multiply

    a, b = _array(x1, "outer"), _array(x2, "outer")
    if a.ndim != 1 or b.ndim != 1:
        raise ValueError("outer: both operands must be 1-D")
    return multiply(_reshaped(a, (a.shape[0], 1)), _reshaped(b, (1, b.shape[0])))


def matrix_power(x: _ext.Array, n: int, /) -> _ext.Array:
    """x multiplied by itself n times (the identity for 0, powers of the inverse below 0)."""
    a = _array(x, "matrix_power")
    if not isinstance(n, int) or isinstance(n, builtins.bool):
        raise TypeError("matrix_power: n must be an int")
    if a.ndim < 2 or a.shape[-1] != a.shape[-2]:
        raise ValueError("matrix_power: x must be a stack of square matrices")
    if n == 0:
        return _ext.broadcast_to(_ext.eye(a.shape[-1], dtype=a.dtype), a.shape)
    if n < 0:
        a, n = inv(a), -n
    result: Optional[_ext.Array] = None
    while True:
        if n & 1:
            result = a if result is None else _ext.matmul(result, a)
        n >>= 1
        if not n:
            return result if result is not None else a
        a = _ext.matmul(a, a)


def matrix_norm(x: _ext.Array, /, *, keepdims: builtins.bool = False,
                ord: Union[int, float, str, None] = "fro") -> _ext.Array:  # noqa: A002
    """The Frobenius norm, the largest/smallest column (1) or row (inf) sum of |x|, the
    largest/smallest singular value (2, -2) or their sum ("nuc"), of each matrix."""
    a = _floating(x, "matrix_norm")
    if ord in (None, "fro"):
        out = vector_norm(a, axis=(-2, -1), keepdims=keepdims)
        return out
    if ord in (1, -1, math.inf, -math.inf):
        magnitudes = _ext.abs(a)
        by_column = ord in (1, -1)
        sums = magnitudes.sum(axis=-2) if by_column else magnitudes.sum(axis=-1)
        if a.ndim == 2:
            sums = _reshaped(sums, (sums.size,))
        out = _extreme_last(sums, largest=ord > 0)
    elif ord in (2, -2, "nuc"):
        values = svdvals(a)
        if values.shape[-1] == 0:
            raise ValueError("matrix_norm: a matrix without elements has no singular values")
        out = _sum_last(values) if ord == "nuc" else _extreme_last(values, largest=ord == 2)
    else:
        raise ValueError(f"matrix_norm: ord must be 'fro', 'nuc', 1, -1, 2, -2, inf or -inf, not {ord!r}")
    return _reshaped(out, a.shape[:-2] + (1, 1)) if keepdims else out


def vector_norm(x: _ext.Array, /, *, axis: Union[int, Tuple[int, ...], None] = None, keepdims: builtins.bool = False,
                ord: Union[int, float] = 2) -> _ext.Array:  # noqa: A002
    """The p-norm of x over the given axes (all of them by default).

    The 2-norm sums squares in one pass and rescales only where that sum
    overflowed or underflowed: entries near 1e200 (or 1e-200) still give their
    norm, not inf (or 0).
    """
    a = _array(x, "vector_norm")
    if _KIND[a.dtype] == "bool":
        raise TypeError("vector_norm is defined for numeric dtypes, not bool")
    if _KIND[a.dtype] != "real floating":
        a = a.astype(float64)
    nd = a.ndim
    axes = tuple(range(nd)) if axis is None else (axis,) if isinstance(axis, int) else tuple(axis)
    norm_axes = []
    for ax in axes:
        if not -nd <= ax < nd:
            raise ValueError(f"vector_norm: axis {ax} is out of range for {nd} axes")
        norm_axes.append(ax % nd)
    if len(set(norm_axes)) != len(norm_axes):
        raise ValueError("vector_norm: repeated axis")
    kept = [k for k in range(nd) if k not in norm_axes]
    lines = _ext.permute_dims(a, tuple(kept + norm_axes)) if kept + norm_axes != list(range(nd)) and nd > 1 else a
    outer_shape = tuple(a.shape[k] for k in kept)
    length = math.prod(a.shape[k] for k in norm_axes)
    flat = _reshaped(lines, outer_shape + (length,)) if nd else _reshaped(lines, (1,))
    out = _norm_last(flat, ord)
    out = _reshaped(out, outer_shape)
    if keepdims:
        out = _reshaped(out, tuple(1 if k in norm_axes else a.shape[k] for k in range(nd)))
    return out


def _norm_last(v: _ext.Array, p: Union[int, float]) -> _ext.Array:
    """The p-norm along the last axis of v (a float array), that axis removed."""
    from ._elementwise import divide, isfinite, multiply, pow as power, sqrt
    from ._searching import where

    if not isinstance(p, (int, float)) or isinstance(p, builtins.bool):
        raise TypeError(f"vector_norm: ord must be a number, not {type(p).__name__}")
    n = v.shape[-1]
    if n == 0:
        return _zeros(v.shape[:-1], v.dtype)
    magnitude = _ext.abs(v)
    if p == math.inf:
        return _nan_aware_extreme(v, magnitude, largest=True)
    if p == -math.inf:
        return _nan_aware_extreme(v, magnitude, largest=False)
    if p == 0:
        return _sum_last((v != 0).astype(v.dtype))
    if p == 1:
        return _sum_last(magnitude)
    if p == 2 and v.ndim == 1:
        total = _ext.dot(v, v)
        tiny = 2.0 ** -960 if v.dtype == float64 else 2.0 ** -100
        if math.isfinite(total) and total > tiny:
            return _scalar(math.sqrt(total), v.dtype)
    # Scaled by the largest magnitude of each line, so nothing overflows.
    scale = _nan_aware_extreme(v, magnitude, largest=True)
    wide = _reshaped(scale, scale.shape + (1,))
    safe = where(wide == 0, _scalar(1.0, v.dtype), where(isfinite(wide), wide, _scalar(1.0, v.dtype)))
    ratio = divide(magnitude, safe)
    total = _sum_last(multiply(ratio, ratio) if p == 2 else power(ratio, _scalar(float(p), v.dtype)))
    root = sqrt(total) if p == 2 else power(total, _scalar(1.0 / p, v.dtype))
    result = multiply(scale, root)
    # An infinite entry makes the norm infinite; NaN stays NaN (the scale carries both).
    return where(isfinite(scale), where(scale == 0, scale, result), scale)


def _nan_aware_extreme(v: _ext.Array, magnitude: _ext.Array, largest: builtins.bool) -> _ext.Array:
    """max (or min) of |v| along the last axis, NaN when the line holds a NaN."""
    from ._elementwise import isnan
    from ._searching import where

    extreme = _extreme_last(magnitude, largest)
    has_nan = _extreme_last(isnan(v).astype(v.dtype), largest=True)
    return where(has_nan != 0, _scalar(math.nan, v.dtype), extreme)
