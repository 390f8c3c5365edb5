import gc

import numpy as np
import pytest

import velmora as vel
from conftest import raises


def test_tolist_and_repr():
    assert vel.array([[1, 2], [3, 4]]).tolist() == [[1, 2], [3, 4]]
    assert type(vel.array([[1, 2]]).tolist()[0][0]) is int
    assert vel.array([1.5]).tolist() == [1.5]
    assert vel.array([True]).tolist() == [True]
    assert repr(vel.array([1, 2, 3])) == str(vel.array([1, 2, 3])) == "array([1, 2, 3], dtype=i64)"
    assert repr(vel.zeros((2, 2))) == "array([[0.0, 0.0], [0.0, 0.0]], dtype=f64)"
    assert repr(vel.array([0.1], dtype=vel.f32)) == "array([0.10000000149011612], dtype=f32)"
    assert repr(vel.array([True, False])) == "array([True, False], dtype=bool)"
    assert repr(vel.array([float("nan"), -float("inf"), 1e-7])) == "array([nan, -inf, 1e-07], dtype=f64)"


def test_len_iter_bool():
    assert len(vel.zeros((4, 2))) == 4
    assert list(vel.array([[1, 2, 3], [4, 5, 6]])) == [1, 2, 3, 4, 5, 6]
    a = vel.array([1.0, 2.0])
    it = iter(a)
    del a
    gc.collect()
    assert list(it) == [1.0, 2.0]
    assert list(it) == []
    assert type(iter(vel.zeros(1))).__name__ == "velmora_array_iterator"


@pytest.mark.parametrize("data,truth", [
    ([0], False), ([2.5], True), ([float("nan")], True), ([-0.0], False), ([True], True), ([[0.0]], False),
])
def test_truth(data, truth):
    assert bool(vel.array(data)) is truth


def test_truth_ambiguous():
    with raises(TypeError, "the truth value of an array with more than one element is ambiguous"):
        bool(vel.array([1, 2]))


def test_memoryview_is_writable_view():
    a = vel.array([1, 2, 3])
    m = memoryview(a)
    assert (m.format, m.itemsize, m.shape, m.strides, m.readonly) == ("q", 8, (3,), (8,), False)
    m[0] = 9
    assert a.tolist() == [9, 2, 3]


@pytest.mark.parametrize("dtype,fmt,itemsize", [
    (vel.f32, "f", 4), (vel.f64, "d", 8), (vel.i32, "i", 4), (vel.i64, "q", 8), (vel.bool, "?", 1),
])
def test_export_formats(dtype, fmt, itemsize):
    m = memoryview(vel.zeros((2, 3), dtype=dtype))
    assert (m.format, m.itemsize, m.strides) == (fmt, itemsize, (3 * itemsize, itemsize))


def test_contiguity_requests():
    import ctypes

    def request(arr, flags):
        view = (ctypes.c_byte * 96)()
        api = ctypes.pythonapi
        api.PyObject_GetBuffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
        api.PyBuffer_Release.argtypes = [ctypes.c_void_p]
        api.PyObject_GetBuffer(arr, ctypes.addressof(view), flags)
        api.PyBuffer_Release(ctypes.addressof(view))

    PyBUF_F = 0x0040 | 0x0018
    PyBUF_C = 0x0020 | 0x0018
    for shape in [(2, 3), (1, 3), (3, 1)]:
        with raises(BufferError, "velmora array is not Fortran-contiguous"):
            request(vel.zeros(shape, dtype=vel.f32), PyBUF_F)
        request(vel.zeros(shape), PyBUF_C)
    for shape in [5, (1, 1)]:
        request(vel.zeros(shape), PyBUF_F)


def test_numpy_view_shares_memory():
    a = vel.arange(6).reshape((2, 3))
    v = np.asarray(a)
    assert v.dtype == np.int64 and v.shape == (2, 3)
    v[1, 2] = -5
    assert a.tolist() == [[0, 1, 2], [3, 4, -5]]
    del a
    gc.collect()
    assert v.tolist() == [[0, 1, 2], [3, 4, -5]]  # the view keeps the array alive
    b = vel.array([True, False])
    assert np.asarray(b).dtype == np.bool_


@pytest.mark.parametrize("dtype", [vel.f32, vel.f64, vel.i32, vel.i64, vel.bool])
def test_round_trip_through_numpy(dtype):
    a = vel.arange(1, 13).astype(dtype).reshape((3, 4))
    assert vel.array(np.asarray(a)).tolist() == a.tolist()
