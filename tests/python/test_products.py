import numpy as np
import pytest

import velmora as vel
from conftest import raises


@pytest.mark.parametrize("dtype,np_dtype", [(vel.f64, np.float64), (vel.f32, np.float32),
                                             (vel.i32, np.int32), (vel.i64, np.int64)])
@pytest.mark.parametrize("sa,sb", [((3, 4), (4, 5)), ((2, 3, 4), (4, 5)), ((2, 1, 3, 4), (5, 4, 6)),
                                   ((17, 33), (33, 19)), ((4, 8, 8), (4, 8, 8))])
def test_matmul_matches_numpy(dtype, np_dtype, sa, sb):
    r = np.random.default_rng(1)
    x = r.integers(-4, 5, sa).astype(np_dtype)
    y = r.integers(-4, 5, sb).astype(np_dtype)
    out = vel.array(x) @ vel.array(y)
    assert out.dtype is dtype and out.shape == (x @ y).shape
    assert np.array_equal(np.asarray(out), x @ y)
    assert np.array_equal(np.asarray(vel.matmul(vel.array(x), vel.array(y))), x @ y)


def test_large_float_products_are_correct():
    r = np.random.default_rng(2)
    for n in (63, 130):
        x, y = r.standard_normal((n, n + 3)), r.standard_normal((n + 3, n - 1))
        assert np.allclose(np.asarray(vel.array(x) @ vel.array(y)), x @ y, rtol=1e-12, atol=1e-12)
        xf, yf = x.astype(np.float32), y.astype(np.float32)
        assert np.allclose(np.asarray(vel.array(xf) @ vel.array(yf)), xf @ yf, rtol=1e-4, atol=1e-4)


def test_integer_products_wrap():
    a = vel.array([[2**62, 2**62]])
    b = vel.array([[2], [2]])
    assert (a @ b).tolist() == [[0]]
    assert vel.dot(vel.array([2**31 - 1], dtype=vel.i32), vel.array([2], dtype=vel.i32)) == -2


def test_vectors_and_scalars():
    a, b = vel.arange(1, 4), vel.arange(4, 7)
    assert vel.dot(a, b) == 32 and a @ b == 32 and vel.matmul(a, b) == 32
    assert vel.dot(2, 3) == 6 and vel.dot(True, True) == 1
    assert type(vel.dot(vel.array([1.5], dtype=vel.f32), vel.array([2.0], dtype=vel.f32))) is float
    m = vel.array([[1.0, 2.0], [3.0, 4.0]])
    assert vel.matvec(m, vel.array([1.0, 1.0])).tolist() == [3.0, 7.0]
    stack = vel.array(np.arange(24.0).reshape(2, 3, 4))
    xs = vel.array(np.ones((2, 4)))
    assert np.array_equal(np.asarray(vel.matvec(stack, xs)), np.arange(24.0).reshape(2, 3, 4) @ np.ones(4))


@pytest.mark.parametrize("call,exc,message", [
    (lambda: vel.dot([1, 2], [3, 4]), TypeError, "dot expected arrays"),
    (lambda: vel.matvec(vel.zeros((2, 2)), None), TypeError, "matvec expected arrays"),
    (lambda: vel.matmul(vel.zeros((2, 2)), [[1]]), TypeError, "matmul expected arrays"),
    (lambda: vel.dot(vel.zeros(2, dtype=vel.f32), 1.0), TypeError, "dot requires matching dtypes"),
    (lambda: vel.zeros((2, 2)) @ vel.zeros((2, 2), dtype=vel.f32), TypeError, "matmul requires matching dtypes"),
    (lambda: vel.matvec(vel.zeros((2, 2), dtype=vel.bool), vel.zeros(2, dtype=vel.bool)), TypeError,
     "matvec does not support bool arrays"),
    (lambda: vel.dot(vel.zeros((2, 2)), vel.zeros(2)), ValueError, "dot requires 1-D"),
    (lambda: vel.dot(vel.zeros(3), vel.zeros(2)), ValueError, "dot size mismatch"),
    (lambda: vel.zeros(3) @ vel.zeros(2), ValueError, "dot size mismatch"),
    (lambda: vel.matmul(vel.zeros(3), vel.zeros((3, 3))), ValueError, "matmul requires >=2-D"),
    (lambda: vel.matmul(vel.zeros((3, 3)), vel.zeros(3)), ValueError, "matmul requires >=2-D"),
    (lambda: vel.zeros(3) @ vel.zeros((2, 3)), ValueError, "matmul inner dims mismatch"),
    (lambda: vel.zeros((3, 2)) @ vel.zeros(3), ValueError, "matvec inner dims"),
    (lambda: vel.matvec(vel.zeros(3), vel.zeros(3)), ValueError, "matvec: A must be >=2-D"),
    (lambda: vel.matvec(vel.zeros((2, 3)), vel.zeros(2)), ValueError, "matvec inner dims"),
    (lambda: vel.matvec(vel.zeros((2, 2, 3)), vel.zeros((2, 2))), ValueError, "matvec inner dims (batched)"),
    (lambda: vel.zeros((2, 3)) @ vel.zeros((4, 5)), ValueError, "matmul inner dims mismatch"),
    (lambda: vel.zeros((2, 3), dtype=vel.i32) @ vel.zeros((4, 5), dtype=vel.i32), ValueError, "matmul inner dims"),
    (lambda: vel.zeros((2, 3, 4)) @ vel.zeros((3, 4, 5)), ValueError, "matmul: incompatible batch shapes"),
])
def test_product_errors(call, exc, message):
    with raises(exc, message):
        call()


@pytest.mark.parametrize("sa,sb", [((3,), (3, 4)), ((3, 4), (4,)), ((2, 3, 4), (4,)), ((3,), (2, 3, 4)),
                                   ((0,), (0, 2)), ((2, 0), (0,)), ((2, 1, 3, 4), (4,))], ids=str)
@pytest.mark.parametrize("dtype,np_dtype", [(vel.f64, np.float64), (vel.i32, np.int32)])
def test_matmul_operator_takes_a_vector_beside_matrices(sa, sb, dtype, np_dtype):
    r = np.random.default_rng(5)
    x, y = (r.integers(-4, 5, s).astype(np_dtype) for s in (sa, sb))
    got = vel.array(x, dtype=dtype) @ vel.array(y, dtype=dtype)
    expected = x @ y
    assert got.shape == expected.shape and got.tolist() == expected.tolist()
    # The reflected form gives the same.
    assert vel.array(y, dtype=dtype).__rmatmul__(vel.array(x, dtype=dtype)).tolist() == expected.tolist()


def test_matmul_foreign_operand_is_not_implemented():
    with pytest.raises(TypeError, match="unsupported operand"):
        vel.zeros((2, 2)) @ [[1]]
    assert vel.Array.__matmul__(vel.zeros((2, 2)), "x") is NotImplemented


def test_diag_diagonal_norm():
    d = vel.diag(vel.array([True, False, True]))
    assert d.dtype is vel.bool and d.tolist()[0] == [True, False, False]
    assert vel.diagonal(vel.arange(10).reshape((2, 5))).tolist() == [0, 6]
    v = vel.array([3.0, -4.0])
    assert (vel.norm(v), vel.norm(v, 1), vel.norm(v, p=0), vel.norm(v, 2)) == (5.0, 7.0, 4.0, 5.0)
    assert vel.norm(vel.array([float("nan"), 1.0]), 0) == 1.0
    assert vel.norm(vel.array([2**62])) == float(2**62)
    with raises(ValueError, "norm: only p=0(inf),1,2"):
        vel.norm(v, 3)
    with raises(ValueError, "diagonal requires 2-D"):
        vel.diagonal(v)
    with raises(ValueError, "diag requires 1-D"):
        vel.diag(vel.zeros((2, 2)))
    with raises(ValueError, "norm requires 1-D"):
        vel.norm(vel.zeros((2, 2)))
    with pytest.raises(TypeError):
        vel.diag([1, 2])
    with pytest.raises(TypeError):
        vel.norm(v, 2.0)


@pytest.mark.parametrize("m,d", [(7, 13), (8, 5), (1, 9)])
def test_matvec_sums_each_row_in_order(m, d):
    r = np.random.default_rng(m)
    A, x = r.standard_normal((m, d)), r.standard_normal(d)
    expected = []
    for i in range(m):
        s = 0.0
        for k in range(d):
            s = s + A[i, k] * x[k]
        expected.append(s)
    assert vel.matvec(vel.array(A), vel.array(x)).tolist() == expected


def test_large_matvec_rows_are_summed_in_order():
    # Large enough to be shared between threads.
    r = np.random.default_rng(11)
    A, x = r.standard_normal((601, 500)), r.standard_normal(500)
    expected = [np.add.accumulate(A[i] * x)[-1] for i in range(601)]  # sequential, left to right
    assert vel.matvec(vel.array(A), vel.array(x)).tolist() == expected
