"""Velmora against NumPy/SciPy, side by side in one process.

    python benchmarks/bench.py [-k SUBSTRING] [-n REPEATS] [--quick] [--alternate] [--replot JSON]

Each case times both sides in alternating blocks of calls, each block after an
idle gap and untimed warm-up calls (see run_case_blocks; --alternate alternates
single calls instead), checks that they agree, and reports the median time of
each and the ratio velmora / peer. A full run writes
benchmarks/results/bench.json and bench.png (log-scale ratios, value labels,
target marks, and a caption naming the machine, its CPU features and the NumPy,
SciPy and BLAS versions). A run narrowed by -k or made with --quick or
--alternate writes files named after those options (bench-quick-k-<text>.*,
bench-alternate.*, ...) instead, never the full results.
"""

import argparse
import json
import os
import platform
import re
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


def cpu_description():
    """(model name, logical CPUs, the vector features that matter to the kernels)."""
    model, flags = platform.processor() or platform.machine(), set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model in ("", platform.machine(), platform.processor()):
                    model = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    wanted = ["sse4_2", "avx", "avx2", "fma", "avx512f", "avx512dq", "avx512vl"]
    features = [f for f in wanted if f in flags]
    cap = os.environ.get("VELMORA_ISA")
    if cap:
        features.append(f"VELMORA_ISA={cap}")
    return model, os.cpu_count(), features


def machine_meta(args):
    model, cpus, features = cpu_description()
    try:
        import scipy
        scipy_version = scipy.__version__
    except ImportError:
        scipy_version = "not installed"
    return {"numpy": np.__version__, "scipy": scipy_version, "blas": blas_description(),
            "velmora": vel.__version__, "python": platform.python_version(), "cpu": model, "cpus": cpus,
            "cpu_features": features, "system": f"{platform.system()} {platform.release()}",
            "repeats": args.n, "quick": args.quick, "filter": args.k,
            "method": "alternating single calls" if args.alternate else "blocks after idle gaps",
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def results_stem(args):
    """bench for a full run; anything narrower or quicker gets a name of its own,
    so it never overwrites the full results."""
    parts = ["bench"]
    if args.quick:
        parts.append("quick")
    if args.alternate:
        parts.append("alternate")
    if args.k:
        slug = re.sub(r"[^A-Za-z0-9]+", "-", args.k).strip("-").lower() or "k"
        parts.append(f"k-{slug}")
    return "-".join(parts)


def time_once(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


# Each side is timed in blocks of consecutive calls. Before a block the process
# sleeps long enough for the other library's helper threads to go idle, and
# untimed calls for WARM_UP_S (at least one) warm the side's caches and threads. OpenBLAS's workers keep
# spinning on their cores for up to about 0.1 s after each of its calls (a busy
# loop, no yield); timed inside that window, a velmora call shares a core with
# them. --alternate keeps the single-call alternation, which shows that effect.
IDLE_GAP_S = 0.2
WARM_UP_S = 0.02
ROUNDS = 3
# Calls of microseconds: a handful of them per side is a handful of samples of
# a host's passing stalls, so a block of fast calls goes on until it has been
# timed for BLOCK_S (at most MAX_BLOCK_CALLS calls); slow calls keep the
# requested count.
BLOCK_S = 0.02
MAX_BLOCK_CALLS = 1000


def run_case_alternating(case, repeats):
    ours, peer = case.setup()
    times = {"vel": [], "peer": []}
    outs = {}
    for r in range(repeats):
        # Alternate who goes first so drift and cache warmth favour neither side.
        order = [("vel", ours), ("peer", peer)] if r % 2 == 0 else [("peer", peer), ("vel", ours)]
        for side, fn in order:
            t, outs[side] = time_once(fn)
            times[side].append(t)
    return times, outs


def run_case_blocks(case, repeats):
    ours, peer = case.setup()
    sides = {"vel": ours, "peer": peer}
    times = {"vel": [], "peer": []}
    outs = {}
    rounds = max(1, min(ROUNDS, repeats))
    for r in range(rounds):
        order = ["vel", "peer"] if r % 2 == 0 else ["peer", "vel"]
        calls = repeats // rounds + (1 if r < repeats % rounds else 0)
        for side in order:
            time.sleep(IDLE_GAP_S)
            # This machine takes a few milliseconds of work to come back to full
            # speed after an idle stretch (first calls measured up to 10x slower).
            warm_until = time.perf_counter() + WARM_UP_S
            outs[side] = sides[side]()
            while time.perf_counter() < warm_until:
                outs[side] = sides[side]()
            timed, made = 0.0, 0
            while made < calls or (timed < BLOCK_S and made < MAX_BLOCK_CALLS):
                t, outs[side] = time_once(sides[side])
                times[side].append(t)
                timed, made = timed + t, made + 1
    return times, outs


def run_case(case, repeats, alternate=False):
    times, outs = (run_case_alternating if alternate else run_case_blocks)(case, repeats)
    ok = case.check(outs["vel"], outs["peer"])
    vm, pm = statistics.median(times["vel"]), statistics.median(times["peer"])
    return {"name": case.name, "peer": case.peer, "velmora_s": vm, "peer_s": pm,
            "ratio": vm / pm if pm > 0 else float("inf"), "target": case.target, "equal": bool(ok),
            "repeats": repeats, "calls": {side: len(t) for side, t in times.items()}}


def write_chart(rows, meta, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib.lines import Line2D
        from matplotlib.patches import Patch
    except ImportError:
        print("(matplotlib not installed: no chart)")
        return False
    rows = rows[::-1]  # first case on top
    n = len(rows)
    fig, ax = plt.subplots(figsize=(10, 0.32 * n + 2.6))
    ratios = [min(max(r["ratio"], 1e-3), 1e3) for r in rows]
    colors = []
    for r in rows:
        limit = r["target"] if r["target"] else 1.0
        colors.append("tab:red" if not r["equal"] else "tab:green" if r["ratio"] <= limit else "tab:orange")
    y = range(n)
    # Bars grow from parity (1.0): left for faster, right for slower.
    ax.barh(y, [x - 1.0 for x in ratios], left=1.0, color=colors, height=0.7)
    ax.set_xscale("log")
    lo = min(min(ratios), min((r["target"] for r in rows if r["target"]), default=1.0), 1.0) / 2.2
    hi = max(max(ratios), 1.0) * 2.2
    ax.set_xlim(lo, hi)
    ax.set_ylim(-0.6, n - 0.4)
    ax.set_yticks(list(y))
    ax.set_yticklabels([r["name"] for r in rows], fontsize=8)
    ax.axvline(1.0, color="black", linewidth=0.9)
    for i, (r, x) in enumerate(zip(rows, ratios)):
        right = x >= 1.0
        ax.text(x * (1.06 if right else 1 / 1.06), i, f"{r['ratio']:.2f}", va="center",
                ha="left" if right else "right", fontsize=7)
        if r["target"]:
            ax.plot([r["target"]], [i], marker="|", markersize=11, markeredgewidth=2, color="black")
    ax.set_xlabel("time ratio velmora / peer (log scale; below 1 velmora is faster)")
    ax.set_title(f"velmora against NumPy/SciPy (medians; {meta.get('method', 'alternating single calls')})", pad=22)
    ax.grid(axis="x", which="both", alpha=0.25)
    ax.legend(handles=[Patch(color="tab:green", label="within target (without one: faster than the peer)"),
                       Patch(color="tab:orange", label="over target (without one: slower)"),
                       Patch(color="tab:red", label="results differ"),
                       Line2D([], [], color="black", marker="|", linestyle="", markersize=10,
                              markeredgewidth=2, label="target ratio")],
              loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=4, fontsize=7, frameon=False)
    caption = (f"{meta['cpu']}, {meta['cpus']} logical CPUs; features: {' '.join(meta['cpu_features']) or 'none'}; "
               f"{meta['system']}\nNumPy {meta['numpy']}, SciPy {meta['scipy']}, BLAS: {meta['blas']}; "
               f"velmora {meta['velmora']}, Python {meta['python']}; at least {meta['repeats']} timed calls per side"
               f"{' (quick)' if meta['quick'] else ''}; {meta['date']}")
    fig.text(0.01, 0.01, caption, fontsize=7, va="bottom", ha="left", wrap=True)
    fig.tight_layout(rect=(0, 1.0 / (0.32 * n + 2.6), 1, 1))
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-k", default="", help="run only cases whose name contains this text (own result files)")
    ap.add_argument("-n", type=int, default=None, help="timed runs per side (default 11, or 3 with --quick)")
    ap.add_argument("--quick", action="store_true", help="3 runs per side: a rough look, own result files")
    ap.add_argument("--alternate", action="store_true",
                    help="alternate single calls of the two sides, without idle gaps (own result files)")
    ap.add_argument("--replot", metavar="JSON", help="redraw the chart of an earlier run and exit")
    ap.add_argument("--results", metavar="DIR", type=Path, default=RESULTS, help="where result files go")
    args = ap.parse_args()
    if args.replot:
        data = json.loads(Path(args.replot).read_text())
        png = Path(args.replot).with_suffix(".png")
        if write_chart(data["rows"], data["meta"], png):
            print(f"wrote {png}")
        return
    if args.n is None:
        args.n = 3 if args.quick else 11

    meta = machine_meta(args)
    print(f"numpy {meta['numpy']}, scipy {meta['scipy']}, BLAS: {meta['blas']}")
    print(f"velmora {meta['velmora']}; {meta['cpu']}, {meta['cpus']} CPUs, {' '.join(meta['cpu_features'])}")
    rows = []
    header = f"{'case':<44}{'velmora':>12}{'peer':>12}{'ratio':>8}{'target':>8}  equal"
    print(header)
    print("-" * len(header))
    for case in CASES:
        if args.k not in case.name:
            continue
        row = run_case(case, args.n, args.alternate)
        rows.append(row)
        target = f"{row['target']:.2f}" if row["target"] else "-"
        print(f"{row['name']:<44}{row['velmora_s'] * 1e3:>10.3f}ms{row['peer_s'] * 1e3:>10.3f}ms"
              f"{row['ratio']:>8.2f}{target:>8}  {'yes' if row['equal'] else 'NO'}", flush=True)
    if not rows:
        print(f"no case matches {args.k!r}")
        sys.exit(2)
    args.results.mkdir(parents=True, exist_ok=True)
    stem = results_stem(args)
    (args.results / f"{stem}.json").write_text(json.dumps({"meta": meta, "rows": rows}, indent=2))
    charted = write_chart(rows, meta, args.results / f"{stem}.png")
    print(f"wrote {args.results / (stem + '.json')}" + (f" and {stem}.png" if charted else ""))
    if not all(r["equal"] for r in rows):
        sys.exit(1)


if __name__ == "__main__":
    main()
