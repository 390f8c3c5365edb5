import numpy as np
import pytest

import velmora as vel
from conftest import raises

CLASSES = [vel.CsrMatrix, vel.CscMatrix]


def poisson2d(k):
    """The 5-point Laplacian on a k x k grid as COO triplets."""
    rows, cols, vals = [], [], []
    for i in range(k):
        for j in range(k):
            p = i * k + j
            rows.append(p); cols.append(p); vals.append(4.0)
            for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                if 0 <= i + di < k and 0 <= j + dj < k:
                    rows.append(p); cols.append((i + di) * k + j + dj); vals.append(-1.0)
    return rows, cols, vals


def test_construction_and_properties():
    A = vel.CsrMatrix([[1.0, 0.0], [0.0, 2.0]])
    assert (A.dtype, A.shape, A.rows, A.cols, A.nnz) == (vel.f64, (2, 2), 2, 2, 2)
    assert (A.row_ptr.tolist(), A.col_ind.tolist(), A.values.tolist()) == ([0, 1, 2], [0, 1], [1.0, 2.0])
    assert repr(A) == "csr_matrix(2 x 2, nnz=2)"
    C = vel.CscMatrix([[1, 0, 2], [0, 0, 3]], dtype=vel.i32)
    assert (C.dtype, C.col_ptr.tolist(), C.row_ind.tolist(), C.values.tolist()) == (vel.i32, [0, 1, 1, 3], [0, 0, 1], [1, 2, 3])
    assert repr(C) == "csc_matrix(2 x 3, nnz=3)"
    Z = vel.CsrMatrix([[0, 0], [0, 0]])
    assert Z.nnz == 0 and Z.row_ptr.tolist() == [0, 0, 0]
    with raises(ValueError, "Array: dimension cannot be 0"):
        Z.values
    assert vel.CsrMatrix.__array_ufunc__ is None and A.__array_ufunc__ is None


@pytest.mark.parametrize("cls,data,dtype,exc,message", [
    (vel.CsrMatrix, [1.0, 2.0], None, TypeError, "csr_matrix() requires a 2-D array"),
    (vel.CscMatrix, [1.0, 2.0], None, TypeError, "csc_matrix() requires a 2-D array"),
    (vel.CsrMatrix, [[True, False]], None, TypeError, "sparse matrices do not support bool entries"),
    (vel.CsrMatrix, [[1, 2], [3]], None, ValueError, "ragged nested sequence"),
    (vel.CscMatrix, [[1.0]], "x", TypeError, "dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_"),
])
def test_construction_errors(cls, data, dtype, exc, message):
    with raises(exc, message):
        cls(data, dtype=dtype)


@pytest.mark.parametrize("cls", CLASSES)
def test_from_coo_rules(cls):
    assert cls.from_coo(2, 2, [0, 0], [1, 1], [1.5, 2.5]).to_dense().tolist() == [[0.0, 4.0], [0.0, 0.0]]
    assert cls.from_coo(2, 2, [0, 0], [1, 1], [1.5, -1.5]).nnz == 0
    kept = cls.from_coo(2, 2, [0, 0], [1, 1], [1.5, -1.5], drop_zeros=False)
    assert kept.nnz == 1 and kept.values.tolist() == [0.0]
    assert cls.from_coo(2, 2, vel.array([0.9, 1.2]), [0, 1], [1, 2]).to_dense().tolist() == [[1, 0], [0, 2]]
    assert cls.from_coo(2, 2, vel.array([-0.5]), [1], [7]).at(0, 1) == 7
    four = cls.from_coo(2, 2, [0, 0, 1, 1], [0, 1, 0, 1], vel.array([[1, 2], [3, 4]]))
    assert four.to_dense().tolist() == [[1, 2], [3, 4]]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("args,kwargs,exc,message", [
    (([0, 1], [0], [1.0, 2.0]), {}, ValueError, "COO triplet arrays must have equal length"),
    (([-1], [0], [1.0]), {}, ValueError, "indices must be non-negative"),
    (("0", [0], [1.0]), {}, TypeError, "indices must be a list/tuple/array of ints"),
    (([0.9], [0], [1.0]), {}, RuntimeError, "std::bad_cast"),
    (([0], [0], [True]), {}, TypeError, "sparse matrices do not support bool entries"),
    ((vel.zeros((1, 1)), [0], [1.0]), {}, ValueError, "index arrays must be 1-D"),
])
def test_from_coo_errors(cls, args, kwargs, exc, message):
    with raises(exc, message):
        cls.from_coo(2, 2, *args, **kwargs)


@pytest.mark.parametrize("cls", CLASSES)
def test_from_coo_without_triplets(cls):
    m = cls.from_coo(2, 2, [], [], [])
    assert (m.dtype, m.shape, m.nnz) == (vel.f64, (2, 2), 0)
    assert m.to_dense().tolist() == [[0.0, 0.0], [0.0, 0.0]]


@pytest.mark.parametrize("cls,name", [(vel.CsrMatrix, "CsrMatrix"), (vel.CscMatrix, "CscMatrix")])
def test_bounds_and_huge_extents(cls, name):
    with raises(IndexError, f"{name}::from_coo index out of bounds"):
        cls.from_coo(2, 2, [2], [0], [1.0])
    with pytest.raises(ValueError):
        cls.from_coo(2**64 - 1, 2, [0], [0], [1.0])
    with pytest.raises(ValueError):
        cls.from_coo(2, 2**64 - 1, [0], [0], [1.0])
    # A huge extent along the minor axis builds; anything sized by it runs out of memory.
    csr = cls is vel.CsrMatrix
    huge = cls.from_coo(1, 2**62, [0], [5], [1.0]) if csr else cls.from_coo(2**62, 1, [5], [0], [1.0])
    assert huge.nnz == 1
    for convert in (lambda m: m.to_dense(), lambda m: m.to_csc() if csr else m.to_csr(), lambda m: m @ m.T):
        with pytest.raises(MemoryError):
            convert(huge)
    with pytest.raises(MemoryError):
        cls.from_coo(2**62, 1, [5], [0], [1.0]) if csr else cls.from_coo(1, 2**62, [0], [5], [1.0])
    with pytest.raises(TypeError):
        cls.from_coo(-1, 2, [0], [0], [1.0])
    with pytest.raises(TypeError):
        cls.from_coo(2, 2, [0], [0], [1.0], drop_zeros=1)
    m = cls([[1, 0, 2], [0, 0, 3]])
    assert (m.at(0, 2), m.at(1, 0)) == (2, 0)
    for i, j in [(1, 3), (-1, 0), (2, 0)]:
        with raises(IndexError, f"{name}::at OOB"):
            m.at(i, j)


def test_conversions_round_trip():
    r = np.random.default_rng(5)
    dense = r.integers(-2, 3, (7, 9)).astype(np.float64) * (r.random((7, 9)) < 0.4)
    A = vel.CsrMatrix(dense)
    for other in (A.to_csc().to_csr(), A.T.T, A.to_csr()):
        assert other is not A
        assert (other.row_ptr.tolist(), other.col_ind.tolist(), other.values.tolist()) == \
               (A.row_ptr.tolist(), A.col_ind.tolist(), A.values.tolist())
    assert np.array_equal(np.asarray(A.T.to_dense()), dense.T)
    assert isinstance(A.T, vel.CscMatrix) and isinstance(A.to_csc().T, vel.CsrMatrix)
    assert type(vel.CsrMatrix([[1.5]], dtype=vel.f32).at(0, 0)) is float
    assert type(vel.CsrMatrix([[1]], dtype=vel.i32).at(0, 0)) is int


@pytest.mark.parametrize("left_cls", CLASSES)
@pytest.mark.parametrize("right_cls", CLASSES)
def test_sparse_products(left_cls, right_cls):
    r = np.random.default_rng(9)
    x = r.integers(-3, 4, (5, 6)) * (r.random((5, 6)) < 0.5)
    y = r.integers(-3, 4, (6, 4)) * (r.random((6, 4)) < 0.5)
    A, B = left_cls(x), right_cls(y)
    C = A @ B
    assert isinstance(C, vel.CsrMatrix) and np.array_equal(np.asarray(C.to_dense()), x @ y)
    v = r.integers(-3, 4, 6)
    assert np.array_equal(np.asarray(A @ vel.array(v)), x @ v)
    assert np.array_equal(np.asarray(A @ v), x @ v)                      # a NumPy vector
    assert np.array_equal(np.asarray(A @ y.tolist()), x @ y)             # a nested list
    xt = np.ascontiguousarray(x.T)
    assert np.array_equal(np.asarray(vel.array(xt) @ A), xt @ x)         # an Array on the left
    assert np.array_equal(np.asarray(xt @ A), xt @ x)                    # NumPy on the left
    assert np.array_equal(np.asarray(xt.tolist() @ A), xt @ x)


@pytest.mark.parametrize("make,exc,message", [
    (lambda A: A @ vel.CsrMatrix([[1.0]], dtype=vel.f32), TypeError, "sparse @ sparse requires matching dtypes"),
    (lambda A: A @ vel.CscMatrix([[1.0]], dtype=vel.f32), TypeError, "sparse @ sparse requires matching dtypes"),
    (lambda A: A @ vel.array([True, False]), TypeError, "sparse @ dense does not support bool arrays"),
    (lambda A: A @ vel.array([1.0, 2.0], dtype=vel.f32), TypeError, "sparse @ dense requires matching dtypes"),
    (lambda A: A @ vel.zeros((2, 2, 2)), TypeError, "sparse @ dense: dense operand must be 1-D or 2-D"),
    (lambda A: A @ vel.zeros(3), ValueError, "CsrMatrix::matvec: x must have length cols"),
    (lambda A: A @ vel.zeros((3, 2)), ValueError, "CsrMatrix::matmul: inner dims mismatch"),
    (lambda A: A @ vel.CsrMatrix([[1.0, 2.0, 3.0]]), ValueError, "CsrMatrix::matmul: inner dims mismatch"),
    (lambda A: vel.array([1.0, 2.0]) @ A, TypeError, "dense @ sparse requires a 2-D dense array"),
    (lambda A: vel.zeros((2, 2), dtype=vel.bool) @ A, TypeError, "dense @ sparse does not support bool arrays"),
    (lambda A: vel.zeros((2, 2), dtype=vel.f32) @ A, TypeError, "dense @ sparse requires matching dtypes"),
    (lambda A: vel.zeros((2, 3)) @ A, ValueError, "CsrMatrix::matmul: inner dims mismatch"),
    (lambda A: A @ 5, TypeError, "unsupported operand type(s) for @: 'CsrMatrix' and 'int'"),
    (lambda A: A @ {}, TypeError, "unsupported operand type(s) for @: 'CsrMatrix' and 'dict'"),
])
def test_product_errors(make, exc, message):
    A = vel.CsrMatrix([[1.0, 0.0], [0.0, 2.0]])
    with raises(exc, message):
        make(A)


def test_cg_solve_poisson_matches_dense_solve():
    k = 12
    rows, cols, vals = poisson2d(k)
    A = vel.CsrMatrix.from_coo(k * k, k * k, rows, cols, vals)
    b = np.random.default_rng(1).standard_normal(k * k)
    x = np.asarray(vel.cg_solve(A, b))
    expected = np.linalg.solve(np.asarray(A.to_dense()), b)
    assert np.allclose(x, expected, atol=1e-7)
    assert np.array_equal(np.asarray(A.solve(b)), x)
    assert np.array_equal(np.asarray(A.to_csc().solve(b)), x)


@pytest.mark.parametrize("call,exc,message", [
    (lambda A: vel.cg_solve(A, [True, False]), TypeError, "cg_solve does not support bool arrays"),
    (lambda A: vel.cg_solve(A, [1, 2]), TypeError, "cg_solve requires matching dtypes"),
    (lambda A: A.to_csc().solve([1, 2]), TypeError, "cg_solve requires matching dtypes"),
    (lambda A: vel.cg_solve(A, [1.0, 2.0, 3.0]), ValueError, "cg_solve: b size mismatch"),
    (lambda A: vel.cg_solve(vel.CsrMatrix([[1.0, 2.0]]), [1.0]), ValueError, "cg_solve requires square"),
])
def test_cg_errors(call, exc, message):
    A = vel.CsrMatrix([[4.0, 1.0], [1.0, 3.0]])
    with raises(exc, message):
        call(A)
    with pytest.raises(TypeError):
        vel.cg_solve(A.to_csc(), [1.0, 1.0])


def test_large_matvec_sums_rows_in_storage_order():
    # Large enough to be shared between threads; each row must still be summed in order.
    sp = pytest.importorskip("scipy.sparse")
    r = np.random.default_rng(4)
    n, nnz = 50000, 400000
    rows, cols, vals = r.integers(0, n, nnz), r.integers(0, n, nnz), r.standard_normal(nnz)
    A = vel.CsrMatrix.from_coo(n, n, vel.array(rows), vel.array(cols), vel.array(vals))
    S = sp.csr_matrix((np.asarray(A.values), np.asarray(A.col_ind), np.asarray(A.row_ptr)), shape=(n, n))
    x = r.standard_normal(n)
    assert np.array_equal(np.asarray(A @ vel.array(x)), S @ x)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64])
def test_csc_times_vector_has_the_bits_of_the_csr_route(dtype):
    # Computed from the columns, each element still takes its terms in increasing
    # column order from a zero start, so it matches the conversion to CSR exactly,
    # signed zeros and infinities included (no NaN: which NaN a sum of two NaNs
    # returns is up to the compiler's operand order).
    r = np.random.default_rng(5)
    n, nnz = 3000, 40000
    rows, cols = r.integers(0, n, nnz), r.integers(0, n + 7, nnz)
    vals = (r.standard_normal(nnz) * 1e3).astype(dtype)
    x = (r.standard_normal(n + 7) * 1e3).astype(dtype)
    if np.issubdtype(dtype, np.floating):
        vals[::97] = -0.0
        vals[::101] = np.inf
        x[::13] = -0.0
        x[np.isin(np.arange(n + 7), cols[::101])] = 1.0  # inf * 0 would be NaN
    A = vel.CscMatrix.from_coo(n, n + 7, vel.array(rows), vel.array(cols), vel.array(vals), drop_zeros=False)
    got = np.asarray(A @ vel.array(x))
    want = np.asarray(A.to_csr() @ vel.array(x))
    assert got.dtype == want.dtype and got.tobytes() == want.tobytes()
