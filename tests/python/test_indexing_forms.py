"""Reading and writing with every key form NumPy users write, against NumPy."""
import array
import itertools

import numpy as np
import pytest
from hypothesis import Phase, given, settings, strategies as st

import velmora as vel
from conftest import raises

DTYPES = [np.float64, np.float32, np.int64, np.int32, np.bool_]


def data(shape, dtype=np.int64):
    x = np.arange(int(np.prod(shape)), dtype=np.int64).reshape(shape)
    return np.asarray(x % 2 == 0) if dtype is np.bool_ else x.astype(dtype)


def to_vel(key):
    """The same key with NumPy arrays in it as velmora arrays."""
    conv = lambda k: vel.array(k) if isinstance(k, np.ndarray) else k  # noqa: E731
    return tuple(conv(k) for k in key) if isinstance(key, tuple) else conv(key)


M23 = np.array([[True, False, True], [False, False, True]])
# (shape, key); each key is read and written on an array of that shape.
CASES = [
    ((5,), np.s_[None]), ((5,), np.s_[...]), ((5,), np.s_[..., None]), ((5,), np.s_[[3, -1, 0]]),
    ((5,), np.s_[[]]), ((5,), np.s_[np.array([], dtype=np.int64)]), ((5,), np.s_[np.array([4, 0, 4])]),
    ((5,), np.s_[np.array([True, False, True, True, False])]), ((5,), np.s_[np.zeros(5, bool)]),
    ((5,), np.s_[[[1, 2], [3, 4]]]), ((5,), np.s_[np.array(3)]), ((5,), np.s_[np.array(True)]),
    ((5,), np.s_[np.array(False)]), ((5,), np.s_[np.array([1, 2], dtype=np.int32)]),
    ((5,), np.s_[[True, False, True, False, True]]), ((5,), np.s_[1:1]), ((5,), np.s_[::-2]),
    ((3, 4), np.s_[:, None]), ((3, 4), np.s_[None, :, None]), ((3, 4), np.s_[..., 0]), ((3, 4), np.s_[0, ...]),
    ((3, 4), np.s_[[2, 0]]), ((3, 4), np.s_[:, [3, 1, 3]]), ((3, 4), np.s_[[0, 2], [1, 3]]),
    ((3, 4), np.s_[[[0], [2]], [1, 3]]), ((3, 4), np.s_[1:, [0, -1]]), ((3, 4), np.s_[[1, 2], ::2]),
    ((3, 4), np.s_[np.array([[1, 0, 1, 0], [0, 0, 0, 1], [1, 1, 1, 1]], bool)]),
    ((3, 4), np.s_[np.array([True, False, True])]), ((3, 4), np.s_[:, np.array([False, True, True, False])]),
    ((3, 4), np.s_[np.array([True, False, True]), 1:]), ((3, 4), np.s_[np.array([True, False, True]), [0, 3]]),
    ((3, 4), np.s_[..., [True, False, False, True]]), ((3, 4), np.s_[1, [0, 2]]), ((3, 4), np.s_[[1], 2]),
    ((3, 4), np.s_[:0, [1]]), ((3, 4), np.s_[[], :]), ((3, 4), np.s_[:, []]), ((3, 4), np.s_[np.zeros((3, 4), bool)]),
    ((2, 3, 4), np.s_[0, :, [1, 2]]), ((2, 3, 4), np.s_[:, 0, [1, 2]]), ((2, 3, 4), np.s_[[0, 1], :, [3, 1]]),
    ((2, 3, 4), np.s_[[0, 1], :, 1]), ((2, 3, 4), np.s_[:, [0, 2], [3, 1]]), ((2, 3, 4), np.s_[[1, 0], [0, 2], :]),
    ((2, 3, 4), np.s_[[0, 1], None, [0, 1]]), ((2, 3, 4), np.s_[:, [0], None, [0]]), ((2, 3, 4), np.s_[[1], ..., [2]]), ((2, 3, 4), np.s_[:, [1], ..., [2]]),
    ((2, 3, 4), np.s_[M23]), ((2, 3, 4), np.s_[M23, 1]), ((2, 3, 4), np.s_[M23, ::-1]), ((2, 3, 4), np.s_[:, np.array([[1, 0, 0, 1], [0, 1, 0, 0], [1, 1, 1, 0]], bool)]),
    ((2, 3, 4), np.s_[1, None, ..., None, -1]), ((2, 3, 4), np.s_[..., 1:3, [0]]),
    ((2, 3, 4), np.s_[[[0, 1]], [[0], [2]], 1:3]), ((2, 3, 4), np.s_[np.array([[0, 1], [1, 0]]), 1]),
    ((0, 3), np.s_[[], 1]), ((0, 3), np.s_[:, [2, 0]]), ((0, 3), np.s_[np.zeros(0, bool)]), ((0, 3), np.s_[..., None]),
    ((), np.s_[None]), ((), np.s_[...]), ((), np.s_[np.array(True)]), ((), np.s_[np.array(False)]),
]
IDS = [f"{s}-{i}" for i, (s, _) in enumerate(CASES)]


@pytest.mark.parametrize("shape,key", CASES, ids=IDS)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_read_matches_numpy(shape, key, dtype):
    x = data(shape, dtype)
    got = vel.array(x)[to_vel(key)]
    want = x[key]
    if np.ndim(want) == 0 and not isinstance(want, np.ndarray):
        assert not isinstance(got, vel.Array) and got == want.item()
        return
    assert isinstance(got, vel.Array) and got.shape == want.shape
    assert np.array_equal(np.asarray(got), want)


def values_for(shape, dtype):
    """Scalar, full-shape array, list and broadcast forms of a value for a selection of this shape."""
    n = int(np.prod(shape))
    full = data(shape, dtype) if n else np.zeros(shape, dtype)
    full = np.logical_not(full) if dtype is np.bool_ else full + 100
    out = [("scalar", True if dtype is np.bool_ else 7), ("array", full)]
    if n:  # a list of nothing has lost its shape
        out.append(("list", full.tolist()))
    if shape and n:
        out.append(("row", full.reshape(-1, shape[-1])[0]))
    return out


@pytest.mark.parametrize("shape,key", CASES, ids=IDS)
@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_write_matches_numpy(shape, key, dtype):
    x = data(shape, dtype)
    sel_shape = np.shape(x[key])
    for name, value in values_for(sel_shape, dtype):
        want = x.copy()
        want[key] = value
        v = vel.array(x)
        v[to_vel(key)] = vel.array(value) if name == "array" else value
        assert np.array_equal(np.asarray(v), want), name


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
def test_index_arrays_repeating_a_position_keep_the_last_value(dtype):
    x = data((4,), dtype)
    v = vel.array(x)
    value = data((5,), dtype)[::-1].copy()
    x[[1, 3, 1, 1, 0]] = value
    v[[1, 3, 1, 1, 0]] = vel.array(value)
    assert np.array_equal(np.asarray(v), x)


@pytest.mark.parametrize("write", [
    lambda a: a.__setitem__(slice(1, None), a[:-1]),
    lambda a: a.__setitem__(slice(None, -1), a[1:]),
    lambda a: a.__setitem__(slice(None, None, -1), a),
    lambda a: a.__setitem__(Ellipsis, a),
    lambda a: a.__setitem__([3, 0, 2, 1, 5, 4], a),
    lambda a: a.__setitem__(slice(None), a[::-1]),
], ids=["shift-right", "shift-left", "reverse-self", "ellipsis-self", "permute-self", "reversed-copy"])
def test_overlapping_self_assignment_reads_first(write):
    x = np.arange(6.0)
    v = vel.array(x)
    write(x)
    write(v)
    assert np.array_equal(np.asarray(v), x)


def test_stencil_step():
    u = np.arange(36.0).reshape(6, 6) ** 1.5
    v = vel.array(u)
    u[1:-1, 1:-1] = (u[2:, 1:-1] + u[:-2, 1:-1] + u[1:-1, 2:] + u[1:-1, :-2]) * 0.25
    v[1:-1, 1:-1] = (v[2:, 1:-1] + v[:-2, 1:-1] + v[1:-1, 2:] + v[1:-1, :-2]) * 0.25
    assert np.array_equal(np.asarray(v), u)


def test_labels_and_masks():
    labels = vel.array([0, 2, 1, 2, 0])
    x = vel.array([1.0, 2.0, 3.0, 4.0, 5.0])
    assert x[labels == 2].tolist() == [2.0, 4.0]
    assert x[labels == 7].shape == (0,)
    x[labels == 0] = 0.0
    assert x.tolist() == [0.0, 2.0, 3.0, 4.0, 0.0]


@pytest.mark.parametrize("value,expected", [
    ([1, 2], [[1, 2], [1, 2]]),                          # list broadcast over rows
    (lambda: vel.array([True, False]), [[1, 0], [1, 0]]),         # bool array into i32
    (lambda: vel.array([1.9, -1.9]), [[1, -1], [1, -1]]),         # f64 array converts as astype
    (array.array("h", [5, 6]), [[5, 6], [5, 6]]),         # any buffer
    (np.array([[3], [4]], dtype=np.int8), [[3, 3], [4, 4]]),
    ([[[8, 9]]], [[8, 9], [8, 9]]),                      # leading axes of extent 1
])
def test_value_kinds_convert_to_the_target_type(value, expected):
    a = vel.zeros((2, 2), dtype=vel.i32)
    a[:, :] = value() if callable(value) else value
    assert a.tolist() == expected and a.dtype == vel.i32


@pytest.mark.parametrize("target,key,value,exc,message", [
    ("i64", slice(None), [1, 2], ValueError, "could not broadcast input array from shape (2,) into shape (3,)"),
    ("i64", [0, 1], np.array([[1, 2]] * 2), ValueError, "could not broadcast input array from shape (2,2) into shape (2,)"),
    ("i64", [0, 3], 1, IndexError, "index 3 is out of bounds for axis 0 with size 3"),
    ("i64", [0, -4], 1, IndexError, "index -4 is out of bounds for axis 0 with size 3"),
    ("i64", [True, False], 1, IndexError,
     "boolean index did not match indexed array along axis 0; size of axis is 3 but size of corresponding boolean axis is 2"),
    ("i64", (Ellipsis, Ellipsis), 1, IndexError, "an index can only have a single ellipsis ('...')"),
    ("i64", [1.0], 1, IndexError, "arrays used as indices must be of integer (or boolean) type"),
    ("i64", (0, 0), 1, IndexError, "too many indices"),
    ("i64", slice(None), [1.5, 2, 3], TypeError, "cannot convert non-integral float to integer dtype"),
    ("i64", slice(None), 1.5, RuntimeError, "std::bad_cast"),
    ("bool", slice(None), [1, 0, 1], RuntimeError, "std::bad_cast"),
    ("i64", slice(None), "abc", TypeError, "assignment value must be a scalar"),
    ("i64", slice(None), None, TypeError, "assignment value must be a scalar"),
    ("i64", 1.5, 1, TypeError, "indices must be integers or slices"),
    ("i64", "a", 1, TypeError, "indices must be integers or slices"),
])
def test_errors_leave_the_array_unchanged(target, key, value, exc, message):
    x = vel.array([True, False, True]) if target == "bool" else vel.array([10, 20, 30])
    before = x.tolist()
    with raises(exc, message):
        x[key] = value
    assert x.tolist() == before
    if type(value) is int and value == 1:  # the key's own errors come from reading too
        with raises(exc, message):
            x[key]


def test_read_errors_of_index_arrays():
    m = vel.zeros((2, 3))
    with raises(IndexError, "index 3 is out of bounds for axis 1 with size 3"):
        m[:, [0, 3]]
    with raises(IndexError, "shape mismatch: indexing arrays could not be broadcast together with shapes (2,) (3,)"):
        m[[0, 1], [0, 1, 2]]
    with raises(IndexError, "too many indices"):
        m[vel.zeros((2, 3, 1), dtype=vel.bool)]


def test_integer_keys_still_give_python_scalars():
    m = vel.array([[1, 2], [3, 4]])
    assert type(m[1, 0]) is int and type(m[np.int64(1), 0]) is int
    assert type(m[..., 0]) is vel.Array and m[1, None].shape == (1, 2)


# ---- strided buffers in -----------------------------------------------------------

STRIDED = [
    lambda x: x.T, lambda x: x[::2, 1:], lambda x: x[::-1], lambda x: x[:, ::-3], lambda x: np.asfortranarray(x),
    lambda x: x[1:, :1], lambda x: x.reshape(3, 4, 5).transpose(2, 0, 1), lambda x: x.reshape(3, 4, 5)[:, ::-1, 1::2],
    lambda x: np.broadcast_to(x[0], (4, 5)),
]


@pytest.mark.parametrize("view", STRIDED, ids=[f"view{i}" for i in range(len(STRIDED))])
@pytest.mark.parametrize("dtype", DTYPES + [np.int8, np.uint16, np.float16], ids=lambda d: np.dtype(d).name)
def test_strided_numpy_buffers_import_as_copies(view, dtype):
    x = data((12, 5), dtype)
    v = view(x)
    a = vel.array(v)
    assert a.shape == v.shape and np.array_equal(np.asarray(a).astype(v.dtype), v)
    assert vel.array(v, dtype=vel.f64).tolist() == v.astype(np.float64).tolist()


def test_large_transposed_import_on_the_pool():
    x = np.random.default_rng(3).standard_normal((700, 300))
    for v in (x.T, x[::-1, ::2], np.asfortranarray(x)):
        assert np.array_equal(np.asarray(vel.array(v)), v)


def test_memoryview_slices():
    mv = memoryview(bytes(range(10)))
    assert vel.array(mv[::3]).tolist() == [0, 3, 6, 9]
    assert vel.array(mv[::-2]).tolist() == [9, 7, 5, 3, 1]
    two = memoryview(array.array("d", range(12))).cast("B").cast("d", (3, 4))
    assert vel.array(two[::-2]).tolist() == [[8.0, 9.0, 10.0, 11.0], [0.0, 1.0, 2.0, 3.0]]


# ---- random keys against NumPy -------------------------------------------------------

# No explain phase: it keeps frames (and their Arrays) alive until exit.
@settings(max_examples=60, derandomize=True, deadline=None, database=None, phases=[Phase.generate, Phase.shrink])
@given(st.integers(0, 6), st.integers(1, 4), st.data())
def test_random_index_arrays_and_masks(n0, n1, draw):
    idx = draw.draw(st.lists(st.integers(-n1, n1 - 1), max_size=5))
    mask = draw.draw(st.lists(st.booleans(), min_size=n0, max_size=n0))
    check_keys(n0, n1, idx, np.array(mask, dtype=bool), draw.draw(st.integers(-n1, n1 - 1)))


def check_keys(n0, n1, idx, mask, i):
    x = np.arange(n0 * n1 * 2).reshape(n0, n1, 2)
    v = vel.array(x)
    for key in [(slice(None), idx), (mask,), (mask, slice(None), 1), (Ellipsis, i, [1, 0]), (slice(None), idx, None),
                (slice(None), idx, [1])]:
        assert np.array_equal(np.asarray(v[to_vel(key)]), x[key])
        y, w = x.copy(), vel.array(x)
        y[key] = -1
        w[to_vel(key)] = -1
        assert np.array_equal(np.asarray(w), y)
