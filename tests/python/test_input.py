import array as pyarray
import ctypes
import struct

import numpy as np
import pytest

import velmora as vel
from conftest import raises

DTYPE_MSG = "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"


@pytest.mark.parametrize("data,dtype,shape,values", [
    ([1, 2, 3], vel.i64, (3,), [1, 2, 3]),
    ([1, 2.5], vel.f64, (2,), [1.0, 2.5]),
    ([True, False], vel.bool, (2,), [True, False]),
    ([True, 2], vel.i64, (2,), [1, 2]),
    (((1, 2), [3, 4]), vel.i64, (2, 2), [[1, 2], [3, 4]]),
    ([[[1.5]]], vel.f64, (1, 1, 1), [[[1.5]]]),
    ([], vel.f64, (0,), []),
    ([[], []], vel.f64, (2, 0), [[], []]),
])
def test_sequence_inference(data, dtype, shape, values):
    a = vel.array(data)
    assert (a.dtype, a.shape, a.tolist()) == (dtype, shape, values)


@pytest.mark.parametrize("data,dtype,values", [
    ([1.0, 2.0], vel.i32, [1, 2]),
    ([True], vel.f32, [1.0]),
    ([2**40 + 3, -1], vel.i32, [3, -1]),
    ([1e20, float("inf")], vel.i64, [-2**63, -2**63]),
    ([1, 0.5], vel.f32, [1.0, 0.5]),
])
def test_sequence_with_dtype(data, dtype, values):
    assert vel.array(data, dtype=dtype).tolist() == values


@pytest.mark.parametrize("data,dtype,exc,message", [
    ([[1, 2], [3]], None, ValueError, "ragged nested sequence"),
    ([1, [2, 3]], None, ValueError, "ragged nested sequence"),
    ([[1, 2], 3], None, ValueError, "ragged nested sequence"),
    ([1, []], None, ValueError, "ragged nested sequence"),
    ([1, "a"], None, TypeError, "velmora arrays only support bool, int and float elements"),
    ([1, None], None, TypeError, "velmora arrays only support bool, int and float elements"),
    (5, None, TypeError, "expected a sequence, buffer, or velmora Array"),
    ("abc", None, TypeError, "expected a sequence, buffer, or velmora Array"),
    (range(3), None, TypeError, "expected a sequence, buffer, or velmora Array"),
    ([1.5], vel.i32, TypeError, "cannot convert non-integral float to integer dtype"),
    ([float("nan")], vel.i64, TypeError, "cannot convert non-integral float to integer dtype"),
    ([1, 0], vel.bool, RuntimeError, "std::bad_cast"),
    ([2**64], None, RuntimeError, "std::bad_cast"),
    ([1], "f32", TypeError, DTYPE_MSG),
    ("abc", 1, TypeError, DTYPE_MSG),  # dtype is checked before data
    (None, None, TypeError, "expected a sequence, buffer, or velmora Array"),
])
def test_sequence_errors(data, dtype, exc, message):
    with raises(exc, message):
        vel.array(data, dtype=dtype)


def test_deep_and_self_containing_sequences():
    nested = [1.0]
    for _ in range(63):
        nested = [nested]
    assert vel.array(nested).ndim == 64
    with raises(ValueError, "too many dimensions (at most 64)"):
        vel.array([nested])
    loop = []
    loop.append(loop)
    with raises(ValueError, "too many dimensions (at most 64)"):
        vel.array(loop)


@pytest.mark.parametrize("np_dtype,vel_dtype", [
    (np.float32, vel.f32), (np.float64, vel.f64), (np.int32, vel.i32), (np.int64, vel.i64), (np.bool_, vel.bool),
    (np.float16, vel.f32), (np.int8, vel.i32), (np.uint8, vel.i32), (np.int16, vel.i32), (np.uint16, vel.i32),
    (np.uint32, vel.i32), (np.uint64, vel.i64),
])
def test_numpy_import(np_dtype, vel_dtype):
    src = (np.arange(12) % 5).astype(np_dtype).reshape(3, 4)
    a = vel.array(src)
    assert a.dtype is vel_dtype and a.shape == (3, 4)
    assert a.tolist() == src.tolist()


def test_buffer_value_semantics():
    assert vel.array(bytes([1, 255])).tolist() == [1, 255]
    half = np.array([1.0, np.inf, -2.5, 6.1e-5], dtype=np.float16)
    assert vel.array(half).tolist() == half.astype(np.float64).tolist()
    assert vel.array(np.array([2**32 + 7], dtype=np.uint64)).tolist() == [2**32 + 7]
    assert vel.array(np.array([2**63], dtype=np.uint64)).tolist() == [-2**63]
    assert vel.array(np.array([-1], dtype=np.int8), dtype=vel.i64).tolist() == [-1]
    assert vel.array(np.array([255], dtype=np.uint8), dtype=vel.f32).tolist() == [255.0]
    assert vel.array(np.array([0.0, -0.0, np.nan]), dtype=vel.bool).tolist() == [False, False, True]
    assert vel.array(pyarray.array("d", [1.5, 2.5])).tolist() == [1.5, 2.5]


@pytest.mark.parametrize("src,dtype,values", [
    (np.array([1.9, -2.7, 3.0]), vel.i32, [1, -2, 3]),
    (np.array([1.9, -2.7], dtype=np.float32), vel.i64, [1, -2]),
    (np.array([2.5, np.nan, np.inf], dtype=np.float16), vel.i32, [2, -2**31, -2**31]),
    (np.array([1e20]), vel.i64, [-2**63]),
])
def test_float_buffer_to_integer_converts_values(src, dtype, values):
    assert vel.array(src, dtype=dtype).tolist() == values


@pytest.mark.parametrize("make,dtype,exc,message", [
    (lambda: memoryview(struct.pack("<ff", 1, 2)).cast("B").cast("f"), None, None, None),
    (lambda: np.array([1.0], dtype=np.dtype("<f4")).view(np.dtype(">f4")), None, TypeError, "unsupported buffer format"),
    (lambda: np.array([1 + 2j]), None, TypeError, "unsupported buffer format"),
    (lambda: np.array([1 + 2j]), vel.f64, TypeError, "unsupported buffer format"),
    (lambda: np.array([b"ab"]), vel.i32, TypeError, "unsupported buffer format"),
])
def test_buffer_errors(make, dtype, exc, message):
    src = make()
    if exc is None:
        assert vel.array(src).tolist() == [1.0, 2.0]
    else:
        with raises(exc, message):
            vel.array(src, dtype=dtype)


def unaligned(values, dtype):
    """A NumPy array of `values` one byte past an aligned address (NumPy exports "=" + format)."""
    dtype = np.dtype(dtype)
    raw = np.zeros(len(values) * dtype.itemsize + 1, dtype=np.uint8)[1:].view(dtype)
    raw[:] = values
    return raw


LITTLE = np.dtype("<f8").newbyteorder("<")  # exports "<d", the order named explicitly


@pytest.mark.parametrize("make,fmt,dtype", [
    (lambda v: unaligned(v, np.float64), "=d", vel.f64),
    (lambda v: unaligned(v, np.float32), "=f", vel.f32),
    (lambda v: unaligned(v, np.int32), "=i", vel.i32),
    (lambda v: unaligned(v, np.int64), "=q", vel.i64),
    (lambda v: np.array(v, dtype=LITTLE), "<d", vel.f64),
    (lambda v: unaligned(v, LITTLE), "<d", vel.f64),
    (lambda v: (ctypes.c_double * len(v))(*v), "<d", vel.f64),
    (lambda v: (ctypes.c_int32 * len(v))(*v), "<i", vel.i32),
])
def test_native_byte_order_prefixes_read_as_the_plain_format(make, fmt, dtype):
    values = [1.5, -2.0, 3.0, 2.0**40] if dtype in (vel.f32, vel.f64) else [1, -2, 3, 2**30]
    src = make(values)
    assert memoryview(src).format == fmt
    a = vel.array(src)
    assert a.dtype == dtype and a.tolist() == values
    assert vel.array(src, dtype=vel.f64).tolist() == [float(v) for v in values]


@pytest.mark.parametrize("src", [
    np.array([1.0, 2.0], dtype=">f8"),
    unaligned([1.0, 2.0], ">f8"),
    (ctypes.c_double.__ctype_be__ * 2)(1.0, 2.0),
])
def test_foreign_byte_order_stays_refused(src):
    assert memoryview(src).format[0] == ">"
    with raises(TypeError, "unsupported buffer format"):
        vel.array(src)


def test_buffer_refused_by_exporter():
    # The exporter's own error comes through.
    with pytest.raises(ValueError, match="cannot include dtype 'M' in a buffer"):
        vel.array(np.array(["2020"], dtype="M8[D]"))
    # Views are requested with strides, so a transposed array imports as a copy.
    assert vel.array(np.arange(6.0).reshape(2, 3).T).tolist() == [[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]
    assert vel.array(np.ascontiguousarray(np.arange(6.0).reshape(2, 3).T)).shape == (3, 2)


def test_array_and_asarray_identity():
    a = vel.array([1.0, 2.0])
    b = vel.array(a)
    assert b is not a and b.tolist() == a.tolist()
    assert vel.asarray(a) is a
    assert vel.asarray(a, dtype=a.dtype) is a
    c = vel.asarray(a, dtype=vel.i32)
    assert c is not a and c.dtype is vel.i32
    assert vel.asarray([1, 2]).tolist() == [1, 2]
    with raises(TypeError, DTYPE_MSG):
        vel.asarray(a, dtype="x")
