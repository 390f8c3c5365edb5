"""Engine operations on arrays without axes and arrays with an empty axis, against NumPy."""
import math

import numpy as np
import pytest

import velmora as vel
from conftest import raises

SHAPES = [(), (0,), (0, 3), (3, 0), (2, 0, 4)]
TYPES = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}


def sample(shape, name):
    x = np.arange(1, 1 + math.prod(shape)).reshape(shape) % 3
    return x.astype(TYPES[name])


def same(got, want, dtype=None):
    """Shape and values as NumPy's; the element type NumPy's, or `dtype` where
    velmora's promotion differs (the same rule as for non-empty arrays)."""
    want = np.asarray(want)
    got_np = np.asarray(memoryview(got))
    assert got_np.shape == want.shape
    assert got_np.dtype == (want.dtype if dtype is None else np.dtype(dtype))
    assert np.array_equal(got_np, want, equal_nan=True)


def promoted(f, name):
    """The element type velmora gives f on a one-element array of type `name`."""
    return np.asarray(memoryview(f(vel.array(sample((1,), name))))).dtype


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("name", ["f32", "f64", "i32", "i64"])
def test_arithmetic_and_broadcasting(shape, name):
    x = sample(shape, name)
    a = vel.array(x)
    same(a + a, x + x)
    same(a * 2, x * 2, promoted(lambda v: v * 2, name))
    same(a - vel.array(np.array(1, x.dtype)), x - x.dtype.type(1))  # shape () as a scalar
    same(a == a, x == x)
    same(-a, -x)
    same(a.astype(vel.f64), x.astype(np.float64))
    row = sample(shape[-1:], name)
    if shape:
        same(a + vel.array(row), x + row)


@pytest.mark.parametrize("left, right", [((0, 3), (3,)), ((0, 3), (1, 3)), ((1,), (0,)), ((), (2, 0, 4)),
                                         ((2, 1, 4), (0, 1)), ((0, 1), (5,))])
def test_broadcast_shapes_with_empty_axes(left, right):
    x, y = sample(left, "f64"), sample(right, "f64")
    same(vel.array(x) + vel.array(y), x + y)


def test_an_empty_axis_does_not_broadcast_against_2():
    with pytest.raises(ValueError):
        vel.zeros(2) + vel.array(np.zeros((0,)))


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("name", ["f32", "f64", "i32", "i64", "bool"])
def test_whole_reductions(shape, name):
    x = sample(shape, name)
    a = vel.array(x)
    want_sum = x.sum() if name != "bool" else np.count_nonzero(x)
    assert a.sum() == want_sum
    if x.size:
        assert a.mean() == pytest.approx(float(np.mean(x)))
        assert a.min() == x.min() and a.max() == x.max()
    else:
        assert math.isnan(a.mean())
        with raises(ValueError, "min of empty array"):
            a.min()
        with raises(ValueError, "max of empty array"):
            a.max()


@pytest.mark.parametrize("shape, axis", [((0, 3), 0), ((0, 3), 1), ((3, 0), 1), ((3, 0), 0), ((2, 0, 4), 1),
                                         ((2, 0, 4), 2), ((2, 0, 4), 0)])
def test_axis_reductions(shape, axis):
    x = sample(shape, "f64")
    a = vel.array(x)
    same(a.sum(axis), x.sum(axis=axis))
    with np.errstate(invalid="ignore", divide="ignore"):
        same(a.mean(axis), x.mean(axis=axis) if x.shape[axis] else np.full(x.sum(axis=axis).shape, np.nan))
    if x.shape[axis]:
        same(a.min(axis), x.min(axis=axis))
    else:
        with raises(ValueError, "min_axis empty"):
            a.min(axis)


@pytest.mark.parametrize("m, k, n", [(2, 0, 3), (0, 4, 3), (2, 4, 0), (0, 0, 0)])
@pytest.mark.parametrize("name", ["f32", "f64", "i32", "i64"])
def test_products_with_an_empty_side(m, k, n, name):
    x, y = sample((m, k), name), sample((k, n), name)
    same(vel.matmul(vel.array(x), vel.array(y)), x @ y)
    same(vel.array(x) @ vel.array(y), x @ y)
    same(vel.matmul(vel.array(sample((3, m, k), name)), vel.array(y)), sample((3, m, k), name) @ y)
    if m == 0 and k == 0:
        assert vel.dot(vel.array(x.reshape(0)), vel.array(x.reshape(0))) == 0


def test_transpose_and_copies():
    for shape in [(0, 3), (3, 0)]:
        x = sample(shape, "i32")
        same(vel.array(x).T, x.T)
        same(vel.array(x).copy(), x)


@pytest.mark.parametrize("name", ["f64", "f32", "i64"])
def test_factorisations_of_a_0_by_0_matrix(name):
    e = vel.array(np.zeros((0, 0), TYPES[name]))
    assert vel.det(e) == 1
    assert vel.rank(e) == 0
    assert vel.inv(e).shape == (0, 0)
    assert vel.solve(e, vel.array(np.zeros((0,), TYPES[name]))).shape == (0,)
    assert [f.shape for f in vel.lu(e)] == [(0, 0), (0, 0), (0,)]
    assert vel.cholesky(e).shape == (0, 0)
    assert [f.shape for f in vel.qr(vel.array(np.zeros((3, 0), TYPES[name])))] == [(3, 0), (0, 0)]
    if name != "i64":
        values, vectors = vel.eig(e)
        assert values.shape == (0,) and vectors.shape == (0, 0)
        with raises(ValueError, "Array: dimension cannot be 0"):
            vel.svd(e)


def test_documented_refusals_stay():
    with raises(RuntimeError, "norm of empty"):
        vel.norm(vel.array(np.zeros(0)))
    with raises(ValueError, "lu requires 2-D"):
        vel.det(vel.array(np.float64(1.0)))
    with raises(ValueError, "eig_sym requires 2-D"):
        vel.eig(vel.array(np.float64(1.0)))
    assert vel.diag(vel.array(np.zeros(0))).shape == (0, 0)
    assert vel.diagonal(vel.array(np.zeros((0, 3)))).shape == (0,)
