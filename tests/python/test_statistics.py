"""The statistics functions (sum ... cumulative_prod) and the searches (argmin,
argmax, nonzero), as module functions and in the standard namespace: results
and types against NumPy, the float sums' fixed order, and the same bits on
every instruction set."""
import hashlib
import math
import textwrap
import warnings

import numpy as np
import pytest
import hypothesis
from hypothesis import given, settings, strategies as st

from bit_probes import assert_same_bits_everywhere

import velmora as vel
import velmora.array_api as xp

NUMPY_OF = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}
TYPES = list(NUMPY_OF)
AXES = [None, 0, 1, -1, (0, 2), (2, 0), (1, 2), (0, 1, 2), ()]


def sample(name, shape=(3, 4, 5), seed=0):
    rng = np.random.default_rng(seed)
    if name == "bool":
        return rng.integers(0, 2, shape).astype(bool)
    if name.startswith("f"):
        return (rng.integers(-6, 7, shape) / 4).astype(NUMPY_OF[name])
    return rng.integers(-3, 4, shape).astype(NUMPY_OF[name])


def expected_type(fn, name):
    """The standard's result type of fn for input of type name (None: the input's)."""
    if fn in ("sum", "prod", "cumulative_sum", "cumulative_prod"):
        return name if name.startswith("f") else "i64"
    if fn in ("mean", "var", "std"):
        return name if name.startswith("f") else "f64"
    if fn in ("all", "any"):
        return "bool"
    if fn in ("count_nonzero", "argmin", "argmax"):
        return "i64"
    return name


def same(out, ref, fn, name):
    assert isinstance(out, vel.Array)
    assert out.dtype is getattr(vel, expected_type(fn, name)), (out.dtype, fn, name)
    assert out.shape == np.shape(ref)
    got = np.asarray(out)
    if got.dtype.kind == "f":
        rtol = 1e-5 if got.dtype == np.float32 else 1e-12
        np.testing.assert_allclose(got, ref, rtol=rtol, atol=rtol)
    else:
        assert got.tolist() == np.asarray(ref).tolist()


NUMPY_FN = {"sum": np.sum, "prod": np.prod, "mean": np.mean, "var": np.var, "std": np.std, "min": np.min,
            "max": np.max, "all": np.all, "any": np.any, "count_nonzero": np.count_nonzero}


# ---- results and types against NumPy ---------------------------------------------------------------

@pytest.mark.parametrize("name", TYPES)
@pytest.mark.parametrize("fn", list(NUMPY_FN))
@pytest.mark.parametrize("axis", AXES)
@pytest.mark.parametrize("keepdims", [False, True])
def test_reductions_match_numpy(name, fn, axis, keepdims):
    n = sample(name)
    ref = NUMPY_FN[fn](n, axis=axis, keepdims=keepdims)
    if fn in ("sum", "prod") and name in ("i32", "bool"):
        ref = np.asarray(ref).astype(np.int64)
    if fn in ("mean", "var", "std") and name == "bool":
        ref = np.asarray(ref).astype(np.float64)
    for module in (vel, xp):
        same(getattr(module, fn)(vel.array(n), axis=axis, keepdims=keepdims), ref, fn, name)


@pytest.mark.parametrize("name", ["f32", "f64", "i32", "i64", "bool"])
@pytest.mark.parametrize("dtype", ["f32", "f64", "i32", "i64"])
@pytest.mark.parametrize("fn", ["sum", "prod", "cumulative_sum", "cumulative_prod"])
def test_dtype_names_the_type_to_compute_in(name, dtype, fn):
    n = sample(name, (4, 3))
    kwargs = {"axis": 0} if fn.startswith("cumulative") else {}
    out = getattr(vel, fn)(vel.array(n), dtype=getattr(vel, dtype), **kwargs)
    ref = getattr(np, "cumsum" if fn == "cumulative_sum" else "cumprod" if fn == "cumulative_prod" else fn)(
        n.astype(NUMPY_OF[dtype]), **kwargs)
    assert out.dtype is getattr(vel, dtype)
    np.testing.assert_allclose(np.asarray(out), ref, rtol=1e-6)


@pytest.mark.parametrize("correction", [0, 1, 0.5, 2.0, 4, 5, 7.5])
@pytest.mark.parametrize("axis", [None, 0, 1, (0, 1)])
@pytest.mark.parametrize("fn", ["var", "std"])
def test_correction_divides_by_count_minus_correction(correction, axis, fn):
    n = sample("f64", (4, 5), seed=3)
    count = n.size if axis in (None, (0, 1)) else n.shape[axis]
    out = np.asarray(getattr(vel, fn)(vel.array(n), axis=axis, correction=correction))
    if count - correction <= 0:
        assert np.isnan(out).all()  # NumPy gives NaN or inf with a warning; we give NaN
    else:
        np.testing.assert_allclose(out, getattr(np, fn)(n, axis=axis, ddof=correction), rtol=1e-12)


def test_integer_sums_and_products_wrap():
    big = vel.array([2**63 - 1, 1])
    assert vel.sum(big).tolist() == -(2**63)
    assert vel.sum(vel.array([2**31 - 1, 1], dtype=vel.i32)).tolist() == 2**31  # summed as i64
    assert vel.sum(vel.array([2**31 - 1, 1], dtype=vel.i32), dtype=vel.i32).tolist() == -(2**31)
    assert vel.prod(vel.array([2**32, 2**32])).tolist() == 0
    assert vel.cumulative_sum(vel.array([2**63 - 1, 1])).tolist() == [2**63 - 1, -(2**63)]


def test_mean_of_integers_is_float64_summed_as_float64():
    x = vel.array([2**62, 2**62, 2**62, 2**62])  # an i64 sum would wrap
    out = vel.mean(x)
    assert out.dtype is vel.f64 and out.tolist() == 2.0**62


def test_min_and_max_let_nan_win_unlike_the_methods():
    x = vel.array([1.0, math.nan, -2.0])
    assert math.isnan(vel.min(x).tolist()) and math.isnan(vel.max(x, axis=0).tolist())
    assert x.min() == -2.0  # the documented method keeps passing over later NaNs
    m = vel.array([[1.0, math.nan], [0.0, 2.0]])
    assert np.array_equal(np.asarray(vel.min(m, axis=0)), [0.0, np.nan], equal_nan=True)
    big = np.arange(300000, dtype=np.float64)
    big[250001] = np.nan
    assert math.isnan(vel.max(vel.array(big)).tolist())


# ---- empty arrays and arrays without axes ----------------------------------------------------------

@pytest.mark.parametrize("shape", [(), (0,), (3, 0), (0, 4), (2, 0, 3)])
@pytest.mark.parametrize("fn", list(NUMPY_FN))
def test_empty_and_axisless_inputs(shape, fn):
    n = np.full(shape, 1.5)
    x = vel.asarray(n)
    for axis in [None, *range(-len(shape), len(shape)), tuple(range(len(shape)))]:
        for keepdims in (False, True):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                try:
                    ref = NUMPY_FN[fn](n, axis=axis, keepdims=keepdims)
                except ValueError:
                    with pytest.raises(ValueError, match="no elements"):
                        getattr(vel, fn)(x, axis=axis, keepdims=keepdims)
                    continue
            out = getattr(vel, fn)(x, axis=axis, keepdims=keepdims)
            if fn in ("var", "std"):  # NumPy's var of nothing is NaN too, but for one element 0
                ref = np.where(np.asarray(ref) == ref, ref, np.nan)
            assert out.shape == np.shape(ref)
            np.testing.assert_array_equal(np.asarray(out), ref)


@pytest.mark.parametrize("call, exc, message", [
    (lambda x: vel.sum(x, axis=3), IndexError, "axis 3 is out of bounds"),
    (lambda x: vel.mean(x, axis=-4), IndexError, "out of bounds"),
    (lambda x: vel.var(x, axis=(0, -3)), ValueError, "given twice"),
    (lambda x: vel.max(x, axis=1.0), TypeError, "axis must be an int"),
    (lambda x: vel.sum(x, keepdims=1), TypeError, "keepdims must be a bool"),
    (lambda x: vel.sum(x, dtype=vel.bool), TypeError, "dtype bool"),
    (lambda x: vel.prod(x, dtype="f8"), TypeError, "dtype must be"),
    (lambda x: vel.var(x, correction=-1), ValueError, "non-negative"),
    (lambda x: vel.std(x, correction=True), TypeError, "correction"),
    (lambda x: vel.cumulative_sum(x), ValueError, "axis must be given"),
    (lambda x: vel.cumulative_prod(x, axis=(0,)), TypeError, "axis must be an int"),
    (lambda x: vel.argmin(x, axis=(0, 1)), TypeError, "axis must be an int"),
    (lambda x: vel.argmax(x, axis=5), IndexError, "out of bounds"),
    (lambda x: vel.argmax(x[:, :0]), ValueError, "no elements"),
    (lambda x: vel.min(x[:0], axis=0), ValueError, "no elements"),
    (lambda x: vel.nonzero(vel.sum(x)), ValueError, "at least one axis"),
    (lambda x: vel.cumulative_sum(vel.sum(x)), ValueError, "at least one axis"),
])
def test_one_clear_error_per_invalid_argument(call, exc, message):
    x = vel.ones((2, 3, 4))
    with pytest.raises(exc, match=message):
        call(x)


def test_the_namespace_takes_arrays_only():
    with pytest.raises(TypeError, match="expects an array"):
        xp.sum([1, 2])
    assert vel.sum([1, 2]).tolist() == 3  # velmora's own converts


# ---- the fixed order of float sums ----------------------------------------------------------------

def bits(x):
    return np.asarray(x).tobytes()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape, axis", [
    ((5000, 70), 0),          # two blocks down each column, a tile and a rest of columns
    ((9000, 3), 0),           # columns fewer than a vector
    ((3, 9000), 1),           # rows of more than one block
    ((40, 30, 50), (0, 2)),   # reduced axes that are not neighbours
    ((40, 30, 50), (1, 2)),
    ((6, 1, 700, 3), (0, 2)), # an axis of one between them does not matter
    ((2, 4100, 65), 1),       # blocks of columns behind a kept axis
])
def test_each_output_sums_as_sum_of_its_elements(dtype, shape, axis):
    rng = np.random.default_rng(7)
    n = (rng.standard_normal(shape) * 10.0 ** rng.integers(-3, 4, shape)).astype(dtype)
    out = np.asarray(vel.sum(vel.array(n), axis=axis))
    axes = (axis,) if isinstance(axis, int) else axis
    kept = [k for k in range(n.ndim) if k not in axes]
    rows = np.transpose(n, kept + list(axes)).reshape(out.size, -1)  # row-major order of the reduced axes
    reference = np.array([vel.array(r).sum() for r in rows], dtype=dtype)
    assert bits(out.reshape(-1)) == bits(reference)
    means = np.asarray(vel.mean(vel.array(n), axis=axis)).reshape(-1)
    assert bits(means) == bits((reference / dtype(rows.shape[1])).astype(dtype))


@pytest.mark.parametrize("dtype", ["f32", "f64"])  # names: hypothesis keeps this module alive past exit
@pytest.mark.parametrize("n", [1, 4095, 4097, 300007])
def test_a_sum_over_every_axis_has_the_bits_of_the_method(dtype, n):
    x = (vel.arange(n) * 0.37 + 1e3).astype(getattr(vel, dtype))
    m = vel.reshape_exact(x, (1, n))
    assert vel.sum(x).tolist() == x.sum()
    assert vel.sum(m, axis=(0, 1)).tolist() == x.sum()
    assert vel.sum(m, axis=None, keepdims=True).shape == (1, 1)


@settings(max_examples=40, derandomize=True, deadline=None, database=None,
          phases=[hypothesis.Phase.generate, hypothesis.Phase.shrink])
@given(rows=st.integers(1, 300), cols=st.integers(1, 90), axis=st.sampled_from([0, 1, None]),
       correction=st.sampled_from([0, 1]), seed=st.integers(0, 2**32 - 1))
def test_var_is_the_sum_of_squared_deviations_from_the_mean(rows, cols, axis, correction, seed):
    n = np.random.default_rng(seed).standard_normal((rows, cols)) * 100
    x = vel.array(n)
    count = n.size if axis is None else n.shape[axis]
    mean = vel.mean(x, axis=axis, keepdims=True)
    deviation = x - mean
    model = vel.sum(deviation * deviation, axis=axis) / float(count - correction) if count > correction else None
    out = vel.var(x, axis=axis, correction=correction)
    if model is None:
        assert np.isnan(np.asarray(out)).all()
    else:
        assert bits(out) == bits(model)
        assert bits(vel.std(x, axis=axis, correction=correction)) == bits(np.sqrt(np.asarray(model)))


# ---- cumulative sums and products ------------------------------------------------------------------

@pytest.mark.parametrize("name", TYPES)
@pytest.mark.parametrize("shape, axis", [((7,), None), ((7,), 0), ((4, 5), 0), ((4, 5), -1), ((2, 3, 4), 1),
                                         ((0,), None), ((3, 0), 1), ((3, 0), 0)])
@pytest.mark.parametrize("include_initial", [False, True])
def test_cumulative_functions_match_numpy(name, shape, axis, include_initial):
    n = sample(name, shape, seed=5)
    for fn, ref in ((vel.cumulative_sum, np.cumulative_sum), (vel.cumulative_prod, np.cumulative_prod)):
        out = fn(vel.array(n) if n.size else vel.asarray(n), axis=axis, include_initial=include_initial)
        expected = ref(n, axis=axis, include_initial=include_initial)
        assert out.dtype is getattr(vel, expected_type("cumulative_sum", name))
        assert out.shape == expected.shape and np.asarray(out).tolist() == expected.astype(np.asarray(out).dtype).tolist()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape, axis", [((10**6,), 0), ((1000, 300), 0), ((300, 1000), 1), ((7, 9, 11), 1)])
def test_cumulative_sums_have_numpys_bits(dtype, shape, axis):
    n = np.random.default_rng(1).standard_normal(shape).astype(dtype)
    assert bits(vel.cumulative_sum(vel.array(n), axis=axis)) == bits(np.cumsum(n, axis=axis))
    assert bits(vel.cumulative_prod(vel.array(n[..., :5]), axis=axis)) == bits(np.cumprod(n[..., :5], axis=axis))


# ---- searching -------------------------------------------------------------------------------------

@pytest.mark.parametrize("name", TYPES)
@pytest.mark.parametrize("axis", [None, 0, 1, -1, 2])
@pytest.mark.parametrize("keepdims", [False, True])
def test_argmin_and_argmax_match_numpy(name, axis, keepdims):
    n = sample(name, (3, 4, 5), seed=9)  # few distinct values: ties everywhere, the first wins
    for fn, ref in ((vel.argmin, np.argmin), (vel.argmax, np.argmax)):
        for module_fn in (fn, getattr(xp, fn.__name__)):
            out = module_fn(vel.array(n), axis=axis, keepdims=keepdims)
            expected = ref(n, axis=axis, keepdims=keepdims)
            assert out.dtype is vel.i64 and out.shape == np.shape(expected)
            assert np.asarray(out).tolist() == np.asarray(expected).tolist()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("size", [6, 300001])  # the second is searched in pieces on both cores
@pytest.mark.parametrize("places", [[0], [3], [-1], [2, 4], [150001, 4], [-2, 1]])
def test_the_first_nan_wins_as_in_numpy(dtype, size, places):
    n = np.linspace(-1, 1, size).astype(dtype)
    for p in places:
        n[p % size] = np.nan
    for fn, ref in ((vel.argmin, np.argmin), (vel.argmax, np.argmax)):
        assert fn(vel.array(n)).tolist() == ref(n)
        m = n.reshape(2, -1) if size % 2 == 0 else n.reshape(1, -1)
        for axis in (0, 1):
            assert np.asarray(fn(vel.array(m), axis=axis)).tolist() == ref(m, axis=axis).tolist()


def test_argmin_of_large_arrays_finds_the_first_of_equal_values():
    n = np.ones(400000)
    n[[123456, 300000, 350000]] = -5.0
    assert vel.argmin(vel.array(n)).tolist() == 123456
    m = np.tile(np.arange(8.0)[::-1], (100000, 1))
    m[:, 3] = -1.0
    assert np.asarray(vel.argmin(vel.array(m), axis=1)).tolist() == np.argmin(m, axis=1).tolist()


@pytest.mark.parametrize("name", TYPES)
@pytest.mark.parametrize("shape", [(7,), (3, 4), (2, 3, 4), (0,), (3, 0)])
def test_nonzero_matches_numpy(name, shape):
    n = sample(name, shape, seed=11)
    if name.startswith("f") and n.size:
        n.reshape(-1)[0] = np.nan  # NaN is not zero
    for module in (vel, xp):
        out = module.nonzero(vel.array(n) if n.size else vel.asarray(n))
        assert isinstance(out, tuple) and len(out) == n.ndim
        for got, ref in zip(out, np.nonzero(n)):
            assert got.dtype is vel.i64 and np.asarray(got).tolist() == ref.tolist()


# ---- large work: both cores, the same bits everywhere ---------------------------------------------

PROBE = textwrap.dedent(r"""
    import hashlib, json
    import numpy as np
    import velmora as vel

    rng = np.random.default_rng(31)
    out = {}
    for dt in (np.float32, np.float64):
        m = vel.array((rng.standard_normal((3000, 700)) * 1e3).astype(dt))
        v = vel.array(rng.standard_normal(2 * 10**6).astype(dt))
        t = vel.array(rng.standard_normal((60, 50, 70)).astype(dt))
        results = {"sum0": vel.sum(m, axis=0), "sum1": vel.sum(m, axis=1), "sum": vel.sum(v),
                   "sum02": vel.sum(t, axis=(0, 2)), "sum12": vel.sum(t, axis=(1, 2)),
                   "mean0": vel.mean(m, axis=0, keepdims=True), "var0": vel.var(m, axis=0),
                   "var1": vel.var(m, axis=1, correction=1), "var": vel.var(v), "std02": vel.std(t, axis=(0, 2)),
                   "cumsum": vel.cumulative_sum(v), "cumsum0": vel.cumulative_sum(m, axis=0),
                   "argmin1": vel.argmin(m, axis=1), "min0": vel.min(m, axis=0)}
        for k, r in results.items():
            out[f"{np.dtype(dt).name} {k}"] = hashlib.sha256(np.asarray(r).tobytes()).hexdigest()
    print(json.dumps(out))
""")


def test_every_instruction_set_and_thread_placement_gives_the_same_bits():
    assert_same_bits_everywhere(PROBE)


def test_large_reductions_equal_their_pieces_reduced_alone():
    # Each output of a large (shared) reduction has the bits of its own elements
    # reduced one at a time on one thread.
    n = np.random.default_rng(4).standard_normal((4000, 300))
    x = vel.array(n)
    sums, variances = np.asarray(vel.sum(x, axis=0)), np.asarray(vel.var(x, axis=0))
    for j in (0, 63, 64, 299):
        column = vel.array(np.ascontiguousarray(n[:, j]))
        assert bits(sums[j]) == bits(np.float64(vel.sum(column).tolist()))
        assert bits(variances[j]) == bits(np.float64(vel.var(column).tolist()))
