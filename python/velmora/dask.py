"""Velmora kernels on Dask arrays, with the same bits as on one machine.

Install with ``pip install "velmora[dask]"`` (from a checkout: ``pip install ".[dask]"``);
the core package never imports Dask.

Everything here works on ``dask.array`` arrays whose chunks are NumPy arrays.
Each task copies its chunks into velmora (``velmora.array``), runs a velmora
kernel and hands the result back as a zero-copy NumPy view of the velmora array
(``numpy.asarray``). Tasks exchange only NumPy arrays and Python scalars, so the
graphs run unchanged on the threaded scheduler, on worker processes and on a
``distributed`` cluster, and a task that is run again (after a worker is lost)
gives the same bits.

* ``matmul(a, b)`` computes every output tile from the whole-k row panel of
  ``a`` and column panel of ``b``: each element is the same chain of updates as
  in ``velmora.matmul`` of the whole arrays.
* ``sum``, ``mean``, ``min`` and ``max`` return ``dask.delayed`` values whose
  ``compute()`` is the Python scalar of the local method, bit for bit.
* ``CsrMatrix`` is a compressed-row matrix split by rows into partitions, with
  ``@`` a vector and a conjugate-gradient ``solve`` that gives the bits of the
  local ``cg_solve``.
"""

from __future__ import annotations

import builtins
import math
import operator
from typing import TYPE_CHECKING, Any, Sequence, SupportsIndex, Union

import dask
import dask.array as da
import numpy as np
from dask.delayed import Delayed, delayed

if TYPE_CHECKING:
    import numpy.typing as npt

    # What the functions take: dask arrays, or anything dask.array.asarray takes.
    DaskInput = Union[da.Array, npt.ArrayLike]

    class _DelayedScalar(Delayed):
        """For type checkers only: the reductions' dask.delayed values, whose
        compute() (untyped in Dask) gives a Python int, float or bool."""

        def compute(self, **kwargs: Any) -> int | float: ...

from . import _velmora_nb as _ext

__all__ = ["matmul", "sum", "mean", "min", "max", "CsrMatrix"]

_FLOATS = (np.dtype(np.float32), np.dtype(np.float64))
_INTEGERS = (np.dtype(np.int32), np.dtype(np.int64))
_BOOL = np.dtype(np.bool_)


# --- helpers ------------------------------------------------------------------------


def _as_dask(x: DaskInput) -> da.Array:
    return x if isinstance(x, da.Array) else da.asarray(x)


def _element_type(x, what):
    dtype = np.dtype(x.dtype)
    if dtype not in _FLOATS + _INTEGERS + (_BOOL,):
        raise TypeError(f"{what}: unsupported element type {dtype}")
    return dtype


def _require_known_chunks(x, what):
    if any(math.isnan(c) for cs in x.chunks for c in cs):
        raise ValueError(f"{what} needs known chunk sizes (call compute_chunk_sizes())")
    if x.size == 0:
        raise ValueError(f"{what} of an empty array")


def _to_velmora(chunk):
    """A velmora copy of a NumPy array.

    NumPy exports data that is not aligned for its type (as arrays unpickled from
    another process can be) with a byte-order prefix in the buffer format ("=d"),
    which velmora does not read; an aligned native copy exports the plain "d".
    """
    chunk = np.ascontiguousarray(chunk)
    with memoryview(chunk) as view:
        plain = len(view.format) == 1
    if not plain:
        chunk = np.array(chunk, dtype=np.dtype(chunk.dtype.type))
    return _ext.array(chunk)


def _wrap_integer(total, dtype):
    bits = 8 * dtype.itemsize
    half = 1 << (bits - 1)
    return (total + half) % (1 << bits) - half


# --- matmul -------------------------------------------------------------------------


def _tile_product(a_panel, b_panel):
    """One output tile: a whole-k row panel times a whole-k column panel. Every
    product size and kernel computes each element as the same fused chain over k,
    so a tile has the bits of the same rows and columns of the whole product."""
    m = a_panel.shape[0]
    n = b_panel.shape[1]
    if m == 0 or n == 0:
        return np.zeros((m, n), dtype=a_panel.dtype)
    return np.asarray(_ext.matmul(_to_velmora(a_panel), _to_velmora(b_panel)))


def matmul(a: DaskInput, b: DaskInput) -> da.Array:
    """The matrix product of two 2-D arrays, as a dask array.

    Element (i, j) is the same chain of updates over k as in
    ``velmora.matmul(a, b)`` of the whole arrays, so the bits are equal. ``a`` is rechunked to whole rows
    and ``b`` to whole columns; the output keeps ``a``'s row chunks and ``b``'s
    column chunks. A task holds one row panel (tile rows x k) and one column panel
    (k x tile columns) as NumPy arrays, their velmora copies and the output tile.
    """
    a = _as_dask(a)
    b = _as_dask(b)
    if a.ndim != 2 or b.ndim != 2:
        raise ValueError("velmora.dask.matmul requires 2-D operands")
    if a.dtype != b.dtype:
        raise TypeError("matmul requires matching dtypes")
    dtype = _element_type(a, "matmul")
    if dtype == _BOOL:
        raise TypeError("matmul does not support bool arrays")
    if a.shape[1] != b.shape[0]:
        raise ValueError("matmul inner dims mismatch" if dtype in _FLOATS else "matmul inner dims")
    _require_known_chunks(a, "matmul")
    _require_known_chunks(b, "matmul")
    a = a.rechunk({1: -1})
    b = b.rechunk({0: -1})
    return da.blockwise(_tile_product, "ij", a, "ik", b, "kj", dtype=dtype, concatenate=True,
                        meta=np.empty((0, 0), dtype=dtype))


# --- whole-array reductions ---------------------------------------------------------
#
# A float sum adds fixed blocks of elements and combines the block sums in a tree
# fixed by the element count. Each chunk task asks velmora for the sums of the
# blocks lying wholly inside it (``_block_sums``); the elements of a block cut by
# a chunk boundary (fewer than one block per side of a chunk) travel raw until
# the neighbouring pieces meet in a combine task, which has velmora sum the
# reassembled block. The last task combines all block sums, in order, as velmora
# does (``_combine_block_sums``). Chunk boundaries on block edges move no raw
# pieces.
#
# A part of the sum covering some neighbouring chunks is (head, sums, tail): the
# raw elements before its first block edge, the block sums between its first and
# last edge, and the raw elements after the last edge. A part without any block
# edge has sums None and all its elements in head.


def _sum_chunk(chunk, start, size):
    """The part of one chunk holding flat positions start .. start + len - 1 of a
    sum over `size` elements. The raw pieces are copies, so they do not keep the
    whole chunk alive while they wait for their neighbours."""
    x = np.ascontiguousarray(chunk).reshape(-1)
    split = _ext._block_sums(_to_velmora(x), start, size)
    if split is None:
        return x.copy(), None, None
    head, sums, tail = split
    sums = np.zeros(0, x.dtype) if sums is None else np.asarray(sums)
    return x[:head].copy(), sums, x[x.size - tail:].copy()


def _reassembled_block(pieces):
    """The sum of one block (or the sum's short last block), given as its pieces."""
    block = np.concatenate(pieces)
    _, sums, _ = _ext._block_sums(_to_velmora(block), 0, block.size)
    return np.asarray(sums)


def _merge_sum_parts(*parts):
    """Joins the parts of neighbouring ranges, given in flat order."""
    head, sums, tail = parts[0]
    for right_head, right_sums, right_tail in parts[1:]:
        if sums is None:  # no block edge yet: all of it leads into the right part
            head, sums, tail = np.concatenate([head, right_head]), right_sums, right_tail
        elif right_sums is None:
            tail = np.concatenate([tail, right_head])
        else:
            middle = [sums, right_sums]
            if tail.size or right_head.size:  # one block cut by the boundary, now whole again
                middle.insert(1, _reassembled_block([tail, right_head]))
            sums, tail = np.concatenate(middle), right_tail
    return head, sums, tail


def _finish_sum(part):
    head, sums, tail = part
    assert sums is not None and not head.size and not tail.size
    return _ext._combine_block_sums(_to_velmora(sums))


def _flat_chunks(a):
    """The chunks of `a` in flat (row-major) order, with their first flat position."""
    flat = a.reshape(-1)
    starts = np.concatenate([[0], np.cumsum(flat.chunks[0])]).tolist()
    return [(piece, starts[i]) for i, piece in enumerate(flat.to_delayed().ravel()) if flat.chunks[0][i]]


def _tree(items, combine, split_every=8):
    while len(items) > 1:
        items = [delayed(combine, pure=True)(*items[i:i + split_every]) for i in range(0, len(items), split_every)]
    return items[0]


def _float_sum(a):
    parts = [delayed(_sum_chunk, pure=True)(piece, start, a.size) for piece, start in _flat_chunks(a)]
    return delayed(_finish_sum, pure=True)(_tree(parts, _merge_sum_parts))


def _chunk_total(chunk):
    return _to_velmora(np.ascontiguousarray(chunk).reshape(-1)).sum()


def _add_totals(*totals):
    return builtins.sum(totals)


def _integer_total(a):
    totals = [delayed(_chunk_total, pure=True)(piece) for piece, _ in _flat_chunks(a)]
    return _tree(totals, _add_totals)


def _whole(a: DaskInput, what: str) -> tuple[da.Array, np.dtype[Any]]:
    a = _as_dask(a)
    dtype = _element_type(a, what)
    _require_known_chunks(a, what)
    return a, dtype


def sum(a: DaskInput) -> _DelayedScalar:
    """Lazy ``a.sum()``: ``compute()`` gives the local method's Python scalar.

    Floats: the same blocks and pairwise tree as the local sum, whatever the
    chunking, hence the same bits (chunk boundaries off the block size cost a few
    raw pieces of at most a block each; chunks split along trailing axes are first
    rechunked into flat runs by ``reshape``). Integers wrap in the element type;
    bool counts the true elements.
    """
    a, dtype = _whole(a, "sum")
    if dtype in _FLOATS:
        return _float_sum(a)
    total = _integer_total(a)
    if dtype == _BOOL:
        return total
    return delayed(_wrap_integer, pure=True)(total, dtype)


def _mean_of(total, size):
    return float(total) / float(size)


def mean(a: DaskInput) -> _DelayedScalar:
    """Lazy ``a.mean()``: the sum of ``sum`` (in the element type) over the count."""
    a, _ = _whole(a, "mean")
    return delayed(_mean_of, pure=True)(sum(a), a.size)


class _Extreme:
    """A chunk's scan result: its extreme and, for a zero, the first zero's flat position."""

    __slots__ = ("found", "value", "position")

    def __init__(self, found, value, position):
        self.found, self.value, self.position = found, value, position

    def __getstate__(self):
        return (self.found, self.value, self.position)

    def __setstate__(self, state):
        self.found, self.value, self.position = state


def _extreme_chunk(chunk, offsets, shape, largest):
    x = np.ascontiguousarray(chunk)
    flat = x.reshape(-1)
    begin = 0
    if flat.dtype in _FLOATS and math.isnan(flat[0]):
        numbers = np.flatnonzero(~np.isnan(flat))
        if numbers.size == 0:
            return _Extreme(False, None, None)
        begin = int(numbers[0])
    v = _to_velmora(flat[begin:])
    value = v.max() if largest else v.min()
    position = None
    if flat.dtype in _FLOATS and value == 0:
        local = begin + int(np.flatnonzero(flat[begin:] == 0)[0])
        index = np.unravel_index(local, x.shape)
        position = int(np.ravel_multi_index(tuple(o + i for o, i in zip(offsets, index)), shape))
    return _Extreme(True, value, position)


def _better(candidate, best, largest):
    if not candidate.found:
        return False
    if not best.found:
        return True
    if candidate.value == best.value:  # equal zeros of either sign: the earlier one
        return candidate.position is not None and candidate.position < best.position
    return candidate.value > best.value if largest else candidate.value < best.value


def _combine_extremes(largest, *parts):
    best = parts[0]
    for part in parts[1:]:
        if _better(part, best, largest):
            best = part
    return best


def _finish_extreme(first_element, best):
    if isinstance(first_element, float) and math.isnan(first_element):
        return first_element  # a scan that opens on NaN never leaves it
    return best.value


def _first_element(chunk):
    return np.ascontiguousarray(chunk).reshape(-1)[:1].tolist()[0]


def _bool_chunk(chunk, largest):
    v = _to_velmora(np.ascontiguousarray(chunk).reshape(-1))
    return v.max() if largest else v.min()


def _extreme(a, largest, what):
    a, dtype = _whole(a, what)
    pieces = a.to_delayed()
    if dtype == _BOOL:
        parts = [delayed(_bool_chunk, pure=True)(pieces[i], largest) for i in np.ndindex(pieces.shape)
                 if all(a.chunks[d][i[d]] for d in range(a.ndim))]
        return _tree(parts, _any if largest else _all)
    starts = [np.concatenate([[0], np.cumsum(c)]).tolist() for c in a.chunks]
    parts = []
    for index in np.ndindex(pieces.shape):
        if not all(a.chunks[d][index[d]] for d in range(a.ndim)):
            continue
        offsets = tuple(starts[d][index[d]] for d in range(a.ndim))
        parts.append(delayed(_extreme_chunk, pure=True)(pieces[index], offsets, a.shape, largest))
    combine = _Combine(largest)
    best = _tree(parts, combine)
    first = delayed(_first_element, pure=True)(pieces[(0,) * a.ndim])
    return delayed(_finish_extreme, pure=True)(first, best)


def _any(*values):
    return builtins.any(values)


def _all(*values):
    return builtins.all(values)


class _Combine:
    """Picklable combiner of chunk extremes (minimum or maximum)."""

    def __init__(self, largest):
        self.largest = largest

    def __call__(self, *parts):
        return _combine_extremes(self.largest, *parts)

    def __dask_tokenize__(self):
        return ("velmora.dask._Combine", self.largest)


def min(a: DaskInput) -> _DelayedScalar:
    """Lazy ``a.min()``: the local in-order scan's answer, NaN and signed-zero rules included."""
    return _extreme(a, False, "min")


def max(a: DaskInput) -> _DelayedScalar:
    """Lazy ``a.max()``: the local in-order scan's answer, NaN and signed-zero rules included."""
    return _extreme(a, True, "max")


# --- sparse matrices ----------------------------------------------------------------

_SPARSE_TYPES = (np.dtype(np.float32), np.dtype(np.float64), np.dtype(np.int32), np.dtype(np.int64))


class _CsrPart:
    """Some whole rows of a CSR matrix as three NumPy arrays.

    Objects built from the arrays (the velmora matrix) are cached per process and
    never pickled: a part that travels carries only its arrays.
    """

    __slots__ = ("rows", "cols", "indptr", "indices", "data", "_built")

    def __init__(self, rows, cols, indptr, indices, data):
        self.rows, self.cols = rows, cols
        self.indptr, self.indices, self.data = indptr, indices, data
        self._built = {}

    def __reduce__(self):
        return (_CsrPart, (self.rows, self.cols, self.indptr, self.indices, self.data))

    def built(self, key, make):
        """The object `make(self)` made once in this process (None without entries)."""
        if not self.data.size:
            return None
        value = self._built.get(key)
        if value is None:
            value = self._built[key] = make(self)
        return value


def _velmora_csr(part):
    rows_of = np.repeat(np.arange(part.rows, dtype=np.int64), np.diff(part.indptr))
    return _ext.CsrMatrix.from_coo(part.rows, part.cols, _to_velmora(rows_of), _to_velmora(part.indices),
                                   _to_velmora(part.data), drop_zeros=False)


def _split_triplets(r, c, v, starts, rows, cols):
    """One chunk of triplets, split by row partition (input order kept within each)."""
    r, c, v = np.asarray(r).reshape(-1), np.asarray(c).reshape(-1), np.asarray(v).reshape(-1)
    if r.size and (r.min() < 0 or c.min() < 0):
        raise ValueError("indices must be non-negative")
    if np.any((r >= rows) | (c >= cols)):
        raise IndexError("CsrMatrix::from_coo index out of bounds")
    which = np.searchsorted(np.asarray(starts[1:]), r, side="right")
    order = np.argsort(which, kind="stable")
    ends = np.searchsorted(which[order], np.arange(len(starts) - 1), side="right")
    out, begin = [], 0
    for end in ends.tolist():
        take = order[begin:end]
        out.append((r[take], c[take], v[take]))
        begin = end
    return out


def _build_part(row0, rows, cols, drop_zeros, dtype, *pieces):
    r = np.concatenate([p[0] for p in pieces]).astype(np.int64) - row0
    c = np.concatenate([p[1] for p in pieces]).astype(np.int64)
    v = np.concatenate([p[2] for p in pieces]).astype(dtype, copy=False)
    empty = _CsrPart(rows, cols, np.zeros(rows + 1, dtype=np.int64), np.zeros(0, np.int64), np.zeros(0, dtype))
    if not v.size:
        return empty
    m = _ext.CsrMatrix.from_coo(rows, cols, _to_velmora(r), _to_velmora(c), _to_velmora(v), drop_zeros)
    if not m.nnz:
        return empty
    part = _CsrPart(rows, cols, np.asarray(m.row_ptr), np.asarray(m.col_ind), np.asarray(m.values))
    part._built["velmora"] = m
    return part


def _velmora_matvec(part, *x_chunks):
    m = part.built("velmora", _velmora_csr)
    if m is None:
        return np.zeros(part.rows, dtype=x_chunks[0].dtype)
    return np.asarray(m @ _to_velmora(np.concatenate(x_chunks)))


def _velmora_dot(a, b):
    """a . b as the local solver takes it: in double, element after element in
    ascending order."""
    return _ext._cg_dot(_to_velmora(a), _to_velmora(b))


_VELMORA_KERNELS = (_velmora_matvec, _velmora_dot)


def _ratio(a, b):
    """a / b in double, as the local solver divides: a zero b gives an infinity or
    NaN, not Python's ZeroDivisionError (it happens only in a queued step that
    the solve then never uses)."""
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


# One iteration's tasks, per partition i. The vectors of all partitions in order
# make the whole vector, so a dot product over them (in one task, ascending
# element order) is the local solver's dot product. Each task that needs a dot
# product computes it from the whole vectors it already receives, which keeps the
# chain of tasks an iteration waits on to matvec -> residual -> direction.

def _whole_dot(dot, halves):
    n = len(halves) // 2
    return dot(np.concatenate(halves[:n]), np.concatenate(halves[n:]))


def _cg_residual(dot, i, rs, r_i, *p_and_ap):
    """r_i - alpha Ap_i, with alpha = rs / (p . Ap)."""
    pap = _whole_dot(dot, p_and_ap)
    if _ext._cg_breaks_down(pap):  # the solver stops; this r is never used
        return r_i
    ap_i = p_and_ap[len(p_and_ap) // 2 + i]
    return np.asarray(_ext._cg_update_residual(_ratio(rs, pap), _to_velmora(ap_i), _to_velmora(r_i)))


def _cg_solution(x_i, p_i, rs, pap):
    """x_i + alpha p_i."""
    if _ext._cg_breaks_down(pap):
        return x_i
    return np.asarray(_ext._cg_advance(_ratio(rs, pap), _to_velmora(p_i), _to_velmora(x_i)))


def _cg_direction(dot, i, rs, p_i, *r_new):
    """beta p_i + r_i with beta = (r . r) / rs, the new r throughout."""
    rs_new = dot(np.concatenate(r_new), np.concatenate(r_new))
    return np.asarray(_ext._cg_turn(_ratio(rs_new, rs), _to_velmora(r_new[i]), _to_velmora(p_i)))


def _cg_dot(dot, *halves):
    return _whole_dot(dot, halves)


def _zeros(n, dtype):
    return np.zeros(n, dtype=dtype)


def _distributed_scheduler():
    """True when computations go to a distributed client, which runs persisted work
    in the background (so the next iteration can be queued while one is checked)."""
    scheduler = dask.base.get_scheduler()
    return hasattr(getattr(scheduler, "__self__", None), "submit")


def _conjugate_gradient(matrix, b, max_iter, tol, kernels):
    matvec, dot = kernels
    parts = list(dask.persist(*matrix.parts))
    r = list(b.rechunk((matrix.row_chunks,)).to_delayed().ravel())
    x = [delayed(_zeros, pure=True)(n, matrix.dtype) for n in matrix.row_chunks]
    x, r = dask.persist(x, r)
    (rs,) = dask.compute(delayed(_cg_dot, pure=True)(dot, *r, *r))
    if math.sqrt(rs) < tol:
        return matrix._vector(x)

    # Keys named by one token per solve and the iteration number: hashing every
    # argument of every task would cost the client more than the tasks take.
    prefix = "velmora-cg-" + dask.base.tokenize(matrix.parts, b, max_iter, tol, kernels)
    count = [0]

    def task(name, fn, *args):
        return delayed(fn, pure=False)(*args, dask_key_name=f"{prefix}-{count[0]}-{name}")

    def iteration(x, r, p, rs):
        count[0] += 1
        ap = [task(f"ap-{i}", matvec, part, *p) for i, part in enumerate(parts)]
        pap = task("pap", _cg_dot, dot, *p, *ap)
        r_new = [task(f"r-{i}", _cg_residual, dot, i, rs, r_i, *p, *ap) for i, r_i in enumerate(r)]
        x_new = [task(f"x-{i}", _cg_solution, x_i, p_i, rs, pap) for i, (x_i, p_i) in enumerate(zip(x, p))]
        p_new = [task(f"p-{i}", _cg_direction, dot, i, rs, p_i, *r_new) for i, p_i in enumerate(p)]
        rs_new = task("rs", _cg_dot, dot, *r_new, *r_new)
        return dask.persist(x_new, r_new, p_new, pap, rs_new)

    # On a cluster the next iteration is queued before this one's scalars come
    # back; it only reads this one's results, so dropping it changes nothing.
    ahead = 2 if _distributed_scheduler() else 1
    queued = []
    state = (x, r, r, rs)
    for _ in range(builtins.min(ahead, max_iter)):
        queued.append(iteration(*state))
        state = queued[-1][:3] + (queued[-1][4],)
    done = 0
    while queued:
        x_new, r_new, p_new, pap, rs_new = queued.pop(0)
        pap, rs_new = dask.compute(pap, rs_new)
        done += 1
        if _ext._cg_breaks_down(pap):
            break
        x = x_new
        if math.sqrt(rs_new) < tol:
            break
        if done + len(queued) < max_iter:
            queued.append(iteration(*state))
            state = queued[-1][:3] + (queued[-1][4],)
    return matrix._vector(x)


def _even_chunks(total, parts):
    parts = builtins.max(1, builtins.min(parts, total))
    base, extra = divmod(total, parts)
    return tuple(base + (i < extra) for i in range(parts))


class CsrMatrix:
    """A compressed-row sparse matrix split by rows into partitions.

    Each partition holds some whole rows as a CSR matrix, so a row's product with a
    vector is the same ordered sum as in the local matrix. Build one with
    ``CsrMatrix.from_coo``; ``A @ x`` gives a dask vector and ``A.solve(b)`` the
    conjugate-gradient solution with the bits of the local ``cg_solve``.
    """

    parts: list[Delayed]
    shape: tuple[int, int]
    dtype: np.dtype[Any]
    row_chunks: tuple[int, ...]

    def __init__(self, parts: Sequence[Delayed], shape: tuple[int, int], dtype: npt.DTypeLike,
                 row_chunks: Sequence[int]) -> None:
        self.parts = list(parts)
        self.shape = shape
        self.dtype = np.dtype(dtype)
        self.row_chunks = tuple(row_chunks)

    @property
    def npartitions(self) -> int:
        return len(self.parts)

    def __repr__(self) -> str:
        return f"velmora.dask.CsrMatrix({self.shape[0]} x {self.shape[1]}, partitions={self.npartitions})"

    @classmethod
    def from_coo(cls, rows: SupportsIndex, cols: SupportsIndex, row_ind: DaskInput, col_ind: DaskInput,
                 values: DaskInput, drop_zeros: bool = True, *,
                 row_chunks: int | Sequence[int] | None = None) -> CsrMatrix:
        """Builds the matrix from (row, column, value) triplets, as the local
        ``CsrMatrix.from_coo`` does: duplicates are added in input order and, with
        `drop_zeros`, entries that sum to zero are dropped.

        The triplets may be NumPy or dask arrays; `row_chunks` is the number of rows
        per partition (an int or a tuple of counts; by default one partition per
        chunk of `values`). Index errors surface when the partitions are computed.
        """
        rows, cols = operator.index(rows), operator.index(cols)
        if rows < 0 or cols < 0:
            raise ValueError("the shape must be non-negative")
        r, c, v = _as_dask(row_ind), _as_dask(col_ind), _as_dask(values)
        if r.ndim != 1 or c.ndim != 1:
            raise ValueError("index arrays must be 1-D")
        v = v.reshape(-1)
        if not (r.shape[0] == c.shape[0] == v.shape[0]):
            raise ValueError("COO triplet arrays must have equal length")
        dtype = np.dtype(v.dtype)
        if dtype == _BOOL:
            raise TypeError("sparse matrices do not support bool entries")
        if dtype not in _SPARSE_TYPES:
            raise TypeError("unsupported sparse dtype")
        for index in (r, c):
            if not (np.issubdtype(index.dtype, np.integer) or index.dtype == _BOOL):
                raise TypeError("indices must be a list/tuple/array of ints")
        if row_chunks is None:
            given: Sequence[int] = _even_chunks(rows, len(v.chunks[0]))
        elif isinstance(row_chunks, int):
            given = (row_chunks,) * (rows // row_chunks) + ((rows % row_chunks,) if rows % row_chunks else ())
        else:
            given = row_chunks
        counts = tuple(int(n) for n in given)
        if builtins.sum(counts) != rows or any(n <= 0 for n in counts):
            raise ValueError("row_chunks must be positive counts adding up to the row count")
        starts = np.concatenate([[0], np.cumsum(counts)]).tolist()
        c = c.rechunk(r.chunks)
        v = v.rechunk(r.chunks)
        splits = [delayed(_split_triplets, pure=True)(rp, cp, vp, starts, rows, cols)
                  for rp, cp, vp in zip(r.to_delayed(), c.to_delayed(), v.to_delayed())]
        parts = [delayed(_build_part, pure=True)(starts[i], n, cols, drop_zeros, dtype, *[s[i] for s in splits])
                 for i, n in enumerate(counts)]
        return cls(parts, (rows, cols), dtype, counts)

    def persist(self) -> CsrMatrix:
        """The same matrix with its partitions computed and kept (in the cluster's memory)."""
        return CsrMatrix(dask.persist(*self.parts), self.shape, self.dtype, self.row_chunks)

    def _vector(self, chunks):
        return da.concatenate([da.from_delayed(c, (n,), dtype=self.dtype) for c, n in zip(chunks, self.row_chunks)])

    def _operand(self, x: DaskInput, what: str) -> da.Array:
        x = _as_dask(x)
        if x.dtype == _BOOL:
            raise TypeError(f"{what} does not support bool arrays")
        if x.dtype != self.dtype:
            raise TypeError(f"{what} requires matching dtypes")
        return x

    def __matmul__(self, x: DaskInput) -> da.Array:
        """The product with a vector of `cols` elements, as a dask vector split like the rows."""
        if isinstance(x, CsrMatrix):
            return NotImplemented
        x = self._operand(x, "sparse @ dense")
        if x.ndim != 1:
            raise TypeError("velmora.dask.CsrMatrix @ takes a 1-D vector")
        if x.shape[0] != self.shape[1]:
            raise ValueError("CsrMatrix::matvec: x must have length cols")
        xs = [piece for piece, n in zip(x.to_delayed().ravel(), x.chunks[0]) if n]
        return self._vector([delayed(_velmora_matvec, pure=True)(part, *xs) for part in self.parts])

    def solve(self, b: DaskInput, *, max_iter: int = 1000, tol: float = 1e-8) -> da.Array:
        """Solves A x = b by conjugate gradients from x = 0 (for symmetric positive
        definite A), returning x as a dask vector.

        The algorithm is the local ``cg_solve``'s step for step: each row's product
        is the local ordered sum, updates are element-wise, and every dot product
        is taken in one task over the whole vectors, partition after partition in
        ascending element order. So x has the local bits, whatever the partitions
        and workers. The
        client checks the scalars after every iteration; on a distributed cluster
        the next iteration is already queued meanwhile.
        """
        b = self._operand(b, "cg_solve")
        if self.shape[0] != self.shape[1]:
            raise ValueError("cg_solve requires square")
        if b.ndim != 1 or b.shape[0] != self.shape[0]:
            raise ValueError("cg_solve: b size mismatch")
        return _conjugate_gradient(self, b, max_iter, tol, _VELMORA_KERNELS)
