"""eig and svd on both methods: classical Jacobi up to order 16, tridiagonal
reduction with divide and conquer above it."""

import numpy as np
import pytest

import velmora as vel
from conftest import raises

JACOBI_MAX = 16
EPS = np.finfo(float).eps
SIZES = [5, JACOBI_MAX, JACOBI_MAX + 1, 60, 150, 450]  # the last one shares its work between threads


def symmetric(n, seed):
    x = np.random.default_rng(seed).standard_normal((n, n))
    return (x + x.T) / 2


def with_spectrum(values, seed):
    q, _ = np.linalg.qr(np.random.default_rng(seed).standard_normal((len(values), len(values))))
    return (q * values) @ q.T


def eig(a):
    w, v = vel.eig(vel.array(a))
    assert w.dtype is vel.f64 and v.dtype is vel.f64
    return np.asarray(w), np.asarray(v)


def check_decomposition(a, w, v, tol):
    """Descending values, orthonormal vectors, small residual, values as NumPy's."""
    n = a.shape[0]
    scale = max(np.abs(a).max(), np.finfo(float).tiny)
    assert np.all(np.diff(w) <= 0)
    assert np.abs(v.T @ v - np.eye(n)).max() <= tol
    assert np.abs(a @ v - v * w).max() <= tol * scale
    assert np.abs(w - np.linalg.eigvalsh(a)[::-1]).max() <= tol * scale


def tolerance(n):
    # The Jacobi method stops at its documented tolerance; the tridiagonal one is
    # accurate to a small multiple of n * eps.
    return 1e-9 if n <= JACOBI_MAX else 20 * n * EPS


@pytest.mark.parametrize("n", SIZES)
def test_matches_numpy_either_side_of_the_switch(n):
    a = symmetric(n, n)
    w, v = eig(a)
    check_decomposition(a, w, v, tolerance(n))


@pytest.mark.parametrize("n", [5, JACOBI_MAX, 40])
@pytest.mark.parametrize("c", [1e-150, 1e-100, 1e-11, 3.0, 1e100, 1e150])
def test_scaling_the_matrix_scales_the_values(n, c):
    a = symmetric(n, 100 + n)
    w, v = eig(a)
    wc, vc = eig(a * c)
    assert np.abs(wc / c - w).max() <= 1e-13 * np.abs(w).max()
    check_decomposition(a * c, wc, vc, tolerance(n))


def test_tiny_matrix_is_not_taken_for_diagonal():
    # An absolute tolerance of 1e-10 would stop before the first rotation here.
    a = symmetric(5, 3) * 1e-11
    w, v = eig(a)
    assert np.allclose(w, np.linalg.eigvalsh(a)[::-1], rtol=0, atol=1e-20)


@pytest.mark.parametrize("values", [
    pytest.param(np.repeat([3.0, -1.0, 2.0], 20), id="repeated"),
    pytest.param(1 + 1e-13 * np.arange(60), id="cluster"),
    pytest.param(np.concatenate([np.ones(30), 1 + 1e-9 * np.arange(10), np.linspace(-5, 5, 20)]), id="mixed"),
    pytest.param(np.logspace(-14, 14, 60) * np.tile([1, -1], 30), id="graded"),
    pytest.param(np.zeros(40), id="zero"),
    pytest.param(np.full(12, 7.0), id="jacobi-repeated"),
])
def test_hard_spectra(values):
    a = with_spectrum(values, 5)
    w, v = eig(a)
    check_decomposition(a, w, v, tolerance(len(values)))


def test_wilkinson_pairs_are_separated():
    # W21+ style matrices have eigenvalue pairs agreeing to many digits.
    n = 41
    a = np.diag(np.abs(np.arange(n) - n // 2).astype(float)) + np.eye(n, k=1) + np.eye(n, k=-1)
    w, v = eig(a)
    check_decomposition(a, w, v, tolerance(n))


@pytest.mark.parametrize("n", [6, 30])
def test_f32_input_is_widened_first(n):
    a = symmetric(n, 11).astype(np.float32)
    w32, v32 = eig(a)
    w64, v64 = eig(a.astype(np.float64))
    assert np.array_equal(w32, w64) and np.array_equal(v32, v64)


def test_large_method_reads_the_lower_triangle_only():
    n = 30
    a = symmetric(n, 12)
    garbage = a + np.triu(np.full((n, n), np.nan), 1)
    w, v = eig(a)
    wg, vg = eig(garbage)
    assert np.array_equal(w, wg) and np.array_equal(v, vg)


def test_jacobi_reads_both_triangles():
    a = np.random.default_rng(13).standard_normal((6, 6))
    w, _ = eig(a)
    wl, _ = eig(np.tril(a) + np.tril(a, -1).T)
    assert not np.array_equal(w, wl)


@pytest.mark.parametrize("n", [4, 40])
@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_non_finite_input_raises(n, bad):
    a = symmetric(n, 14)
    a[n - 1, 1] = a[1, n - 1] = bad
    with raises(RuntimeError, "eig: did not converge"):
        vel.eig(vel.array(a))
    with raises(RuntimeError, "eig: did not converge"):
        vel.svd(vel.array(a))


@pytest.mark.parametrize("shape", [(12, 8), (300, 120), (50, 200)])
def test_svd_factors(shape):
    a = np.random.default_rng(15).standard_normal(shape)
    U, S, Vt = (np.asarray(x) for x in vel.svd(vel.array(a)))
    r = min(shape)
    assert U.shape == (shape[0], r) and S.shape == (r,) and Vt.shape == (r, shape[1])
    assert np.allclose(S, np.linalg.svd(a, compute_uv=False), rtol=1e-9)
    assert np.allclose((U * S) @ Vt, a, atol=1e-9)
    assert np.allclose(U.T @ U, np.eye(r), atol=1e-9) and np.allclose(Vt @ Vt.T, np.eye(r), atol=1e-12)


def test_svd_keeps_its_cut_off_on_both_methods():
    rng = np.random.default_rng(16)
    for n in (10, 40):
        a = rng.standard_normal((60, 7)) @ rng.standard_normal((7, n))  # rank 7
        U, S, Vt = vel.svd(vel.array(a))
        assert (U.shape, S.shape, Vt.shape) == ((60, 7), (7,), (7, n))
        with raises(ValueError, "Array: dimension cannot be 0"):
            vel.svd(vel.array(np.full((60, n), 1e-8)))
