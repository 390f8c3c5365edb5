"""The engine pieces velmora.dask builds its sums and solves from, against small
models: a chunk cut anywhere gives back the whole sum's own blocks, and the
solver's updates keep cg_solve's arithmetic up to the edges of each type. (The
Dask graphs themselves are tested in test_dask.py.)"""
import math

import pytest

np = pytest.importorskip("numpy")
hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

import velmora as vel  # noqa: E402
from velmora import _velmora_nb as ext  # noqa: E402
from conftest import raises  # noqa: E402

B = ext._sum_block_size
SETTINGS = settings(max_examples=150, derandomize=True, deadline=None, database=None,
                    suppress_health_check=list(hypothesis.HealthCheck),
                    phases=[hypothesis.Phase.generate, hypothesis.Phase.shrink])
FLOATS = [np.float32, np.float64]


def values(dtype, n, seed):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal(n) * 10.0 ** rng.integers(-3, 6, n)).astype(dtype)


def expected_split(x, start, n):
    """(head, block sums, tail) of x[start:start + n] by the block rule, or None.

    Block edges are the multiples of B up to len(x), and len(x) itself; each block
    sum is taken by velmora's whole-array sum of that block alone."""
    size = len(x)
    edges = [e for e in list(range(0, size, B)) + [size] if start <= e <= start + n]
    if not edges:
        return None
    first, last = edges[0], edges[-1]
    sums = [vel.array(x[lo:min(lo + B, size)]).sum() for lo in range(first, last, B)]
    return first - start, np.array(sums, dtype=x.dtype) if sums else None, start + n - last


def near_edges(size):
    """Positions in [0, size], half of them within two of a block edge."""
    edge = st.integers(0, size // B).map(lambda k: k * B)
    return st.one_of(st.integers(0, size), st.tuples(edge, st.integers(-2, 2)).map(lambda t: t[0] + t[1])) \
        .map(lambda p: min(max(p, 0), size))


@SETTINGS
@given(data=st.data(), dtype=st.sampled_from(FLOATS), size=st.sampled_from([1, 5, B - 1, B, B + 1, 3 * B + 7, 6 * B]))
def test_a_chunk_gives_the_whole_sums_blocks(data, dtype, size):
    x = values(dtype, size, size)
    start = data.draw(near_edges(size - 1))
    stop = max(data.draw(near_edges(size)), start + 1)  # often a chunk of one element
    got = ext._block_sums(vel.array(x[start:stop]), start, size)
    want = expected_split(x, start, stop - start)
    if want is None:
        assert got is None
        return
    assert got is not None and (got[0], got[2]) == (want[0], want[2])
    if want[1] is None:
        assert got[1] is None
    else:
        assert np.asarray(got[1]).tobytes() == want[1].tobytes() and np.asarray(got[1]).dtype == dtype


@pytest.mark.parametrize("dtype", FLOATS)
@pytest.mark.parametrize("size, start", [
    (1, 0), (B, 0), (B + 1, 0), (65 * B - 3, 0),   # more block sums than the local sum keeps on the stack
    (300_000, 0), (300_000, 3), (300_000, B + 1),  # shared with the pool, from an offset off the edges
])
def test_combining_the_block_sums_gives_the_local_sum(dtype, size, start):
    x = values(dtype, size, size + start)
    head, sums, tail = ext._block_sums(vel.array(x[start:]), start, size)
    assert tail == 0
    if head:  # the cut first block, reassembled
        _, first, _ = ext._block_sums(vel.array(x[:head + start]), 0, head + start)
        sums = vel.array(np.concatenate([np.asarray(first), np.asarray(sums)]))
    total = ext._combine_block_sums(sums)
    assert type(total) is float
    assert np.float64(total).tobytes() == np.float64(vel.array(x).sum()).tobytes()


# --- conjugate-gradient steps ---------------------------------------------------------

def scaled(s, v):
    """s * v in double, brought back to v's type: rounded for f32, truncated toward
    zero for integers, the most negative value when out of range or NaN."""
    with np.errstate(all="ignore"):
        d = s * v.astype(np.float64)
        if v.dtype.kind == "f":
            return d.astype(v.dtype)
        lo = float(np.iinfo(v.dtype).min)
        return np.trunc(np.where((d >= lo) & (d < -lo), d, lo)).astype(v.dtype)


def same(got, want):
    """Equal bits, any NaN matching any NaN (which NaN an addition of two keeps is
    the compiler's choice of operand order)."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == want.dtype and got.shape == want.shape
    if got.dtype.kind == "f":
        both_nan = np.isnan(got) & np.isnan(want)
        got, want = np.where(both_nan, 0, got), np.where(both_nan, 0, want)
    assert got.tobytes() == want.tobytes()


def vectors(dtype, n):
    if np.dtype(dtype).kind == "f":
        element = st.floats(width=np.finfo(dtype).bits, allow_nan=True, allow_infinity=True)
    else:
        info = np.iinfo(dtype)
        element = st.one_of(st.integers(int(info.min), int(info.max)), st.sampled_from([info.min, info.max, -1, 0, 1]))
    return st.lists(element, min_size=n, max_size=n).map(lambda v: np.array(v, dtype=dtype))


COEFFICIENTS = st.one_of(st.floats(allow_nan=True, allow_infinity=True),
                         st.sampled_from([0.5, -0.5, 1.0 / 3.0, 2.0 ** 40, -(2.0 ** 40), 1e300]))


@SETTINGS
@given(data=st.data(), dtype=st.sampled_from([np.float32, np.float64, np.int32, np.int64]),
       n=st.integers(1, 12), s=COEFFICIENTS)
def test_cg_updates_keep_the_solvers_arithmetic(data, dtype, n, s):
    u, v = data.draw(vectors(dtype, n)), data.draw(vectors(dtype, n))
    with np.errstate(all="ignore"):  # integers wrap around
        same(ext._cg_advance(s, vel.array(u), vel.array(v)), scaled(s, u) + v)
        same(ext._cg_update_residual(s, vel.array(u), vel.array(v)), v - scaled(s, u))
        same(ext._cg_turn(s, vel.array(u), vel.array(v)), scaled(s, v) + u)


@SETTINGS
@given(data=st.data(), dtype=st.sampled_from([np.float32, np.float64, np.int32, np.int64]), n=st.integers(1, 40))
def test_cg_dot_adds_widened_products_in_order(data, dtype, n):
    a, b = data.draw(vectors(dtype, n)), data.draw(vectors(dtype, n))
    want = 0.0
    for p, q in zip(a.tolist(), b.tolist()):
        want = float(p) * float(q) + want
    got = ext._cg_dot(vel.array(a), vel.array(b))
    assert type(got) is float
    assert np.float64(got).tobytes() == np.float64(want).tobytes() or (math.isnan(got) and math.isnan(want))


@pytest.mark.parametrize("pap, stops", [
    (0.0, True), (-0.0, True), (math.nextafter(1e-18, 0.0), True), (-math.nextafter(1e-18, 0.0), True),
    (1e-18, False), (-1e-18, False), (math.inf, False), (math.nan, False),
])
def test_cg_breakdown_is_the_solvers_test(pap, stops):
    assert ext._cg_breaks_down(pap) is stops


@pytest.mark.parametrize("call, exc, message", [
    (lambda: ext._block_sums(vel.array([1.0, 2.0]), 9, 10), ValueError,
     "_block_sums: the chunk must lie within the sum's elements"),
    (lambda: ext._block_sums(vel.array([1.0]), 2 ** 63, 2 ** 64 - 1), ValueError,
     "_block_sums: the chunk must lie within the sum's elements"),
    (lambda: ext._block_sums(vel.array([1, 2]), 0, 2), TypeError, "_block_sums takes f32 or f64 arrays"),
    (lambda: ext._combine_block_sums(vel.array([True])), TypeError, "_combine_block_sums takes f32 or f64 arrays"),
    (lambda: ext._cg_dot(vel.array([1.0]), vel.array([1.0], dtype=vel.f32)), TypeError,
     "_cg_dot requires matching dtypes"),
    (lambda: ext._cg_dot(vel.array([True]), vel.array([True])), TypeError, "_cg_dot does not support bool arrays"),
    (lambda: ext._cg_turn(1.0, vel.array([1.0]), vel.array([1.0, 2.0])), ValueError, "_cg_turn requires equal sizes"),
])
def test_primitive_errors(call, exc, message):
    with raises(exc, message):
        call()
