"""eye, identity, linspace, meshgrid, tril, triu and the *_like functions against NumPy."""
import numpy as np
import pytest

import velmora as vel
from conftest import raises

NP = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}
VEL = {"f32": vel.f32, "f64": vel.f64, "i32": vel.i32, "i64": vel.i64, "bool": vel.bool}
VEL_OF = {np.dtype(t).name: VEL[n] for n, t in NP.items()}
SHAPES = [(), (0,), (4,), (2, 3), (3, 0), (2, 3, 4)]


def same(a, x):
    x = np.asarray(x)
    assert isinstance(a, vel.Array)
    assert (a.dtype, a.shape) == (VEL_OF[x.dtype.name], x.shape)
    assert np.array_equal(np.asarray(a), x, equal_nan=True)


def sample(shape, name):
    x = np.random.default_rng(0).integers(-9, 9, size=shape)
    return (x > 0 if name == "bool" else x).astype(NP[name])


@pytest.mark.parametrize("name", NP)
@pytest.mark.parametrize("rows,cols,k", [(3, None, 0), (2, 4, 1), (4, 2, -1), (3, 3, 5), (3, 3, -5), (0, 2, 0),
                                         (2, 0, 0), (1, 1, 0)])
def test_eye_and_identity(name, rows, cols, k):
    same(vel.eye(rows, cols, k=k, dtype=VEL[name]), np.eye(rows, cols, k=k, dtype=NP[name]))
    same(vel.identity(rows, dtype=VEL[name]), np.identity(rows, dtype=NP[name]))
    same(vel.eye(rows), np.eye(rows))


@pytest.mark.parametrize("name", ["f32", "f64"])
@pytest.mark.parametrize("start,stop,num,endpoint", [(0, 1, 5, True), (0, 1, 5, False), (-3.5, 7.25, 50, True),
                                                     (2, 2, 4, True), (0, 1, 1, True), (0, 1, 1, False),
                                                     (0, 1, 0, True), (1e-320, 2e-320, 7, True), (5, -5, 11, False),
                                                     (0, 1, 1000001, True)])
def test_linspace_matches_numpy_bit_for_bit(name, start, stop, num, endpoint):
    same(vel.linspace(start, stop, num, endpoint=endpoint, dtype=VEL[name]),
         np.linspace(start, stop, num, endpoint=endpoint, dtype=NP[name]))


def test_linspace_defaults_to_fifty_f64_values():
    same(vel.linspace(0, 1), np.linspace(0, 1))


@pytest.mark.parametrize("indexing", ["xy", "ij"])
@pytest.mark.parametrize("lengths", [(), (3,), (3, 2), (2, 0, 4), (1, 3, 2, 2)])
def test_meshgrid_matches_numpy(indexing, lengths):
    xs = [sample((n,), name) for n, name in zip(lengths, ["f64", "i32", "bool", "f32"])]
    got = vel.meshgrid(*[vel.array(x) for x in xs], indexing=indexing)
    want = np.meshgrid(*xs, indexing=indexing)
    assert isinstance(got, list) and len(got) == len(want)
    for g, w in zip(got, want):
        same(g, w)


@pytest.mark.parametrize("name", NP)
@pytest.mark.parametrize("shape", [(3, 3), (2, 5), (5, 2), (2, 3, 4), (0, 3), (3, 0)])
@pytest.mark.parametrize("k", [-2, -1, 0, 1, 3, 10**18, -10**18])
def test_tril_triu(name, shape, k):
    x = sample(shape, name)
    same(vel.tril(vel.array(x), k), np.tril(x, k))
    same(vel.triu(vel.array(x), k=k), np.triu(x, k))


@pytest.mark.parametrize("name", NP)
@pytest.mark.parametrize("shape", SHAPES)
def test_like_functions_keep_shape_and_dtype(name, shape):
    x = sample(shape, name)
    a = vel.array(x)
    same(vel.zeros_like(a), np.zeros_like(x))
    same(vel.ones_like(a), np.ones_like(x))
    same(vel.empty_like(a), np.zeros_like(x))
    same(vel.full_like(a, True if name == "bool" else 7), np.full_like(x, True if name == "bool" else 7))
    for other in NP:
        same(vel.zeros_like(a, dtype=VEL[other]), np.zeros_like(x, dtype=NP[other]))
        same(vel.ones_like(a, dtype=VEL[other]), np.ones_like(x, dtype=NP[other]))


def test_full_like_converts_as_full():
    same(vel.full_like(vel.array([1.0, 2.0]), 3), np.array([3.0, 3.0]))
    same(vel.full_like(vel.array([1, 2]), 2.0), np.array([2, 2]))
    with raises(TypeError, "cannot convert non-integral float to i64"):
        vel.full_like(vel.array([1, 2]), 2.5)
    with raises(TypeError, "full_like(): fill value must be a scalar"):
        vel.full_like(vel.array([1, 2]), [1])


def test_large_results_match_numpy():
    same(vel.eye(3000, k=7), np.eye(3000, k=7))
    same(vel.linspace(-1, 3, 10**6 + 3), np.linspace(-1, 3, 10**6 + 3))
    x = np.random.default_rng(1).standard_normal((4, 300, 300))
    same(vel.tril(vel.array(x), -3), np.tril(x, -3))


@pytest.mark.parametrize("call,exc,message", [
    (lambda: vel.eye(-1), ValueError, "eye: n_rows must be non-negative"),
    (lambda: vel.eye(2, -2), ValueError, "eye: n_cols must be non-negative"),
    (lambda: vel.eye(2.0), TypeError, "eye: n_rows must be an int, not float"),
    (lambda: vel.eye(2, dtype="f64"), TypeError, "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"),
    (lambda: vel.identity(-3), ValueError, "identity: n must be non-negative"),
    (lambda: vel.linspace(0, 1, -1), ValueError, "linspace: num must be non-negative"),
    (lambda: vel.linspace(0, 1, 5, dtype=vel.i32), TypeError, "linspace: dtype must be f32 or f64"),
    (lambda: vel.linspace("a", 1), TypeError, "linspace: start must be an int or a float"),
    (lambda: vel.linspace(0, 1, 2.0), TypeError, "linspace: num must be an int, not float"),
    (lambda: vel.linspace(0, 1, 3, endpoint=1), TypeError, "linspace: endpoint must be True or False"),
    (lambda: vel.meshgrid(vel.zeros((2, 2))), ValueError, "meshgrid: arrays must be 1-D"),
    (lambda: vel.meshgrid(vel.zeros(2), indexing="xx"), ValueError, "meshgrid: indexing must be 'xy' or 'ij'"),
    (lambda: vel.tril(vel.zeros(3)), ValueError, "tril: x must have at least 2 axes"),
    (lambda: vel.triu(vel.zeros(3)), ValueError, "triu: x must have at least 2 axes"),
    (lambda: vel.zeros_like(vel.zeros(2), dtype=3), TypeError,
     "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"),
])
def test_errors(call, exc, message):
    with raises(exc, message):
        call()
