"""Element-wise functions, comparisons and bit operations against NumPy and IEEE 754."""
import math
import operator

import numpy as np
import pytest

import velmora as vel
from conftest import raises

NP = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}
SPECIALS = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, 2.5, -2.5, 3.0, 1e-310, -1e-310, 1e300, -1e300,
            math.inf, -math.inf, math.nan, 0.1, 7.25, -7.75, 2.0**52 + 1, -(2.0**53)]
INTS = [0, 1, -1, 2, -7, 7, 100, -100]


def values(name):
    if name in ("f32", "f64"):
        with np.errstate(over="ignore"):
            return np.array(SPECIALS, dtype=NP[name])
    if name == "bool":
        return np.array([True, False, True])
    info = np.iinfo(NP[name])
    return np.array(INTS + [info.min, info.max, info.min + 1], dtype=NP[name])


def same(got, expected):
    """Equal shape, element type and bits (NaNs equal in any position they share)."""
    got = np.asarray(got)
    assert got.dtype == expected.dtype and got.shape == expected.shape
    if got.dtype.kind == "f":
        assert np.array_equal(np.isnan(got), np.isnan(expected))
        ok = ~np.isnan(expected)
        assert np.array_equal(got[ok], expected[ok]) and np.array_equal(np.signbit(got[ok]), np.signbit(expected[ok]))
    else:
        assert np.array_equal(got, expected)


# Functions whose result is one exact operation: NumPy's bits, in our result types.
EXACT_UNARY = ["abs", "square", "positive", "floor", "ceil", "trunc", "round", "sign", "isnan", "isinf",
               "isfinite", "signbit", "logical_not", "sqrt", "reciprocal"]
NUMPY_NAME = {"round": "rint", "bitwise_invert": "invert", "pow": "power", "atan2": "arctan2",
              "asin": "arcsin", "acos": "arccos", "atan": "arctan", "asinh": "arcsinh", "acosh": "arccosh",
              "atanh": "arctanh", "bitwise_left_shift": "left_shift", "bitwise_right_shift": "right_shift"}


def numpy_unary(name, x):
    kind_numeric = name in ("abs", "square", "positive", "floor", "ceil", "trunc", "round", "sign")
    if x.dtype.kind != "f":
        if kind_numeric:
            x = x.astype(np.int32) if x.dtype == np.bool_ else x
            if name in ("floor", "ceil", "trunc", "round"):
                return x.copy()
        elif name not in ("isnan", "isinf", "isfinite", "signbit", "logical_not"):
            x = x.astype(np.float64)
    with np.errstate(all="ignore"):
        out = getattr(np, NUMPY_NAME.get(name, name))(x)
    if name == "sign" and out.dtype.kind == "f":
        out[out == 0] = 0.0  # both zeros give +0
    return out


@pytest.mark.parametrize("dtype", list(NP))
@pytest.mark.parametrize("name", EXACT_UNARY)
def test_exact_unary_functions_match_numpy(name, dtype):
    x = values(dtype)
    same(getattr(vel, name)(vel.array(x)), numpy_unary(name, x))


@pytest.mark.parametrize("dtype", ["i32", "i64", "bool"])
def test_bitwise_invert(dtype):
    x = values(dtype)
    same(vel.bitwise_invert(vel.array(x)), np.invert(x))
    same(~vel.array(x), np.invert(x))


def test_bitwise_invert_refuses_floats():
    with raises(TypeError, "bitwise_invert: requires integer or bool operands, not f64"):
        vel.bitwise_invert(vel.array([1.0]))
    with pytest.raises(TypeError):
        ~vel.array([1.0], dtype=vel.f32)


LIBRARY = ["exp", "expm1", "log", "log1p", "log2", "log10", "sin", "cos", "tan", "asin", "acos", "atan",
           "sinh", "cosh", "tanh", "asinh", "acosh", "atanh"]


@pytest.mark.parametrize("dtype", list(NP))
@pytest.mark.parametrize("name", LIBRARY)
def test_library_functions_special_values_and_types(name, dtype):
    """Exact where IEEE and C99 fix the result (NaN, infinities, zeros, exact
    points), within a few ulps of NumPy elsewhere; integer operands give f64."""
    x = values(dtype)
    got = np.asarray(getattr(vel, name)(vel.array(x)))
    expected = numpy_unary(name, x)
    assert got.dtype == expected.dtype
    special = ~np.isfinite(expected) | (expected == 0) | np.isin(np.abs(expected), [1.0, 2.0, 3.0])
    same(got[special], expected[special])
    ok = ~special
    assert np.allclose(got[ok], expected[ok], rtol=4 * np.finfo(got.dtype).eps, atol=0)


# Binary functions with exact results, computed by NumPy in the element type our
# promotion table chooses.
EXACT_BINARY = ["add", "subtract", "multiply", "divide", "equal", "not_equal", "less", "less_equal", "greater",
                "greater_equal", "maximum", "minimum", "floor_divide", "remainder", "copysign", "nextafter"]
PROMOTED = {("bool", "bool"): "i32", ("i32", "i64"): "i64", ("i32", "f32"): "f32", ("i64", "f32"): "f64",
            ("f32", "f64"): "f64", ("i32", "i32"): "i32"}
FLOATING = {"divide", "copysign", "nextafter", "atan2", "hypot", "logaddexp"}


def promoted(name, a, b):
    if name in FLOATING:
        return "f32" if a == b == "f32" else "f64"
    return PROMOTED.get((a, b)) or PROMOTED.get((b, a)) or a


def numpy_binary(name, x, y, t):
    x, y = x.astype(NP[t]), y.astype(NP[t])
    with np.errstate(all="ignore"):
        if name in ("maximum", "minimum"):  # NaN wins, the first one of two
            pick = (x >= y) | np.isnan(x) if name == "maximum" else (x <= y) | np.isnan(x)
            return np.where(pick, x, y)
        if name in ("floor_divide", "remainder") and t[0] == "i":
            out = getattr(np, name)(x, y)
            out[np.broadcast_to(y == 0, out.shape)] = 0
            return out
        if name == "floor_divide":
            # With an infinite operand the standard's floor(x / y), where NumPy
            # gives NaN for inf // 2 and -1.0 for 1 // -inf.
            out = np.floor_divide(x, y)
            infinite = np.broadcast_to(np.isinf(x) | np.isinf(y), out.shape) & np.broadcast_to(y != 0, out.shape)
            return np.where(infinite, np.floor(x / y), out)
        return getattr(np, NUMPY_NAME.get(name, name))(x, y)


def pairs_of(a, b):
    x, y = values(a), values(b)
    n = min(len(x), len(y))
    # Every element of one against every element of the other, by broadcasting.
    return x[:n].reshape(-1, 1), y[:n].reshape(1, -1)


@pytest.mark.parametrize("a, b", [("f64", "f64"), ("f32", "f32"), ("i32", "i32"), ("i64", "i64"), ("bool", "bool"),
                                  ("i32", "i64"), ("i32", "f32"), ("i64", "f32"), ("f32", "f64")])
@pytest.mark.parametrize("name", EXACT_BINARY)
def test_exact_binary_functions_match_numpy(name, a, b):
    x, y = pairs_of(a, b)
    t = promoted(name, a, b)
    got = getattr(vel, name)(vel.array(x), vel.array(y))
    expected = numpy_binary(name, x, y, t)
    same(got, expected)


@pytest.mark.parametrize("name, op", [("less", operator.lt), ("less_equal", operator.le), ("greater", operator.gt),
                                      ("greater_equal", operator.ge), ("floor_divide", operator.floordiv),
                                      ("remainder", operator.mod), ("pow", operator.pow),
                                      ("bitwise_and", operator.and_), ("bitwise_or", operator.or_),
                                      ("bitwise_xor", operator.xor), ("bitwise_left_shift", operator.lshift),
                                      ("bitwise_right_shift", operator.rshift)])
def test_operators_are_the_functions(name, op):
    a, b = vel.array([[3, 7 if name == "pow" else -7, 12, 5]]), vel.array([[2], [3]])
    fn = getattr(vel, name)
    for x, y in ((a, b), (a, 2), (5, a)):
        same(op(x, y), np.asarray(fn(x, y)))


def test_unary_operators():
    x = vel.array([-1.5, 0.0, 2.0])
    same(abs(x), np.array([1.5, 0.0, 2.0]))
    same(+x, np.array([-1.5, 0.0, 2.0]))
    same(+vel.array([True, False]), np.array([1, 0], dtype=np.int32))
    same(~vel.array([5], dtype=vel.i32), np.array([-6], dtype=np.int32))


@pytest.mark.parametrize("dtype", ["i32", "i64"])
def test_integer_edge_cases_follow_one_rule_each(dtype):
    t = NP[dtype]
    lo, hi = np.iinfo(t).min, np.iinfo(t).max
    bits = np.iinfo(t).bits
    x = vel.array(np.array([lo, lo, 7, -7, 0, hi], dtype=t))
    d = vel.array(np.array([-1, 0, 0, 0, 0, -1], dtype=t))
    # Division and remainder by zero give 0; the most negative value // -1 wraps.
    same(vel.floor_divide(x, d), np.array([lo, 0, 0, 0, 0, -hi], dtype=t))
    same(vel.remainder(x, d), np.zeros(6, dtype=t))
    # Shifts by counts outside [0, bits) as if the bits were shifted out one by one.
    v = vel.array(np.array([1, -1, 5, -5, 1, -8], dtype=t))
    c = vel.array(np.array([bits, bits, -1, -1, bits - 1, 1], dtype=t))
    same(v << c, np.array([0, 0, 0, 0, lo, -16], dtype=t))
    same(v >> c, np.array([0, -1, 0, -1, 0, -4], dtype=t))
    # Powers wrap around; 0 ** 0 is 1.
    base, exponent = np.array([2, 3, 0, -1, -2], dtype=t), np.array([bits, 2, 0, 3, bits - 1], dtype=t)
    same(vel.pow(vel.array(base), vel.array(exponent)), np.array([0, 9, 1, -1, lo], dtype=t))
    assert abs(x).tolist()[0] == lo and (-x).tolist()[0] == lo


def test_integer_powers_refuse_negative_exponents_and_change_nothing():
    x = vel.array([2, 3])
    for call in (lambda: x ** vel.array([1, -1]), lambda: x ** -2, lambda: vel.pow(2, vel.array([-1]))):
        with raises(ValueError, "Integers to negative integer powers are not allowed."):
            call()
    assert x.tolist() == [2, 3]
    same(x ** -1.0, np.array([0.5, 1 / 3]))


@pytest.mark.parametrize("name", ["bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_left_shift",
                                  "bitwise_right_shift"])
def test_bit_operations_refuse_floats(name):
    with raises(TypeError, f"{name}: requires integer or bool operands, not f64 and i64"):
        getattr(vel, name)(vel.array([1.0]), vel.array([1]))
    with pytest.raises(TypeError):
        getattr(operator, {"bitwise_and": "and_", "bitwise_or": "or_", "bitwise_xor": "xor",
                           "bitwise_left_shift": "lshift", "bitwise_right_shift": "rshift"}[name])(vel.array([1]), 1.5)


def test_bool_operands():
    t, f = vel.array([True, True, False, False]), vel.array([True, False, True, False])
    same(t & f, np.array([True, False, False, False]))
    same(t | f, np.array([True, True, True, False]))
    same(t ^ f, np.array([False, True, True, False]))
    same(t < f, np.array([False, False, True, False]))
    same(vel.logical_and(vel.array([0.0, math.nan, 2.0]), 1), np.array([False, True, True]))
    same(vel.logical_xor(vel.array([0, 3]), vel.array([[0.0], [-1.0]])), np.array([[False, True], [True, False]]))


def test_function_operands():
    with raises(TypeError, "add: operands must be Arrays or Python bool, int or float, not list"):
        vel.add(vel.array([1]), [1])
    with raises(TypeError, "add: at least one operand must be an Array"):
        vel.add(1, 2)
    with raises(ValueError, "broadcast: incompatible shapes"):
        vel.atan2(vel.array([1.0, 2.0]), vel.array([1.0, 2.0, 3.0]))
    with pytest.raises(TypeError):
        vel.exp([1.0])
    with pytest.raises(TypeError):
        vel.array([1]) < "a"
    with pytest.raises(RuntimeError):
        vel.maximum(vel.array([1]), 2**63)


@pytest.mark.parametrize("shape", [(), (0,), (0, 3), (3, 0), (2, 0, 4)])
def test_arrays_without_axes_or_elements(shape):
    x = np.zeros(shape)
    a = vel.array(x) if x.ndim else vel.asarray(np.float64(0.5))
    ref = x if x.ndim else np.array(0.5)
    same(vel.exp(a), np.exp(ref))
    same(vel.less(a, 1.0), ref < 1.0)
    same(vel.atan2(a, a), np.arctan2(ref, ref))
    same(vel.floor_divide(a, 2), np.floor_divide(ref, 2.0))


# NumPy's results for the float library functions of two operands on special values.
@pytest.mark.parametrize("name", ["atan2", "hypot", "logaddexp", "pow"])
@pytest.mark.parametrize("dtype", ["f32", "f64"])
def test_binary_library_special_values(name, dtype):
    x, y = pairs_of(dtype, dtype)
    got = np.asarray(getattr(vel, name)(vel.array(x), vel.array(y)))
    expected = numpy_binary(name, x, y, dtype)
    special = ~np.isfinite(expected) | (expected == 0) | np.isin(np.abs(expected), [1.0, 2.0, 0.5])
    same(got[special], expected[special])
    ok = ~special
    assert np.allclose(got[ok], expected[ok], rtol=4 * np.finfo(got.dtype).eps, atol=0)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("name", LIBRARY + ["sqrt", "atan2", "pow"])
def test_library_results_do_not_depend_on_position_or_split(name, dtype):
    """An element's bits are the same wherever it sits: in a vector or in the
    padded end of a run, in one thread's part of a large array or in a small one."""
    rng = np.random.default_rng(7)
    x = (rng.standard_normal(50000) * 4).astype(dtype)
    y = np.abs(x[::-1]).copy()
    fn = getattr(vel, name)
    call = (lambda i, j: fn(vel.array(x[i:j]))) if name not in ("atan2", "pow") else \
        (lambda i, j: fn(vel.array(x[i:j]), vel.array(y[i:j])))
    whole = np.asarray(call(0, len(x)))
    for first, count in ((0, 1), (1, 3), (5, 37), (1000, 17), (24997, 25003)):
        assert np.asarray(call(first, first + count)).tobytes() == whole[first:first + count].tobytes()
    single = np.concatenate([np.asarray(call(i, i + 1)) for i in range(0, 50000, 997)])
    assert single.tobytes() == whole[::997].tobytes()


@pytest.mark.parametrize("t", ["f32", "f64"])
def test_square_by_pow_is_the_rounded_product(t):
    x = (np.random.default_rng(9).standard_normal(999) * 1e3).astype(NP[t])
    x[:4] = [np.nan, -0.0, np.inf, -np.inf]
    a = vel.array(x)
    two = vel.array(np.full(x.shape, 2, dtype=NP[t]))
    # An array of exponents and a scalar one (the scalar promotes f32 to f64, as operators do).
    same(vel.pow(a, two), x * x)
    same(a ** 2.0, x.astype(np.float64) * x.astype(np.float64))
