"""Benchmark cases: each builds its inputs once and returns the two callables."""

import os
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

import velmora as vel


@dataclass
class Case:
    name: str
    setup: Callable  # -> (velmora_fn, peer_fn)
    check: Callable  # (velmora_result, peer_result) -> bool
    peer: str = "numpy"
    target: Optional[float] = None


def same_values(v, p):
    """Exact agreement of a velmora result with a NumPy one."""
    if isinstance(v, vel.Array):
        return np.array_equal(np.asarray(v), np.asarray(p), equal_nan=True)
    return v == p


def close_values(rtol=1e-12, atol=0.0):
    def check(v, p):
        a = np.asarray(v) if isinstance(v, vel.Array) else np.asarray(v)
        return np.allclose(a, np.asarray(p), rtol=rtol, atol=atol, equal_nan=True)
    return check


def rng():
    return np.random.default_rng(7)


# ---- arrays in and out -----------------------------------------------------

def _array_from_list():
    data = rng().standard_normal(10**6).tolist()
    return (lambda: vel.array(data)), (lambda: np.array(data))


def _tolist():
    src = rng().standard_normal(10**6)
    a = vel.array(src)
    return (lambda: a.tolist()), (lambda: src.tolist())


def _import_buffer():
    src = rng().standard_normal(10**7)
    return (lambda: vel.array(src)), (lambda: np.array(src))


CASES = [
    Case("array(list of 1e6 floats)", _array_from_list, same_values, target=1.5),
    Case("tolist() of 1e6 f64", _tolist, lambda v, p: v == p, target=1.5),
    Case("array(ndarray 1e7 f64) copy", _import_buffer, same_values, target=1.5),
]


# ---- element-wise arithmetic and indexing ----------------------------------

def _binary(n, dtype, op):
    def setup():
        r = rng()
        x = r.standard_normal(n).astype(dtype)
        y = r.standard_normal(n).astype(dtype)
        a, b = vel.array(x), vel.array(y)
        return (lambda: op(a, b)), (lambda: op(x, y))
    return setup


def _broadcast_row():
    r = rng()
    x, y = r.standard_normal((1000, 1000)), r.standard_normal(1000)
    a, b = vel.array(x), vel.array(y)
    return (lambda: a + b), (lambda: x + y)


def _times_scalar():
    x = rng().standard_normal(10**6)
    a = vel.array(x)
    return (lambda: a * 2.0), (lambda: x * 2.0)


def _scalar_reads():
    x = rng().standard_normal((300, 400))
    a = vel.array(x)
    idx = [(int(i), int(j)) for i, j in zip(rng().integers(0, 300, 10**5), rng().integers(0, 400, 10**5))]

    def read(arr):
        return sum(arr[i, j] for i, j in idx)
    return (lambda: read(a)), (lambda: read(x))


def _slice_copy():
    x = rng().standard_normal((2000, 2000))
    a = vel.array(x)
    return (lambda: a[::2, 1:]), (lambda: x[::2, 1:].copy())


def _equal_values(v, p):
    return np.array_equal(np.asarray(v), p)


def _mask_read(n):
    def setup():
        x = rng().standard_normal(n)
        m = x > 0  # about half true
        a, am = vel.array(x), vel.array(m)
        return (lambda: a[am]), (lambda: x[m])
    return setup


def _mask_write(n):
    def setup():
        x = rng().standard_normal(n)
        m = x > 0
        a, am = vel.array(x), vel.array(m)

        def vel_fn():
            a[am] = 0.0
            return a

        def np_fn():
            x[m] = 0.0
            return x
        return vel_fn, np_fn
    return setup


def _take():
    x = rng().standard_normal(10**6)
    idx = rng().integers(0, 10**6, 10**6)
    a, ai = vel.array(x), vel.array(idx)
    return (lambda: a[ai]), (lambda: x[idx])


def _stencil_assign():
    r = rng()
    u, w = r.standard_normal((2000, 2000)), r.standard_normal((1998, 1998))
    a, b = vel.array(u), vel.array(w)

    def vel_fn():
        a[1:-1, 1:-1] = b
        return a

    def np_fn():
        u[1:-1, 1:-1] = w
        return u
    return vel_fn, np_fn


def _stencil_step():
    u = rng().standard_normal((2000, 2000))
    out = u.copy()
    a, b = vel.array(u), vel.array(u)

    def vel_fn():
        b[1:-1, 1:-1] = (a[2:, 1:-1] + a[:-2, 1:-1] + a[1:-1, 2:] + a[1:-1, :-2]) * 0.25
        return b

    def np_fn():
        out[1:-1, 1:-1] = (u[2:, 1:-1] + u[:-2, 1:-1] + u[1:-1, 2:] + u[1:-1, :-2]) * 0.25
        return out
    return vel_fn, np_fn


def _import_transposed():
    src = rng().standard_normal((2500, 4000)).T
    # Both sides make a row-major copy (np.array would keep the column-major order).
    return (lambda: vel.array(src)), (lambda: np.ascontiguousarray(src))


CASES += [
    Case("x[mask] f64 1e6 (half true)", _mask_read(10**6), same_values, target=1.0),
    Case("x[mask] f64 1e7 (half true)", _mask_read(10**7), same_values, target=1.0),
    Case("x[mask] = 0 f64 1e6", _mask_write(10**6), same_values, target=1.0),
    Case("x[mask] = 0 f64 1e7", _mask_write(10**7), same_values, target=1.0),
    Case("x[idx] 1e6 random of 1e6 f64", _take, same_values, target=1.0),
    Case("u[1:-1,1:-1] = v (2000,2000) f64", _stencil_assign, same_values, target=1.0),
    # The whole step: velmora's slices are copies where NumPy's are views.
    Case("u[1:-1,1:-1] = 4-point stencil (2000,2000) f64", _stencil_step, close_values(1e-12)),
    Case("array(ndarray.T 1e7 f64)", _import_transposed, same_values, target=1.0),
]

CASES += [
    Case("a + b f64 1e6", _binary(10**6, np.float64, lambda a, b: a + b), same_values, target=1.0),
    Case("a + b f64 1e7", _binary(10**7, np.float64, lambda a, b: a + b), same_values, target=1.0),
    Case("a + b f32 1e6", _binary(10**6, np.float32, lambda a, b: a + b), same_values, target=1.0),
    Case("a + b f32 1e7", _binary(10**7, np.float32, lambda a, b: a + b), same_values, target=1.0),
    Case("a + b f64 1e4", _binary(10**4, np.float64, lambda a, b: a + b), same_values, target=0.8),
    Case("a + b f64 1e5", _binary(10**5, np.float64, lambda a, b: a + b), same_values, target=0.8),
    Case("a + b f32 1e4", _binary(10**4, np.float32, lambda a, b: a + b), same_values, target=0.8),
    Case("a + b f32 1e5", _binary(10**5, np.float32, lambda a, b: a + b), same_values, target=0.8),
    Case("a == b f64 1e5", _binary(10**5, np.float64, lambda a, b: a == b), same_values, target=0.8),
    Case("a == b f32 1e5", _binary(10**5, np.float32, lambda a, b: a == b), same_values, target=0.8),
    Case("(1000,1000) + (1000,) f64", _broadcast_row, same_values, target=1.5),
    Case("a * 2.0 f64 1e6", _times_scalar, same_values, target=1.5),
    Case("a == b f64 1e6", _binary(10**6, np.float64, lambda a, b: a == b), same_values, target=1.0),
    Case("1e5 scalar reads a[i, j]", _scalar_reads, lambda v, p: v == p, target=1.5),
    Case("a[::2, 1:] of (2000,2000) f64", _slice_copy, same_values, target=1.5),
]


# ---- element-wise functions --------------------------------------------------

# Arguments where each function is defined and its result is not trivially
# constant (NumPy times its own kernels on the same values).
_FUNCTION_ARGUMENTS = {
    "exp": lambda r, n: r.standard_normal(n) * 10,
    "log": lambda r, n: np.abs(r.standard_normal(n)) * 100 + 1e-3,
    "sin": lambda r, n: r.uniform(-100, 100, n),
    "cos": lambda r, n: r.uniform(-100, 100, n),
    "tanh": lambda r, n: r.standard_normal(n) * 3,
    "sqrt": lambda r, n: np.abs(r.standard_normal(n)) * 100,
    "abs": lambda r, n: r.standard_normal(n),
}


def _function(name, n, dtype):
    def setup():
        x = _FUNCTION_ARGUMENTS[name](rng(), n).astype(dtype)
        a = vel.array(x)
        vel_fn, np_fn = getattr(vel, name), getattr(np, name)
        return (lambda: vel_fn(a)), (lambda: np_fn(x))
    return setup


def _pow(n, dtype):
    def setup():
        r = rng()
        x = (np.abs(r.standard_normal(n)) * 10 + 1e-3).astype(dtype)
        y = (r.standard_normal(n) * 4).astype(dtype)
        a, b = vel.array(x), vel.array(y)
        return (lambda: a ** b), (lambda: x ** y)
    return setup


for _fname in ("exp", "log", "sin", "cos", "tanh", "sqrt", "pow", "abs", "less"):
    for _name, _dt in (("f64", np.float64), ("f32", np.float32)):
        _exact = _fname in ("sqrt", "abs", "less")
        _check = same_values if _exact else close_values(4 * float(np.finfo(_dt).eps))
        for _exp in (4, 6, 7):
            if _fname == "pow":
                _setup = _pow(10**_exp, _dt)
            elif _fname == "less":
                _setup = _binary(10**_exp, _dt, lambda a, b: a < b)
            else:
                _setup = _function(_fname, 10**_exp, _dt)
            CASES.append(Case(f"{_fname} {_name} 1e{_exp}", _setup, _check, target=1.0))


# ---- shaping, joining, selecting and creating ----------------------------------

def _join(vel_fn, np_fn):
    def setup():
        xs = [rng().standard_normal(10**6) for _ in range(10)]
        arrays = [vel.array(x) for x in xs]
        return (lambda: vel_fn(arrays)), (lambda: np_fn(xs))
    return setup


def _where():
    r = rng()
    c, x, y = r.random(10**7) > 0.5, r.standard_normal(10**7), r.standard_normal(10**7)
    vc, vx, vy = vel.array(c), vel.array(x), vel.array(y)
    return (lambda: vel.where(vc, vx, vy)), (lambda: np.where(c, x, y))


def _take():
    r = rng()
    x = r.standard_normal(10**6)
    idx = r.integers(0, 10**6, 10**6)
    a, vi = vel.array(x), vel.array(idx)
    return (lambda: vel.take(a, vi)), (lambda: np.take(x, idx))


def _unary(vel_fn, np_fn):
    def setup():
        x = rng().standard_normal(10**7)
        a = vel.array(x)
        return (lambda: vel_fn(a)), (lambda: np_fn(x))
    return setup


def _made(vel_fn, np_fn):
    return lambda: (vel_fn, np_fn)


CASES += [
    Case("concat of 10 x 1e6 f64", _join(vel.concat, np.concatenate), same_values, target=1.0),
    Case("stack of 10 x 1e6 f64", _join(vel.stack, np.stack), same_values, target=1.0),
    Case("where 1e7 f64", _where, same_values, target=1.0),
    Case("take 1e6 indices f64", _take, same_values, target=1.0),
    Case("flip 1e7 f64", _unary(vel.flip, lambda x: np.flip(x).copy()), same_values, target=1.0),
    Case("roll 1e7 f64", _unary(lambda a: vel.roll(a, 12345), lambda x: np.roll(x, 12345)), same_values,
         target=1.0),
    Case("eye (3163,3163) f64", _made(lambda: vel.eye(3163), lambda: np.eye(3163)), same_values, target=1.0),
    Case("linspace 1e7 f64", _made(lambda: vel.linspace(0, 1, 10**7), lambda: np.linspace(0, 1, 10**7)),
         same_values, target=1.0),
]


# ---- reductions --------------------------------------------------------------

def _reduce(n, dtype, vel_op, np_op, shape=None):
    def setup():
        x = rng().standard_normal(n).astype(dtype)
        if shape:
            x = x.reshape(shape)
        a = vel.array(x)
        return (lambda: vel_op(a)), (lambda: np_op(x))
    return setup


def _close_scalar(rel):
    def check(v, p):
        if isinstance(v, vel.Array):
            return np.allclose(np.asarray(v), p, rtol=rel, atol=0)
        return abs(v - float(p)) <= rel * max(1.0, abs(float(p)))
    return check


# In cache (1e5) the calls must beat NumPy clearly; from 1e6 on they are bound by
# memory and must at least keep up.
for _name, _dt in (("f64", np.float64), ("f32", np.float32)):
    _rel = 1e-9 if _dt is np.float64 else 1e-3
    for _exp, _target in ((5, 0.8), (6, 1.0), (7, 1.0)):
        _n = 10**_exp
        CASES += [
            Case(f"sum() {_name} 1e{_exp}", _reduce(_n, _dt, lambda a: a.sum(), lambda x: x.sum()), _close_scalar(_rel),
                 target=_target),
            Case(f"min() {_name} 1e{_exp}", _reduce(_n, _dt, lambda a: a.min(), lambda x: x.min()), _close_scalar(0),
                 target=_target),
            Case(f"max() {_name} 1e{_exp}", _reduce(_n, _dt, lambda a: a.max(), lambda x: x.max()), _close_scalar(0),
                 target=_target),
            Case(f"mean() {_name} 1e{_exp}", _reduce(_n, _dt, lambda a: a.mean(), lambda x: x.mean()),
                 _close_scalar(_rel), target=_target),
        ]
for _side in (500, 2000):
    _target = 0.8 if _side == 500 else 1.0
    for _axis in (0, 1):
        CASES.append(Case(f"sum(axis={_axis}) ({_side},{_side}) f64",
                          _reduce(_side * _side, np.float64, lambda a, _ax=_axis: a.sum(_ax),
                                  lambda x, _ax=_axis: x.sum(_ax), (_side, _side)),
                          _close_scalar(1e-9), target=_target))


# ---- dense products ------------------------------------------------------------

def _matmul(shape_a, shape_b, dtype):
    def setup():
        r = rng()
        x, y = r.standard_normal(shape_a).astype(dtype), r.standard_normal(shape_b).astype(dtype)
        a, b = vel.array(x), vel.array(y)
        return (lambda: a @ b), (lambda: x @ y)
    return setup


def _matvec():
    r = rng()
    x, y = r.standard_normal((2000, 2000)), r.standard_normal(2000)
    a, b = vel.array(x), vel.array(y)
    return (lambda: vel.matvec(a, b)), (lambda: x @ y)


def _dot(n, dtype=np.float64):
    def setup():
        r = rng()
        x, y = r.standard_normal(n).astype(dtype), r.standard_normal(n).astype(dtype)
        a, b = vel.array(x), vel.array(y)
        return (lambda: vel.dot(a, b)), (lambda: float(x @ y))
    return setup


def _norm():
    x = rng().standard_normal(10**6)
    a = vel.array(x)
    return (lambda: vel.norm(a)), (lambda: float(np.linalg.norm(x)))


for _n in (4, 64, 256, 512, 1024, 2048):
    _target = 0.5 if _n == 4 else 1.0 if _n == 64 else 0.9
    CASES += [
        # Elements near zero after cancellation need an absolute tolerance.
        Case(f"matmul f64 n={_n}", _matmul((_n, _n), (_n, _n), np.float64), close_values(1e-9, 1e-9),
             target=_target),
        Case(f"matmul f32 n={_n}", _matmul((_n, _n), (_n, _n), np.float32), close_values(1e-3, 1e-2),
             target=_target),
    ]
CASES += [
    Case("matmul (256,8,8) @ (256,8,8) f64", _matmul((256, 8, 8), (256, 8, 8), np.float64), close_values(1e-12),
         target=0.8),
    Case("matmul (64,32,32) @ (64,32,32) f64", _matmul((64, 32, 32), (64, 32, 32), np.float64), close_values(1e-12),
         target=0.8),
    Case("matvec (2000,2000) f64", _matvec, close_values(1e-9)),
    Case("dot 1e5 f64", _dot(10**5), _close_scalar(1e-9), target=0.8),
    Case("dot 1e5 f32", _dot(10**5, np.float32), _close_scalar(1e-3), target=0.8),
    Case("dot 1e6 f64", _dot(10**6), _close_scalar(1e-9), target=1.0),
    Case("dot 1e7 f64", _dot(10**7), _close_scalar(1e-9), target=1.0),
    Case("norm 1e6 f64", _norm, _close_scalar(1e-9)),
]


# ---- sparse matrices (peer: SciPy) ---------------------------------------------

def _coo_triplets(n, nnz, seed=11):
    r = np.random.default_rng(seed)
    return r.integers(0, n, nnz), r.integers(0, n, nnz), r.standard_normal(nnz)


def _sparse_equal(v, p):
    return (np.array_equal(np.asarray(v.row_ptr), p.indptr) and np.array_equal(np.asarray(v.col_ind), p.indices)
            and np.allclose(np.asarray(v.values), p.data, rtol=1e-12, atol=0))


def _from_coo():
    import scipy.sparse as sp
    n = 10**5
    rows, cols, vals = _coo_triplets(n, 10**6)
    vr, vc, vv = vel.array(rows), vel.array(cols), vel.array(vals)

    def peer():
        m = sp.coo_matrix((vals, (rows, cols)), shape=(n, n)).tocsr()
        m.sort_indices()
        return m
    return (lambda: vel.CsrMatrix.from_coo(n, n, vr, vc, vv)), peer


def _csr_matvec():
    import scipy.sparse as sp
    n = 10**5
    rows, cols, vals = _coo_triplets(n, 10**6)
    S = sp.coo_matrix((vals, (rows, cols)), shape=(n, n)).tocsr()
    A = vel.CsrMatrix.from_coo(n, n, vel.array(rows), vel.array(cols), vel.array(vals))
    x = rng().standard_normal(n)
    vx = vel.array(x)
    return (lambda: A @ vx), (lambda: S @ x)


def _csc_matvec():
    import scipy.sparse as sp
    n = 10**5
    rows, cols, vals = _coo_triplets(n, 10**6)
    S = sp.coo_matrix((vals, (rows, cols)), shape=(n, n)).tocsc()
    A = vel.CscMatrix.from_coo(n, n, vel.array(rows), vel.array(cols), vel.array(vals))
    x = rng().standard_normal(n)
    vx = vel.array(x)
    return (lambda: A @ vx), (lambda: S @ x)


def _sparse_sparse():
    import scipy.sparse as sp
    n = 10**5
    rows, cols, vals = _coo_triplets(n, 10**6)
    S = sp.coo_matrix((vals, (rows, cols)), shape=(n, n)).tocsr()
    A = vel.CsrMatrix.from_coo(n, n, vel.array(rows), vel.array(cols), vel.array(vals))

    def peer():
        m = S @ S
        m.sort_indices()
        return m
    return (lambda: A @ A), peer


def _poisson(k):
    import scipy.sparse as sp
    main = 4.0 * np.ones(k * k)
    side = -np.ones(k * k - 1)
    side[np.arange(1, k * k) % k == 0] = 0.0
    updown = -np.ones(k * k - k)
    S = sp.diags([main, side, side, updown, updown], [0, 1, -1, k, -k], format="csr")
    S.eliminate_zeros()
    S.sort_indices()
    coo = S.tocoo()
    A = vel.CsrMatrix.from_coo(k * k, k * k, vel.array(coo.row.astype(np.int64)), vel.array(coo.col.astype(np.int64)),
                               vel.array(coo.data))
    return S, A


def _cg():
    from scipy.sparse.linalg import cg
    S, A = _poisson(100)
    b = rng().standard_normal(S.shape[0])
    vb = vel.array(b)
    return (lambda: vel.cg_solve(A, vb)), (lambda: cg(S, b, rtol=0.0, atol=1e-8, maxiter=1000)[0])


CASES += [
    Case("CsrMatrix.from_coo 1e6 triplets", _from_coo, _sparse_equal, peer="scipy", target=1.2),
    Case("CSR @ vector, 1e6 entries", _csr_matvec, close_values(1e-12, 1e-12), peer="scipy", target=1.2),
    Case("CSC @ vector, 1e6 entries", _csc_matvec, close_values(1e-12, 1e-12), peer="scipy", target=1.2),
    Case("CSR @ CSR, 1e5 square, 1e6 entries", _sparse_sparse, _sparse_equal, peer="scipy", target=1.0),
    Case("cg_solve 2-D Poisson 1e4 unknowns", _cg, close_values(1e-6, 1e-6), peer="scipy", target=1.5),
]


# ---- factorisations ---------------------------------------------------------------

def _square(n, seed=21):
    r = np.random.default_rng(seed)
    return r.standard_normal((n, n)) + n ** 0.5 * np.eye(n)


def _spd(n):
    x = rng().standard_normal((n, n))
    return x @ x.T + n * np.eye(n)


def _linalg(make, vel_fn, np_fn):
    def setup():
        x = make()
        a = vel.array(x)
        return (lambda: vel_fn(a)), (lambda: np_fn(x))
    return setup


def _solve(n):
    def setup():
        x = _square(n)
        b = rng().standard_normal(n)
        a, vb = vel.array(x), vel.array(b)
        return (lambda: vel.solve(a, vb)), (lambda: np.linalg.solve(x, b))
    return setup


def _abs_close(rtol):
    def check(v, p):
        return np.allclose(np.abs(np.asarray(v)), np.abs(np.asarray(p)), rtol=rtol, atol=rtol)
    return check


def _first_close(rtol, key=lambda x: x):
    def check(v, p):
        return np.allclose(key(np.asarray(v[0])), key(np.asarray(p[0])), rtol=rtol, atol=rtol)
    return check


CASES += [
    Case("solve n=200", _solve(200), close_values(1e-8, 1e-10), target=1.0),
    Case("solve n=500", _solve(500), close_values(1e-8, 1e-10), target=1.0),
    Case("solve n=1000", _solve(1000), close_values(1e-8, 1e-10), target=1.0),
    Case("det n=300", _linalg(lambda: np.eye(300) + rng().standard_normal((300, 300)) / 300 ** 0.5, vel.det,
                              np.linalg.det), _close_scalar(1e-8), target=1.0),
    Case("inv n=300", _linalg(lambda: _square(300), vel.inv, np.linalg.inv), close_values(1e-8, 1e-10), target=1.0),
    Case("inv n=1000", _linalg(lambda: _square(1000), vel.inv, np.linalg.inv), close_values(1e-8, 1e-10), target=1.0),
    Case("qr n=300", _linalg(lambda: _square(300), lambda a: vel.qr(a)[1], lambda x: np.linalg.qr(x)[1]),
         _abs_close(1e-8), target=1.0),
    Case("cholesky n=500", _linalg(lambda: _spd(500), vel.cholesky, np.linalg.cholesky), close_values(1e-8, 1e-10),
         target=1.0),
    Case("cholesky n=1500", _linalg(lambda: _spd(1500), vel.cholesky, np.linalg.cholesky),
         close_values(1e-8, 1e-10), target=1.0),
    Case("eig n=50", _linalg(lambda: _spd(50), vel.eig, np.linalg.eigh), _first_close(1e-9, np.sort)),
    Case("eig n=100", _linalg(lambda: _spd(100), vel.eig, np.linalg.eigh), _first_close(1e-9, np.sort),
         target=1.5),
    Case("eig n=400", _linalg(lambda: _spd(400), vel.eig, np.linalg.eigh), _first_close(1e-9, np.sort),
         target=1.5),
    Case("eig n=1000", _linalg(lambda: _spd(1000), vel.eig, np.linalg.eigh), _first_close(1e-9, np.sort),
         target=1.5),
]
for _m, _n in ((200, 100), (400, 200), (1000, 500)):
    CASES.append(Case(f"svd {_m}x{_n}", _linalg(lambda m=_m, n=_n: rng().standard_normal((m, n)),
                                               lambda a: vel.svd(a)[1],
                                               lambda x: np.linalg.svd(x, full_matrices=False)[1]),
                      close_values(1e-8), target=1.5))


# ---- statistics and searching --------------------------------------------------

CASES += [
    Case("var(axis=0) (2000,2000) f64",
         _reduce(2000 * 2000, np.float64, lambda a: vel.var(a, axis=0), lambda x: x.var(axis=0), (2000, 2000)),
         close_values(1e-10), target=1.0),
    Case("argmin(axis=1) (1e6,8) f64",
         _reduce(8 * 10**6, np.float64, lambda a: vel.argmin(a, axis=1), lambda x: x.argmin(axis=1), (10**6, 8)),
         same_values, target=1.0),
    Case("cumulative_sum 1e7 f64",
         _reduce(10**7, np.float64, lambda a: vel.cumulative_sum(a), lambda x: np.cumulative_sum(x)),
         same_values, target=1.0),
    Case("sum(axis=0, keepdims) (2000,2000) f64",
         _reduce(2000 * 2000, np.float64, lambda a: vel.sum(a, axis=0, keepdims=True),
                 lambda x: x.sum(axis=0, keepdims=True), (2000, 2000)),
         close_values(1e-10), target=1.0),
    Case("mean(axis=(0,), keepdims) (2000,2000) f64",
         _reduce(2000 * 2000, np.float64, lambda a: vel.mean(a, axis=(0,), keepdims=True),
                 lambda x: x.mean(axis=(0,), keepdims=True), (2000, 2000)),
         close_values(1e-10), target=1.0),
]


# ---- sorting and sets ---------------------------------------------------------

def _sort_input(n, dtype, nearly):
    """Random values, or sorted ones with every 1000th replaced by a random value."""
    r = rng()
    if dtype == np.int64:
        draw = lambda size: r.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, size)  # noqa: E731
    else:
        draw = lambda size: r.standard_normal(size).astype(dtype)  # noqa: E731
    x = draw(n)
    if nearly:
        x.sort()
        x[::1000] = draw(len(x[::1000]))
    return x


def _sort_case(n, dtype, nearly):
    def setup():
        x = _sort_input(n, dtype, nearly)
        a = vel.array(x)
        return (lambda: vel.sort(a)), (lambda: np.sort(x))
    return setup


def _argsort_case(n, dtype, nearly):
    """NumPy's default argsort is not stable: both answers must sort x alike."""
    held = {}

    def setup():
        x = held["x"] = _sort_input(n, dtype, nearly)
        a = vel.array(x)
        return (lambda: vel.argsort(a)), (lambda: np.argsort(x))

    def check(v, p):
        x = held["x"]
        return np.array_equal(x[np.asarray(v)], x[p], equal_nan=True)
    return setup, check


def _unique(vel_fn, np_fn):
    def setup():
        x = rng().integers(0, 1000, 10**6)
        a = vel.array(x)
        return (lambda: vel_fn(a)), (lambda: np_fn(x))
    return setup


def _same_sorted_values(v, p):
    return np.array_equal(np.asarray(v), np.sort(p))


def _same_sorted_counts(v, p):
    order = np.argsort(p.values)
    return np.array_equal(np.asarray(v.values), p.values[order]) and np.array_equal(np.asarray(v.counts),
                                                                                    p.counts[order])


for _n, _size in ((10**6, "1e6"), (10**7, "1e7")):
    for _name, _dt in (("f64", np.float64), ("f32", np.float32), ("i64", np.int64)):
        for _nearly, _kind in ((False, "random"), (True, "nearly sorted")):
            CASES.append(Case(f"sort {_name} {_size} {_kind}", _sort_case(_n, _dt, _nearly), same_values, target=1.0))
            _setup, _check = _argsort_case(_n, _dt, _nearly)
            CASES.append(Case(f"argsort {_name} {_size} {_kind}", _setup, _check, target=1.0))
CASES += [
    Case("unique_values 1e6 i64 (1000 distinct)", _unique(vel.unique_values, np.unique_values), _same_sorted_values,
         target=1.0),
    Case("unique_counts 1e6 i64 (1000 distinct)", _unique(vel.unique_counts, np.unique_counts), _same_sorted_counts,
         target=1.0),
]


# ---- the standard namespace: linear algebra and scikit-learn ---------------------

def _namespace_linalg(make, xp_fn, np_fn):
    def setup():
        import velmora.array_api as xp
        x = make()
        a = xp.asarray(x)
        return (lambda: xp_fn(xp, a)), (lambda: np_fn(x))
    return setup


def _same_singular_values(v, p):
    return np.allclose(np.asarray(v.S), p.S, rtol=1e-9, atol=1e-12 * p.S.max())


def _same_slogdet(v, p):
    return float(v.sign) == float(p.sign) and np.isclose(float(v.logabsdet), float(p.logabsdet), rtol=1e-12)


def _sklearn(make_estimator):
    """The estimator's fit_transform on velmora arrays (array API dispatch) against NumPy arrays."""
    def setup():
        os.environ.setdefault("SCIPY_ARRAY_API", "1")
        from sklearn import config_context
        import velmora.array_api as xp
        x = rng().standard_normal((10**5, 50))
        a = xp.asarray(x)

        def on_velmora():
            with config_context(array_api_dispatch=True):
                return make_estimator().fit_transform(a)
        return on_velmora, (lambda: make_estimator().fit_transform(x))
    return setup


CASES += [
    Case("linalg.svd 1000x500 f64", _namespace_linalg(lambda: rng().standard_normal((1000, 500)),
                                                      lambda xp, a: xp.linalg.svd(a, full_matrices=False),
                                                      lambda x: np.linalg.svd(x, full_matrices=False)),
         _same_singular_values, target=1.0),
    Case("linalg.slogdet n=1000", _namespace_linalg(lambda: _square(1000), lambda xp, a: xp.linalg.slogdet(a),
                                                    np.linalg.slogdet), _same_slogdet, target=1.0),
    Case("linalg.vector_norm 1e7 f64", _namespace_linalg(lambda: rng().standard_normal(10**7),
                                                         lambda xp, a: xp.linalg.vector_norm(a),
                                                         np.linalg.vector_norm), _close_scalar(1e-12), target=1.0),
]
try:
    import sklearn  # noqa: F401
except ImportError:
    pass
else:
    from sklearn.decomposition import PCA
    from sklearn.preprocessing import StandardScaler
    CASES += [
        Case("sklearn PCA(svd_solver='full') 1e5x50", _sklearn(lambda: PCA(n_components=10, svd_solver="full")),
             close_values(1e-8, 1e-8), target=1.0),
        Case("sklearn StandardScaler 1e5x50", _sklearn(StandardScaler), close_values(1e-12, 1e-12), target=1.0),
    ]
