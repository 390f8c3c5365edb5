import math

import pytest

import velmora as vel
from conftest import raises

DTYPE_MSG = "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"


@pytest.mark.parametrize("dtype,itemsize", [(vel.f32, 4), (vel.f64, 8), (vel.i32, 4), (vel.i64, 8), (vel.bool, 1)])
def test_attributes(dtype, itemsize):
    a = vel.zeros((2, 3), dtype=dtype)
    assert a.dtype is dtype
    assert (a.shape, a.strides, a.ndim, a.size, a.itemsize, a.layout) == ((2, 3), (3, 1), 2, 6, itemsize, "row-major")


def test_transpose(f32_2x3):
    t = f32_2x3.T
    assert t.shape == (3, 2) and t.strides == (2, 1)
    assert t.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]] == f32_2x3.transpose().tolist()
    big = vel.arange(0, 70 * 45).reshape((70, 45))  # crosses transpose tiles
    assert big.T.tolist() == [list(col) for col in zip(*big.tolist())]
    v = vel.arange(3)
    with raises(ValueError, ".T requires 2-D"):
        v.T
    with raises(ValueError, "transpose() requires 2-D"):
        v.transpose()


def test_copy_is_independent(f32_2x3):
    c = f32_2x3.copy()
    assert c is not f32_2x3
    memoryview(c)[0, 0] = 9.0
    assert f32_2x3.tolist()[0][0] == 1.0 and c.tolist()[0][0] == 9.0


@pytest.mark.parametrize("values,dtype,expected", [
    ([1.9, -1.9], vel.i32, [1, -1]),
    ([2.7, -2.7], vel.i64, [2, -2]),
    ([4294967297, -1], vel.i32, [1, -1]),
    ([float("nan"), -0.0, 0.5], vel.bool, [True, False, True]),
    ([True, False], vel.f32, [1.0, 0.0]),
    ([float("nan"), float("inf"), -float("inf"), 1e20], vel.i32, [-2**31] * 4),
    ([float("nan"), float("inf"), 1e20], vel.i64, [-2**63] * 3),
])
def test_astype(values, dtype, expected):
    out = vel.array(values).astype(dtype)
    assert out.dtype is dtype and out.tolist() == expected


def test_astype_errors_and_same_type():
    a = vel.array([1.5, 2.5])
    with raises(TypeError, "astype() requires a dtype"):
        a.astype(None)
    with raises(TypeError, DTYPE_MSG):
        a.astype("f32")
    b = a.astype(a.dtype)
    assert b is not a and b.tolist() == a.tolist()


def test_reshape():
    a = vel.array([1, 2, 3, 4, 5, 6])
    assert a.reshape((2, 3)).tolist() == [[1, 2, 3], [4, 5, 6]]
    assert a.reshape([2, 2]).tolist() == [[1, 2], [3, 4]]
    assert a.reshape((2, 4)).tolist() == [[1, 2, 3, 4], [5, 6, 0, 0]]
    assert a.reshape((2, 3)).reshape(6).shape == (6,)
    assert a.tolist() == [1, 2, 3, 4, 5, 6]  # source unchanged


@pytest.mark.parametrize("shape,exc,message", [
    (0, ValueError, "dimensions must be positive"),
    ((2, -1), ValueError, "dimensions must be positive"),
    ((), ValueError, "Array: shape cannot be empty"),
    (2.0, TypeError, "shape must be an int or a sequence of ints"),
    ([2.0], RuntimeError, "std::bad_cast"),
    ((2**32, 2**32), ValueError, "Array: too many elements"),
    ((1,) * 65, ValueError, "too many dimensions (at most 64)"),
])
def test_reshape_errors(shape, exc, message):
    a = vel.arange(6)
    with raises(exc, message):
        a.reshape(shape)
    assert a.tolist() == [0, 1, 2, 3, 4, 5]
