"""Pickling and copying: arrays and sparse matrices travel bit for bit."""
import array as pyarray
import copy
import math
import multiprocessing
import operator
import pickle
import struct
import warnings

import pytest

import velmora as vel
from conftest import raises

PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)


def raw(a):
    """The array's exact bytes, through its buffer export."""
    return memoryview(a).tobytes()


def special_floats(typecode):
    """-0.0, infinities and a quiet NaN carrying a payload, as an f32 or f64 array."""
    if typecode == "f":
        bits = [0x80000000, 0x7F800000, 0xFF800000, 0x7FC0_1234, 0x3F800000, 0xFFC0_0001]
        data = struct.pack("<6I", *bits)
    else:
        bits = [0x8000_0000_0000_0000, 0x7FF0_0000_0000_0000, 0xFFF0_0000_0000_0000,
                0x7FF8_0000_DEAD_BEEF, 0x3FF0_0000_0000_0000, 0xFFF8_0000_0000_0001]
        data = struct.pack("<6Q", *bits)
    buf = pyarray.array(typecode)
    buf.frombytes(data)
    return vel.array(buf).reshape((2, 3))


@pytest.fixture(params=["f32", "f64", "i32", "i64", "bool"])
def sample(request):
    """One 2x3 array of each element type, with awkward values where the type has them."""
    return {
        "f32": special_floats("f"),
        "f64": special_floats("d"),
        "i32": vel.array([[-2**31, -1, 0], [1, 7, 2**31 - 1]], dtype=vel.i32),
        "i64": vel.array([[-2**63, -1, 0], [1, 7, 2**63 - 1]]),
        "bool": vel.array([[True, False, True], [False, False, True]]),
    }[request.param]


def assert_same_array(a, b):
    assert b is not a
    assert b.dtype is a.dtype and b.shape == a.shape and b.strides == a.strides
    assert raw(b) == raw(a)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_array_pickles_bit_for_bit(sample, protocol):
    assert_same_array(sample, pickle.loads(pickle.dumps(sample, protocol=protocol)))


def test_special_float_bits_survive():
    a = special_floats("d")
    b = pickle.loads(pickle.dumps(a))
    flat = [x for row in b.tolist() for x in row]
    assert math.copysign(1.0, flat[0]) == -1.0 and math.isnan(flat[3])
    assert struct.pack("<d", flat[3]) == struct.pack("<Q", 0x7FF8_0000_DEAD_BEEF)


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy])
def test_array_copies_are_independent(sample, copier):
    b = copier(sample)
    assert_same_array(sample, b)
    before = raw(sample)
    b[0, 0] = b[1, 2]
    b[1, 2] = b[0, 1]
    assert raw(sample) == before


def test_deepcopy_keeps_shared_references_shared():
    a = vel.arange(4)
    pair = copy.deepcopy([a, a])
    assert pair[0] is pair[1] and pair[0] is not a


def test_arrays_of_many_dimensions_and_large_sizes():
    a = vel.arange(2 * 3 * 1 * 4 * 5).reshape((2, 3, 1, 4, 5)).astype(vel.f32)
    assert_same_array(a, pickle.loads(pickle.dumps(a)))
    big = vel.arange(0.0, 300000.0, 1.0)
    assert_same_array(big, pickle.loads(pickle.dumps(big, protocol=5)))


@pytest.mark.parametrize("protocol", range(0, pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("name", ["f32", "f64", "i32", "i64", "bool"])
def test_dtype_constants_unpickle_as_themselves(name, protocol):
    d = getattr(vel, name)
    assert pickle.loads(pickle.dumps(d, protocol=protocol)) is d
    assert copy.copy(d) is d and copy.deepcopy(d) is d
    a = pickle.loads(pickle.dumps(vel.ones(2, dtype=d), protocol=max(protocol, 2)))
    assert a.dtype is d


def sparse_samples():
    out = []
    for cls in (vel.CsrMatrix, vel.CscMatrix):
        for dtype in ("f32", "f64", "i32", "i64"):
            vals = [1.5, -0.0, 0.0, 2.0] if dtype[0] == "f" else [3, 0, 0, -4]
            values = vel.array(vals, dtype=getattr(vel, dtype))
            # (0, 2) and (2, 0) hold explicit zeros; row 1 is empty.
            out.append(cls.from_coo(3, 4, [0, 0, 2, 2], [0, 2, 0, 3], values, drop_zeros=False))
    return out


def sparse_parts(m):
    ptr, ind = (m.row_ptr, m.col_ind) if isinstance(m, vel.CsrMatrix) else (m.col_ptr, m.row_ind)
    return m.shape, m.nnz, m.dtype, raw(ptr), raw(ind), raw(m.values)


@pytest.mark.parametrize("m", sparse_samples(), ids=repr)
@pytest.mark.parametrize("transfer", [lambda m: pickle.loads(pickle.dumps(m, protocol=2)),
                                      lambda m: pickle.loads(pickle.dumps(m, protocol=5)),
                                      copy.copy, copy.deepcopy], ids=["pickle2", "pickle5", "copy", "deepcopy"])
def test_sparse_matrices_travel_with_explicit_zeros(m, transfer):
    b = transfer(m)
    assert type(b) is type(m) and b is not m
    assert sparse_parts(b) == sparse_parts(m)
    assert b.nnz == 4  # the explicit zeros are kept
    assert raw(b.to_dense()) == raw(m.to_dense())


def test_empty_sparse_matrix_pickles():
    m = vel.CscMatrix([[0, 0], [0, 0]])
    b = pickle.loads(pickle.dumps(m))
    assert b.nnz == 0 and b.shape == (2, 2) and b.col_ptr.tolist() == [0, 0, 0]


@pytest.mark.parametrize("cls", [vel.Array, vel.CsrMatrix, vel.CscMatrix])
@pytest.mark.parametrize("action", [pickle.dumps, copy.copy, copy.deepcopy])
def test_unconstructed_instances_are_refused(cls, action):
    blank = cls.__new__(cls)
    with raises(TypeError, f"{cls.__name__} instance is not initialized"):
        action(blank)


def test_copy_hooks_check_their_receiver():
    with raises(TypeError, "Array instance is not initialized"):
        vel.Array.__copy__(vel.f32)
    with raises(TypeError, "CsrMatrix instance is not initialized"):
        vel.CsrMatrix.__getstate__(vel.zeros(2))


def test_setstate_cannot_overwrite_a_live_array():
    a = vel.arange(3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # nanobind's own notice
        with pytest.raises(TypeError):
            a.__setstate__(vel.ones(2).__getstate__())
    assert a.tolist() == [0, 1, 2]


GOOD_ARRAY_STATE = (17, (2,), bytes(16))


@pytest.mark.parametrize("state, error", [
    ((17, (2,)), TypeError),                    # wrong length
    ([17, (2,), bytes(16)], TypeError),         # not a tuple
    ((17, [2], bytes(16)), TypeError),          # shape not a tuple
    ((17, (2,), bytearray(16)), TypeError),     # data not bytes
    ((17, (2.0,), bytes(16)), TypeError),       # non-integer extent
    ((17, (-1,), bytes(16)), ValueError),       # negative extent
    ((17, (0,), bytes(8)), ValueError),         # an empty axis holds no bytes
    ((17, (), bytes(16)), ValueError),          # no axes: exactly one element
    ((17, (2,), bytes(15)), ValueError),        # too few bytes
    ((17, (2,), bytes(24)), ValueError),        # too many bytes
    ((5, (2,), bytes(16)), TypeError),          # unknown element type
    ((2**40, (2,), bytes(16)), ValueError),     # code out of range
    ((28, (2,), b"\x01\x02"), ValueError),      # a bool byte that is not 0 or 1
    ((4, (2**62, 2**62), bytes(8)), ValueError),  # element count overflows
])
def test_array_setstate_checks_everything(state, error):
    blank = vel.Array.__new__(vel.Array)
    with pytest.raises(error):
        blank.__setstate__(state)
    blank.__setstate__(GOOD_ARRAY_STATE)
    assert blank.tolist() == [0.0, 0.0]


def u64(*xs):
    return struct.pack(f"<{len(xs)}Q", *xs)


def f64(*xs):
    return struct.pack(f"<{len(xs)}d", *xs)


# A 2x3 CSR matrix [[0, 5, 6], [7, 0, 0]].
GOOD_CSR_STATE = (17, 2, 3, u64(0, 2, 3), u64(1, 2, 0), f64(5, 6, 7))


@pytest.mark.parametrize("state, error", [
    (GOOD_CSR_STATE[:5], TypeError),
    ((28,) + GOOD_CSR_STATE[1:], TypeError),                           # bool matrices do not exist
    ((17, 2, 3, u64(0, 2), u64(1, 2, 0), f64(5, 6, 7)), ValueError),    # pointer vector too short
    ((17, 2**64 - 1, 3, u64(0), b"", b""), ValueError),                # absurd rows, tiny pointers
    ((17, 2, 3, u64(1, 2, 3), u64(1, 2, 0), f64(5, 6, 7)), ValueError),  # does not start at 0
    ((17, 2, 3, u64(0, 3, 2), u64(1, 2, 0), f64(5, 6, 7)), ValueError),  # decreasing
    ((17, 2, 3, u64(0, 2, 3), u64(1, 3, 0), f64(5, 6, 7)), ValueError),  # column out of range
    ((17, 2, 3, u64(0, 2, 3), u64(2, 1, 0), f64(5, 6, 7)), ValueError),  # unsorted row
    ((17, 2, 3, u64(0, 2, 3), u64(1, 1, 0), f64(5, 6, 7)), ValueError),  # duplicate column
    ((17, 2, 3, u64(0, 2, 3), u64(1, 2), f64(5, 6, 7)), ValueError),     # indices too short
    ((17, 2, 3, u64(0, 2, 3), u64(1, 2, 0), f64(5, 6)), ValueError),     # values too short
    ((17, 2, 3, u64(0, 2, 3), u64(1, 2, 0), [5.0, 6.0, 7.0]), TypeError),
    ((17, -2, 3, u64(0, 2, 3), u64(1, 2, 0), f64(5, 6, 7)), ValueError),
])
def test_sparse_setstate_checks_everything(state, error):
    blank = vel.CsrMatrix.__new__(vel.CsrMatrix)
    with pytest.raises(error):
        blank.__setstate__(state)
    blank.__setstate__(GOOD_CSR_STATE)
    assert blank.to_dense().tolist() == [[0.0, 5.0, 6.0], [7.0, 0.0, 0.0]]
    csc = vel.CscMatrix.__new__(vel.CscMatrix)
    csc.__setstate__((17, 3, 2) + GOOD_CSR_STATE[3:])  # the same vectors read by column
    assert csc.to_dense().tolist() == [[0.0, 7.0], [5.0, 0.0], [6.0, 0.0]]


def test_arrays_travel_through_a_spawn_pool():
    a = vel.array([[1.5, -0.0], [float("nan"), 4.0]], dtype=vel.f32)
    s = vel.CsrMatrix([[2.0, 0.0], [0.0, 3.0]])
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        doubled, = pool.starmap(operator.add, [(a, a)])
        product = pool.apply(operator.matmul, (s, vel.array([1.0, 1.0])))
        back = pool.apply(copy.copy, (s,))
    assert doubled.dtype is vel.f32 and raw(doubled) == raw(a + a)
    assert product.tolist() == [2.0, 3.0]
    assert sparse_parts(back) == sparse_parts(s)
