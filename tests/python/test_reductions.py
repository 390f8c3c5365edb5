import math
import multiprocessing as mp
import os

import numpy as np
import pytest

import velmora as vel
from conftest import raises

NAN = float("nan")


@pytest.mark.parametrize("n", [99999, 100000, 10**6 + 3])
def test_f32_sum_is_exact_across_threshold(n):
    assert vel.ones(n, dtype=vel.f32).sum() == float(n)


def test_f32_sum_of_1e8_ones_is_exact():
    assert vel.ones(10**8, dtype=vel.f32).sum() == 100000000.0


@pytest.mark.parametrize("n", [99999, 100000, 10**6])
def test_float_sums_agree_with_numpy(n):
    x = np.random.default_rng(n).standard_normal(n)
    assert vel.array(x).sum() == pytest.approx(x.sum(), rel=1e-12)
    assert vel.array(x).mean() == pytest.approx(x.mean(), rel=1e-12)
    assert vel.array(x).min() == x.min() and vel.array(x).max() == x.max()


@pytest.mark.parametrize("n", [99999, 10**6])
def test_integer_sums_wrap(n):
    x = np.full(n, 2**31 - 1, dtype=np.int32)
    assert vel.array(x).sum() == int(x.sum(dtype=np.int32))  # numpy wraps the same way
    x64 = np.full(n, 2**62, dtype=np.int64)
    assert vel.array(x64).sum() == int(x64.sum())
    assert vel.array([2**31 - 1, 1], dtype=vel.i32).sum() == -2**31
    assert vel.array([2**31 - 1, 1], dtype=vel.i32).mean() == -1073741824.0


@pytest.mark.parametrize("n", [99999, 10**6])
@pytest.mark.parametrize("where", [0, 1, "middle", "chunk", -1])
def test_nan_rules_do_not_depend_on_size(n, where):
    x = np.arange(n, dtype=np.float64) + 1.0
    pos = {0: 0, 1: 1, "middle": n // 2, "chunk": (n + 1) // 2, -1: n - 1}[where]
    x[pos] = NAN
    a = vel.array(x)
    if pos == 0:
        assert math.isnan(a.min()) and math.isnan(a.max())
    else:
        rest = np.delete(x, pos)
        assert a.min() == rest.min() and a.max() == rest.max()
    assert math.isnan(a.sum())


def test_signed_zero_earlier_wins():
    assert math.copysign(1, vel.array([-0.0, 0.0]).min()) == -1
    assert math.copysign(1, vel.array([0.0, -0.0]).max()) == 1


def test_bool_reductions():
    b = vel.array([True, False, True])
    assert (b.sum(), b.max(), b.min()) == (2, True, False)
    assert b.mean() == pytest.approx(2 / 3)
    t = vel.full((2, 3), True)
    assert t.sum(axis=1).tolist() == [3, 3] and t.mean(axis=1).tolist() == [1.0, 1.0]
    m = vel.array([[True, False], [True, True]])
    assert m.min(0).tolist() == [True, False] and m.max(1).tolist() == [True, True]
    assert m.min(0).dtype is vel.bool


def test_axis_reductions():
    x = np.arange(24, dtype=np.int32).reshape(2, 3, 4) - 7
    a = vel.array(x)
    for axis in range(-3, 3):
        assert a.sum(axis).tolist() == x.sum(axis, dtype=np.int32).tolist()
        assert a.min(axis=axis).tolist() == x.min(axis).tolist()
        assert a.max(axis=axis).tolist() == x.max(axis).tolist()
        assert np.allclose(np.asarray(a.mean(axis)), x.mean(axis))
    assert a.sum(0).dtype is vel.i32 and a.mean(0).dtype is vel.f64
    assert a.min(-1).shape == (2, 3)
    assert vel.arange(5).sum(axis=0).shape == (1,)
    for bad in (3, -4):
        with raises(IndexError, "axis out of bounds"):
            a.sum(bad)
    with pytest.raises(TypeError):
        a.sum(axis=None)
    with pytest.raises(TypeError):
        a.sum(1.0)


@pytest.mark.parametrize("rows,cols", [(50, 70), (400, 300)])  # the second is split between threads
def test_axis_reductions_visit_elements_in_order(rows, cols):
    x = np.random.default_rng(3).standard_normal((rows, cols)).astype(np.float32)
    x[rows // 2, ::7] = np.nan
    expected0 = np.zeros(cols, dtype=np.float32)
    for row in x:
        expected0 = expected0 + row
    a = vel.array(x)
    assert np.array_equal(np.asarray(a.sum(0)), expected0, equal_nan=True)
    # The strict scan along the axis: a NaN is kept only when it comes first.
    lo, hi = x[0].copy(), x[0].copy()
    for row in x[1:]:
        lo = np.where(row < lo, row, lo)
        hi = np.where(row > hi, row, hi)
    assert np.array_equal(np.asarray(a.min(0)), lo, equal_nan=True)
    assert np.array_equal(np.asarray(a.max(0)), hi, equal_nan=True)
    if rows == 50:
        expected1 = []
        for i in range(rows):
            acc = np.float32(0)
            for v in x[i]:
                acc = np.float32(acc + v)
            expected1.append(acc)
        assert np.array_equal(np.asarray(a.sum(1)), np.array(expected1), equal_nan=True)


def _child_sum(q):
    q.put(vel.ones(10**6).sum())


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_can_reduce_in_parallel():
    assert vel.ones(10**6).sum() == 10**6  # the pool exists before the fork
    ctx = mp.get_context("fork")
    q = ctx.Queue()
    p = ctx.Process(target=_child_sum, args=(q,))
    p.start()
    p.join(60)
    assert p.exitcode == 0
    assert q.get(timeout=5) == 10**6
