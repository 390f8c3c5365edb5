"""Dask + velmora against Dask + NumPy/SciPy on a distributed.LocalCluster.

    python benchmarks/dask_bench.py [--workers 2] [--n 4096] [--grid 316] [--iterations 100]
                                    [--repeats 3] [--scaling]

Cases (both sides on the same cluster, alternating, minimum and median of the
repeats):
  matmul   n x n f64 product of two arrays held in the cluster, result kept there:
           velmora.dask.matmul (whole-k panels, velmora GEMM per tile) against
           dask.array's own matmul (NumPy tiles, k split and summed) and against
           the same whole-k graph with NumPy tiles.
  cg       the conjugate-gradient solve of the 2-D Poisson problem (5-point
           Laplacian on a grid x grid mesh) for a fixed number of iterations:
           velmora.dask.CsrMatrix.solve against the same driver with SciPy
           matrix-vector products and NumPy dot products; the local velmora
           cg_solve gives the per-iteration compute time, so the difference is the
           per-iteration scheduling overhead.
--scaling counts executed tasks and bytes moved between workers for 1, 2 and 4
workers (smaller sizes). Results go to benchmarks/results/dask_bench.json.
"""

import argparse
import json
import statistics
import time
from pathlib import Path

import numpy as np

import dask
import dask.array as da
import distributed
import scipy.sparse

import velmora as vel
import velmora.dask as vd
from velmora.dask import _conjugate_gradient

RESULTS = Path(__file__).resolve().parent / "results"


def poisson(k):
    """Triplets of the 5-point Laplacian on a k x k grid, sorted by row."""
    idx = np.arange(k * k).reshape(k, k)
    r, c, v = [idx.ravel()], [idx.ravel()], [np.full(k * k, 4.0)]
    for a, b in [(idx[1:], idx[:-1]), (idx[:-1], idx[1:]), (idx[:, 1:], idx[:, :-1]), (idx[:, :-1], idx[:, 1:])]:
        r.append(a.ravel())
        c.append(b.ravel())
        v.append(np.full(a.size, -1.0))
    r, c, v = np.concatenate(r), np.concatenate(c), np.concatenate(v)
    order = np.argsort(r, kind="stable")
    return k * k, r[order], c[order], v[order]


def numpy_tile(a_panel, b_panel):
    return a_panel @ b_panel


def scipy_csr(part):
    return scipy.sparse.csr_matrix((part.data, part.indices, part.indptr), shape=(part.rows, part.cols))


def scipy_matvec(part, *x_chunks):
    m = part.built("scipy", scipy_csr)
    x = np.concatenate(x_chunks)
    return np.zeros(part.rows, x.dtype) if m is None else m @ x


def numpy_dot(a, b):
    return float(np.dot(a, b))


def bytes_moved(client):
    return sum(client.run(lambda dask_worker: dask_worker.transfer_outgoing_bytes_total).values())


def measured(client, fn):
    """Seconds, executed tasks and worker-to-worker bytes of one run of fn."""
    before = bytes_moved(client)
    with distributed.get_task_stream(client) as stream:
        t0 = time.perf_counter()
        fn()
        seconds = time.perf_counter() - t0
    return seconds, len(stream.data), bytes_moved(client) - before


def alternate(client, sides, repeats):
    runs = {name: [] for name in sides}
    for r in range(repeats):
        order = list(sides.items())
        if r % 2:
            order.reverse()
        for name, fn in order:
            runs[name].append(measured(client, fn))
    return {name: {"min": min(t for t, _, _ in rs), "median": statistics.median(t for t, _, _ in rs),
                   "tasks": rs[-1][1], "bytes": rs[-1][2]} for name, rs in runs.items()}


def matmul_case(client, n, chunk, repeats):
    rng = da.random.default_rng(0)
    a = rng.standard_normal((n, n), chunks=chunk).persist()
    b = rng.standard_normal((n, n), chunks=chunk).persist()
    distributed.wait([a, b])
    whole_k = dict(a=a.rechunk({1: -1}), b=b.rechunk({0: -1}))

    def keep(x):
        x = x.persist()
        distributed.wait(x)
        del x

    sides = {
        "dask+velmora": lambda: keep(vd.matmul(a, b)),
        "dask+numpy (da.matmul)": lambda: keep(a @ b),
        "dask+numpy (whole-k tiles)": lambda: keep(da.blockwise(numpy_tile, "ij", whole_k["a"], "ik", whole_k["b"],
                                                               "kj", dtype=a.dtype, concatenate=True)),
    }
    return alternate(client, sides, repeats)


def cg_case(client, grid, iterations, partitions, repeats):
    n, r, c, v = poisson(grid)
    # One partition per worker, pinned there (Dask would otherwise place them by
    # where their inputs happen to be); the vector chunks follow the partitions.
    rows = -(-n // partitions)
    built = vd.CsrMatrix.from_coo(n, n, r, c, v, row_chunks=rows)
    workers = sorted(client.scheduler_info()["workers"])
    parts = [client.persist(part, workers=[workers[i % len(workers)]]) for i, part in enumerate(built.parts)]
    a = vd.CsrMatrix(parts, built.shape, built.dtype, built.row_chunks)
    distributed.wait(a.parts)
    b = da.from_array(np.ones(n), chunks=a.row_chunks)
    b = da.concatenate([da.from_delayed(client.persist(piece, workers=[workers[i % len(workers)]]), (size,), b.dtype)
                        for i, (piece, size) in enumerate(zip(b.to_delayed().ravel(), a.row_chunks))])
    kernels = {"dask+velmora": vd._VELMORA_KERNELS, "dask+numpy/scipy": (scipy_matvec, numpy_dot)}
    sides = {name: (lambda k=k: _conjugate_gradient(a, b, iterations, 0.0, k).persist())
             for name, k in kernels.items()}
    out = alternate(client, sides, repeats)
    local = vel.CsrMatrix.from_coo(n, n, vel.array(r), vel.array(c), vel.array(v))
    t0 = time.perf_counter()
    local.solve(vel.array(np.ones(n)))  # 1000 iterations: the problem does not converge sooner
    out["local velmora cg_solve, per iteration"] = {"min": (time.perf_counter() - t0) / 1000}
    sm = scipy.sparse.csr_matrix((v, (r, c)), shape=(n, n))
    t0 = time.perf_counter()
    for _ in range(100):
        sm @ np.ones(n)
    out["local scipy matvec, per call"] = {"min": (time.perf_counter() - t0) / 100}
    return out


def scaling(workers_list):
    rows = []
    for workers in workers_list:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=":0",
                                      memory_limit=0) as cluster, distributed.Client(cluster) as client:
            mm = matmul_case(client, 1024, 256, 1)["dask+velmora"]
            cg = cg_case(client, 100, 10, workers, 1)["dask+velmora"]
            rows.append({"workers": workers, "matmul_tasks": mm["tasks"], "matmul_bytes": mm["bytes"],
                         "cg10_tasks": cg["tasks"], "cg10_bytes": cg["bytes"], "cg10_seconds": cg["min"]})
            print(rows[-1], flush=True)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--n", type=int, default=4096)
    ap.add_argument("--chunk", type=int, default=1024)
    ap.add_argument("--grid", type=int, default=316)
    ap.add_argument("--iterations", type=int, default=100)
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--scaling", action="store_true")
    ap.add_argument("--skip-matmul", action="store_true")
    args = ap.parse_args()
    RESULTS.mkdir(exist_ok=True)
    report = {"args": vars(args)}
    if args.scaling:
        report["scaling"] = scaling([1, 2, 4])
    else:
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=":0",
                                      memory_limit=0) as cluster, distributed.Client(cluster) as client:
            if not args.skip_matmul:
                report["matmul"] = matmul_case(client, args.n, args.chunk, args.repeats)
                print("matmul", json.dumps(report["matmul"], indent=1), flush=True)
            report["cg"] = cg_case(client, args.grid, args.iterations, args.workers, args.repeats)
            print("cg", json.dumps(report["cg"], indent=1), flush=True)
            for side in ("dask+velmora", "dask+numpy/scipy"):
                per = report["cg"][side]["min"] / args.iterations
                print(f"{side}: {per * 1e3:.2f} ms per iteration", flush=True)
    name = "dask_scaling.json" if args.scaling else "dask_bench.json"
    (RESULTS / name).write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
