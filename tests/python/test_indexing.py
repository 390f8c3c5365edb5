import numpy as np
import pytest

import velmora as vel
from conftest import raises


@pytest.fixture
def a():
    return vel.array([10, 20, 30])


@pytest.fixture
def m():
    return vel.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


def test_scalar_reads(a, m):
    assert (a[0], a[-1], a[True]) == (10, 30, 20) and type(a[0]) is int
    assert m[1, 2] == 6.0 and type(m[1, 2]) is float
    assert vel.array([True, False])[1] is False


KEYS = [slice(1, None), slice(None, None, -1), slice(None, None, 2), slice(None, 100), slice(2, None, -1),
        slice(2, -100, -1), slice(-2, None), slice(None, None, 2**70), slice(None, None, -2**63),
        slice(-2**70, 2**70, 2), slice(2**70, -2**70, -2**64), slice(1, None, -(2**63 - 1))]


@pytest.mark.parametrize("key", KEYS, ids=str)
def test_slices_follow_python(a, key):
    assert a[key].tolist() == [10, 20, 30][key]


@pytest.mark.parametrize("key", [slice(1, 1), slice(5, None), slice(0, -100), slice(2, -1, -1)], ids=str)
def test_empty_selection(a, key):
    got = a[key]
    assert (got.shape, got.dtype, got.tolist()) == ((0,), vel.i64, [])


def test_multi_axis_selection(m):
    assert m[1].tolist() == [4.0, 5.0, 6.0] and m[:, 1].tolist() == [2.0, 5.0]
    x = np.arange(60).reshape(3, 4, 5)
    v = vel.array(x)
    for key in [(slice(None, None, -1), 2), (1, slice(None, None, 2), slice(1, None)),
                (slice(None), slice(None, None, -2), slice(None, None, -3)), ()]:
        assert v[key].tolist() == x[key].tolist()
    row = m[1]
    row[0] = 99.0
    assert m[1, 0] == 4.0
    assert m[()].tolist() == m.tolist()


@pytest.mark.parametrize("key,exc,message", [
    (3, IndexError, "index out of bounds"), (-4, IndexError, "index out of bounds"),
    ((0, 0), IndexError, "too many indices"), (1.0, TypeError, "indices must be integers or slices"),
    (2**64, RuntimeError, "std::bad_cast"),
    (-2**63, IndexError, "index out of bounds"), ("0", TypeError, "indices must be integers or slices"),
    ((slice(None), 1.5), TypeError, "indices must be integers or slices"),
])
def test_read_errors(a, key, exc, message):
    with raises(exc, message):
        a[key]


def test_step_zero_is_interpreter_error(a):
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        a[::0]


def test_writes(m):
    m[0, 1] = 7
    assert m[0, 1] == 7.0
    m[-1, -1] = True
    assert m[1, 2] == 1.0
    i32 = vel.zeros(2, dtype=vel.i32)
    i32[0] = 2**31
    assert i32[0] == -2**31
    f32 = vel.zeros(1, dtype=vel.f32)
    f32[0] = True
    assert f32[0] == 1.0


def test_none_ellipsis_lists_and_row_writes(a, m):
    assert a[None].shape == (1, 3) and a[...].tolist() == [10, 20, 30] and a[[0, 1]].tolist() == [10, 20]
    m[0] = 7
    m[0, 1:] = [8, 9]
    m[1, 2] = [5]
    assert m.tolist() == [[7.0, 8.0, 9.0], [4.0, 5.0, 5.0]]


@pytest.mark.parametrize("target,key,value,exc,message", [
    ("m", (0, 1), "x", TypeError, "assignment value must be a scalar"),
    ("m", (0, slice(None)), {}, TypeError, "assignment value must be a scalar"),
    ("m", slice(None), [1, 2], ValueError, "could not broadcast input array from shape (2,) into shape (2,3)"),
])
def test_write_errors_of_other_values(m, target, key, value, exc, message):  # noqa: ARG001
    before = m.tolist()
    with raises(exc, message):
        m[key] = value
    assert m.tolist() == before


@pytest.mark.parametrize("target,key,value,exc,message", [
    ("m", (5, 0), "x", TypeError, "assignment value must be a scalar"),
    ("m", (5, 0), 1.0, IndexError, "index out of bounds"),
    ("m", (0, 0), 2**1100, RuntimeError, "std::bad_cast"),
    ("i32", 0, 1.5, RuntimeError, "std::bad_cast"),
    ("i32", 0, 2**64, RuntimeError, "std::bad_cast"),
    ("bool", 0, 1, RuntimeError, "std::bad_cast"),
])
def test_write_errors_leave_array_unchanged(m, target, key, value, exc, message):
    arrays = {"m": m, "i32": vel.zeros(2, dtype=vel.i32), "bool": vel.zeros(2, dtype=vel.bool)}
    x = arrays[target]
    before = x.tolist()
    with raises(exc, message):
        x[key] = value
    assert x.tolist() == before
