import math

import numpy as np
import pytest

import velmora as vel
from conftest import raises

DTYPES = [vel.bool, vel.i32, vel.i64, vel.f32, vel.f64]
NAMES = ["bool", "i32", "i64", "f32", "f64"]
PROMOTION = {  # left -> right -> computed type
    "bool": ["i32", "i32", "i64", "f32", "f64"],
    "i32": ["i32", "i32", "i64", "f32", "f64"],
    "i64": ["i64", "i64", "i64", "f64", "f64"],
    "f32": ["f32", "f32", "f64", "f32", "f64"],
    "f64": ["f64", "f64", "f64", "f64", "f64"],
}
PAIRS = [(l, r) for l in NAMES for r in NAMES]


def arr(name, values=(1, 0, 1)):
    return vel.array([bool(v) for v in values] if name == "bool" else list(values), dtype=getattr(vel, name))


@pytest.mark.parametrize("left,right", PAIRS)
def test_promotion_table(left, right):
    expected = PROMOTION[left][NAMES.index(right)]
    a, b = arr(left), arr(right)
    for result in (a + b, a - b, a * b):
        assert result.dtype.name == expected
    assert (a == b).dtype is vel.bool and (a != b).dtype is vel.bool
    assert (a / b).dtype.name == ("f32" if left == right == "f32" else "f64")


@pytest.mark.parametrize("make,dtype", [
    (lambda a: a + 1.0, vel.f64), (lambda a: a + 1, vel.f64), (lambda a: a * True, vel.f32),
    (lambda a: 1 + a, vel.f64), (lambda a: a.astype(vel.i32) + 1, vel.i64),
    (lambda a: a.astype(vel.i32) / 2, vel.f64), (lambda a: a.astype(vel.bool) + True, vel.i32),
])
def test_scalar_promotion(make, dtype):
    assert make(vel.array([1.0, 2.0], dtype=vel.f32)).dtype is dtype


def test_values_match_numpy():
    rng = np.random.default_rng(0)
    x = rng.standard_normal((4, 5))
    y = rng.standard_normal(5)
    a, b = vel.array(x), vel.array(y)
    assert np.array_equal(np.asarray(a + b), x + y)
    assert np.array_equal(np.asarray(a - b), x - y)
    assert np.array_equal(np.asarray(b * a), y * x)
    assert np.array_equal(np.asarray(a / b), x / y)
    assert np.array_equal(np.asarray(2 - a), 2 - x) and np.array_equal(np.asarray(-(a - 2)), 2 - x)
    assert np.array_equal(np.asarray(1 / a), 1 / x)
    assert np.array_equal(np.asarray(2 + a), np.asarray(a + 2))
    xi = rng.integers(-50, 50, (3, 1, 4)).astype(np.int32)
    yi = rng.integers(-50, 50, (5, 1)).astype(np.int32)
    assert np.array_equal(np.asarray(vel.array(xi) * vel.array(yi)), xi * yi)


@pytest.mark.parametrize("sa,sb,shape", [
    ((2, 3), (3,), (2, 3)), ((3, 1), (1, 4), (3, 4)), ((5, 1, 3), (4, 1), (5, 4, 3)),
    ((3,), (3, 1), (3, 3)), ((1,), (2, 2), (2, 2)), ((1,), (1,), (1,)),
])
def test_broadcast_shapes(sa, sb, shape):
    a, b = vel.ones(sa), vel.ones(sb)
    assert (a + b).shape == shape and (a == b).shape == shape


def test_broadcast_failure_leaves_operands():
    a, b = vel.ones((2, 3)), vel.ones(2)
    with raises(ValueError, "broadcast: incompatible shapes"):
        a + b
    assert a.shape == (2, 3) and b.shape == (2,)


def test_float_semantics():
    nan, inf = float("nan"), float("inf")
    a = vel.array([nan, 1.0, -0.0])
    assert (a == a).tolist() == [False, True, True]
    assert (a != a).tolist() == [True, False, False]
    assert (a == 0.0).tolist() == [False, False, True]
    assert (vel.array([1.0, -1.0, 0.0]) / 0).tolist()[:2] == [inf, -inf]
    assert math.isnan((vel.array([0.0]) / 0).tolist()[0])
    assert math.copysign(1.0, (-vel.array([0.0])).tolist()[0]) == -1.0
    assert (vel.array([1, 2], dtype=vel.i32) / 0).tolist() == [inf, inf]
    assert (vel.array([0.1], dtype=vel.f32) == 0.1).tolist() == [False]
    assert (vel.array([0.1], dtype=vel.f32) == vel.array([0.1], dtype=vel.f32)).tolist() == [True]


def test_integer_wraparound():
    big32 = vel.array([2**31 - 1], dtype=vel.i32)
    assert (big32 + vel.array([1], dtype=vel.i32)).tolist() == [-2**31]
    assert (vel.array([-2**31], dtype=vel.i32) * vel.array([-1], dtype=vel.i32)).tolist() == [-2**31]
    assert (vel.array([2**63 - 1]) + 1).tolist() == [-2**63]
    assert (vel.array([-2**63]) - 1).tolist() == [2**63 - 1]
    assert (-vel.array([-2**31], dtype=vel.i32)).tolist() == [-2**31]
    assert (-vel.array([True, False])).tolist() == [-1, 0]
    assert (-vel.array([True])).dtype is vel.i32
    assert (vel.array([1]) + (2**63 - 1)).dtype is vel.i64


def test_foreign_operands():
    a = vel.array([1, 2, 3])
    with pytest.raises(TypeError, match="unsupported operand"):
        a + [1, 2, 3]
    with pytest.raises(TypeError, match="unsupported operand"):
        None - a
    assert (a == "x") is False and (a == [1, 2, 3]) is False and (a != None) is True  # noqa: E711
    with raises(RuntimeError, "std::bad_cast"):
        a + 2**63
    with raises(RuntimeError, "std::bad_cast"):
        2**63 * a
    r = vel.array([2]) * vel.array([3])
    assert isinstance(r, vel.Array) and r.shape == (1,)
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int32, np.int64])
def test_runs_shared_between_threads_match_numpy_element_for_element(dtype):
    # Long enough to be split between threads, with a ragged last piece; NaN,
    # infinities and signed zeros for the floats, wrap-around for the integers.
    n = (1 << 18) + 37
    rng = np.random.default_rng(11)
    if np.issubdtype(dtype, np.floating):
        x = rng.standard_normal(n).astype(dtype)
        y = rng.standard_normal(n).astype(dtype)
        x[::97], y[::89], x[5::101], y[7::103] = np.nan, np.inf, -0.0, 0.0
        y[: n // 3 : 3] = x[: n // 3 : 3]  # equal pairs for ==
    else:
        info = np.iinfo(dtype)
        x = rng.integers(info.min, info.max, n, dtype=dtype)
        y = rng.integers(info.min, info.max, n, dtype=dtype)
        y[::5] = x[::5]
    a, b = vel.array(x), vel.array(y)
    s = x[n // 2 : n // 2 + 1]  # one element, repeated by broadcasting
    v = vel.array(s)
    with np.errstate(all="ignore"):
        cases = [(a + b, x + y), (a - b, x - y), (a * b, x * y), (a == b, x == y), (a != b, x != y),
                 (a + v, x + s), (v - a, s - x)]
        if np.issubdtype(dtype, np.floating):
            cases.append((a / b, x / y))
    for got, want in cases:
        got = np.asarray(got)
        assert got.dtype == want.dtype
        assert got.tobytes() == want.tobytes()
