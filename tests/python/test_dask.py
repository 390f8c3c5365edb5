"""velmora.dask: the local bits from Dask graphs, on threads and on worker processes."""

import os
import signal
import struct
import threading
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import velmora as vel  # noqa: E402
import velmora.dask as vd  # noqa: E402
from conftest import raises  # noqa: E402

@pytest.fixture(scope="module")
def cluster():
    # Spawned workers inherit the environment: PYTHONPATH (so they import the
    # build under test, checked below) and, in the sanitizer run, LD_PRELOAD.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", memory_limit=0) as c:
        yield c


@pytest.fixture(scope="module")
def client(cluster):
    with distributed.Client(cluster) as c:
        yield c


@pytest.fixture(scope="module", params=["threads", "cluster"])
def scheduler(request):
    """Runs a test on the threaded scheduler and on a 2-process LocalCluster."""
    if request.param == "threads":
        with dask.config.set(scheduler="threads"):
            yield None
    else:
        yield request.getfixturevalue("client")


def bits(x):
    return struct.pack("<d", x) if isinstance(x, float) else x


def same_array(local, result):
    local = np.asarray(local)
    assert result.dtype == local.dtype and result.shape == local.shape
    assert result.tobytes() == local.tobytes()


def test_workers_import_this_velmora(client):
    # PYTHONPATH reaches the spawned workers, so they run the build under test.
    where = client.run(lambda: __import__("velmora").__file__)
    assert set(where.values()) == {vel.__file__}


# --- matmul -------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32, np.int64])
@pytest.mark.parametrize("m, k, n, a_chunks, b_chunks", [
    (24, 33, 12, (8, 11), (5, 1)),    # single-column tiles far below the kernel threshold
    (64, 64, 64, (64, 64), (64, 64)),  # one tile
    (40, 50, 30, (13, 7), (50, 9)),
    (10, 20, 15, (3, 4), (6, 5)),      # the whole product runs the plain loop
])
def test_matmul_bits(scheduler, dtype, m, k, n, a_chunks, b_chunks):
    rng = np.random.default_rng(m * k * n)
    a = (rng.standard_normal((m, k)) * 100).astype(dtype)
    b = (rng.standard_normal((k, n)) * 100).astype(dtype)
    result = vd.matmul(da.from_array(a, chunks=a_chunks), da.from_array(b, chunks=b_chunks))
    assert result.chunks[0] == da.from_array(a, chunks=a_chunks).chunks[0]
    same_array(vel.matmul(vel.array(a), vel.array(b)), result.compute())


@pytest.mark.parametrize("a, b, exc, message", [
    (np.ones((2, 3)), np.ones((4, 5)), ValueError, "matmul inner dims mismatch"),
    (np.ones((2, 3), np.int32), np.ones((4, 5), np.int32), ValueError, "matmul inner dims"),
    (np.ones((2, 3)), np.ones((3, 5), np.float32), TypeError, "matmul requires matching dtypes"),
    (np.ones((2, 3), bool), np.ones((3, 5), bool), TypeError, "matmul does not support bool arrays"),
    (np.ones(3), np.ones((3, 5)), ValueError, "velmora.dask.matmul requires 2-D operands"),
])
def test_matmul_refuses_what_the_local_product_refuses(a, b, exc, message):
    with raises(exc, message):
        vd.matmul(da.from_array(a), da.from_array(b))


# --- whole-array reductions ---------------------------------------------------------

def _data(dtype, shape, seed):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return (rng.standard_normal(shape) * 1e4).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32, np.int64])
@pytest.mark.parametrize("shape, chunks", [
    ((3 * 4096 * 8,), 4096 * 8),       # boundaries on the block size
    ((100003,), 4096 * 5),             # a short last block
    ((100003,), 7001),                 # blocks cut by chunk boundaries
    ((9000,), 1000),                   # chunks smaller than one block
    ((5 * 4096 + 1,), 4096),           # a last chunk of one element
    ((200, 300), (70, 130)),           # trailing axis split too
    ((100003,), 100003),
])
def test_whole_array_reductions_bits(scheduler, dtype, shape, chunks):
    x = _data(dtype, shape, seed=len(shape) + shape[0])
    local = vel.array(x)
    d = da.from_array(x, chunks=chunks)
    results = dask.compute(vd.sum(d), vd.mean(d), vd.min(d), vd.max(d))
    expected = (local.sum(), local.mean(), local.min(), local.max())
    assert [type(r) for r in results] == [type(e) for e in expected]
    assert [bits(r) for r in results] == [bits(e) for e in expected]


@pytest.mark.parametrize("seed", range(12))
def test_float_sums_of_any_chunking_keep_the_bits(seed):
    # Random sizes around the block and run boundaries, cut at random places.
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 9 * 4096))
    cuts = np.unique(rng.integers(1, n, int(rng.integers(0, 7)))) if n > 1 else np.array([], int)
    sizes = tuple(np.diff(np.concatenate([[0], cuts, [n]])).tolist())
    x = (rng.standard_normal(n) * 10.0 ** rng.integers(-3, 8)).astype(np.float32 if seed % 2 else np.float64)
    got = vd.sum(da.from_array(x, chunks=(sizes,))).compute(scheduler="sync")
    assert bits(got) == bits(vel.array(x).sum())


def test_sums_wrap_and_bools_count(scheduler):
    x = np.array([2147483647, 1, 5, -5], dtype=np.int32)
    d = da.from_array(x, chunks=1)
    assert dask.compute(vd.sum(d), vd.mean(d)) == (-2147483648, -536870912.0)
    b = np.random.default_rng(1).random((50, 40)) > 0.3
    d = da.from_array(b, chunks=(7, 9))
    expected = tuple(getattr(vel.array(b), f)() for f in ("sum", "mean", "min", "max"))
    got = dask.compute(vd.sum(d), vd.mean(d), vd.min(d), vd.max(d))
    assert got == expected and [type(g) for g in got] == [int, float, bool, bool]


@pytest.mark.parametrize("values", [
    [0.0, -0.0, 1.0, np.nan, -0.0, 0.0, 3.0],  # earliest of equal zeros stays
    [-0.0, 2.0, 0.0, -1.0, 0.0],
    [1.0, np.nan, 2.0, np.nan, np.nan, -3.0],   # a chunk opening on NaN still counts
    [np.nan, 1.0, 2.0],                         # the whole scan opens on NaN
    [5.0, np.nan, np.nan, np.nan],
])
@pytest.mark.parametrize("chunk", [1, 2, 3])
def test_extremes_follow_the_scan(values, chunk):
    x = np.array(values)
    for f in (vd.min, vd.max):
        with dask.config.set(scheduler="threads"):
            result = f(da.from_array(x, chunks=chunk)).compute()
        assert bits(result) == bits(getattr(vel.array(x), f.__name__)())
    two_d = np.array([values[:2], values[-2:]])
    got = vd.min(da.from_array(two_d, chunks=1)).compute(scheduler="threads")
    assert bits(got) == bits(vel.array(two_d).min())


# --- sparse -------------------------------------------------------------------------

def _poisson(k):
    """Triplets of the 5-point Laplacian on a k x k grid, in a scrambled order."""
    idx = np.arange(k * k).reshape(k, k)
    r, c, v = [idx.ravel()], [idx.ravel()], [np.full(k * k, 4.0)]
    for a, b in [(idx[1:], idx[:-1]), (idx[:-1], idx[1:]), (idx[:, 1:], idx[:, :-1]), (idx[:, :-1], idx[:, 1:])]:
        r.append(a.ravel())
        c.append(b.ravel())
        v.append(np.full(a.size, -1.0))
    r, c, v = np.concatenate(r), np.concatenate(c), np.concatenate(v)
    order = np.random.default_rng(k).permutation(r.size)
    return k * k, r[order], c[order], v[order]


def _check_sparse(dtype, k, row_chunks, triplet_chunks):
    n, r, c, v = _poisson(k)
    # A duplicate of every diagonal entry, added in input order by both builders.
    r, c, v = np.concatenate([r, np.arange(n)]), np.concatenate([c, np.arange(n)]), np.concatenate([v, np.full(n, 0.1)])
    v = v.astype(dtype)
    local = vel.CsrMatrix.from_coo(n, n, vel.array(r), vel.array(c), vel.array(v))
    a = vd.CsrMatrix.from_coo(n, n, da.from_array(r, chunks=triplet_chunks[0]), da.from_array(c, chunks=triplet_chunks[1]),
                              da.from_array(v, chunks=triplet_chunks[2]), row_chunks=row_chunks).persist()
    b = (np.arange(n) % 7 - 3).astype(dtype)
    db = da.from_array(b, chunks=n // 3 + 1)
    same_array(local @ vel.array(b), (a @ db).compute())
    same_array(local.solve(vel.array(b)), a.solve(db).compute())


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("row_chunks", [144, 50, (1, 142, 1)])
def test_sparse_product_and_solve_bits(dtype, row_chunks):
    with dask.config.set(scheduler="threads"):
        _check_sparse(dtype, 12, row_chunks, (300, 450, 250))


def test_sparse_product_and_solve_bits_on_the_cluster(client):
    # One iteration is a few round trips through the scheduler: a small system.
    _check_sparse(np.float32, 8, (1, 40, 23), (100, 150, 70))


def test_integer_solve_and_empty_rows(scheduler):
    n = 50
    r = np.arange(0, n, 2)  # odd rows hold nothing
    local = vel.CsrMatrix.from_coo(n, n, vel.array(r), vel.array(r), vel.array(np.full(r.size, 2, np.int64)))
    a = vd.CsrMatrix.from_coo(n, n, r, r, np.full(r.size, 2, np.int64), row_chunks=(1, 1, 48))
    b = np.zeros(n, np.int64)
    b[::2] = np.arange(0, n, 2) * 3 - 20
    same_array(local @ vel.array(b), (a @ b).compute())
    same_array(local.solve(vel.array(b)), a.solve(b).compute())


def test_sparse_errors():
    a = vd.CsrMatrix.from_coo(3, 3, np.array([0, 5]), np.array([0, 1]), np.array([1.0, 2.0]))
    with raises(IndexError, "CsrMatrix::from_coo index out of bounds"):
        (a @ np.ones(3)).compute(scheduler="threads")
    cases = [
        (lambda: vd.CsrMatrix.from_coo(2, 2, np.array([0]), np.array([0, 1]), np.ones(2)),
         ValueError, "COO triplet arrays must have equal length"),
        (lambda: vd.CsrMatrix.from_coo(2, 2, np.array([0]), np.array([0]), np.array([True])),
         TypeError, "sparse matrices do not support bool entries"),
        (lambda: a @ np.ones(3, np.float32), TypeError, "sparse @ dense requires matching dtypes"),
        (lambda: a @ np.ones(4), ValueError, "CsrMatrix::matvec: x must have length cols"),
        (lambda: a @ np.ones((3, 1)), TypeError, "velmora.dask.CsrMatrix @ takes a 1-D vector"),
        (lambda: a.solve(np.ones(3, bool)), TypeError, "cg_solve does not support bool arrays"),
        (lambda: a.solve(np.ones(2)), ValueError, "cg_solve: b size mismatch"),
        (lambda: vd.CsrMatrix.from_coo(2, 3, np.array([0]), np.array([0]), np.ones(1)).solve(np.ones(2)),
         ValueError, "cg_solve requires square"),
    ]
    for call, exc, message in cases:
        with raises(exc, message):
            call()


# --- losing a worker ----------------------------------------------------------------

def _slowly(x):
    time.sleep(0.15)
    return x


def _kill_a_worker_holding_results(client, done):
    """SIGKILLs a worker once it holds finished results and work is still pending."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not done():
        held = client.has_what()
        victims = [w for w, keys in held.items() if keys]
        if victims and client.processing().get(victims[0]):
            pid = client.run(os.getpid, workers=[victims[0]])[victims[0]]
            os.kill(pid, signal.SIGKILL)
            return victims[0]
        time.sleep(0.02)
    pytest.fail("the computation finished before a worker could be stopped")


def test_a_killed_worker_changes_no_bits(client):
    rng = np.random.default_rng(7)
    x = rng.standard_normal(24 * 4096 + 5)
    a, b = rng.standard_normal((60, 40)), rng.standard_normal((40, 50))
    client.wait_for_workers(2, timeout=60)
    slow_x = da.from_array(x, chunks=4096 * 2 + 3).map_blocks(_slowly, dtype=x.dtype)
    slow_a = da.from_array(a, chunks=(10, 40)).map_blocks(_slowly, dtype=a.dtype)
    futures = client.compute([vd.sum(slow_x), vd.max(slow_x), vd.matmul(slow_a, b)])
    victim = _kill_a_worker_holding_results(client, lambda: all(f.done() for f in futures))
    total, largest, product = client.gather(futures)
    assert victim not in client.scheduler_info()["workers"]
    local = vel.array(x)
    assert (bits(total), bits(largest)) == (bits(local.sum()), bits(local.max()))
    same_array(vel.matmul(vel.array(a), vel.array(b)), product)


def test_a_killed_worker_during_a_solve_changes_no_bits(client):
    n, r, c, v = _poisson(12)
    a = vd.CsrMatrix.from_coo(n, n, r, c, v, row_chunks=72)
    b = np.linspace(-1.0, 1.0, n)
    out = {}
    solver = threading.Thread(target=lambda: out.setdefault("x", a.solve(da.from_array(b, chunks=50)).compute()))
    client.wait_for_workers(2, timeout=60)
    solver.start()
    time.sleep(0.5)
    assert solver.is_alive()
    workers = list(client.scheduler_info()["workers"])
    os.kill(client.run(os.getpid, workers=[workers[0]])[workers[0]], signal.SIGKILL)
    solver.join(timeout=300)
    assert not solver.is_alive()
    local = vel.CsrMatrix.from_coo(n, n, vel.array(r), vel.array(c), vel.array(v))
    same_array(local.solve(vel.array(b)), out["x"])


def test_the_core_package_does_not_import_dask():
    import subprocess
    import sys
    code = "import sys, velmora; assert not any(m.split('.')[0] in ('dask', 'distributed') for m in sys.modules)"
    subprocess.run([sys.executable, "-c", code], check=True)
