"""sort, argsort and searchsorted: the module functions and the namespace's."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velmora as vel
import velmora.array_api as xp
from conftest import raises

DTYPES = [np.float64, np.float32, np.int64, np.int32, np.bool_]


def sample(dtype, shape, seed=0, distinct=None):
    """Values of dtype with ties (few distinct values) and, for floats, NaNs, infinities and both zeros."""
    rng = np.random.default_rng(seed)
    size = math.prod(shape)
    if dtype == np.bool_:
        return rng.integers(0, 2, shape).astype(bool)
    x = rng.integers(-(distinct or 50), distinct or 50, size).astype(dtype)
    if np.issubdtype(dtype, np.floating):
        x = x / 4
        specials = np.array([np.nan, -np.nan, np.inf, -np.inf, -0.0, 0.0], dtype=dtype)
        where = rng.integers(0, size, min(size, 12)) if size else []
        x[where] = specials[np.arange(len(where)) % len(specials)]
    return x.reshape(shape)


def total_order(x):
    """Integers in the order of x's values: for floats -inf ... -0, +0 ... inf, NaN."""
    if x.dtype.kind != "f":
        return x.astype(np.int64)
    bits = 8 * x.itemsize
    u = x.view(f"u{x.itemsize}").astype(np.uint64)
    sign = np.uint64(1) << np.uint64(bits - 1)
    full = np.uint64((1 << bits) - 1)
    keys = np.where(u & sign, full - u, u | sign)
    return np.where(np.isnan(x), full, keys)


def numpy_sort(x, axis, descending):
    """NumPy's stable sort, reversed stably for descending: flip, sort stably, flip back."""
    if not descending:
        return np.sort(x, axis=axis, kind="stable")
    return np.flip(np.sort(np.flip(x, axis=axis), axis=axis, kind="stable"), axis=axis)


def numpy_argsort(x, axis, descending):
    if not descending:
        return np.argsort(x, axis=axis, kind="stable")
    n = x.shape[axis]
    flipped = np.argsort(np.flip(x, axis=axis), axis=axis, kind="stable")
    return np.flip(n - 1 - flipped, axis=axis)


def same_bits(got, want):
    got = np.asarray(got)
    assert got.dtype == want.dtype and got.shape == want.shape
    if want.dtype.kind == "f":
        # NaNs keep their bits: compare bit patterns; zeros keep their signs.
        assert np.array_equal(got.view(f"u{want.itemsize}"), want.view(f"u{want.itemsize}"))
    else:
        assert np.array_equal(got, want)


SHAPES_AXES = [((0,), -1), ((1,), 0), ((7,), 0), ((600,), -1), ((2000,), 0), ((3, 0), 0), ((3, 0), 1),
               ((4, 300), 0), ((4, 300), 1), ((30, 40), 0), ((2, 3, 700), -1), ((5, 600, 2), 1), ((600, 2, 3), 0)]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape, axis", SHAPES_AXES)
@pytest.mark.parametrize("descending", [False, True])
def test_sort_and_argsort_match_numpy_stable_sort(dtype, shape, axis, descending):
    x = sample(dtype, shape, seed=len(shape) + shape[0])
    a = vel.array(x)
    # NumPy's sort leaves -0.0 and +0.0 as they came; ours puts -0.0 first. Compare
    # values with that order applied to NumPy's result, and positions through it.
    want = numpy_sort(x, axis, descending)
    got = np.asarray(vel.sort(a, axis=axis, descending=descending))
    assert np.array_equal(got, want, equal_nan=True)
    order = np.asarray(vel.argsort(a, axis=axis, descending=descending))
    assert order.dtype == np.int64
    same_bits(got, np.take_along_axis(x, order, axis=axis))
    if x.dtype.kind != "f":
        assert np.array_equal(order, numpy_argsort(x, axis, descending))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_nan_and_zero_placement(dtype):
    nan, neg_nan = np.array([np.nan, -np.nan], dtype=dtype)
    x = np.array([0.0, nan, -1.0, -0.0, np.inf, neg_nan, -np.inf, 0.0, -0.0], dtype=dtype)
    up = np.asarray(vel.sort(vel.array(x)))
    # -inf, -1, -0, -0, +0, +0, inf, then the NaNs in their order with their signs.
    assert up[:7].tolist() == [-np.inf, -1.0, 0.0, 0.0, 0.0, 0.0, np.inf]
    assert np.signbit(up[:7]).tolist() == [True, True, True, True, False, False, False]
    assert np.isnan(up[7:]).all() and np.signbit(up[7:]).tolist() == [False, True]
    down = np.asarray(vel.sort(vel.array(x), descending=True))
    assert np.isnan(down[:2]).all() and np.signbit(down[:2]).tolist() == [False, True]
    assert np.signbit(down[2:]).tolist() == [False, False, False, True, True, True, True]
    assert vel.argsort(vel.array(x)).tolist() == [6, 2, 3, 8, 0, 7, 4, 1, 5]
    assert vel.argsort(vel.array(x), descending=True).tolist() == [1, 5, 4, 0, 7, 3, 8, 2, 6]


@pytest.mark.parametrize("n", [5000, 300000])
@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32])
def test_long_lines_with_many_ties_are_stable(n, dtype):
    # Long enough for the radix sort on every thread; few distinct keys.
    x = sample(dtype, (n,), seed=n, distinct=3)
    for descending in (False, True):
        order = np.asarray(vel.argsort(vel.array(x), descending=descending))
        keys = total_order(x[order])
        later, earlier = keys[1:], keys[:-1]
        assert ((later <= earlier) if descending else (later >= earlier)).all()
        assert (np.diff(order)[later == earlier] > 0).all()
        assert sorted(order.tolist()) == list(range(n))


def long_sample(dtype, n, kind, seed):
    """Long lines for the digit-by-digit sort of values: full-range bits, ties, specials, runs."""
    rng = np.random.default_rng(seed)
    bits = 8 * np.dtype(dtype).itemsize
    u = rng.integers(0, 2**bits, n, dtype=np.uint64 if bits == 64 else np.uint32)
    x = u.view(dtype).copy()
    if kind == "ties":
        x = x[rng.integers(0, 40, n)]
    elif kind == "high digit only":
        # Keys differing only in their top bits: the low digits are skipped.
        x = (np.arange(n) % 7 - 3).astype(dtype) * (2.0 ** 40 if dtype in (np.float64, np.float32) else 1)
        if np.dtype(dtype).kind == "i":
            x = x << (bits - 8)
    elif kind == "middle digit only":
        x = ((rng.integers(0, 2048, n, dtype=np.int64) << 11) + 5).astype(dtype)
    elif kind == "sorted":
        x = np.sort(x, kind="stable") if np.dtype(dtype).kind == "i" else np.sort(np.nan_to_num(x), kind="stable")
    elif kind == "sorted but the last":
        x = np.sort(x) if np.dtype(dtype).kind == "i" else np.sort(np.nan_to_num(x))
        x[-1] = x[0]
    elif kind.startswith("sorted, every"):
        # Sorted, then every m-th key (from the first) replaced by a random one:
        # few enough out of order to be set apart and merged, or too many.
        m = int(kind.split()[2][:-2])
        x = np.sort(x) if np.dtype(dtype).kind == "i" else np.sort(np.nan_to_num(x))
        x[::m] = u[: len(x[::m])].view(dtype)
    elif kind == "sorted, a bump of two":
        # A large key then a small one: the run keeps the large one and the
        # keys after it would all be set apart, so another sort takes over.
        x = np.sort(x) if np.dtype(dtype).kind == "i" else np.sort(np.nan_to_num(x))
        x[n // 3], x[n // 3 + 1] = x[-1], x[0]
    elif kind == "small integers":
        x = rng.integers(-100, 100, n).astype(dtype)
    if np.dtype(dtype).kind == "f" and kind not in ("sorted",):
        specials = np.array([np.nan, -np.nan, np.inf, -np.inf, -0.0, 0.0], dtype=dtype)
        where = rng.integers(0, n, 24)
        x[where] = specials[np.arange(24) % 6]
    return x


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32])
@pytest.mark.parametrize("n", [2**16 - 1, 2**16, 2**16 + 1, 2**17 + 63, 300001])
@pytest.mark.parametrize("kind", ["random", "ties", "high digit only", "middle digit only", "sorted",
                                  "sorted but the last", "small integers", "sorted, every 1000th",
                                  "sorted, every 31st", "sorted, every 33rd", "sorted, a bump of two"])
@pytest.mark.parametrize("descending", [False, True])
def test_long_sorts_of_values_match_the_stable_sort_bit_for_bit(dtype, n, kind, descending):
    # Around the length from which values are sorted digit by digit, over both
    # threads' chunks; NaNs keep their bits and order, -0 comes before +0.
    x = long_sample(dtype, n, kind, seed=n + len(kind))
    got = np.asarray(vel.sort(vel.array(x), descending=descending))
    same_bits(got, x[numpy_argsort(total_order(x), 0, descending)])
    same_bits(got, np.take_along_axis(x, np.asarray(vel.argsort(vel.array(x), descending=descending)), 0))


@pytest.mark.parametrize("dtype", [np.float64, np.int32])
@pytest.mark.parametrize("axis", [0, 1])
def test_long_strided_lines_sort_digit_by_digit(dtype, axis):
    x = long_sample(dtype, 2 * 70001, "random", seed=3).reshape((70001, 2) if axis == 0 else (2, 70001))
    got = np.asarray(vel.sort(vel.array(x), axis=axis))
    order = np.asarray(vel.argsort(vel.array(x), axis=axis))
    same_bits(got, np.take_along_axis(x, order, axis=axis))
    if x.dtype.kind != "f":
        same_bits(got, np.sort(x, axis=axis, kind="stable"))


@settings(max_examples=60, deadline=None)
@given(st.lists(st.sampled_from([-2.0, -0.0, 0.0, 1.5, math.inf, math.nan]), max_size=40), st.booleans())
def test_argsort_is_the_stable_order_of_the_model(values, descending):
    def key(i):
        v = values[i]
        rank = (2, 0.0) if math.isnan(v) else (1, v) if v != 0 else (1, -0.5 if math.copysign(1, v) < 0 else 0.0)
        return (rank[0], rank[1]) if not descending else (-rank[0], -rank[1])
    model = sorted(range(len(values)), key=key)
    assert vel.argsort(vel.array(values, dtype=vel.f64), descending=descending).tolist() == model


@settings(max_examples=40, deadline=None)
@given(st.lists(st.integers(-3, 3), min_size=0, max_size=3000), st.booleans())
def test_integer_argsort_model_at_every_length(values, descending):
    model = sorted(range(len(values)), key=lambda i: -values[i] if descending else values[i])
    assert vel.argsort(vel.array(values, dtype=vel.i32), descending=descending).tolist() == model


def test_extreme_integers_and_bools():
    x = [2**63 - 1, -(2**63), 0, -1, 1, 2**63 - 1]
    assert vel.sort(vel.array(x)).tolist() == sorted(x)
    assert vel.sort(vel.array([2**31 - 1, -(2**31), 5], dtype=vel.i32)).tolist() == [-(2**31), 5, 2**31 - 1]
    assert vel.argsort(vel.array([True, False, True, False])).tolist() == [1, 3, 0, 2]
    assert vel.sort(vel.array([True, False]), descending=True).tolist() == [True, False]


@pytest.mark.parametrize("f", [vel.sort, vel.argsort])
def test_errors(f):
    name = f.__name__
    with raises(IndexError, f"{name}: axis -1 is out of bounds for an array of 0 axes"):
        f(vel.array(np.float64(1.0)))
    with raises(IndexError, f"{name}: axis 2 is out of bounds for an array of 2 axes"):
        f(vel.zeros((2, 2)), axis=2)
    with raises(TypeError, f"{name}: x must be an Array, not list"):
        f([3, 1, 2])
    with raises(TypeError, f"{name}: descending must be True or False, not int"):
        f(vel.zeros(2), descending=1)
    with raises(TypeError, f"{name}: axis must be an int, not float"):
        f(vel.zeros(2), axis=0.0)
    with pytest.raises(TypeError):
        f(vel.zeros(2), 0)  # axis is keyword-only


def test_stable_false_sorts_stably_too():
    x = vel.array([1, 0, 1, 0])
    assert vel.argsort(x, stable=False).tolist() == [1, 3, 0, 2]


def test_results_are_new_arrays_and_leave_x_alone():
    x = vel.array([3.0, 1.0, 2.0])
    y = vel.sort(x)
    y[0] = 9.0
    assert x.tolist() == [3.0, 1.0, 2.0]


PROBE = r"""
import json, sys
import numpy as np
import velmora as vel
rng = np.random.default_rng(5)
out = {}
for name, dt in [("f64", np.float64), ("f32", np.float32), ("i64", np.int64), ("i32", np.int32)]:
    for n in (1000, 300000):
        x = (rng.standard_normal(n) * 1000).astype(dt)
        if dt in (np.float64, np.float32):
            x[::97] = np.nan
            x[::89] = -0.0
        a = vel.array(x)
        for down in (False, True):
            out[f"{name} {n} {down} sort"] = np.asarray(vel.sort(a, descending=down)).tobytes().hex()
            out[f"{name} {n} {down} argsort"] = np.asarray(vel.argsort(a, descending=down)).tobytes().hex()
        out[f"{name} {n} unique"] = [np.asarray(p).tobytes().hex() for p in vel.unique_all(a)]
        out[f"{name} {n} search"] = np.asarray(vel.searchsorted(vel.sort(a), a)).tobytes().hex()
json.dump(out, sys.stdout)
"""


def test_every_instruction_set_sorts_alike():
    results = {}
    for isa in ("portable", "avx2", "avx512"):
        done = subprocess.run([sys.executable, "-c", PROBE], env=dict(os.environ, VELMORA_ISA=isa),
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        results[isa] = json.loads(done.stdout)
    assert results["portable"] == results["avx2"] == results["avx512"]


# ---- searchsorted -----------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64, np.int32, np.bool_])
@pytest.mark.parametrize("side", ["left", "right"])
@pytest.mark.parametrize("m", [0, 1, 50, 40000])
def test_searchsorted_matches_numpy(dtype, side, m):
    x1 = np.sort(sample(dtype, (300,), seed=3))
    x2 = sample(dtype, (m,), seed=m)
    got = vel.searchsorted(vel.array(x1), vel.array(x2), side=side)
    assert np.array_equal(np.asarray(got), np.searchsorted(x1, x2, side=side))


def test_searchsorted_shapes_sorter_and_special_values():
    x1 = np.array([-np.inf, -1.0, -0.0, 0.0, 2.0, np.nan, np.nan])
    x2 = np.array([[0.0, -0.0, np.nan], [np.inf, -np.inf, 5.0]])
    for side in ("left", "right"):
        got = np.asarray(vel.searchsorted(vel.array(x1), vel.array(x2), side=side))
        assert got.shape == (2, 3) and np.array_equal(got, np.searchsorted(x1, x2, side=side))
    assert vel.searchsorted(vel.array(x1), vel.array(np.float64(2.0))).tolist() == 4  # 0-d x2
    assert vel.searchsorted(vel.array([]), vel.array([1.0, 2.0])).tolist() == [0, 0]
    shuffled = np.array([3.0, 1.0, 2.0])
    order = vel.argsort(vel.array(shuffled))
    assert vel.searchsorted(vel.array(shuffled), vel.array([2.5, 0.0]), sorter=order).tolist() == [2, 0]
    i32_order = vel.array([1, 2, 0], dtype=vel.i32)
    assert vel.searchsorted(vel.array(shuffled), vel.array([2.5]), side="right", sorter=i32_order).tolist() == [2]
    # Mixed element types promote as for the operators.
    assert vel.searchsorted(vel.array([1, 2, 3]), vel.array([1.5])).tolist() == [1]


def test_searchsorted_errors():
    x1 = vel.array([1.0, 2.0])
    with raises(ValueError, "searchsorted: side must be 'left' or 'right', not 'middle'"):
        vel.searchsorted(x1, x1, side="middle")
    with raises(ValueError, "searchsorted: side must be 'left' or 'right', not 1"):
        vel.searchsorted(x1, x1, side=1)
    with raises(ValueError, "searchsorted: x1 must have one axis, not 2"):
        vel.searchsorted(vel.zeros((2, 2)), x1)
    with raises(TypeError, "searchsorted: x2 must be an Array, not float"):
        vel.searchsorted(x1, 1.0)
    with raises(TypeError, "searchsorted: x1 must be an Array, not list"):
        vel.searchsorted([1.0], x1)
    with raises(TypeError, "searchsorted: sorter must be integers, not f64"):
        vel.searchsorted(x1, x1, sorter=x1)
    with raises(IndexError, "searchsorted: sorter index 2 is out of bounds for x1 of length 2"):
        vel.searchsorted(x1, x1, sorter=vel.array([0, 2]))
    with raises(ValueError, "searchsorted: sorter must be 1-D with as many elements as x1 (2), not of shape (3,)"):
        vel.searchsorted(x1, x1, sorter=vel.array([0, 1, 1]))


# ---- the namespace ----------------------------------------------------------------------

def test_namespace_forms():
    x = xp.asarray([[3, 1, 2], [1, 1, 0]], dtype=xp.int32)
    assert xp.sort(x).tolist() == [[1, 2, 3], [0, 1, 1]]
    assert xp.sort(x, axis=0, descending=True).tolist() == [[3, 1, 2], [1, 1, 0]]
    assert xp.argsort(x, axis=-1, descending=False, stable=True).tolist() == [[1, 2, 0], [2, 0, 1]]
    assert xp.argsort(x).dtype == xp.int64
    s = xp.asarray([1.0, 2.0, 3.0], dtype=xp.float32)
    assert xp.searchsorted(s, xp.asarray([2.0], dtype=xp.float64), side="right").tolist() == [2]
    with raises(TypeError, "int32 and float32 do not promote: type promotion between kinds is not defined"):
        xp.searchsorted(xp.asarray([1, 2], dtype=xp.int32), s)
    for name in ("sort", "argsort", "searchsorted"):
        assert name in xp.__all__ and name in xp.__doc__
