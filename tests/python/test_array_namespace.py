"""The array API standard namespace, velmora.array_api, and Array.__array_namespace__."""
import doctest
import math

import numpy as np
import pytest

import velmora as vel
import velmora.array_api as xp
from conftest import raises

NAMES = ["bool", "int32", "int64", "float32", "float64"]
VEL_OF = {"bool": vel.bool, "int32": vel.i32, "int64": vel.i64, "float32": vel.f32, "float64": vel.f64}
NUMPY_OF = {"bool": np.bool_, "int32": np.int32, "int64": np.int64, "float32": np.float32, "float64": np.float64}

# The members of every kind the standard names, among the five dtypes.
KIND_MEMBERS = {
    "bool": {"bool"},
    "signed integer": {"int32", "int64"},
    "unsigned integer": set(),
    "integral": {"int32", "int64"},
    "real floating": {"float32", "float64"},
    "complex floating": set(),
    "numeric": {"int32", "int64", "float32", "float64"},
}

# Type promotion among the five: within a kind to the wider type; across kinds none.
PROMOTION = {
    ("bool", "bool"): "bool",
    ("int32", "int32"): "int32", ("int32", "int64"): "int64", ("int64", "int64"): "int64",
    ("float32", "float32"): "float32", ("float32", "float64"): "float64", ("float64", "float64"): "float64",
}
PROMOTION.update({(b, a): r for (a, b), r in list(PROMOTION.items())})
PAIRS = [(a, b) for a in NAMES for b in NAMES]


def dt(name):
    return getattr(xp, name)


def sample(name, values=(1, 0, 3)):
    return vel.array([bool(v) for v in values] if name == "bool" else list(values), dtype=VEL_OF[name])


# ---- the namespace and how arrays hand it out ----------------------------------------

@pytest.mark.parametrize("api_version", [None, "2024.12", "2023.12"])
def test_arrays_hand_out_the_namespace_module(api_version):
    for a in (vel.zeros(2), vel.array([[True]]), vel.arange(3)):
        assert a.__array_namespace__(api_version=api_version) is xp
    assert vel.zeros(1).__array_namespace__() is xp
    assert xp.__array_api_version__ == "2024.12"


@pytest.mark.parametrize("api_version", ["2021.12", "2022.12", "2025.12", "2024", ""])
def test_unknown_versions_are_refused_naming_the_supported_ones(api_version):
    with pytest.raises(ValueError) as info:
        vel.zeros(1).__array_namespace__(api_version=api_version)
    assert "2024.12" in str(info.value) and "2023.12" in str(info.value)


def test_api_version_is_a_keyword_only_string():
    a = vel.zeros(1)
    with raises(TypeError, "api_version must be a string or None"):
        a.__array_namespace__(api_version=2024.12)
    with pytest.raises(TypeError):
        a.__array_namespace__("2024.12")


def test_device_is_the_cpu():
    a = vel.array([1.0, 2.0])
    assert a.device == "cpu" and xp.__array_namespace_info__().default_device() == a.device
    assert a.to_device("cpu") is a and a.to_device(a.device, stream=None) is a
    with pytest.raises(ValueError):
        a.to_device("cuda")
    with pytest.raises(ValueError):
        a.to_device("cpu", stream=1)
    with pytest.raises(TypeError):
        a.to_device(device="cpu")  # positional-only


def test_unconstructed_arrays_are_refused():
    blank = vel.Array.__new__(vel.Array)
    with raises(TypeError, "Array instance is not initialized"):
        blank.__array_namespace__()
    with raises(TypeError, "Array instance is not initialized"):
        blank.to_device("cpu")


def test_constants():
    assert xp.e == math.e and xp.pi == math.pi and xp.inf == math.inf
    assert math.isnan(xp.nan) and xp.newaxis is None
    assert all(isinstance(c, float) for c in (xp.e, xp.pi, xp.inf, xp.nan))


def test_every_exported_name_exists():
    for name in xp.__all__:
        assert hasattr(xp, name), name


def test_module_docstring_example_runs():
    finder, runner = doctest.DocTestFinder(recurse=False), doctest.DocTestRunner()
    for test in finder.find(xp, "velmora.array_api"):
        runner.run(test)
    assert runner.tries > 0 and runner.failures == 0


def test_velmora_itself_keeps_its_own_semantics():
    a = vel.array([1.0, 2.0], dtype=vel.f32)
    assert (a + 1.0).dtype is vel.f64  # velmora's operator promotes the scalar ...
    assert xp.add(a, 1.0).dtype is vel.f32  # ... the standard's add does not
    assert vel.asarray(a) is a and vel.asarray(a, dtype=vel.f64) is not a


# ---- dtypes and the inspection API ------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
def test_dtypes_are_velmoras_constants(name):
    assert dt(name) is VEL_OF[name]
    assert xp.asarray(sample(name)).dtype is dt(name) and xp.zeros(1, dtype=dt(name)).dtype is dt(name)


def test_capabilities():
    caps = xp.__array_namespace_info__().capabilities()
    assert caps == {"boolean indexing": False, "data-dependent shapes": False, "max dimensions": 64}


def test_devices_and_default_dtypes():
    info = xp.__array_namespace_info__()
    assert info.devices() == ["cpu"] and info.default_device() in info.devices()
    expected = {"real floating": xp.float64, "integral": xp.int64, "indexing": xp.int64}
    assert info.default_dtypes() == expected and info.default_dtypes(device="cpu") == expected
    with pytest.raises(ValueError):
        info.default_dtypes(device="cuda")


@pytest.mark.parametrize("kind, names", [
    (None, set(NAMES)),
    *KIND_MEMBERS.items(),
    (("bool", "real floating"), {"bool", "float32", "float64"}),
    (("unsigned integer", "complex floating"), set()),
    (("integral", "numeric"), {"int32", "int64", "float32", "float64"}),
])
def test_info_dtypes_by_kind(kind, names):
    out = xp.__array_namespace_info__().dtypes(kind=kind)
    assert out == {n: dt(n) for n in names}
    # canonical names, in the standard's order
    assert list(out) == [n for n in NAMES if n in names]
    assert xp.__array_namespace_info__().dtypes(kind=kind, device="cpu") == out


def test_info_dtypes_refuse_unknown_kinds_and_devices():
    info = xp.__array_namespace_info__()
    for bad in ("float", ("bool", "floating"), xp.float32):
        with pytest.raises(ValueError):
            info.dtypes(kind=bad)
    with pytest.raises(ValueError):
        info.dtypes(device="gpu")


# ---- isdtype, result_type, can_cast -----------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("kind", list(KIND_MEMBERS))
def test_isdtype_kinds(name, kind):
    assert xp.isdtype(dt(name), kind) is (name in KIND_MEMBERS[kind])


@pytest.mark.parametrize("name, kind, expected", [
    ("float32", "float32", True), ("float32", "float64", False), ("int64", "int64", True),
    ("bool", ("int32", "bool"), True), ("int32", ("bool", "real floating"), False),
    ("int32", ("bool", "integral"), True), ("float64", ("int64", "real floating"), True),
    ("float64", (), False),
])
def test_isdtype_dtypes_and_tuples(name, kind, expected):
    kind = tuple(dt(k) if k in NAMES else k for k in kind) if isinstance(kind, tuple) else dt(kind)
    assert xp.isdtype(dt(name), kind) is expected


def test_isdtype_refuses_what_is_not_a_dtype_or_kind():
    with pytest.raises(TypeError):
        xp.isdtype("float32", "real floating")
    with pytest.raises(TypeError):
        xp.isdtype(xp.float32, 3)
    with pytest.raises(ValueError):
        xp.isdtype(xp.float32, "floating")


@pytest.mark.parametrize("a, b", PAIRS)
def test_result_type_pairs(a, b):
    if (a, b) in PROMOTION:
        expected = dt(PROMOTION[(a, b)])
        assert xp.result_type(dt(a), dt(b)) is expected
        assert xp.result_type(sample(a), dt(b)) is expected
        assert xp.result_type(sample(a), sample(b)) is expected
        # the same-kind promotions agree with NumPy's
        assert np.result_type(NUMPY_OF[a], NUMPY_OF[b]) == NUMPY_OF[PROMOTION[(a, b)]]
    else:
        with pytest.raises(TypeError):
            xp.result_type(dt(a), dt(b))


@pytest.mark.parametrize("args, expected", [
    (("int32", "int64", "int32"), "int64"),
    (("float32",), "float32"),
    (("float32", 1.0), "float32"), (("float32", 1), "float32"), (("float64", -2.5, 3), "float64"),
    (("int32", 7), "int32"), (("int64", 2**40), "int64"),
    (("bool", True), "bool"), (("float32", "float64", 0.5), "float64"),
])
def test_result_type_with_scalars(args, expected):
    args = [dt(a) if isinstance(a, str) else a for a in args]
    assert xp.result_type(*args) is dt(expected)


@pytest.mark.parametrize("args", [
    (), (1, 2.0), (True,), ("int32", 1.5), ("int32", True), ("bool", 1), ("float64", 1j),
    ("float64", "float32x"),
])
def test_result_type_refusals(args):
    args = [dt(a) if a in NAMES else a for a in args]
    with pytest.raises(TypeError):
        xp.result_type(*args)


@pytest.mark.parametrize("a, b", PAIRS)
def test_can_cast(a, b):
    # True exactly when promotion of a with some dtype gives b
    expected = any(PROMOTION.get((a, other)) == b for other in NAMES)
    assert xp.can_cast(dt(a), dt(b)) is expected
    assert xp.can_cast(sample(a), dt(b)) is expected


def test_can_cast_needs_a_dtype_target():
    with pytest.raises(TypeError):
        xp.can_cast(xp.int32, "int64")
    with pytest.raises(TypeError):
        xp.can_cast("int32", xp.int64)


# ---- finfo and iinfo ---------------------------------------------------------------------

@pytest.mark.parametrize("name", ["float32", "float64"])
def test_finfo_matches_numpy(name):
    ref = np.finfo(NUMPY_OF[name])
    for arg in (dt(name), sample(name)):
        out = xp.finfo(arg)
        assert type(out.bits) is int and out.bits == ref.bits
        for field, value in (("eps", ref.eps), ("max", ref.max), ("min", ref.min),
                             ("smallest_normal", ref.smallest_normal)):
            assert type(getattr(out, field)) is float and getattr(out, field) == float(value), field
        assert out.dtype is dt(name)


@pytest.mark.parametrize("name", ["int32", "int64"])
def test_iinfo_matches_numpy(name):
    ref = np.iinfo(NUMPY_OF[name])
    for arg in (dt(name), sample(name)):
        out = xp.iinfo(arg)
        assert (out.bits, out.min, out.max) == (ref.bits, int(ref.min), int(ref.max))
        assert all(type(v) is int for v in (out.bits, out.min, out.max)) and out.dtype is dt(name)


@pytest.mark.parametrize("fn, names", [
    (xp.finfo, ["bool", "int32", "int64"]), (xp.iinfo, ["bool", "float32", "float64"]),
])
def test_info_of_the_wrong_kind_is_refused(fn, names):
    for name in names:
        with pytest.raises(TypeError):
            fn(dt(name))
    with pytest.raises(TypeError):
        fn("float32")


# ---- asarray and astype ---------------------------------------------------------------------

def test_asarray_returns_the_array_itself_unless_a_copy_is_asked_for():
    a = vel.array([1.0, 2.0])
    for kwargs in ({}, {"copy": None}, {"copy": False}, {"dtype": xp.float64, "copy": False},
                   {"device": "cpu"}):
        assert xp.asarray(a, **kwargs) is a, kwargs
    c = xp.asarray(a, copy=True)
    assert c is not a and c.tolist() == a.tolist() and c.dtype is a.dtype
    c[0] = 9.0
    assert a.tolist() == [1.0, 2.0]


def test_asarray_converts_to_another_dtype_only_with_a_copy():
    a = vel.array([1.5, -2.5])
    for copy in (None, True):
        b = xp.asarray(a, dtype=xp.float32, copy=copy)
        assert b is not a and b.dtype is xp.float32 and b.tolist() == [1.5, -2.5]
    with pytest.raises(ValueError):
        xp.asarray(a, dtype=xp.float32, copy=False)


def test_asarray_copies_buffers_and_sequences():
    n = np.array([1.0, 2.0, 3.0])
    for copy in (None, True):
        a = xp.asarray(n, copy=copy)
        n[0] = 7.0
        assert a.tolist()[0] != 7.0
        n[0] = 1.0
    # velmora arrays own their storage: nothing can be shared without a copy
    for obj in (n, [1.0, 2.0], memoryview(bytearray(8))):
        with pytest.raises(ValueError):
            xp.asarray(obj, copy=False)


# Python scalars become arrays of shape (), through velmora's import of buffers of shape ().
@pytest.mark.parametrize("value, kwargs, name, expected", [
    (True, {}, "bool", True), (-3, {}, "int64", -3), (2.5, {}, "float64", 2.5),
    (2.5, {"dtype": xp.float32}, "float32", 2.5), (0.1, {"dtype": xp.float32}, "float32", float(np.float32(0.1))),
    (7, {"dtype": xp.int32}, "int32", 7), (7, {"dtype": xp.float64}, "float64", 7.0),
    (True, {"dtype": xp.int64}, "int64", 1), (2**70, {"dtype": xp.float64}, "float64", 2.0**70),
    (math.inf, {}, "float64", math.inf),
])
def test_asarray_of_a_python_scalar_has_no_axes(value, kwargs, name, expected):
    out = xp.asarray(value, **kwargs)
    assert out.shape == () and out.dtype is dt(name)
    assert out.tolist() == expected and type(out.tolist()) is type(expected)


def test_scalar_results_and_operands_without_axes():
    assert xp.isdtype(xp.asarray(math.nan).dtype, "real floating") and math.isnan(xp.asarray(math.nan).tolist())
    with pytest.raises(OverflowError):
        xp.asarray(2**70)
    with pytest.raises(ValueError):
        xp.asarray(1.0, copy=False)
    x = xp.asarray(1.5, dtype=xp.float32)
    out = xp.add(x, 1.0)
    assert out.shape == () and out.dtype is xp.float32 and out.tolist() == 2.5
    assert xp.multiply(2, xp.asarray(3)).tolist() == 6 and xp.equal(x, 1.5).tolist() is True
    dot = xp.matmul(vel.array([1.0, 2.0], dtype=vel.f32), vel.array([3.0, 4.0], dtype=vel.f32))
    assert dot.shape == () and dot.dtype is xp.float32 and dot.tolist() == 11.0
    assert xp.matmul(vel.array([1, 2], dtype=vel.i32), vel.array([3, 4])).dtype is xp.int64


@pytest.mark.parametrize("data, name", [
    ([True, False], "bool"), ([1, 2], "int64"), ([True, 2], "int64"), ([1, 2.5], "float64"),
    ([[True], [1.5]], "float64"), (np.array([1, 2], dtype=np.int32), "int32"),
    (np.array([1.0], dtype=np.float32), "float32"),
])
def test_asarray_infers_the_standard_dtypes(data, name):
    assert xp.asarray(data).dtype is dt(name)


@pytest.mark.parametrize("kwargs, exc", [
    ({"dtype": "float32"}, TypeError), ({"dtype": np.float32}, TypeError),
    ({"device": "gpu"}, ValueError), ({"copy": 1}, TypeError),
])
def test_asarray_argument_checks(kwargs, exc):
    with pytest.raises(exc):
        xp.asarray([1.0], **kwargs)
    with pytest.raises(TypeError):
        xp.asarray(1j)


def test_astype_copy_and_values():
    a = vel.array([0.0, -1.5, 2.0])
    assert xp.astype(a, xp.float64, copy=False) is a
    b = xp.astype(a, xp.float64)
    assert b is not a and b.tolist() == a.tolist()
    assert xp.astype(a, xp.bool, copy=False).tolist() == [False, True, True]
    assert xp.astype(a, xp.int32).tolist() == [0, -1, 2]
    assert xp.astype(vel.array([True, False]), xp.float32).tolist() == [1.0, 0.0]
    with pytest.raises(TypeError):
        xp.astype(a, "int32")
    with pytest.raises(ValueError):
        xp.astype(a, xp.int32, device="gpu")
    with pytest.raises(TypeError):
        xp.astype(a, dtype=xp.int32)  # dtype is positional-only


# ---- creation ----------------------------------------------------------------------------------

@pytest.mark.parametrize("make, name, values", [
    (lambda: xp.zeros(2), "float64", [0.0, 0.0]),
    (lambda: xp.ones((2,), dtype=xp.int32), "int32", [1, 1]),
    (lambda: xp.empty(1, dtype=xp.bool), "bool", [False]),
    (lambda: xp.full(2, True), "bool", [True, True]),
    (lambda: xp.full(2, 3), "int64", [3, 3]),
    (lambda: xp.full(2, 0.5, dtype=xp.float32), "float32", [0.5, 0.5]),
    (lambda: xp.zeros_like(vel.array([1, 2], dtype=vel.i32)), "int32", [0, 0]),
    (lambda: xp.ones_like(vel.array([1, 2]), dtype=xp.float32), "float32", [1.0, 1.0]),
    (lambda: xp.full_like(vel.array([1.0]), 4), "float64", [4.0]),
    (lambda: xp.empty_like(vel.array([True])), "bool", [False]),
    (lambda: xp.arange(3), "int64", [0, 1, 2]),
    (lambda: xp.arange(1, 7, 2, dtype=xp.int32), "int32", [1, 3, 5]),
    (lambda: xp.arange(0.0, 1.0, 0.5, dtype=xp.float32), "float32", [0.0, 0.5]),
    (lambda: xp.arange(3, 0, -1), "int64", [3, 2, 1]),
])
def test_creation_functions(make, name, values):
    out = make()
    assert out.dtype is dt(name) and out.tolist() == values


def test_creation_keywords_are_keyword_only():
    with pytest.raises(TypeError):
        xp.zeros(2, xp.float32)
    with pytest.raises(TypeError):
        xp.full(2, 1.0, xp.float32)
    with pytest.raises(TypeError):
        xp.arange(True)
    with pytest.raises(ValueError):
        xp.ones(2, device="gpu")


def test_from_dlpack_copies():
    n = np.arange(3.0)
    a = xp.from_dlpack(n)
    n[0] = 5.0
    assert a.tolist() == [0.0, 1.0, 2.0]
    with pytest.raises(BufferError):
        xp.from_dlpack(n, copy=False)
    # A velmora array is its own data: copy=False hands it back, copy=True copies.
    assert xp.from_dlpack(a, copy=False) is a
    b = xp.from_dlpack(a, copy=True)
    assert b is not a and b.tolist() == a.tolist()


# ---- element-wise functions ----------------------------------------------------------------------

BINARY = [(xp.add, np.add), (xp.subtract, np.subtract), (xp.multiply, np.multiply), (xp.divide, np.divide)]


@pytest.mark.parametrize("fn, ref", BINARY)
@pytest.mark.parametrize("a, b", [(a, b) for (a, b) in PROMOTION if a != "bool"])
def test_arithmetic_between_arrays(fn, ref, a, b):
    x = vel.array([[1, 4, -3], [2, 8, 5]], dtype=VEL_OF[a])
    y = vel.array([2, -1, 4], dtype=VEL_OF[b])
    out = fn(x, y)
    expected = ref(np.asarray(x), np.asarray(y))
    if fn is xp.divide and PROMOTION[(a, b)].startswith("int"):
        assert out.dtype is xp.float64  # the standard leaves integer division's dtype open
    else:
        assert out.dtype is dt(PROMOTION[(a, b)]) and expected.dtype == NUMPY_OF[PROMOTION[(a, b)]]
    assert out.shape == (2, 3)
    np.testing.assert_allclose(np.asarray(out), expected, rtol=1e-6)


@pytest.mark.parametrize("fn, ref", BINARY)
@pytest.mark.parametrize("name, scalar", [("int32", 3), ("int64", -2), ("float32", 0.1), ("float32", 3),
                                          ("float64", 2.5)])
def test_a_scalar_takes_the_arrays_dtype(fn, ref, name, scalar):
    x = vel.array([1, 2, 6], dtype=VEL_OF[name])
    for out, expected in ((fn(x, scalar), ref(np.asarray(x), NUMPY_OF[name](scalar))),
                          (fn(scalar, x), ref(NUMPY_OF[name](scalar), np.asarray(x)))):
        if fn is xp.divide and name.startswith("int"):
            assert out.dtype is xp.float64
        else:
            assert out.dtype is dt(name)
        # computed in the array's dtype: float32 results are float32 roundings
        np.testing.assert_array_equal(np.asarray(out), expected.astype(np.asarray(out).dtype))


@pytest.mark.parametrize("call", [
    lambda: xp.add(vel.array([1, 2], dtype=vel.i32), vel.array([1.0])),   # across kinds
    lambda: xp.add(vel.array([True]), vel.array([False])),                 # bool is not numeric
    lambda: xp.multiply(vel.array([1, 2]), 1.5),                           # float scalar, int array
    lambda: xp.subtract(vel.array([1, 2]), True),                          # bool scalar, int array
    lambda: xp.divide(vel.array([1.0]), 1j),                               # no complex
    lambda: xp.add(1, 2),                                                  # no array
    lambda: xp.add(vel.array([1.0]), [1.0]),                               # a list is not an operand
    lambda: xp.equal(vel.array([True]), 1),
    lambda: xp.negative(vel.array([True])),
    lambda: xp.positive([1.0]),
])
def test_elementwise_refusals(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("name, scalar", [("int32", 2**31), ("int32", -2**31 - 1), ("int64", 2**63)])
def test_integer_scalars_must_fit_the_arrays_dtype(name, scalar):
    x = vel.array([1, 2], dtype=VEL_OF[name])
    with pytest.raises(OverflowError):
        xp.add(x, scalar)
    assert xp.add(x, scalar - 1 if scalar > 0 else scalar + 1).dtype is dt(name)


@pytest.mark.parametrize("name", NAMES)
def test_equal_and_not_equal(name):
    x, y = sample(name, (1, 0, 3)), sample(name, (1, 1, 0))
    for fn, ref in ((xp.equal, np.equal), (xp.not_equal, np.not_equal)):
        out = fn(x, y)
        assert out.dtype is xp.bool
        assert out.tolist() == ref(np.asarray(x), np.asarray(y)).tolist()
    scalar = True if name == "bool" else 1
    assert xp.equal(x, scalar).tolist() == (np.asarray(x) == scalar).tolist()
    assert xp.not_equal(scalar, x).tolist() == (np.asarray(x) != scalar).tolist()


def test_equal_nan_and_broadcasting():
    x = vel.array([[math.nan, 1.0], [2.0, 1.0]], dtype=vel.f32)
    assert xp.equal(x, vel.array([math.nan, 1.0])).tolist() == [[False, True], [False, True]]
    assert xp.not_equal(x, x).tolist() == [[True, False], [False, False]]


def test_negative_and_positive():
    x = vel.array([1, -2, 2**31 - 1], dtype=vel.i32)
    assert xp.negative(x).tolist() == [-1, 2, -(2**31 - 1)] and xp.negative(x).dtype is xp.int32
    assert xp.negative(vel.array([-2**31], dtype=vel.i32)).tolist() == [-2**31]  # wraps
    p = xp.positive(x)
    assert p is not x and p.tolist() == x.tolist() and p.dtype is x.dtype


# ---- matmul ------------------------------------------------------------------------------------

@pytest.mark.parametrize("s1, s2", [
    ((3, 4), (4, 2)), ((2, 3, 4), (4, 5)), ((1, 3, 4), (2, 4, 2)),   # matrices and stacks
    ((3, 4), (4,)), ((2, 3, 4), (4,)),                                # a vector on the right
    ((4,), (4, 3)), ((4,), (2, 4, 3)),                                # a vector on the left
])
@pytest.mark.parametrize("name", ["int32", "int64", "float32", "float64"])
def test_matmul_matches_numpy(s1, s2, name):
    rng = np.random.default_rng(1)
    x = rng.integers(-5, 5, s1).astype(NUMPY_OF[name])
    y = rng.integers(-5, 5, s2).astype(NUMPY_OF[name])
    out = xp.matmul(vel.array(x), vel.array(y))
    expected = np.matmul(x, y)
    assert out.dtype is dt(name) and out.shape == expected.shape
    np.testing.assert_array_equal(np.asarray(out), expected)


@pytest.mark.parametrize("a, b", [("int32", "int64"), ("float64", "float32")])
def test_matmul_promotes_within_a_kind(a, b):
    x, y = vel.array([[1, 2], [3, 4]], dtype=VEL_OF[a]), vel.array([[1], [1]], dtype=VEL_OF[b])
    out = xp.matmul(x, y)
    assert out.dtype is dt(PROMOTION[(a, b)]) and out.tolist() == [[3], [7]]


@pytest.mark.parametrize("x, y, exc", [
    (vel.array([[True]]), vel.array([[True]]), TypeError),
    (vel.array([[1.0]]), vel.array([[1]]), TypeError),
    (vel.array([[1.0, 2.0]]), [[1.0], [2.0]], TypeError),
    (vel.ones((2, 3)), vel.ones((2, 3)), ValueError),
    (vel.ones(3), vel.ones((2, 3)), ValueError),
    (vel.ones((2, 3)), vel.ones(2), ValueError),
    (vel.ones(2), vel.ones(3), ValueError),
])
def test_matmul_refusals(x, y, exc):
    with pytest.raises(exc):
        xp.matmul(x, y)


# ---- reshape -------------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, expected", [
    ((3, 2), (3, 2)), ((6,), (6,)), ((-1,), (6,)), ((2, -1), (2, 3)), ((-1, 1, 2), (3, 1, 2)), ([1, 6], (1, 6)),
])
def test_reshape_keeps_the_elements_in_row_major_order(shape, expected):
    x = vel.array([[1, 2, 3], [4, 5, 6]], dtype=vel.i32)
    for copy in (None, True):
        out = xp.reshape(x, shape, copy=copy)
        assert out is not x and out.shape == expected and out.dtype is xp.int32
        assert np.asarray(out).ravel().tolist() == [1, 2, 3, 4, 5, 6]
    assert x.shape == (2, 3)


@pytest.mark.parametrize("shape, kwargs, exc", [
    ((4,), {}, ValueError), ((4, 2), {}, ValueError), ((-1, -1), {}, ValueError), ((-1, 4), {}, ValueError),
    ((-2, -3), {}, ValueError), ((2, 3), {"copy": False}, ValueError), (6, {}, TypeError),
    ((2.0, 3), {}, TypeError),
])
def test_reshape_refusals(shape, kwargs, exc):
    with pytest.raises(exc):
        xp.reshape(vel.ones((2, 3)), shape, **kwargs)


# ---- isnan, isinf, isfinite ----------------------------------------------------------------------

SPECIAL = [[0.0, -0.0, 1.5, -2.0], [math.inf, -math.inf, math.nan, 3e38]]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("fn, ref", [(xp.isnan, np.isnan), (xp.isinf, np.isinf), (xp.isfinite, np.isfinite)])
def test_classification_matches_numpy(fn, ref, name):
    if name.startswith("float"):
        n = np.array(SPECIAL, dtype=NUMPY_OF[name])
    else:
        n = np.array([[0, 1, -5, 7], [2**31 - 1, -2**31, 3, 0]]).astype(NUMPY_OF[name])
    out = fn(vel.array(n))
    assert out.dtype is xp.bool and out.shape == n.shape
    assert out.tolist() == ref(n).tolist()


# ---- all and any -------------------------------------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("axis", [0, 1, 2, -1, (0, 2), (2, 0), (1, -1)])
@pytest.mark.parametrize("keepdims", [False, True])
def test_all_and_any_along_axes_match_numpy(name, axis, keepdims):
    rng = np.random.default_rng(2)
    n = (rng.integers(0, 3, (3, 2, 4)) * rng.integers(0, 2, (3, 2, 4))).astype(NUMPY_OF[name])
    n[0, :, :] = 1  # some rows entirely true
    if name.startswith("float"):
        n[1, 0, 0] = np.nan  # NaN counts as true
    for fn, ref in ((xp.all, np.all), (xp.any, np.any)):
        out = fn(vel.array(n), axis=axis, keepdims=keepdims)
        expected = ref(n, axis=axis, keepdims=keepdims)
        assert out.dtype is xp.bool and out.shape == expected.shape
        assert out.tolist() == expected.tolist()


@pytest.mark.parametrize("axis", [None, (0, 1)])
def test_all_and_any_of_every_axis_give_shape_nothing(axis):
    x = vel.array([[1.0, 2.0], [math.nan, 0.0]])
    assert xp.all(x, axis=axis).shape == () and xp.all(x, axis=axis).tolist() is False
    assert xp.any(x, axis=axis).tolist() is True
    assert xp.all(x, axis=axis, keepdims=True).shape == (1, 1)
    assert xp.all(vel.ones((2, 2), dtype=vel.i32), axis=axis).tolist() is True
    assert xp.any(vel.zeros(3, dtype=vel.bool)).tolist() is False


def test_all_and_any_refusals():
    x = vel.ones((2, 2))
    for axis, exc in ((2, IndexError), (-3, IndexError), ((0, 0), ValueError), ((1, -1), ValueError), (1.0, TypeError)):
        with pytest.raises(exc):
            xp.all(x, axis=axis)
    with pytest.raises(TypeError):
        xp.any([True, False])


@pytest.mark.parametrize("shape", [(), (0,), (3, 0), (2, 0, 3)])
def test_all_and_any_of_arrays_without_axes_or_elements(shape):
    n = np.full(shape, 2.0)
    x = vel.asarray(n)
    for axis in [None, *range(-len(shape), len(shape)), tuple(range(len(shape)))]:
        for keepdims in (False, True):
            for fn, ref in ((xp.all, np.all), (xp.any, np.any)):
                out, expected = fn(x, axis=axis, keepdims=keepdims), ref(n, axis=axis, keepdims=keepdims)
                assert out.shape == expected.shape and out.tolist() == expected.tolist(), (axis, keepdims)
    assert xp.isnan(x).shape == shape and xp.isfinite(x).tolist() == np.isfinite(n).tolist()


# Shapes velmora's own constructors and reshape refuse, which the standard allows.
@pytest.mark.parametrize("make, shape, name, values", [
    (lambda: xp.zeros(()), (), "float64", 0.0),
    (lambda: xp.ones((), dtype=xp.bool), (), "bool", True),
    (lambda: xp.full((), 3), (), "int64", 3),
    (lambda: xp.full((), 0.5, dtype=xp.float32), (), "float32", 0.5),
    (lambda: xp.zeros(0), (0,), "float64", []),
    (lambda: xp.empty((2, 0, 3), dtype=xp.int32), (2, 0, 3), "int32", [[], []]),
    (lambda: xp.ones((0, 2)), (0, 2), "float64", []),
    (lambda: xp.full([3, 0], True), (3, 0), "bool", [[], [], []]),
    (lambda: xp.zeros_like(xp.asarray(2.5, dtype=xp.float32)), (), "float32", 0.0),
    (lambda: xp.full_like(xp.zeros((0, 4), dtype=xp.int32), 7), (0, 4), "int32", []),
    (lambda: xp.arange(0), (0,), "int64", []),
    (lambda: xp.arange(3, 1), (0,), "int64", []),
    (lambda: xp.arange(0.0, -1.0, 0.5), (0,), "float64", []),
    (lambda: xp.arange(2, 2, dtype=xp.float32), (0,), "float32", []),
    (lambda: xp.reshape(vel.array([4]), ()), (), "int64", 4),
    (lambda: xp.reshape(xp.asarray(4.5), (1, 1)), (1, 1), "float64", [[4.5]]),
    (lambda: xp.reshape(xp.asarray(True), (-1,)), (1,), "bool", [True]),
    (lambda: xp.reshape(xp.zeros((0, 3)), (3, 0)), (3, 0), "float64", [[], [], []]),
])
def test_shapes_without_axes_or_elements(make, shape, name, values):
    out = make()
    assert out.shape == shape and out.dtype is dt(name) and out.tolist() == values


# ---- take ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("shape,indices,axis", [
    ((5,), [4, 0, -1], None), ((3, 4), [2, 2, 0], 1), ((3, 4), [1], 0), ((2, 3, 4), [0, -4], -1), ((3, 4), [], 1),
])
def test_take_matches_numpy(shape, indices, axis):
    x = np.arange(int(np.prod(shape)), dtype=np.float32).reshape(shape)
    idx = np.array(indices, dtype=np.int64)
    got = xp.take(xp.asarray(x), vel.array(idx), axis=axis)
    want = np.take(x, idx, axis=axis if axis is not None else 0)
    assert got.shape == want.shape and got.dtype == xp.float32 and np.array_equal(np.asarray(got), want)


@pytest.mark.parametrize("call,exc", [
    (lambda: xp.take(vel.ones((2, 2)), vel.array([0])), ValueError),
    (lambda: xp.take(vel.ones(3), vel.array([[0]])), ValueError),
    (lambda: xp.take(vel.ones(3), vel.array([0.0])), ValueError),
    (lambda: xp.take(vel.ones(3), vel.array([3])), IndexError),
    (lambda: xp.take(vel.ones((2, 2)), vel.array([0]), axis=2), IndexError),
    (lambda: xp.take([1, 2], vel.array([0])), TypeError),
])
def test_take_refusals(call, exc):
    with pytest.raises(exc):
        call()


@pytest.mark.parametrize("values", [[1.5, -2.0], [[1, 2], [3, 4]], 7.0, []], ids=str)
def test_complex_parts_of_real_arrays(values):
    xp = vel.array([0.0]).__array_namespace__()
    x = xp.asarray(values)
    for name, expected in [("conj", values), ("real", values), ("imag", np.zeros_like(np.asarray(values)).tolist())]:
        got = getattr(xp, name)(x)
        assert got.dtype == x.dtype and got.shape == x.shape and got.tolist() == expected
        assert got is not x
    with pytest.raises(TypeError):
        xp.real(xp.asarray([True]))


def test_matrix_transpose_attribute_and_complex_conversion():
    x = vel.arange(24).reshape((2, 3, 4))
    assert x.mT.tolist() == np.swapaxes(np.arange(24).reshape(2, 3, 4), -1, -2).tolist()
    assert vel.array([[1.0, 2.0]]).mT.shape == (2, 1)
    with pytest.raises(ValueError):
        vel.arange(3).mT
    assert complex(vel.array([2.5])) == 2.5 + 0j and complex(vel.array([True])) == 1 + 0j
    with pytest.raises(TypeError, match="only length-1 arrays"):
        complex(vel.zeros(2))
    xp = x.__array_namespace__()
    assert xp.expand_dims(xp.asarray([1, 2]), 1).shape == (2, 1)
