"""Velmora against NumPy/SciPy, side by side in one process.

    python benchmarks/bench.py [-k SUBSTRING] [-n REPEATS]

Each case runs both sides in alternating order, checks that they agree, and
reports the median time of each and the ratio velmora / peer. Results go to
benchmarks/results/bench.json and bench.png.
"""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

# Some machines pin OpenBLAS to an older kernel through the environment; the peer
# must run at its best, so such settings are cleared before NumPy loads.
_PINNING = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
if any(k in os.environ for k in _PINNING):
    env = {k: v for k, v in os.environ.items() if k not in _PINNING}
    os.execve(sys.executable, [sys.executable] + sys.argv, env)

import numpy as np  # noqa: E402

import velmora as vel  # noqa: E402

from cases import CASES  # noqa: E402

RESULTS = Path(__file__).resolve().parent / "results"


def blas_description():
    try:
        from threadpoolctl import threadpool_info
        infos = [i for i in threadpool_info() if i.get("user_api") == "blas"]
        if infos:
            i = infos[0]
            return f"{i.get('internal_api')} {i.get('version')} core={i.get('architecture')} threads={i.get('num_threads')}"
    except ImportError:
        pass
    return "unknown (install threadpoolctl)"


def time_once(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def run_case(case, repeats):
    ours, peer = case.setup()
    vel_times, peer_times = [], []
    vel_out = peer_out = None
    for r in range(repeats):
        # Alternate who goes first so drift and cache warmth favour neither side.
        order = [("vel", ours), ("peer", peer)] if r % 2 == 0 else [("peer", peer), ("vel", ours)]
        for side, fn in order:
            t, out = time_once(fn)
            if side == "vel":
                vel_times.append(t)
                vel_out = out
            else:
                peer_times.append(t)
                peer_out = out
    ok = case.check(vel_out, peer_out)
    vm, pm = statistics.median(vel_times), statistics.median(peer_times)
    return {"name": case.name, "peer": case.peer, "velmora_s": vm, "peer_s": pm,
            "ratio": vm / pm if pm > 0 else float("inf"), "target": case.target, "equal": bool(ok),
            "repeats": repeats}


def write_chart(rows, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("(matplotlib not installed: no chart)")
        return
    fig, ax = plt.subplots(figsize=(9, 0.35 * len(rows) + 1.5))
    names = [r["name"] for r in rows][::-1]
    ratios = [r["ratio"] for r in rows][::-1]
    colors = ["tab:green" if r <= 1.0 else "tab:orange" for r in ratios]
    ax.barh(names, ratios, color=colors)
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_xlabel("time ratio velmora / peer (lower is better)")
    ax.set_title("velmora vs NumPy/SciPy (median of interleaved runs)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-k", default="", help="run cases whose name contains this text")
    ap.add_argument("-n", type=int, default=11, help="timed runs per side")
    args = ap.parse_args()

    print(f"numpy {np.__version__}, BLAS: {blas_description()}")
    print(f"velmora {vel.__version__}")
    rows = []
    header = f"{'case':<44}{'velmora':>12}{'peer':>12}{'ratio':>8}{'target':>8}  equal"
    print(header)
    print("-" * len(header))
    for case in CASES:
        if args.k not in case.name:
            continue
        row = run_case(case, args.n)
        rows.append(row)
        target = f"{row['target']:.2f}" if row["target"] else "-"
        print(f"{row['name']:<44}{row['velmora_s'] * 1e3:>10.3f}ms{row['peer_s'] * 1e3:>10.3f}ms"
              f"{row['ratio']:>8.2f}{target:>8}  {'yes' if row['equal'] else 'NO'}", flush=True)
    RESULTS.mkdir(exist_ok=True)
    meta = {"numpy": np.__version__, "blas": blas_description(), "velmora": vel.__version__}
    (RESULTS / "bench.json").write_text(json.dumps({"meta": meta, "rows": rows}, indent=2))
    write_chart(rows, RESULTS / "bench.png")
    print(f"wrote {RESULTS / 'bench.json'} and bench.png")
    if not all(r["equal"] for r in rows):
        sys.exit(1)


if __name__ == "__main__":
    main()
