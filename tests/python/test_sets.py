"""unique_all, unique_counts, unique_inverse and unique_values against NumPy 2's."""
import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velmora as vel
import velmora.array_api as xp
from conftest import raises

DTYPES = [np.float64, np.float32, np.int64, np.int32, np.bool_]


def sample(dtype, shape, seed=0, distinct=6):
    rng = np.random.default_rng(seed)
    size = math.prod(shape)
    if dtype == np.bool_:
        return rng.integers(0, 2, shape).astype(bool)
    x = rng.integers(-distinct, distinct, size).astype(dtype)
    if np.issubdtype(dtype, np.floating) and size:
        x[rng.integers(0, size, min(size, 5))] = np.nan
        x[rng.integers(0, size, min(size, 3))] = -0.0
        x[rng.integers(0, size, min(size, 2))] = np.inf
    return x.reshape(shape)


def same(got, want):
    got = np.asarray(got)
    assert got.dtype == want.dtype and got.shape == want.shape, (got.dtype, want.dtype, got.shape, want.shape)
    assert np.array_equal(got, want, equal_nan=True)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("shape", [(0,), (), (1,), (9,), (3, 4), (2, 0, 3), (4, 5, 6), (3000,), (200000,)])
def test_unique_functions_match_numpy(dtype, shape):
    x = sample(dtype, shape, seed=sum(shape) + len(shape))
    a = vel.array(x)
    # NumPy's unique_* may leave the values unordered (hashing); np.unique sorts, and
    # with equal_nan=False counts every NaN on its own, as the standard asks.
    values, indices, inverse, counts = np.unique(x, return_index=True, return_inverse=True, return_counts=True,
                                                 equal_nan=False)
    want = np.lib._arraysetops_impl.UniqueAllResult(values, indices, inverse.reshape(x.shape), counts)
    got = vel.unique_all(a)
    assert type(got).__name__ == "UniqueAllResult" and got._fields == want._fields
    same(got.values, want.values)
    same(got.indices, want.indices)
    same(got.inverse_indices, want.inverse_indices)
    same(got.counts, want.counts)
    counts = vel.unique_counts(a)
    assert counts._fields == ("values", "counts")
    same(counts.values, want.values)
    same(counts.counts, want.counts)
    inverse = vel.unique_inverse(a)
    assert inverse._fields == ("values", "inverse_indices")
    same(inverse.values, want.values)
    same(inverse.inverse_indices, want.inverse_indices)
    same(vel.unique_values(a), want.values)
    same(np.asarray(vel.unique_values(a)), np.sort(np.unique_values(x)))


def test_nans_are_distinct_and_zeros_are_one_value():
    nan_bits = np.array([np.nan, -np.nan, np.nan])
    x = np.array([1.0, nan_bits[0], 0.0, -0.0, nan_bits[1], 1.0, 0.0])
    r = vel.unique_all(vel.array(x))
    values = np.asarray(r.values)
    assert values[:2].tolist() == [0.0, 1.0] and np.signbit(values[0])  # the zeros' entry shows -0.0
    assert np.isnan(values[2:]).all() and np.signbit(values[2:]).tolist() == [False, True]  # bits kept, in order
    assert r.indices.tolist() == [2, 0, 1, 4]
    assert r.counts.tolist() == [3, 2, 1, 1]
    assert r.inverse_indices.tolist() == [1, 2, 0, 0, 3, 1, 0]
    assert vel.unique_values(vel.array([0.0, 0.0])).tolist() == [0.0]


@settings(max_examples=60, deadline=None)
@given(st.lists(st.integers(-4, 4), max_size=2000))
def test_inverse_rebuilds_x_and_indices_are_first_occurrences(values):
    r = vel.unique_all(vel.array(values, dtype=vel.i64))
    uniq = sorted(set(values))
    assert r.values.tolist() == uniq
    assert r.indices.tolist() == [values.index(v) for v in uniq]
    assert r.counts.tolist() == [values.count(v) for v in uniq]
    assert [uniq[i] for i in r.inverse_indices.tolist()] == values


def test_inverse_indices_keep_x_shape():
    x = vel.array([[2, 1], [1, 3]], dtype=vel.i32)
    r = vel.unique_inverse(x)
    assert r.inverse_indices.shape == (2, 2) and r.inverse_indices.dtype == vel.i64
    assert r.inverse_indices.tolist() == [[1, 0], [0, 2]]
    scalar = vel.unique_inverse(vel.array(np.float32(1.5)))
    assert scalar.values.tolist() == [1.5] and scalar.inverse_indices.shape == ()


@pytest.mark.parametrize("f", [vel.unique_all, vel.unique_counts, vel.unique_inverse, vel.unique_values])
def test_errors(f):
    with raises(TypeError, f"{f.__name__}: x must be an Array, not list"):
        f([1, 2])
    with pytest.raises(TypeError):
        f()


def test_namespace_forms():
    x = xp.asarray([3, 1, 3], dtype=xp.int32)
    assert xp.unique_values(x).tolist() == [1, 3] and xp.unique_values(x).dtype == xp.int32
    values, counts = xp.unique_counts(x)
    assert values.tolist() == [1, 3] and counts.tolist() == [1, 2]
    r = xp.unique_all(x)
    assert (r.values.tolist(), r.indices.tolist(), r.inverse_indices.tolist(), r.counts.tolist()) == \
        ([1, 3], [1, 0], [1, 0, 1], [1, 2])
    assert xp.unique_inverse(x).inverse_indices.tolist() == [1, 0, 1]
    for name in ("unique_all", "unique_counts", "unique_inverse", "unique_values"):
        assert name in xp.__all__ and name in xp.__doc__
