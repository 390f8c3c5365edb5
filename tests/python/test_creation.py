import pytest

import velmora as vel
from conftest import raises

DTYPE_MSG = "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"
INF = float("inf")


@pytest.mark.parametrize("call,dtype,values", [
    (lambda: vel.zeros(3), vel.f64, [0.0, 0.0, 0.0]),
    (lambda: vel.ones((2, 2), dtype=vel.i32), vel.i32, [[1, 1], [1, 1]]),
    (lambda: vel.ones(2, dtype=vel.bool), vel.bool, [True, True]),
    (lambda: vel.empty(2), vel.f64, [0.0, 0.0]),
    (lambda: vel.full(2, 7), vel.i64, [7, 7]),
    (lambda: vel.full(2, 0.5), vel.f64, [0.5, 0.5]),
    (lambda: vel.full(2, True), vel.bool, [True, True]),
    (lambda: vel.full(2, 3.0, dtype=vel.i32), vel.i32, [3, 3]),
    (lambda: vel.full(1, 2**32 + 5, dtype=vel.i32), vel.i32, [5]),
    (lambda: vel.full(1, True, dtype=vel.f32), vel.f32, [1.0]),
    (lambda: vel.full(2, INF, dtype=vel.i64), vel.i64, [-2**63, -2**63]),
    (lambda: vel.full(1, 1e20, dtype=vel.i32), vel.i32, [-2**31]),
    (lambda: vel.arange(5), vel.i64, [0, 1, 2, 3, 4]),
    (lambda: vel.arange(1, 10, 3), vel.i64, [1, 4, 7]),
    (lambda: vel.arange(5, 0, -2), vel.i64, [5, 3, 1]),
    (lambda: vel.arange(0, 1, 0.25), vel.f64, [0.0, 0.25, 0.5, 0.75]),
    (lambda: vel.arange(True, 3), vel.i64, [1, 2]),
    (lambda: vel.arange(0, 2, 2**63 - 1), vel.i64, [0]),
    (lambda: vel.arange(2**63 - 2, 2**63 - 1), vel.i64, [2**63 - 2]),
    (lambda: vel.arange(-2**63, -2**63 + 3, 2), vel.i64, [-2**63, -2**63 + 2]),
    (lambda: vel.arange(0, -2**63, -2**62), vel.i64, [0, -2**62]),
    (lambda: vel.arange(0.0, 2**70, 2**68), vel.f64, [0.0, 2.0**68, 2.0**69, 3 * 2.0**68]),
])
def test_creation_values(call, dtype, values):
    a = call()
    assert a.dtype is dtype and a.tolist() == values


@pytest.mark.parametrize("call,exc,message", [
    (lambda: vel.zeros(0), ValueError, "dimensions must be positive"),
    (lambda: vel.zeros(()), ValueError, "Array: shape cannot be empty"),
    (lambda: vel.zeros(2.0), TypeError, "shape must be an int or a sequence of ints"),
    (lambda: vel.zeros(None), TypeError, "shape must be an int or a sequence of ints"),
    (lambda: vel.zeros(0, dtype="x"), ValueError, "dimensions must be positive"),
    (lambda: vel.ones(2, dtype="x"), TypeError, DTYPE_MSG),
    (lambda: vel.zeros((2**32, 2**32)), ValueError, "Array: too many elements"),
    (lambda: vel.zeros((2**62,)), ValueError, "Array: too many elements"),
    (lambda: vel.zeros([1] * 65), ValueError, "too many dimensions (at most 64)"),
    (lambda: vel.full(2, 2.5, dtype=vel.i64), TypeError, "cannot convert non-integral float to i64"),
    (lambda: vel.full(2, float("nan"), dtype=vel.i32), TypeError, "cannot convert non-integral float to i32"),
    (lambda: vel.full(2, 1, dtype=vel.bool), RuntimeError, "std::bad_cast"),
    (lambda: vel.full(2, 2**64), RuntimeError, "std::bad_cast"),
    (lambda: vel.full(2, [1]), TypeError, "full(): fill value must be a scalar"),
    (lambda: vel.full(2, None), TypeError, "full(): fill value must be a scalar"),
    (lambda: vel.full(0, "x"), ValueError, "dimensions must be positive"),
    (lambda: vel.arange(0), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.arange(3, 1), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.arange(0.0, 1.0, 0.0), ValueError, "Array: dimension cannot be 0"),
    (lambda: vel.arange(0, 5, 0), ValueError, "arange step cannot be 0"),
    (lambda: vel.arange("a"), TypeError, "arange arguments must be numbers"),
    (lambda: vel.arange(None), TypeError, "arange arguments must be numbers"),
    (lambda: vel.arange(0, INF), ValueError, "Array: too many elements"),
    (lambda: vel.arange(0.0, 1e300, 1e-300), ValueError, "Array: too many elements"),
    (lambda: vel.arange(-2**63, 2**63 - 1), ValueError, "Array: too many elements"),
    (lambda: vel.arange(0, 2**62), ValueError, "Array: too many elements"),
])
def test_creation_errors(call, exc, message):
    with raises(exc, message):
        call()


def test_large_zeros_and_ones():
    a = vel.ones((1000, 1000), dtype=vel.f32)
    assert a.size == 10**6 and memoryview(a)[999, 999] == 1.0 and memoryview(vel.zeros(10**6))[-1] == 0.0
