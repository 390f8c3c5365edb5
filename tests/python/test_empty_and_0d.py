"""Arrays without axes (shape ()) and arrays with empty axes: where they come from,
what still refuses them, and how the Array object behaves on them, against NumPy."""
import array as pyarray
import copy
import ctypes
import operator
import pickle

import numpy as np
import pytest

import velmora as vel
from conftest import raises

NP = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}
VEL_OF = {np.dtype(t).name: getattr(vel, name) for name, t in NP.items()}
FORMAT = {"f32": "f", "f64": "d", "i32": "i", "i64": "q", "bool": "?"}
SHAPES = [(), (0,), (0, 3), (3, 0), (2, 0, 4)]
DTYPE_MSG = "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"


def sample(shape, name):
    """A NumPy array of `shape`: the value 3 (True) without axes, nothing when empty."""
    size = int(np.prod(shape, dtype=np.int64))
    return (np.arange(size) + 3).reshape(shape).astype(NP[name])


def same(a, x):
    """a is an Array equal to the NumPy array x: element type, shape and elements."""
    assert isinstance(a, vel.Array)
    assert (a.dtype, a.shape, a.size, a.ndim, a.itemsize) == (VEL_OF[x.dtype.name], x.shape, x.size, x.ndim,
                                                              x.itemsize)
    got, want = a.tolist(), x.tolist()
    assert got == want and type(got) is type(want), (got, want)


def row_major_strides(shape):
    """Strides in elements: each axis steps by the product of the extents after it."""
    return tuple(int(np.prod(shape[k + 1:], dtype=np.int64)) for k in range(len(shape)))


def numpy_error(f, x):
    """(exception type, message) of what NumPy raises for f(x)."""
    with pytest.raises(Exception) as e:
        f(x)
    return e.type, str(e.value)


@pytest.fixture(params=[(s, n) for s in SHAPES for n in NP], ids=lambda p: f"{p[1]}{p[0]}")
def case(request):
    shape, name = request.param
    x = sample(shape, name)
    return vel.array(x), x, name


# ---- the lifted refusals: what now comes through -----------------------------------------

@pytest.mark.parametrize("make,dtype,shape,values", [
    (lambda: vel.array([]), vel.f64, (0,), []),
    (lambda: vel.array([[], []]), vel.f64, (2, 0), [[], []]),
    (lambda: vel.array(((), ())), vel.f64, (2, 0), [[], []]),
    (lambda: vel.array([[[]], [[]]]), vel.f64, (2, 1, 0), [[[]], [[]]]),
    (lambda: vel.array([], dtype=vel.i32), vel.i32, (0,), []),
    (lambda: vel.array([[]], dtype=vel.bool), vel.bool, (1, 0), [[]]),
    (lambda: vel.asarray([[], [], []]), vel.f64, (3, 0), [[], [], []]),
    (lambda: vel.array(np.float64(3)), vel.f64, (), 3.0),
    (lambda: vel.array(np.int32(7)), vel.i32, (), 7),
    (lambda: vel.array(np.array(True)), vel.bool, (), True),
    (lambda: vel.array(np.array(2.5, dtype=np.float16)), vel.f32, (), 2.5),
    (lambda: vel.array(np.array(3.0), dtype=vel.i64), vel.i64, (), 3),
    (lambda: vel.array(np.zeros((0, 3))), vel.f64, (0, 3), []),
    (lambda: vel.array(np.zeros((2, 0), dtype=np.uint8)), vel.i32, (2, 0), [[], []]),
    (lambda: vel.array(np.zeros((4, 0))[::2]), vel.f64, (2, 0), [[], []]),
    (lambda: vel.array(b""), vel.i32, (0,), []),
    (lambda: vel.array(pyarray.array("d")), vel.f64, (0,), []),
    (lambda: vel.from_dlpack(np.array(3.0)), vel.f64, (), 3.0),
    (lambda: vel.from_dlpack(np.array(-2, dtype=np.int16)), vel.i32, (), -2),
    (lambda: vel.from_dlpack(np.zeros((2, 0), dtype=np.int16)), vel.i32, (2, 0), [[], []]),
    (lambda: vel.from_dlpack(np.zeros((0, 3), dtype=np.float32).T), vel.f32, (3, 0), [[], [], []]),
    (lambda: vel.array([10, 20, 30])[5:5], vel.i64, (0,), []),
    (lambda: vel.array([10, 20, 30])[2:-1:-1], vel.i64, (0,), []),
    (lambda: vel.zeros((2, 3))[1:1], vel.f64, (0, 3), []),
    (lambda: vel.zeros((2, 3))[:, 3:], vel.f64, (2, 0), [[], []]),
    (lambda: vel.zeros((2, 3), dtype=vel.i32)[1:1, 0], vel.i32, (0,), []),
])
def test_lifted_refusals(make, dtype, shape, values):
    a = make()
    got = a.tolist()
    assert (a.dtype, a.shape, got, type(got)) == (dtype, shape, values, type(values))


def test_nested_empty_sequences_take_numpys_shape():
    for data in ([], [[]], [[], []], [[[]]], [[[], []], [[], []]], ([(), ()],)):
        same(vel.array(data), np.array(data))


# ---- the refusals that stay ------------------------------------------------------------------

@pytest.mark.parametrize("call,exc,message", [
    (lambda: vel.zeros(0), ValueError, "dimensions must be positive"),
    (lambda: vel.zeros((0,)), ValueError, "dimensions must be positive"),
    (lambda: vel.zeros((2, 0)), ValueError, "dimensions must be positive"),
    (lambda: vel.ones(0), ValueError, "dimensions must be positive"),
    (lambda: vel.empty((3, 0)), ValueError, "dimensions must be positive"),
    (lambda: vel.full(0, 1), ValueError, "dimensions must be positive"),
    (lambda: vel.zeros(()), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.zeros([]), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.ones((), dtype=vel.i32), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.empty(()), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.full((), 1.0), ValueError, "Array: shape cannot be empty"),
    # The dtype and the fill value are still checked before the empty shape.
    (lambda: vel.zeros((), dtype="x"), TypeError, DTYPE_MSG),
    (lambda: vel.full((), 2.5, dtype=vel.i64), TypeError, "cannot convert non-integral float to i64"),
    (lambda: vel.array([1, 2]).reshape(()), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.array(np.array(3.0)).reshape(()), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.array([]).reshape(0), ValueError, "dimensions must be positive"),
    (lambda: vel.arange(0), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.arange(3, 1), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.arange(0.0), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.arange(1.0, 0.0, 0.5), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.array([1, []]), ValueError, "ragged nested sequence"),
    (lambda: vel.array([[], 1]), ValueError, "ragged nested sequence"),
    (lambda: vel.array([[1], []]), ValueError, "ragged nested sequence"),
    (lambda: vel.array([[], [1]]), ValueError, "ragged nested sequence"),
    (lambda: vel.array([[[]], []]), ValueError, "ragged nested sequence"),
    (lambda: vel.CsrMatrix.from_coo(0, 3, [], [], []).to_dense(), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.CscMatrix.from_coo(3, 0, [], [], []).to_dense(), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.CsrMatrix([[0, 0]]).col_ind, ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.CsrMatrix([[0, 0]]).values, ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.CscMatrix([[0.0]]).row_ind, ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.CscMatrix([[0.0]]).values, ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.array(np.array(3.0)).T, ValueError, ".T requires 2-D"),
])
def test_kept_refusals(call, exc, message):
    with raises(exc, message):
        call()


@pytest.mark.parametrize("make,key", [
    (lambda: vel.array([1, 2]), slice(0, 0)), (lambda: vel.zeros((2, 3)), (slice(1, 1), 0)),
])
def test_assigning_to_an_empty_selection_writes_nothing(make, key):
    a = make()
    before = a.tolist()
    a[key] = 1
    assert a.tolist() == before


def test_sparse_pointers_of_matrices_without_entries():
    m = vel.CsrMatrix.from_coo(0, 3, [], [], [])
    assert (m.shape, m.nnz, m.row_ptr.tolist()) == ((0, 3), 0, [0])


# ---- the Array object, on every shape and element type ------------------------------------------

def test_attributes_and_sources(case):
    a, x, name = case
    same(a, x)
    assert a.strides == row_major_strides(x.shape) and a.layout == "row-major"
    same(vel.from_dlpack(x), x)
    same(vel.asarray(x, dtype=getattr(vel, name)), x)
    assert vel.asarray(a) is a


def test_text(case):
    a, x, name = case
    shape = f", shape={x.shape}" if x.size == 0 and x.ndim != 1 else ""
    assert repr(a) == str(a) == f"array({x.tolist()!r}{shape}, dtype={name})"


def test_length_iteration_and_truth(case):
    a, x, _ = case
    if x.ndim == 0:
        for f in (len, iter):
            exc, message = numpy_error(f, x)
            with raises(exc, message):
                f(a)
        assert bool(a) is bool(x)
    else:
        assert len(a) == len(x) and list(a) == []
        exc, message = numpy_error(bool, x)
        with raises(exc, message):
            bool(a)


def test_scalar_conversions(case):
    a, x, name = case
    if x.ndim == 0:
        assert (int(a), float(a)) == (int(x), float(x))
        assert (type(int(a)), type(float(a))) == (int, float)
    else:
        for f in (int, float):
            assert numpy_error(f, x)[0] is TypeError
            with raises(TypeError, "only length-1 arrays can be converted to Python scalars"):
                f(a)
    if x.ndim == 0 and name in ("i32", "i64"):
        assert operator.index(a) == operator.index(x) and type(operator.index(a)) is int
    else:
        exc, message = numpy_error(operator.index, x)
        with raises(exc, message):
            operator.index(a)


def test_buffer_and_dlpack_export(case):
    a, x, name = case
    m = memoryview(a)
    itemsize = x.itemsize
    assert (m.format, m.itemsize, m.shape, m.ndim, m.nbytes, m.readonly) == (
        FORMAT[name], itemsize, x.shape, x.ndim, x.nbytes, False)
    assert m.strides == tuple(s * itemsize for s in row_major_strides(x.shape))
    for view in (np.asarray(m), np.asarray(a), np.from_dlpack(a)):
        assert view.dtype == x.dtype and view.shape == x.shape and view.tolist() == x.tolist()
    if x.ndim == 0:
        zero = NP[name](0).item()
        np.asarray(a)[()] = zero  # a writable view of the array's own element
        assert a.tolist() == zero and type(a.tolist()) is type(zero)
        np.from_dlpack(a)[()] = x.item()
        assert a.tolist() == x.item()


def test_empty_arrays_are_contiguous_in_either_order():
    def request(arr, flags):
        view = (ctypes.c_byte * 96)()
        api = ctypes.pythonapi
        api.PyObject_GetBuffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
        api.PyBuffer_Release.argtypes = [ctypes.c_void_p]
        api.PyObject_GetBuffer(arr, ctypes.addressof(view), flags)
        api.PyBuffer_Release(ctypes.addressof(view))

    PyBUF_F = 0x0040 | 0x0018
    PyBUF_C = 0x0020 | 0x0018
    for shape in [(0, 3), (3, 0), (2, 0, 4)]:
        a = vel.array(np.zeros(shape))
        request(a, PyBUF_F)
        request(a, PyBUF_C)
    with raises(BufferError, "velmora array is not Fortran-contiguous"):
        request(vel.zeros((2, 3)), PyBUF_F)


def test_pickling_and_copies(case):
    a, x, _ = case
    copies = [pickle.loads(pickle.dumps(a, p)) for p in range(2, pickle.HIGHEST_PROTOCOL + 1)]
    copies += [copy.copy(a), copy.deepcopy(a), a.copy(), vel.array(a)]
    for b in copies:
        assert b is not a
        same(b, x)


@pytest.mark.parametrize("target", list(NP))
def test_astype(case, target):
    a, x, _ = case
    same(a.astype(getattr(vel, target)), x.astype(NP[target]))


def test_transpose_and_reshape(case):
    a, x, name = case
    if x.ndim == 2:
        same(a.T, x.T)
        same(a.transpose(), x.T)
    else:
        with raises(ValueError, ".T requires 2-D"):
            a.T
        with raises(ValueError, "transpose() requires 2-D"):
            a.transpose()
    # reshape keeps the leading elements and pads with zeros.
    padded = (x.ravel().tolist() + [NP[name](0).item()] * 3)[:3]
    same(a.reshape(3), np.array(padded, dtype=NP[name]))
    with raises(ValueError, "Array: shape cannot be empty"):
        a.reshape(())


def check_read(a, x, key):
    """a[key] is what x[key] is (a Python scalar for NumPy's scalar), or the same error kind."""
    parts = key if isinstance(key, tuple) else (key,)
    try:
        expected = x[key]
    except IndexError:
        message = "too many indices" if len(parts) > x.ndim else "index out of bounds"
        with raises(IndexError, message):
            a[key]
        return
    got = a[key]
    if x.ndim == 0:
        # With no axes there is no integer index: the empty key gives the array
        # itself (a copy) as the array API standard says, where NumPy gives a scalar.
        same(got, np.asarray(expected))
    elif isinstance(expected, np.ndarray):
        same(got, expected)
    else:
        assert got == expected.item() and type(got) is type(expected.item())


KEYS = [(), 0, -1, 2, slice(None), slice(1, 1), slice(None, None, -1), slice(5, None), (slice(None), 0),
        (0, slice(None)), (slice(None), slice(2, 2)), (slice(None), slice(None, None, -2), 1), (0, 0)]


@pytest.mark.parametrize("key", KEYS, ids=str)
def test_reading(case, key):
    a, x, _ = case
    check_read(a, x, key)


def test_writing(case):
    a, x, name = case
    zero = NP[name](0).item()
    if x.ndim == 0:
        a[()] = zero
        assert a[()] == zero and a.tolist() == zero
        with raises(IndexError, "too many indices"):
            a[0] = zero
    else:
        with raises(IndexError, "index out of bounds"):
            a[(0,) * x.ndim] = zero
        a[:] = zero  # an empty selection: nothing to write
        same(a, x)


@pytest.mark.parametrize("data,dtype,value", [
    ([2.7], None, 2), ([[-2.7]], vel.f32, -2), ([[[True]]], None, 1), ([7], vel.i32, 7), ([-5], None, -5),
])
def test_one_element_arrays_convert_like_their_element(data, dtype, value):
    a = vel.array(data, dtype=dtype)
    element = a.tolist()
    while isinstance(element, list):
        element = element[0]
    assert int(a) == value and type(int(a)) is int
    assert float(a) == float(element) and type(float(a)) is float
    with raises(TypeError, "only integer scalar arrays can be converted to a scalar index"):
        operator.index(a)


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf")])
@pytest.mark.parametrize("shape", [(), (1,), (1, 1)])
def test_int_of_a_non_finite_element_fails_as_for_the_float(value, shape):
    a = vel.array(np.full(shape, value))
    exc, message = numpy_error(int, value)
    with raises(exc, message):
        int(a)
    assert float(a) == value or value != value


def test_integer_arrays_without_axes_are_indices():
    two = vel.array(np.int64(2))
    assert vel.arange(5)[two:].tolist() == [2, 3, 4]
    assert [10, 20, 30][vel.array(np.int32(-1))] == 30
    assert operator.index(two) == 2 and int(two) == 2 and float(two) == 2.0


@pytest.mark.parametrize("data", [[1, 2], [[1.0], [2.0]]])
def test_more_than_one_element(data):
    a = vel.array(data)
    with raises(TypeError, "the truth value of an array with more than one element is ambiguous"):
        bool(a)
    for f in (int, float):
        with raises(TypeError, "only length-1 arrays can be converted to Python scalars"):
            f(a)
