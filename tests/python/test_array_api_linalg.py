"""The standard namespace's linear algebra extension against NumPy."""
import math

import numpy as np
import pytest

import velmora.array_api as xp
from bit_probes import assert_same_bits_everywhere

L = xp.linalg
NP = {"float32": np.float32, "float64": np.float64, "int64": np.int64}
RTOL = {"float32": 2e-4, "float64": 1e-10, "int64": 1e-10}


def rng():
    return np.random.default_rng(7)


def close(got, expected, dtype="float64"):
    g = np.asarray(got)
    assert g.shape == np.shape(expected), (g.shape, np.shape(expected))
    assert np.allclose(g, expected, rtol=RTOL[dtype], atol=RTOL[dtype]), (g, expected)


def well_conditioned(shape, dtype):
    """Matrices (stacked) with a strong diagonal, so every factorisation is defined."""
    x = rng().standard_normal(shape) + 4 * np.eye(shape[-1])
    return np.round(x, 1 if dtype == "int64" else 12).astype(NP[dtype])


def spd(shape, dtype):
    x = rng().standard_normal(shape)
    return (x @ np.swapaxes(x, -1, -2) + shape[-1] * np.eye(shape[-1])).astype(NP[dtype])


SHAPES = [(3, 3), (2, 4, 4), (2, 1, 3, 3), (0, 3, 3), (0, 0)]
DTYPES = ["float32", "float64", "int64"]


@pytest.mark.parametrize("shape", SHAPES, ids=str)
@pytest.mark.parametrize("dtype", DTYPES)
def test_square_matrix_functions(shape, dtype):
    x = well_conditioned(shape, dtype)
    a = xp.asarray(x)
    ref = x.astype(np.float64) if dtype == "int64" else x
    out_dtype = "float64" if dtype == "int64" else dtype
    for got, expected in [(L.det(a), np.linalg.det(ref)), (L.inv(a), np.linalg.inv(ref)),
                          (L.matrix_power(a, 3), np.linalg.matrix_power(x, 3)),
                          (L.matrix_power(a, 0), np.linalg.matrix_power(x, 0)),
                          (L.trace(a, offset=1), np.trace(x, 1, -2, -1)),
                          (L.diagonal(a, offset=-1), np.diagonal(x, -1, -2, -1))]:
        close(got, expected, out_dtype)
    sign, logabsdet = L.slogdet(a)
    s, ld = np.linalg.slogdet(ref)
    close(sign, s, out_dtype)
    close(logabsdet, ld, out_dtype)
    assert L.det(a).dtype == getattr(xp, out_dtype)
    assert L.trace(a).dtype == (xp.int64 if dtype == "int64" else getattr(xp, dtype))


@pytest.mark.parametrize("shape", [(3, 3), (2, 4, 4), (0, 2, 2), (0, 0)], ids=str)
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_symmetric_factorisations(shape, dtype):
    x = spd(shape, dtype)
    a = xp.asarray(x)
    close(L.cholesky(a), np.linalg.cholesky(x), dtype)
    close(L.cholesky(a, upper=True), np.swapaxes(np.linalg.cholesky(x), -1, -2), dtype)
    values, vectors = L.eigh(a)
    w, v = np.linalg.eigh(x.astype(np.float64))
    close(values, w, dtype)  # ascending, as the standard says
    close(L.eigvalsh(a), w, dtype)
    # Eigenvectors are defined up to sign: compare x v = v diag(w).
    vv = np.asarray(vectors).astype(np.float64)
    close(x.astype(np.float64) @ vv, vv * np.asarray(values)[..., None, :], dtype)
    assert values.dtype == vectors.dtype == getattr(xp, dtype)


@pytest.mark.parametrize("shape", [(5, 3), (3, 3), (3, 5), (2, 4, 2), (0, 3), (3, 0)], ids=str)
@pytest.mark.parametrize("mode", ["reduced", "complete"])
@pytest.mark.parametrize("kind", ["random", "dependent columns", "tiny", "zeros"])
def test_qr(shape, mode, kind):
    x = rng().standard_normal(shape)
    if kind == "dependent columns" and shape[-1] > 1:
        x[..., -1] = 2 * x[..., 0]
    x = x * 1e-150 if kind == "tiny" else 0 * x if kind == "zeros" else x
    q, r = L.qr(xp.asarray(x), mode=mode)
    if kind == "tiny":
        q, r, x = q, xp.multiply(r, 1e150), x * 1e150
    q2, r2 = np.linalg.qr(x, mode=mode)
    qn, rn = np.asarray(q), np.asarray(r)
    assert qn.shape == q2.shape and rn.shape == r2.shape
    close(qn @ rn, x)
    close(np.swapaxes(qn, -1, -2) @ qn, np.broadcast_to(np.eye(qn.shape[-1]), qn.shape[:-2] + (qn.shape[-1],) * 2))
    assert np.allclose(np.tril(rn, -1), 0)


@pytest.mark.parametrize("a_shape, b_shape", [((3, 3), (3,)), ((3, 3), (3, 2)), ((2, 3, 3), (3,)),
                                              ((2, 3, 3), (2, 3, 1)), ((1, 3, 3), (4, 3, 2)), ((2, 3, 3), (3, 2)),
                                              ((0, 3, 3), (3,))], ids=str)
def test_solve_broadcasts_batches(a_shape, b_shape):
    x = well_conditioned(a_shape, "float64")
    b = rng().standard_normal(b_shape)
    expected = np.linalg.solve(x, b if len(b_shape) > 1 else np.broadcast_to(b[:, None], a_shape[:-1] + (1,)))
    if len(b_shape) == 1:
        expected = expected[..., 0]
    close(L.solve(xp.asarray(x), xp.asarray(b)), expected)


@pytest.mark.parametrize("ord", [None, 1, 2, 3, 0, math.inf, -math.inf])
@pytest.mark.parametrize("axis, keepdims", [(None, False), (None, True), (0, False), (-1, True), ((0, 2), False),
                                            ((2, 0), True)])
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_vector_norm(ord, axis, keepdims, dtype):
    x = rng().standard_normal((3, 4, 5)).astype(NP[dtype])
    kw = {} if ord is None else {"ord": ord}
    got = L.vector_norm(xp.asarray(x), axis=axis, keepdims=keepdims, **kw)
    close(got, np.linalg.vector_norm(x, axis=axis, keepdims=keepdims, **kw), dtype)
    assert got.dtype == getattr(xp, dtype)


@pytest.mark.parametrize("values, expected", [([1e200, 1e200], math.sqrt(2) * 1e200),
                                               ([3e-200, 4e-200], 5e-200), ([0.0, 0.0], 0.0),
                                               ([math.inf, 1.0], math.inf), ([math.inf, math.nan], math.nan),
                                               ([], 0.0)], ids=str)
def test_vector_norm_scales_past_overflow_and_underflow(values, expected):
    got = float(L.vector_norm(xp.asarray(values, dtype=xp.float64)))
    assert got == pytest.approx(expected, rel=1e-15) or (math.isnan(got) and math.isnan(expected))
    # Along an axis too.
    rows = L.vector_norm(xp.asarray([values, values], dtype=xp.float64), axis=1)
    assert np.allclose(np.asarray(rows), expected, rtol=1e-15, equal_nan=True)


@pytest.mark.parametrize("ord", ["fro", 1, -1, math.inf, -math.inf, 2, -2, "nuc"])
@pytest.mark.parametrize("keepdims", [False, True])
def test_matrix_norm(ord, keepdims):
    x = rng().standard_normal((2, 3, 4))
    close(L.matrix_norm(xp.asarray(x), ord=ord, keepdims=keepdims), np.linalg.matrix_norm(x, ord=ord, keepdims=keepdims))


@pytest.mark.parametrize("shape", [(5, 3), (3, 5), (4, 4), (2, 3, 2), (1, 1), (0, 3), (3, 0), (0, 2, 2)], ids=str)
@pytest.mark.parametrize("full", [False, True])
@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_svd(shape, full, dtype):
    x = rng().standard_normal(shape).astype(NP[dtype])
    u, s, vh = L.svd(xp.asarray(x), full_matrices=full)
    u2, s2, vh2 = np.linalg.svd(x, full_matrices=full)
    assert (u.shape, s.shape, vh.shape) == (u2.shape, s2.shape, vh2.shape)
    assert u.dtype == s.dtype == vh.dtype == getattr(xp, dtype)
    close(s, s2, dtype)
    close(L.svdvals(xp.asarray(x)), s2, dtype)
    un, sn, vn = (np.asarray(v).astype(np.float64) for v in (u, s, vh))
    k = min(shape[-2:])
    close((un[..., :k] * sn[..., None, :]) @ vn[..., :k, :], x.astype(np.float64), dtype)
    for q in (un, np.swapaxes(vn, -1, -2)):
        close(np.swapaxes(q, -1, -2) @ q, np.broadcast_to(np.eye(q.shape[-1]), q.shape[:-2] + (q.shape[-1],) * 2),
              dtype)


def test_small_singular_values_keep_their_relative_accuracy():
    r = np.random.default_rng(3)
    u, _ = np.linalg.qr(r.standard_normal((6, 6)))
    v, _ = np.linalg.qr(r.standard_normal((4, 4)))
    s = np.array([1.0, 1e-3, 1e-8, 1e-13])
    x = u[:, :4] @ np.diag(s) @ v.T
    # Within the error of forming x itself (a few ulps of 1 in each entry).
    assert np.allclose(np.asarray(L.svdvals(xp.asarray(x))), np.linalg.svdvals(x), rtol=0, atol=1e-15)
    assert np.asarray(L.svdvals(xp.asarray(np.diag([1.0, 1e-12, 1e-14])))).tolist() == [1.0, 1e-12, 1e-14]
    assert int(L.matrix_rank(xp.asarray(np.diag([1.0, 1e-12, 1e-14])))) == 3
    big = L.svdvals(xp.asarray([[1e200, 1e200], [1e200, -1e200]]))
    assert np.allclose(np.asarray(big), math.sqrt(2) * 1e200, rtol=1e-15)


@pytest.mark.parametrize("shape", [(36, 34), (150, 34)], ids=str)
@pytest.mark.parametrize("grading", [1e-3, 1e-13], ids=["mild", "steep"])
def test_graded_columns_keep_relative_accuracy(grading, shape):
    # Columns scaled from 1 down to `grading`, large enough for the rotations to
    # start from the Gram matrix's eigenvectors when the conditioning allows
    # (on the matrix itself, or, when much taller than wide, on its triangle).
    mpmath = pytest.importorskip("mpmath")
    x = rng().standard_normal(shape) * grading ** (np.arange(34) / 33)
    with mpmath.workdps(40):
        exact = sorted((float(v) for v in mpmath.svd_r(mpmath.matrix(x.tolist()), compute_uv=False)), reverse=True)
    got = np.asarray(L.svdvals(xp.asarray(x)))
    assert np.allclose(got, exact, rtol=1e-13, atol=0)


@pytest.mark.parametrize("shape", [(5, 3), (3, 5), (2, 4, 4), (0, 3)], ids=str)
def test_rank_and_pseudo_inverse(shape):
    x = rng().standard_normal(shape)
    deficient = x.copy()
    deficient[..., -1] = deficient[..., 0] if shape[-1] else 0  # one column repeated: rank drops by one
    for m in (x, deficient):
        close(L.matrix_rank(xp.asarray(m)), np.linalg.matrix_rank(m))
        close(L.pinv(xp.asarray(m)), np.linalg.pinv(m))
    close(L.matrix_rank(xp.asarray(x), rtol=0.5), np.linalg.matrix_rank(x, rtol=0.5))


def test_products():
    r = rng()
    a, b = r.standard_normal((2, 3, 4)), r.standard_normal((4, 3, 2))
    u, v = r.standard_normal(3), r.standard_normal(3)
    close(L.outer(xp.asarray(u), xp.asarray(v)), np.outer(u, v))
    close(L.cross(xp.asarray(u), xp.asarray(v)), np.cross(u, v))
    close(L.cross(xp.asarray(a[:, :, :3]), xp.asarray(u)), np.cross(a[:, :, :3], u))
    close(L.cross(xp.asarray(a[:, :3]), xp.asarray(a[:, :3] + 1), axis=-2), np.cross(a[:, :3], a[:, :3] + 1, axis=-2))
    close(xp.tensordot(xp.asarray(a), xp.asarray(b), axes=([1, 2], [1, 0])), np.tensordot(a, b, axes=([1, 2], [1, 0])))
    close(xp.tensordot(xp.asarray(a), xp.asarray(b), axes=0), np.tensordot(a, b, axes=0))
    close(xp.tensordot(xp.asarray(u), xp.asarray(v), axes=1), np.tensordot(u, v, axes=1))
    close(L.tensordot(xp.asarray(a[0]), xp.asarray(b[:, 0]), axes=1), np.tensordot(a[0], b[:, 0], axes=1))
    close(xp.vecdot(xp.asarray(a), xp.asarray(a), axis=-2), np.vecdot(a, a, axis=-2))
    close(L.vecdot(xp.asarray(u), xp.asarray(v)), np.vecdot(u, v))
    ints = xp.asarray([[1, 2], [3, 4]])
    assert xp.tensordot(ints, ints).dtype == xp.int64 and int(xp.tensordot(ints, ints)) == 30
    assert L.matmul is xp.matmul and L.matrix_transpose is xp.matrix_transpose


@pytest.mark.parametrize("call, error", [
    (lambda: L.det(xp.asarray([1.0, 2.0])), ValueError),
    (lambda: L.inv(xp.ones((2, 3))), ValueError),
    (lambda: L.det(xp.asarray([[True]])), TypeError),
    (lambda: L.det([[1.0]]), TypeError),
    (lambda: L.qr(xp.ones((2, 2)), mode="r"), ValueError),
    (lambda: L.solve(xp.ones((2, 2)), xp.ones(3)), ValueError),
    (lambda: L.cross(xp.ones(3), xp.ones(2)), ValueError),
    (lambda: L.cross(xp.ones(3), xp.ones(3), axis=0), ValueError),
    (lambda: L.vector_norm(xp.ones((2, 2)), axis=(0, 0)), ValueError),
    (lambda: L.vector_norm(xp.ones((2, 2)), axis=2), ValueError),
    (lambda: L.matrix_norm(xp.ones((2, 2)), ord=3), ValueError),
    (lambda: L.svd(xp.asarray([[1.0, math.nan]])), ValueError),
    (lambda: L.matrix_power(xp.ones((2, 3)), 2), ValueError),
    (lambda: xp.tensordot(xp.ones((2, 3)), xp.ones((2, 3)), axes=1), ValueError),
    (lambda: xp.vecdot(xp.ones(3), xp.ones(4)), ValueError),
], ids=lambda v: "" if callable(v) else v.__name__)
def test_errors(call, error):
    with pytest.raises(error):
        call()


LINALG_PROBE = """
import hashlib, json
import numpy as np
import velmora.array_api as xp
r = np.random.default_rng(5)
a = xp.asarray(r.standard_normal((400, 300)))
u, s, vt = xp.linalg.svd(a, full_matrices=False)
q, rr = xp.linalg.qr(a)
out = {k: hashlib.sha256(np.asarray(v).tobytes()).hexdigest()
       for k, v in {"u": u, "s": s, "vt": vt, "q": q, "r": rr, "svdvals": xp.linalg.svdvals(a.mT)}.items()}
print(json.dumps(out))
"""


def test_factorisations_give_the_same_bits_on_every_instruction_set_and_thread_placement():
    assert_same_bits_everywhere(LINALG_PROBE)
