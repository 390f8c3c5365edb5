"""Shaping, joining and selecting (concat ... diff) against NumPy: every element
type, shapes () and empty ones, every axis, and the errors."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import velmora as vel
from conftest import raises

NP = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}
VEL = {"f32": vel.f32, "f64": vel.f64, "i32": vel.i32, "i64": vel.i64, "bool": vel.bool}
VEL_OF = {np.dtype(t).name: VEL[n] for n, t in NP.items()}
DTYPES = list(NP)
SHAPES = [(), (0,), (5,), (2, 3), (3, 0), (2, 3, 4), (1, 4, 1)]


def sample(shape, name, seed=0):
    x = np.random.default_rng(seed).integers(-50, 50, size=shape)
    return (x > 0 if name == "bool" else x).astype(NP[name])


def same(a, x):
    """a is an Array equal to the NumPy array x: element type, shape and elements."""
    x = np.asarray(x)
    assert isinstance(a, vel.Array)
    assert (a.dtype, a.shape) == (VEL_OF[x.dtype.name], x.shape)
    assert np.array_equal(np.asarray(a), x, equal_nan=True)


def axes_of(ndim):
    return list(range(-ndim, ndim))


CASES = [(s, n) for s in SHAPES for n in DTYPES]
IDS = [f"{n}{s}" for s, n in CASES]


# ---- one array in, one array out ---------------------------------------------------------

@pytest.mark.parametrize("shape,name", CASES, ids=IDS)
def test_flip_roll_squeeze_expand_and_transposes(shape, name):
    x = sample(shape, name)
    a = vel.array(x)
    same(vel.flip(a), np.flip(x))
    same(vel.reshape_exact(a, (-1,)), x.reshape(-1))
    same(vel.squeeze(a), np.squeeze(x))
    same(vel.roll(a, 3), np.roll(x, 3))
    same(vel.roll(a, -7), np.roll(x, -7))
    same(vel.expand_dims(a, 0), np.expand_dims(x, 0))
    same(vel.expand_dims(a, -1), np.expand_dims(x, -1))
    same(vel.permute_dims(a, tuple(reversed(range(x.ndim)))), np.transpose(x))
    same(vel.broadcast_to(a, (2,) + shape), np.broadcast_to(x, (2,) + shape))
    same(vel.tile(a, (2, 1)), np.tile(x, (2, 1)))
    same(vel.repeat(a, 2), np.repeat(x, 2))
    if x.ndim >= 2:
        same(vel.matrix_transpose(a), np.swapaxes(x, -1, -2))
        same(vel.tril(a, 1), np.tril(x, 1))
        same(vel.triu(a, -1), np.triu(x, -1))
    for ax in axes_of(x.ndim):
        same(vel.flip(a, axis=ax), np.flip(x, axis=ax))
        same(vel.roll(a, 2, axis=ax), np.roll(x, 2, axis=ax))
        same(vel.moveaxis(a, ax, 0), np.moveaxis(x, ax, 0))
        same(vel.repeat(a, 3, axis=ax), np.repeat(x, 3, axis=ax))
        counts = np.arange(x.shape[ax]) % 3
        same(vel.repeat(a, vel.array(counts) if counts.size else [], axis=ax) if counts.size else
             vel.repeat(a, 1, axis=ax), np.repeat(x, counts if counts.size else 1, axis=ax))
        same(vel.take(a, vel.array([0, -1, 0]) if x.shape[ax] else vel.array([0])[0:0], axis=ax),
             np.take(x, [0, -1, 0] if x.shape[ax] else np.array([], dtype=np.int64), axis=ax))
        same(vel.diff(a, axis=ax), np.diff(x, axis=ax))
        same(vel.diff(a, n=2, axis=ax), np.diff(x, n=2, axis=ax))
        same(vel.unstack(a, axis=ax)[0] if x.shape[ax] else vel.zeros(1), x.take(0, axis=ax) if x.shape[ax]
             else np.zeros(1))
        assert len(vel.unstack(a, axis=ax)) == x.shape[ax]
    if x.ndim:
        same(vel.flip(a, axis=tuple(range(x.ndim))), np.flip(x, axis=tuple(range(x.ndim))))
        same(vel.roll(a, (1, 2), axis=(0, -1)), np.roll(x, (1, 2), axis=(0, -1)))
        same(vel.take(a, 0) if x.size else vel.zeros(1), np.take(x, 0) if x.size else np.zeros(1))
        same(vel.tile(a, 3), np.tile(x, 3))
        same(vel.tile(a, (0,)), np.tile(x, (0,)))


@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("shape,axis", [((3,), 0), ((2, 3), 0), ((2, 3), 1), ((2, 3), -1), ((0, 3), 0),
                                         ((3, 0), 1), ((2, 1, 4), 1), ((1, 2), 0)])
def test_joins_and_splits(name, shape, axis):
    xs = [sample(shape, name, seed) for seed in range(3)]
    arrays = [vel.array(x) for x in xs]
    same(vel.concat(arrays, axis=axis), np.concatenate(xs, axis=axis))
    same(vel.concat(tuple(arrays), axis=None), np.concatenate(xs, axis=None))
    for k in range(-len(shape) - 1, len(shape) + 1):
        same(vel.stack(arrays, axis=k), np.stack(xs, axis=k))
    for got, want in zip(vel.unstack(arrays[0], axis=axis), np.moveaxis(xs[0], axis, 0)):
        same(got, want)


def test_stack_and_concat_of_arrays_without_axes():
    same(vel.stack([vel.reshape_exact(vel.array([1]), ()), vel.reshape_exact(vel.array([2]), ())]),
         np.stack([np.int64(1), np.int64(2)]))
    zero_d = vel.reshape_exact(vel.array([1.5]), ())
    same(vel.concat([zero_d, zero_d], axis=None), np.array([1.5, 1.5]))
    with raises(ValueError, "concat: arrays without axes cannot be joined along an axis"):
        vel.concat([zero_d, zero_d])


@pytest.mark.parametrize("a,b", [("i32", "f32"), ("bool", "i32"), ("i32", "i64"), ("f32", "i64"), ("bool", "bool"),
                                 ("f32", "f64")])
def test_joins_promote_by_the_operators_table(a, b):
    x, y = vel.array([True, False]).astype(VEL[a]), vel.array([True, True]).astype(VEL[b])
    want = (x + y).dtype if (a, b) != ("bool", "bool") else vel.bool
    assert vel.concat([x, y]).dtype == want
    assert vel.stack([x, y]).dtype == want
    assert vel.where(vel.array([True, False]), x, y).dtype == want


# ---- where ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("cs,xs,ys", [((5,), (5,), (5,)), ((2, 3), (3,), (2, 1)), ((), (4,), ()), ((0, 3), (3,), ()),
                                     ((), (), ()), ((2, 1, 3), (4, 1), (3,))])
def test_where_broadcasts_three_ways(name, cs, xs, ys):
    c = sample(cs, "bool", 1)
    x, y = sample(xs, name, 2), sample(ys, name, 3)
    same(vel.where(vel.array(c), vel.array(x), vel.array(y)), np.where(c, x, y))


@pytest.mark.parametrize("x1,x2,dtype,want", [
    (("i32", [1, 2]), 0, "i64", [1, 0]),
    (("i32", [1, 2]), True, "i32", [1, 1]),
    (("f32", [1.5, 2.5]), 0, "f64", [1.5, 0.0]),
    (("f32", [1.5, 2.5]), 0.5, "f64", [1.5, 0.5]),
    (("bool", [True, True]), False, "bool", [True, False]),
    (3, 4.5, "f64", [3.0, 4.5]),
    ([7, 8], 0, "i64", [7, 0]),
])
def test_where_with_scalars_promotes_as_the_operators(x1, x2, dtype, want):
    # Arrays are made here: parameters live until the interpreter exits.
    if isinstance(x1, tuple):
        x1 = vel.array(x1[1], dtype=VEL[x1[0]])
    got = vel.where(vel.array([True, False]), x1, x2)
    assert got.dtype == VEL[dtype] and got.tolist() == want


def test_where_counts_non_zero_conditions_as_true():
    same(vel.where(vel.array([0.0, np.nan, 2.0]), 1, 0), np.where([0.0, np.nan, 2.0], 1, 0))


def test_where_large_matches_numpy_on_both_cores():
    r = np.random.default_rng(5)
    c, x, y = r.random(300_000) > 0.5, r.standard_normal(300_000), r.standard_normal(300_000)
    same(vel.where(vel.array(c), vel.array(x), vel.array(y)), np.where(c, x, y))
    same(vel.where(vel.array(c.reshape(600, 500)), vel.array(x[:500]), 0.0), np.where(c.reshape(600, 500), x[:500], 0.0))


# ---- take, take_along_axis, diff -------------------------------------------------------------

@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("shape,axis,ishape", [((5,), 0, (3,)), ((2, 3), 1, (2, 2)), ((2, 3), 0, ()), ((4, 3, 2), 1, (5,)),
                                               ((3, 2), None, (4,)), ((0, 3), 1, (2,)), ((3, 0), 0, (2,))])
def test_take_matches_numpy(name, shape, axis, ishape):
    x = sample(shape, name)
    n = x.size if axis is None else x.shape[axis]
    idx = np.random.default_rng(4).integers(-n, n, size=ishape) if n else np.zeros(ishape, dtype=np.int64)
    if n == 0 and idx.size:
        return
    for it in (np.int32, np.int64):
        same(vel.take(vel.array(x), vel.array(idx.astype(it)), axis=axis), np.take(x, idx, axis=axis))


@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("shape,ishape,axis", [((5,), (7,), 0), ((2, 3), (2, 5), 1), ((2, 3), (4, 3), 0),
                                               ((2, 3), (1, 2), -1), ((3, 4, 2), (3, 1, 2), 1), ((2, 0), (2, 0), 1)])
def test_take_along_axis_matches_numpy(name, shape, ishape, axis):
    x = sample(shape, name)
    n = x.shape[axis]
    idx = np.random.default_rng(6).integers(-n, n, size=ishape) if n else np.zeros(ishape, dtype=np.int64)
    same(vel.take_along_axis(vel.array(x), vel.array(idx), axis=axis), np.take_along_axis(x, idx, axis=axis))


def test_take_along_axis_sorts_with_argsort_indices():
    x = np.random.default_rng(8).standard_normal((40, 30))
    order = np.argsort(x, axis=1)
    same(vel.take_along_axis(vel.array(x), vel.array(order), axis=1), np.sort(x, axis=1))


@pytest.mark.parametrize("name", DTYPES)
@pytest.mark.parametrize("n", [0, 1, 2, 3, 7])
def test_diff_orders_and_extra_values(name, n):
    x = sample((3, 4), name)
    a = vel.array(x)
    same(vel.diff(a, n=n), np.diff(x, n=n))
    same(vel.diff(a, n=n, axis=0), np.diff(x, n=n, axis=0))
    pre, app = sample((3, 1), name, 9), sample((3, 2), name, 10)
    same(vel.diff(a, n=n, prepend=vel.array(pre), append=vel.array(app)), np.diff(x, n=n, prepend=pre, append=app))
    if name != "bool":
        same(vel.diff(a, n=n, axis=0, prepend=x.dtype.type(1)), np.diff(x, n=n, axis=0, prepend=x.dtype.type(1)))


def test_diff_of_integers_wraps():
    x = np.array([np.iinfo(np.int32).min, np.iinfo(np.int32).max], dtype=np.int32)
    same(vel.diff(vel.array(x)), np.diff(x))


# ---- large arrays: the shared copies agree with one thread's -------------------------------------

def test_large_shaping_matches_numpy():
    x = np.random.default_rng(2).standard_normal((300, 700))
    a = vel.array(x)
    same(vel.flip(a), np.flip(x))
    same(vel.roll(a, 12345), np.roll(x, 12345))
    same(vel.roll(a, (5, -9), axis=(0, 1)), np.roll(x, (5, -9), axis=(0, 1)))
    same(vel.matrix_transpose(a), x.T)
    same(vel.permute_dims(vel.reshape_exact(a, (30, 10, 700)), (2, 0, 1)), np.transpose(x.reshape(30, 10, 700), (2, 0, 1)))
    same(vel.concat([a, a, a], axis=1), np.concatenate([x, x, x], axis=1))
    same(vel.stack([a, a], axis=1), np.stack([x, x], axis=1))
    same(vel.tile(a, (2, 2)), np.tile(x, (2, 2)))
    same(vel.repeat(a, 2, axis=0), np.repeat(x, 2, axis=0))
    same(vel.broadcast_to(vel.array(x[0]), (300, 700)), np.broadcast_to(x[0], (300, 700)))
    idx = np.random.default_rng(3).integers(-x.size, x.size, 200_000)
    same(vel.take(a, vel.array(idx)), np.take(x, idx))
    same(vel.diff(a, axis=0), np.diff(x, axis=0))
    same(vel.tril(a), np.tril(x))


@settings(max_examples=60, deadline=None)
@given(shape=st.lists(st.integers(0, 4), min_size=1, max_size=4), seed=st.integers(0, 2**32 - 1),
       shift=st.integers(-20, 20), reps=st.lists(st.integers(0, 3), min_size=0, max_size=5))
def test_permute_dims_moveaxis_roll_and_tile_are_numpys(shape, seed, shift, reps):
    r = np.random.default_rng(seed)
    x = np.arange(int(np.prod(shape))).reshape(shape)
    perm = tuple(int(k) for k in r.permutation(len(shape)))
    src, dst = (int(k) for k in r.integers(-len(shape), len(shape), 2))
    same(vel.permute_dims(vel.array(x), perm), np.transpose(x, perm))
    same(vel.moveaxis(vel.array(x), src, dst), np.moveaxis(x, src, dst))
    same(vel.roll(vel.array(x), shift, axis=src), np.roll(x, shift, axis=src))
    same(vel.tile(vel.array(x), tuple(reps)), np.tile(x, tuple(reps)))


# ---- reshape_exact, broadcast_arrays --------------------------------------------------------

@pytest.mark.parametrize("shape,new", [((6,), (2, 3)), ((6,), (-1, 2)), ((2, 3), (3, -1)), ((1,), ()), ((), (1, 1)),
                                       ((), ()), ((0, 3), (-1, 0)) if False else ((0, 3), (3, 0)), ((0,), (0, 5))])
def test_reshape_exact_matches_numpy(shape, new):
    x = sample(shape, "f32")
    same(vel.reshape_exact(vel.array(x), new), x.reshape(new))


def test_array_reshape_keeps_padding_and_truncating():
    a = vel.array([1, 2, 3, 4, 5, 6])
    assert a.reshape((2, 4)).tolist() == [[1, 2, 3, 4], [5, 6, 0, 0]]
    assert a.reshape(4).tolist() == [1, 2, 3, 4]


def test_broadcast_arrays_matches_numpy():
    xs = [sample((2, 1), "i32"), sample((3,), "f64"), sample((), "bool")]
    got = vel.broadcast_arrays(*[vel.array(x) for x in xs])
    for g, w in zip(got, np.broadcast_arrays(*xs)):
        same(g, w)
    assert vel.broadcast_arrays() == []


# ---- errors --------------------------------------------------------------------------------

A = vel.array([[1, 2, 3], [4, 5, 6]])


@pytest.mark.parametrize("call,exc,message", [
    (lambda: vel.concat([A, vel.array([1, 2])]), ValueError, "concat: all arrays must have the same number of axes"),
    (lambda: vel.concat([A, vel.array([[1, 2]])]), ValueError, "concat: shapes (2, 3) and (1, 2) do not join along axis 0"),
    (lambda: vel.concat([A, A], axis=2), IndexError, "concat: axis 2 is out of bounds for an array of 2 axes"),
    (lambda: vel.concat([]), ValueError, "concat: need at least one array"),
    (lambda: vel.concat(A), TypeError, "concat: arrays must be a list or tuple of arrays"),
    (lambda: vel.concat([A], axis=1.0), TypeError, "concat: axis must be an int, not float"),
    (lambda: vel.stack([A, vel.array([1, 2])]), ValueError,
     "stack: all arrays must have the same shape, not (2, 3) and (2,)"),
    (lambda: vel.stack([A], axis=3), IndexError, "stack: axis 3 is out of bounds for an array of 3 axes"),
    (lambda: vel.unstack(vel.zeros_like(vel.reshape_exact(vel.array([1]), ()))), IndexError,
     "unstack: axis 0 is out of bounds for an array of 0 axes"),
    (lambda: vel.expand_dims(A, 3), IndexError, "expand_dims: axis 3 is out of bounds for an array of 3 axes"),
    (lambda: vel.expand_dims(A, (0, 0)), ValueError, "expand_dims: axis 0 is given twice"),
    (lambda: vel.squeeze(A, 0), ValueError, "squeeze: cannot remove axis 0 of extent 2"),
    (lambda: vel.flip(A, -3), IndexError, "flip: axis -3 is out of bounds for an array of 2 axes"),
    (lambda: vel.roll(A, (1, 2), axis=(0, 1, 1)), ValueError, "roll: shift and axis must have the same length"),
    (lambda: vel.roll(A, (1, 2)), ValueError, "roll: one shift rolls the flattened array"),
    (lambda: vel.moveaxis(A, (0, 1), 0), ValueError, "moveaxis: source and destination must name as many axes"),
    (lambda: vel.permute_dims(A, (0,)), ValueError, "permute_dims: 1 axes given for an array of 2 axes"),
    (lambda: vel.permute_dims(A, (1, 1)), ValueError, "permute_dims: axis 1 is given twice"),
    (lambda: vel.matrix_transpose(vel.array([1])), ValueError, "matrix_transpose: x must have at least 2 axes"),
    (lambda: vel.broadcast_to(A, (3, 3)), ValueError, "broadcast_to: cannot broadcast shape (2, 3) to (3, 3)"),
    (lambda: vel.broadcast_to(A, (-1, 3)), ValueError, "broadcast_to: negative extent in shape"),
    (lambda: vel.broadcast_arrays(A, vel.zeros(2)), ValueError, "broadcast_arrays: shapes do not broadcast together"),
    (lambda: vel.repeat(A, -1), ValueError, "repeat: repeats must be non-negative"),
    (lambda: vel.repeat(A, [1, -1], axis=0), ValueError, "repeat: repeats must be non-negative"),
    (lambda: vel.repeat(A, [1, 2], axis=1), ValueError, "repeat: 2 repeats given for an axis of extent 3"),
    (lambda: vel.repeat(A, [1.0, 2.0], axis=0), TypeError, "repeat: repeats must be integers, not f64"),
    (lambda: vel.tile(A, (2, -1)), ValueError, "tile: repetitions must be non-negative"),
    (lambda: vel.reshape_exact(A, (4, 2)), ValueError, "reshape: cannot reshape an array of 6 elements into shape (4, 2)"),
    (lambda: vel.reshape_exact(A, (-1, -1)), ValueError, "reshape: only one extent may be -1"),
    (lambda: vel.reshape_exact(A, (-2, -3)), ValueError, "reshape: negative extent in (-2, -3)"),
    (lambda: vel.where(vel.array([True, False]), A, 0), ValueError,
     "where: condition, x1 and x2 do not broadcast together"),
    (lambda: vel.take(A, vel.array([2]), axis=0), IndexError, "take: index 2 is out of bounds for axis 0 with extent 2"),
    (lambda: vel.take(A, vel.array([-7])), IndexError, "take: index -7 is out of bounds for axis 0 with extent 6"),
    (lambda: vel.take(A, vel.array([0.0])), TypeError, "take: indices must be integers, not f64"),
    (lambda: vel.take(A, True), TypeError, "take: indices must be integers, not bool"),
    (lambda: vel.take_along_axis(A, vel.array([1]), axis=0), ValueError,
     "take_along_axis: indices must have as many axes as x (2), not 1"),
    (lambda: vel.take_along_axis(A, vel.array([[3]]), axis=1), IndexError,
     "take_along_axis: index 3 is out of bounds for axis 1 with extent 3"),
    (lambda: vel.take_along_axis(A, vel.array([[0], [0], [0]]), axis=1), ValueError,
     "take_along_axis: shapes (2, 3) and (3, 1) do not broadcast outside axis 1"),
    (lambda: vel.diff(A, n=-1), ValueError, "diff: order n must be non-negative, not -1"),
    (lambda: vel.diff(A, axis=2), IndexError, "diff: axis 2 is out of bounds for an array of 2 axes"),
    (lambda: vel.diff(vel.reshape_exact(vel.array([1]), ())), ValueError, "diff: x must have at least one axis"),
    (lambda: vel.flip("abc"), TypeError, "expected a sequence, buffer, or velmora Array"),
])
def test_errors(call, exc, message):
    with raises(exc, message):
        call()


def test_inputs_stay_unchanged_and_results_are_new():
    x = np.arange(6).reshape(2, 3)
    a = vel.array(x)
    for f in (lambda v: vel.flip(v), lambda v: vel.reshape_exact(v, (2, 3)), lambda v: vel.squeeze(v),
              lambda v: vel.concat([v])):
        out = f(a)
        assert out is not a
        out[0, 0] = 99
        same(a, x)


def test_lists_are_accepted_where_arrays_are():
    same(vel.flip([1, 2, 3]), np.array([3, 2, 1]))
    same(vel.concat([[1, 2], (3,)]), np.array([1, 2, 3]))


# ---- the standard namespace ------------------------------------------------------------------

def test_namespace_functions_follow_the_standard():
    import velmora.array_api as xp
    a = xp.asarray([[1, 2], [3, 4]], dtype=xp.int32)
    assert xp.concat([a, xp.asarray([[5, 6]], dtype=xp.int64)]).dtype == xp.int64
    with pytest.raises(TypeError):
        xp.concat([a, xp.asarray([[1.0, 2.0]])])  # no promotion between kinds
    assert xp.where(xp.asarray([True, False]), xp.asarray([1.5, 2.5], dtype=xp.float32), 0.0).dtype == xp.float32
    with pytest.raises(TypeError):
        xp.where(xp.asarray([1, 0]), a, a)
    assert isinstance(xp.unstack(a), tuple) and isinstance(xp.meshgrid(xp.asarray([1])), list)
    same(xp.reshape(a, (4,)), np.array([1, 2, 3, 4], dtype=np.int32))
    same(xp.matrix_transpose(a), np.array([[1, 3], [2, 4]], dtype=np.int32))
    same(xp.diff(a, axis=0, prepend=xp.asarray([[0, 0]], dtype=xp.int32)), np.array([[1, 2], [2, 2]], dtype=np.int32))
    same(xp.take(xp.asarray([5, 6, 7]), xp.asarray([2, 0])), np.array([7, 5]))
    same(xp.linspace(0, 1, 3), np.linspace(0, 1, 3))
    same(xp.eye(2, k=1, dtype=xp.bool), np.eye(2, k=1, dtype=bool))
    same(xp.zeros_like(xp.asarray(1.5)), np.zeros(()))
    same(xp.squeeze(xp.zeros((1, 2)), axis=0), np.zeros(2))
    for name in ("concat", "stack", "where", "take", "take_along_axis", "diff", "eye", "linspace", "meshgrid",
                 "tril", "triu", "roll", "flip", "tile", "repeat", "moveaxis", "permute_dims", "broadcast_to",
                 "broadcast_arrays", "expand_dims", "squeeze", "unstack", "matrix_transpose"):
        assert name in xp.__all__ and callable(getattr(xp, name))
