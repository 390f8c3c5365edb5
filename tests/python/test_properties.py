"""Property-based differential tests: random shapes and values of all five element
types against a small NumPy model of this library's own rules (its promotion
table, its conversions, its reduction order), not NumPy's where they differ.

Derandomized and bounded, so a run is reproducible and quick; set
VELMORA_PROPERTY_EXAMPLES to explore further locally."""
import math
import operator
import os

import pytest

np = pytest.importorskip("numpy")
hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

import velmora as vm  # noqa: E402

EXAMPLES = int(os.environ.get("VELMORA_PROPERTY_EXAMPLES", "300"))
SETTINGS = settings(max_examples=EXAMPLES, derandomize=True, deadline=None, database=None,
                    suppress_health_check=list(hypothesis.HealthCheck),
                    phases=[hypothesis.Phase.generate, hypothesis.Phase.shrink])

NAMES = ["bool", "i32", "i64", "f32", "f64"]
NP = {"bool": np.bool_, "i32": np.int32, "i64": np.int64, "f32": np.float32, "f64": np.float64}
NAME_OF = {np.dtype(t).name: name for name, t in NP.items()}
RANK = {"bool": 0, "i32": 1, "i64": 2, "f32": 3, "f64": 4}
SPECIALS = [math.nan, math.inf, -math.inf, -0.0, 0.0]


# ---- the model -----------------------------------------------------------------

def promote(a, b, op):
    """The operator layer's promotion table."""
    if op == "truediv":
        return "f32" if a == b == "f32" else "f64"
    wide = "i64" in (a, b)
    if RANK[a] <= 2 and RANK[b] <= 2:
        return "i64" if wide else "i32"
    if "f64" in (a, b):
        return "f64"
    return "f64" if wide else "f32"


def convert(x, target):
    """Element conversion: truncation toward zero to integers (NaN and values out of
    range give the most negative value), low bits between integers, x != 0 to bool."""
    x = np.asarray(x)
    t = NP[target]
    if target == "bool":
        return x != 0
    if x.dtype.kind == "f" and target in ("i32", "i64"):
        info = np.iinfo(t)
        with np.errstate(all="ignore"):
            d = x.astype(np.float64)
            ok = (d >= float(info.min)) & (d < -float(info.min))
            return np.where(ok, np.trunc(np.where(ok, d, 0.0)), info.min).astype(t)
    with np.errstate(all="ignore"):
        return x.astype(t)


def dtype_name(a):
    return a.dtype.name


def to_np(a):
    return np.asarray(a)


def same(got, expected):
    """Same element type, shape and values; NaN matches NaN and zeros keep their sign."""
    expected = np.asarray(expected)
    got_np = to_np(got) if isinstance(got, vm.Array) else np.asarray(got)
    assert got_np.dtype == expected.dtype, (got_np.dtype, expected.dtype)
    assert got_np.shape == expected.shape, (got_np.shape, expected.shape)
    if expected.dtype.kind == "f":
        both_nan = np.isnan(got_np) & np.isnan(expected)
        assert np.all(both_nan | (got_np == expected)), (got_np, expected)
        assert np.all(both_nan | (np.signbit(got_np) == np.signbit(expected))), (got_np, expected)
    else:
        assert np.array_equal(got_np, expected), (got_np, expected)


def same_scalar(got, expected):
    if isinstance(expected, float) and math.isnan(expected):
        assert isinstance(got, float) and math.isnan(got)
        return
    assert type(got) is type(expected) and got == expected, (got, expected)
    if isinstance(expected, float):
        assert math.copysign(1, got) == math.copysign(1, expected)


# ---- strategies ------------------------------------------------------------------

def elements(name, bounded=False):
    if name == "bool":
        return st.booleans()
    if name in ("i32", "i64"):
        info = np.iinfo(NP[name])
        return st.integers(int(info.min), int(info.max))
    width = 32 if name == "f32" else 64
    if bounded:  # finite sums of these cannot overflow, whatever the order
        return st.floats(-1e3, 1e3, width=width) | st.sampled_from(SPECIALS)
    return st.floats(width=width) | st.sampled_from(SPECIALS)


def small_elements(name):
    """Small integers, exact in every product and sum, and a few specials for floats."""
    if name == "bool":
        return st.booleans()
    ints = st.integers(-8, 8)
    if name in ("i32", "i64"):
        return ints
    return ints.map(float) | st.sampled_from(SPECIALS)


def shapes(min_dims=1, max_dims=4):
    return hnp.array_shapes(min_dims=min_dims, max_dims=max_dims, min_side=1, max_side=4)


@st.composite
def arrays(draw, name=None, shape=None, bounded=False, small=False):
    name = name or draw(st.sampled_from(NAMES))
    shape = shape if shape is not None else draw(shapes())
    elems = small_elements(name) if small else elements(name, bounded)
    return draw(hnp.arrays(NP[name], shape, elements=elems))


def vm_of(x):
    a = vm.array(x)
    assert dtype_name(a) == NAME_OF[x.dtype.name]
    return a


@st.composite
def operands(draw, shape):
    """An array of the given shape, or a Python scalar of one of the three kinds."""
    kind = draw(st.sampled_from(["array"] * 4 + ["bool", "int", "float"]))
    if kind == "array":
        return draw(arrays(shape=shape))
    if kind == "bool":
        return draw(st.booleans())
    if kind == "int":
        return draw(st.integers(-2**63, 2**63 - 1))
    return draw(st.floats() | st.sampled_from(SPECIALS))


def operand_model(x):
    """(element type name, NumPy array) of an operand: scalars become one-element arrays."""
    if isinstance(x, np.ndarray):
        return NAME_OF[x.dtype.name], x
    if isinstance(x, bool):
        return "i32", np.array([x], np.int32)
    if isinstance(x, int):
        return "i64", np.array([x], np.int64)
    return "f64", np.array([x], np.float64)


# ---- element-wise operators ---------------------------------------------------------

OPS = {"add": operator.add, "sub": operator.sub, "mul": operator.mul, "truediv": operator.truediv,
       "eq": operator.eq, "ne": operator.ne}


@SETTINGS
@given(data=st.data(), op=st.sampled_from(sorted(OPS)),
       shapes_=hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=1, max_dims=4, max_side=4))
def test_binary_operators(data, op, shapes_):
    left = data.draw(operands(shapes_.input_shapes[0]), label="left")
    right = data.draw(operands(shapes_.input_shapes[1]), label="right")
    if not isinstance(left, np.ndarray) and not isinstance(right, np.ndarray):
        left = data.draw(arrays(shape=shapes_.input_shapes[0]), label="left array")
    (ta, xa), (tb, xb) = operand_model(left), operand_model(right)
    target = promote(ta, tb, op)
    with np.errstate(all="ignore"):
        expected = OPS[op](convert(xa, target), convert(xb, target))
    lv = vm_of(left) if isinstance(left, np.ndarray) else left
    rv = vm_of(right) if isinstance(right, np.ndarray) else right
    same(OPS[op](lv, rv), expected)


@SETTINGS
@given(x=arrays())
def test_negation(x):
    with np.errstate(all="ignore"):
        expected = -(x.astype(np.int32)) if x.dtype == np.bool_ else -x
    same(-vm_of(x), expected)


# ---- reductions --------------------------------------------------------------------

def wrap(v, name):
    bits = 32 if name == "i32" else 64
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def float_sum_matches(got, values, name):
    values = [float(v) for v in values]
    if any(math.isnan(v) for v in values) or (math.inf in values and -math.inf in values):
        assert math.isnan(got)
    elif math.inf in values or -math.inf in values:
        assert got == (math.inf if math.inf in values else -math.inf)
    else:
        eps = 2.0**-23 if name == "f32" else 2.0**-52
        assert abs(got - math.fsum(values)) <= len(values) * eps * sum(abs(v) for v in values) + 1e-300


def first_strict(values, better):
    """The running extreme from the first element, replaced only on a strict win."""
    r = values[0]
    for v in values[1:]:
        if better(v, r):
            r = v
    return r


def py_scalar(v, name):
    return bool(v) if name == "bool" else int(v) if name in ("i32", "i64") else float(v)


@SETTINGS
@given(data=st.data(), name=st.sampled_from(NAMES))
def test_whole_array_reductions(data, name):
    x = data.draw(arrays(name=name, bounded=True))
    a = vm_of(x)
    flat = list(x.ravel())
    n = len(flat)
    if name == "bool":
        same_scalar(a.sum(), int(sum(flat)))
        same_scalar(a.min(), all(flat))
        same_scalar(a.max(), any(flat))
        same_scalar(a.mean(), int(sum(flat)) / n)
        return
    if name in ("i32", "i64"):
        total = wrap(sum(int(v) for v in flat), name)
        same_scalar(a.sum(), total)
        same_scalar(a.mean(), float(total) / n)
    else:
        float_sum_matches(a.sum(), flat, name)
        m = a.mean()
        assert isinstance(m, float)
        float_sum_matches(m * n if math.isfinite(m) else m, flat, name)
    same_scalar(a.min(), py_scalar(first_strict(flat, lambda v, r: v < r), name))
    same_scalar(a.max(), py_scalar(first_strict(flat, lambda v, r: v > r), name))


@SETTINGS
@given(data=st.data(), name=st.sampled_from(NAMES))
def test_axis_reductions(data, name):
    x = data.draw(arrays(name=name))
    axis = data.draw(st.integers(-x.ndim, x.ndim - 1), label="axis")
    a = vm_of(x)
    slices = [np.take(x, k, axis=axis) for k in range(x.shape[axis])]
    out_shape = slices[0].shape or (1,)
    slices = [s.reshape(out_shape) for s in slices]
    # Sums in the element type, in increasing index order along the axis.
    acc_type = np.int64 if name == "bool" else NP[name]
    acc = np.zeros(out_shape, acc_type)
    with np.errstate(all="ignore"):
        for s in slices:
            acc = (acc + s.astype(acc_type)).astype(acc_type)
    got = to_np(a.sum(axis))
    if name == "bool":
        assert got.dtype.kind == "i" and np.array_equal(got, acc)
    else:
        same(a.sum(axis=axis), acc)
    same(a.mean(axis), acc.astype(np.float64) / float(x.shape[axis]))
    lo, hi = slices[0].copy(), slices[0].copy()
    for s in slices[1:]:
        if name == "bool":
            lo, hi = lo & s, hi | s
        else:
            with np.errstate(invalid="ignore"):
                lo, hi = np.where(s < lo, s, lo), np.where(s > hi, s, hi)
    same(a.min(axis), lo)
    same(a.max(axis), hi)


# ---- indexing ----------------------------------------------------------------------

def index_components(extent):
    bound = st.integers(-2 * extent - 1, 2 * extent + 1) | st.sampled_from([-2**63, 2**63 - 1, 2**70])
    step = st.integers(-3, 3).filter(bool) | st.sampled_from([2**62, -2**62, 2**63 - 1, -2**63])
    sl = st.builds(slice, st.none() | bound, st.none() | bound, st.none() | step)
    return st.integers(-extent - 1, extent) | sl


@SETTINGS
@given(data=st.data())
def test_getitem(data):
    x = data.draw(arrays())
    count = data.draw(st.integers(1, x.ndim), label="components")
    key = tuple(data.draw(index_components(x.shape[k]), label=f"key[{k}]") for k in range(count))
    if data.draw(st.booleans(), label="bare") and count == 1:
        key = key[0]
    a = vm_of(x)
    parts = key if isinstance(key, tuple) else (key,)
    np_key = tuple(slice(*(None if v is None else max(min(v, 2**63 - 1), -2**63 + 1)
                           for v in (p.start, p.stop, p.step))) if isinstance(p, slice) else p for p in parts)
    # Any integer out of its axis's range fails, whatever the slices select.
    for k, p in enumerate(parts):
        if not isinstance(p, slice) and not -x.shape[k] <= p < x.shape[k]:
            with pytest.raises(IndexError, match="^index out of bounds$"):
                a[key]
            return
    expected = x[np_key]
    if all(not isinstance(p, slice) for p in parts) and count == x.ndim:
        same_scalar(a[key], py_scalar(expected, dtype_name(a)))
    else:
        got = a[key]
        same(got, expected)
        # The result is a copy: writing into it leaves the source alone.
        if got.size:
            got[(0,) * got.ndim] = {"bool": True, "i32": 1, "i64": 1}.get(dtype_name(got), 1.0)
        same(a, x)


@SETTINGS
@given(data=st.data())
def test_arrays_without_axes_or_with_an_empty_axis(data):
    """Such arrays import, list and read as NumPy's do, keys of any length included."""
    shape = data.draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=3)
                      .filter(lambda s: not s or 0 in s), label="shape")
    x = data.draw(arrays(shape=shape))
    a = vm_of(x)
    same(a, x)
    assert repr(a.tolist()) == repr(x.tolist())  # NaN and -0.0 included
    count = data.draw(st.integers(0, x.ndim + 1), label="components")
    key = tuple(data.draw(index_components(x.shape[k] if k < x.ndim else 1), label=f"key[{k}]")
                for k in range(count))
    np_key = tuple(slice(*(None if v is None else max(min(v, 2**63 - 1), -2**63 + 1)
                           for v in (p.start, p.stop, p.step))) if isinstance(p, slice) else p for p in key)
    try:
        expected = x[np_key]
    except IndexError:
        message = "^too many indices$" if count > x.ndim else "^index out of bounds$"
        with pytest.raises(IndexError, match=message):
            a[key]
        return
    if isinstance(expected, np.ndarray) or x.ndim == 0:
        # An array without axes gives itself for the empty key, where NumPy gives a scalar.
        same(a[key], expected)
    else:
        same_scalar(a[key], py_scalar(expected, dtype_name(a)))


@SETTINGS
@given(data=st.data())
def test_setitem(data):
    x = data.draw(arrays())
    name = NAME_OF[x.dtype.name]
    key = tuple(data.draw(st.integers(-n, n - 1), label="index") for n in x.shape)
    value = data.draw(st.booleans() | st.integers(-2**63, 2**63 - 1) | st.floats(), label="value")
    a = vm_of(x)
    expected = x.copy()
    refused = (name == "bool" and not isinstance(value, bool)) or \
              (name in ("i32", "i64") and isinstance(value, float))
    if refused:
        with pytest.raises(RuntimeError):
            a[key] = value
    else:
        a[key] = value
        if name in ("i32", "i64"):
            expected[key] = wrap(int(value), name)
        else:
            with np.errstate(all="ignore"):
                expected[key] = NP[name](float(value))
    same(a, expected)


# ---- shape operations and conversions ---------------------------------------------

@SETTINGS
@given(x=arrays(), new_shape=shapes(), target=st.sampled_from(NAMES))
def test_reshape_transpose_astype(x, new_shape, target):
    a = vm_of(x)
    flat = x.ravel()
    n = int(np.prod(new_shape))
    expected = np.zeros(n, x.dtype)
    expected[:min(n, flat.size)] = flat[:n]
    same(a.reshape(list(new_shape)), expected.reshape(new_shape))
    same(a, x)  # reshape works on a copy
    if x.ndim == 2:
        same(a.T, x.T)
        same(a.transpose(), x.T)
    same(a.astype(getattr(vm, target)), convert(x, target))
    same(vm.array(a, dtype=getattr(vm, target)), convert(x, target))


# ---- buffers -----------------------------------------------------------------------

BUFFER_TYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                "float16", "float32", "float64", "bool"]
NATURAL = {"int8": "i32", "uint8": "i32", "int16": "i32", "uint16": "i32", "int32": "i32", "uint32": "i32",
           "int64": "i64", "uint64": "i64", "float16": "f32", "float32": "f32", "float64": "f64", "bool": "bool"}


def buffer_model(x, target):
    """The import of one buffer: floats by value, integers by value of their own
    width (unsigned 64-bit wraps to signed), then the element conversion."""
    if x.dtype.kind == "f":
        return convert(x.astype(np.float64), target) if target != "f32" else x.astype(np.float32)
    if x.dtype.kind == "b":
        return convert(x, target)
    if x.dtype == np.uint64:
        x = x.view(np.int64)
    wide = x.astype(np.int64)
    return wide.astype(NP[target]) if target != "bool" else wide != 0


@SETTINGS
@given(data=st.data(), kind=st.sampled_from(BUFFER_TYPES), target=st.none() | st.sampled_from(NAMES))
def test_buffer_import(data, kind, target):
    dt = np.dtype(kind)
    if dt.kind == "f":
        elems = st.floats(width=dt.itemsize * 8) | st.sampled_from(SPECIALS)
    elif dt.kind == "b":
        elems = st.booleans()
    else:
        info = np.iinfo(dt)
        elems = st.integers(int(info.min), int(info.max))
    x = data.draw(hnp.arrays(dt, shapes(), elements=elems))
    a = vm.array(x) if target is None else vm.array(x, dtype=getattr(vm, target))
    name = target or NATURAL[kind]
    with np.errstate(all="ignore"):
        same(a, buffer_model(x, name))


@SETTINGS
@given(x=arrays())
def test_buffer_export_round_trip(x):
    a = vm_of(x)
    view = memoryview(a)
    assert view.format == {"bool": "?", "int32": "i", "int64": "q", "float32": "f", "float64": "d"}[x.dtype.name]
    assert view.shape == x.shape and view.strides == x.strides and not view.readonly
    same(vm.array(np.asarray(a)), x)
    same(vm.array(view), x)
    # The view is the array's memory: a write through it is seen by the array.
    y = np.asarray(a)
    y.reshape(-1)[-1] = y.reshape(-1)[0]
    expected = x.copy()
    expected.reshape(-1)[-1] = expected.reshape(-1)[0]
    same(a, expected)


# ---- products ----------------------------------------------------------------------

NUMERIC = ["i32", "i64", "f32", "f64"]


def product_model(a, b, name, contract):
    """Products over exact small values: multiply, then sum the contracted axis.
    Sums start from +0.0, so a zero result is never -0.0."""
    wide = np.int64 if name in ("i32", "i64") else np.float64
    with np.errstate(all="ignore"):
        r = contract(a.astype(wide), b.astype(wide)) + wide(0)
    return r.astype(NP[name])


@SETTINGS
@given(data=st.data(), name=st.sampled_from(NUMERIC),
       batch=hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=0, max_dims=2, max_side=3),
       mkn=st.tuples(st.integers(1, 5), st.integers(1, 5), st.integers(1, 5)))
def test_matmul(data, name, batch, mkn):
    m, k, n = mkn
    A = data.draw(arrays(name=name, shape=batch.input_shapes[0] + (m, k), small=True), label="A")
    B = data.draw(arrays(name=name, shape=batch.input_shapes[1] + (k, n), small=True), label="B")
    expected = product_model(A, B, name, lambda a, b: (a[..., :, :, None] * b[..., None, :, :]).sum(axis=-2))
    same(vm.matmul(vm_of(A), vm_of(B)), expected)
    same(vm_of(A) @ vm_of(B), expected)


@SETTINGS
@given(data=st.data(), name=st.sampled_from(NUMERIC), n=st.integers(1, 8),
       batch=hnp.mutually_broadcastable_shapes(num_shapes=2, min_dims=0, max_dims=2, max_side=3),
       m=st.integers(1, 4), stacked=st.booleans())
def test_dot_and_matvec(data, name, n, batch, m, stacked):
    a = data.draw(arrays(name=name, shape=(n,), small=True), label="a")
    b = data.draw(arrays(name=name, shape=(n,), small=True), label="b")
    expected = product_model(a, b, name, lambda u, v: (u * v).sum())
    dot = vm.dot(vm_of(a), vm_of(b))
    same_scalar(dot, py_scalar(expected[()], name))
    same_scalar(vm_of(a) @ vm_of(b), py_scalar(expected[()], name))
    A = data.draw(arrays(name=name, shape=batch.input_shapes[0] + (m, n), small=True), label="A")
    x = data.draw(arrays(name=name, shape=(batch.input_shapes[1] + (n,)) if stacked else (n,), small=True),
                  label="x")
    expected = product_model(A, x, name, lambda p, q: (p * q[..., None, :]).sum(axis=-1))
    same(vm.matvec(vm_of(A), vm_of(x)), expected)


# ---- sparse matrices ---------------------------------------------------------------

SPARSE = ["i32", "i64", "f32", "f64"]


@st.composite
def coo(draw, name=None, shape=None):
    name = name or draw(st.sampled_from(SPARSE))
    rows, cols = shape or (draw(st.integers(1, 5)), draw(st.integers(1, 5)))
    count = draw(st.integers(1, 12))
    ri = draw(st.lists(st.integers(0, rows - 1), min_size=count, max_size=count))
    ci = draw(st.lists(st.integers(0, cols - 1), min_size=count, max_size=count))
    vals = draw(hnp.arrays(NP[name], count, elements=small_elements(name)))
    return name, rows, cols, ri, ci, vals


def coo_model(rows, cols, ri, ci, vals, drop_zeros):
    """Values and stored pattern: duplicates are summed in input order; with
    drop_zeros a zero is never stored and an entry whose sum reaches zero leaves,
    a later duplicate starting afresh (NaN is not zero)."""
    value = np.zeros((rows, cols), vals.dtype)
    stored = np.zeros((rows, cols), bool)
    with np.errstate(all="ignore"):
        for r, c, v in zip(ri, ci, vals):
            if stored[r, c]:
                value[r, c] = value[r, c] + v
                if drop_zeros and value[r, c] == 0:
                    stored[r, c] = False
            elif v != 0 or not drop_zeros:
                value[r, c], stored[r, c] = v, True
    return value, stored


def pattern(m, csr):
    """Dense pattern of stored entries, checking sorted, duplicate-free indices."""
    ptr = to_np(m.row_ptr if csr else m.col_ptr).tolist()
    ind = to_np(m.row_ind if not csr else m.col_ind).tolist() if m.nnz else []
    major = m.rows if csr else m.cols
    assert len(ptr) == major + 1 and ptr[0] == 0 and ptr[-1] == m.nnz
    p = np.zeros(m.shape, bool)
    for i in range(major):
        seg = ind[ptr[i]:ptr[i + 1]]
        assert seg == sorted(set(seg))
        for j in seg:
            p[(i, j) if csr else (j, i)] = True
    return p


@SETTINGS
@given(spec=coo(), drop_zeros=st.booleans())
def test_sparse_construction_and_conversions(spec, drop_zeros):
    name, rows, cols, ri, ci, vals = spec
    total, stored = coo_model(rows, cols, ri, ci, vals, drop_zeros)
    for cls, csr in ((vm.CsrMatrix, True), (vm.CscMatrix, False)):
        m = cls.from_coo(rows, cols, ri, ci, vm_of(vals), drop_zeros=drop_zeros)
        assert m.shape == (rows, cols) and m.dtype is getattr(vm, name) and m.nnz == int(stored.sum())
        assert np.array_equal(pattern(m, csr), stored)
        same(m.to_dense(), np.where(stored, total, 0).astype(NP[name]))
        # Conversions keep every stored entry, explicit zeros included.
        for conv, conv_csr in ((m.to_csr(), True), (m.to_csc(), False)):
            assert conv.nnz == m.nnz and np.array_equal(pattern(conv, conv_csr), stored)
            same(conv.to_dense(), to_np(m.to_dense()))
        t = m.T
        assert t.shape == (cols, rows) and np.array_equal(pattern(t, not csr), stored.T)
        same(t.to_dense(), to_np(m.to_dense()).T)
        dense = to_np(m.to_dense())
        # From a dense array: exactly the non-zero elements.
        d = cls(vm_of(dense))
        assert np.array_equal(pattern(d, csr), dense != 0)
        same(d.to_dense(), np.where(dense != 0, dense, 0).astype(dense.dtype))


@SETTINGS
@given(data=st.data(), name=st.sampled_from(SPARSE), dims=st.tuples(*[st.integers(1, 5)] * 3))
def test_sparse_products(data, name, dims):
    r, k, c = dims
    _, _, _, ri, ci, vals = data.draw(coo(name=name, shape=(r, k)), label="A")
    A = vm.CsrMatrix.from_coo(r, k, ri, ci, vm_of(vals))
    Ad = to_np(A.to_dense())
    x = data.draw(arrays(name=name, shape=(k,), small=True), label="x")
    D = data.draw(arrays(name=name, shape=(k, c), small=True), label="D")
    L = data.draw(arrays(name=name, shape=(c, r), small=True), label="L")
    _, _, _, ri2, ci2, vals2 = data.draw(coo(name=name, shape=(k, c)), label="B")
    B = vm.CscMatrix.from_coo(k, c, ri2, ci2, vm_of(vals2))
    Bd = to_np(B.to_dense())

    PA, PB = pattern(A, True), pattern(B, False)

    def mm(p, q, mp, mq):
        """Only stored entries meet: an unstored zero never multiplies an infinity."""
        return product_model(p, q, name, lambda u, v: np.where(
            mp[:, :, None] & mq[None, :, :], u[:, :, None] * v[None, :, :], 0).sum(axis=1))

    same(A @ vm_of(x), product_model(Ad, x, name, lambda u, v: np.where(PA, u * v[None, :], 0).sum(axis=1)))
    # A 2-D dense operand enters as the sparse matrix of its non-zero elements.
    same(A @ vm_of(D), mm(Ad, D, PA, D != 0))
    same(vm_of(L) @ A, mm(L, Ad, L != 0, PA))
    for S in (A @ B, A.to_csc() @ B.to_csr()):
        expected = mm(Ad, Bd, PA, PB)
        assert isinstance(S, vm.CsrMatrix)
        assert np.array_equal(pattern(S, True), expected != 0)
        same(S.to_dense(), expected)
