import numpy as np
import pytest

import velmora as vel
from conftest import raises


def well_conditioned(n, seed):
    r = np.random.default_rng(seed)
    return r.standard_normal((n, n)) + n * np.eye(n)


def spd(n, seed):
    r = np.random.default_rng(seed)
    x = r.standard_normal((n, n))
    return x @ x.T + n * np.eye(n)


def test_lu_reconstructs_permuted_input():
    A = well_conditioned(30, 1)
    L, U, P = vel.lu(vel.array(A))
    assert P.dtype is vel.i64 and L.dtype is vel.f64
    L, U, P = np.asarray(L), np.asarray(U), np.asarray(P)
    assert np.allclose(L @ U, A[P], atol=1e-10)
    assert np.allclose(np.triu(U), U) and np.allclose(np.tril(L), L)


def test_solve_and_inverse():
    A = well_conditioned(40, 2)
    b = np.random.default_rng(3).standard_normal(40)
    B = np.random.default_rng(4).standard_normal((40, 3))
    assert np.allclose(np.asarray(vel.solve(vel.array(A), vel.array(b))), np.linalg.solve(A, b), atol=1e-10)
    assert vel.solve(vel.array(A), vel.array(B)).shape == (40, 3)
    inv = np.asarray(vel.inv(vel.array(A)))
    assert np.allclose(inv @ A, np.eye(40), atol=1e-10)
    assert np.array_equal(np.asarray(vel.inverse(vel.array(A))), inv)
    assert vel.solve(vel.array([[2.0, 0.0], [0.0, 4.0]]), vel.array([2.0, 4.0])).tolist() == [1.0, 1.0]


def test_determinants():
    A = well_conditioned(12, 5)
    assert vel.det(vel.array(A)) == pytest.approx(np.linalg.det(A), rel=1e-10)
    assert vel.determinant(vel.array(A)) == vel.det(vel.array(A))
    assert vel.det(vel.array([[2, 1], [1, 1]])) == 1
    assert vel.det(vel.array([[2, 1], [1, 1]], dtype=vel.i32)) == 1
    assert vel.det(vel.array([[0, 1], [1, 0]])) == -1
    x = np.random.default_rng(6).integers(-9, 10, (6, 6))
    assert vel.det(vel.array(x)) == round(np.linalg.det(x))
    with raises(OverflowError, "det: integer determinant overflows"):
        vel.det(vel.array(np.diag([2**62] * 4) + 1))
    assert type(vel.det(vel.array([[1.5]], dtype=vel.f32))) is float


def test_rank():
    assert vel.rank(vel.array(np.eye(3))) == 3
    assert vel.rank(vel.array([[1.0, 2.0], [2.0, 4.0]])) == 1
    assert vel.rank(vel.array([[2, 4], [1, 2]])) == 1
    assert vel.rank(vel.array([[1.0, 0.0], [0.0, 1.0]]), tol=1.0) == 0
    assert vel.rank(vel.array([[1, 0], [0, 1]]), tol=1.0) == 0
    assert vel.rank(vel.array(np.eye(3))) == vel.rank(vel.array(np.eye(3)), tol=1e-09)


def test_qr_and_cholesky():
    A = np.random.default_rng(7).standard_normal((20, 8))
    Q, R = (np.asarray(x) for x in vel.qr(vel.array(A)))
    assert Q.shape == (20, 8) and R.shape == (8, 8)
    assert np.allclose(Q @ R, A, atol=1e-10) and np.allclose(Q.T @ Q, np.eye(8), atol=1e-10)
    S = spd(25, 8)
    L = np.asarray(vel.cholesky(vel.array(S)))
    assert np.allclose(L @ L.T, S, atol=1e-9) and np.allclose(np.tril(L), L)


@pytest.mark.parametrize("n", [20, 60])
def test_eig_matches_numpy(n):
    S = spd(n, n) - n * np.eye(n)
    w, V = (np.asarray(x) for x in vel.eig(vel.array(S)))
    expected = np.linalg.eigvalsh(S)
    assert np.allclose(np.sort(w), expected, rtol=0, atol=1e-9 * np.abs(expected).max())
    assert np.allclose(S @ V, V * w, atol=1e-8 * np.abs(expected).max())


def test_eig_examples():
    w, V = vel.eig(vel.array([[1.0, 0.0], [0.0, 5.0]]))
    assert w.tolist() == [5.0, 1.0] and V.tolist() == [[0.0, 1.0], [1.0, 0.0]]
    w, V = vel.eig(vel.array([[4.0]], dtype=vel.f32))
    assert (w.dtype, w.tolist(), V.tolist()) == (vel.f64, [4.0], [[1.0]])


def test_svd_reconstructs():
    A = np.random.default_rng(9).standard_normal((30, 12))
    U, S, Vt = (np.asarray(x) for x in vel.svd(vel.array(A)))
    assert np.allclose((U * S) @ Vt, A, atol=1e-8)
    assert np.allclose(S, np.linalg.svd(A, compute_uv=False), rtol=1e-9)
    U, S, Vt = vel.svd(vel.array([[1.0, 2.0], [2.0, 4.0]]))
    assert (U.shape, S.shape, Vt.shape) == ((2, 1), (1,), (1, 2))
    U, S, Vt = vel.svd(vel.array(np.random.default_rng(1).standard_normal((2, 3))))
    assert (U.shape, S.shape, Vt.shape) == ((2, 2), (2,), (2, 3))


@pytest.mark.parametrize("call,exc,message", [
    (lambda: vel.lu(vel.zeros(3)), ValueError, "lu requires 2-D"),
    (lambda: vel.lu(vel.zeros((2, 3))), ValueError, "lu requires square"),
    (lambda: vel.lu(vel.zeros((2, 2), dtype=vel.bool)), TypeError, "lu does not support bool arrays"),
    (lambda: vel.solve(vel.zeros((2, 3)), [1, 2]), TypeError, "solve expected arrays"),
    (lambda: vel.solve(vel.zeros((2, 3)), vel.zeros(2)), ValueError, "lu requires square"),
    (lambda: vel.solve(vel.zeros((2, 2)), vel.zeros(2, dtype=vel.f32)), TypeError, "solve requires matching dtypes"),
    (lambda: vel.solve(vel.zeros((2, 2), dtype=vel.bool), vel.zeros(2, dtype=vel.bool)), TypeError,
     "solve does not support bool arrays"),
    (lambda: vel.solve(vel.array(np.eye(2)), vel.zeros(3)), ValueError, "solve: b size mismatch"),
    (lambda: vel.solve(vel.array(np.eye(2)), vel.zeros((3, 1))), ValueError, "solve: b shape mismatch"),
    (lambda: vel.solve(vel.array(np.eye(2)), vel.zeros((2, 1, 1))), ValueError, "solve: b shape mismatch"),
    (lambda: vel.solve(vel.array([[1.0, 2.0], [2.0, 4.0]]), vel.zeros(2)), RuntimeError, "solve: singular matrix"),
    (lambda: vel.inv(vel.array([[1.0, 2.0], [2.0, 4.0]])), RuntimeError, "solve: singular matrix"),
    (lambda: vel.inv(vel.zeros((2, 3))), ValueError, "inverse requires square 2-D"),
    (lambda: vel.inverse(vel.zeros(2, dtype=vel.bool)), TypeError, "inverse does not support bool arrays"),
    (lambda: vel.det(vel.zeros((2, 2), dtype=vel.bool)), TypeError, "det does not support bool arrays"),
    (lambda: vel.rank(vel.zeros(3)), ValueError, "rank requires 2-D"),
    (lambda: vel.rank(vel.zeros((2, 3))), ValueError, "lu requires square"),
    (lambda: vel.rank(vel.zeros((2, 2), dtype=vel.bool)), TypeError, "rank does not support bool arrays"),
    (lambda: vel.qr(vel.zeros((2, 3))), ValueError, "qr requires m>=n"),
    (lambda: vel.qr(vel.zeros(3)), ValueError, "qr requires 2-D"),
    (lambda: vel.qr(vel.array([[1.0, 2.0], [2.0, 4.0]])), RuntimeError, "qr: rank-deficient column"),
    (lambda: vel.qr(vel.zeros((2, 2), dtype=vel.bool)), TypeError, "qr does not support bool arrays"),
    (lambda: vel.cholesky(vel.array([[1.0, 2.0], [2.0, 1.0]])), RuntimeError, "cholesky: not positive-definite"),
    (lambda: vel.cholesky(vel.zeros((2, 3))), ValueError, "cholesky requires square"),
    (lambda: vel.cholesky(vel.zeros(2)), ValueError, "cholesky requires 2-D"),
    (lambda: vel.eig(vel.zeros((2, 2), dtype=vel.i32)), TypeError, "eig requires a float array (f32 or f64)"),
    (lambda: vel.eig(vel.zeros((2, 3))), ValueError, "eig_sym requires square"),
    (lambda: vel.svd(vel.zeros(3)), ValueError, "svd requires 2-D"),
    (lambda: vel.svd(vel.zeros((2, 2), dtype=vel.bool)), TypeError, "svd requires a float array (f32 or f64)"),
])
def test_errors(call, exc, message):
    with raises(exc, message):
        call()


def test_integer_corners_wrap():
    # Back substitution divides by pivots; the most negative value over -1 must wrap, not trap.
    assert vel.solve(vel.array([[-1]]), vel.array([-2**63])).tolist() == [-2**63]
    assert vel.solve(vel.array([[-1]], dtype=vel.i32), vel.array([-2**31], dtype=vel.i32)).tolist() == [-2**31]
    assert vel.inv(vel.array([[2, 0], [0, 1]])).tolist() == [[0, 0], [0, 1]]
    assert vel.det(vel.array([[-1, 0], [0, -2**63]])) == -2**63
    with pytest.raises(TypeError):
        vel.rank(vel.zeros((2, 2)), tol=None)
    with pytest.raises(TypeError):
        vel.lu([[1.0]])
