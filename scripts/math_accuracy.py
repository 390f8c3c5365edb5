"""Measures the accuracy of velmora's floating-point functions in ulps against mpmath.

For each function and element type: random arguments spread over the whole
domain (log-uniform magnitudes, both signs where the domain has them) plus the
hard cases (arguments near zeros of sin/cos/tan up to 1e22, near 1 for the
logarithms, at the overflow and underflow thresholds of exp, pairs where
logaddexp cancels to near zero); the error of each
result is |got - exact| in units of the last place of the exact value in the
result's type. Prints one table row per function and type.

    python3 scripts/math_accuracy.py            # 10^6 arguments per function and type
    python3 scripts/math_accuracy.py -n 20000 -f exp,log
"""
from __future__ import annotations

import argparse
import math
import multiprocessing
import sys

import mpmath
import numpy as np

import velmora as vel

mpmath.mp.prec = 160

# name: (mpmath function, domain (lo, hi) of the arguments, arity)
FUNCTIONS = {
    "exp": (mpmath.exp, (-750.0, 710.0), 1),
    "expm1": (mpmath.expm1, (-750.0, 710.0), 1),
    "log": (mpmath.log, (0.0, math.inf), 1),
    "log1p": (mpmath.log1p, (-1.0, math.inf), 1),
    "log2": (lambda x: mpmath.log(x, 2), (0.0, math.inf), 1),
    "log10": (mpmath.log10, (0.0, math.inf), 1),
    "sin": (mpmath.sin, (-math.inf, math.inf), 1),
    "cos": (mpmath.cos, (-math.inf, math.inf), 1),
    "tan": (mpmath.tan, (-math.inf, math.inf), 1),
    "asin": (mpmath.asin, (-1.0, 1.0), 1),
    "acos": (mpmath.acos, (-1.0, 1.0), 1),
    "atan": (mpmath.atan, (-math.inf, math.inf), 1),
    "sinh": (mpmath.sinh, (-711.0, 711.0), 1),
    "cosh": (mpmath.cosh, (-711.0, 711.0), 1),
    "tanh": (mpmath.tanh, (-math.inf, math.inf), 1),
    "asinh": (mpmath.asinh, (-math.inf, math.inf), 1),
    "acosh": (mpmath.acosh, (1.0, math.inf), 1),
    "atanh": (mpmath.atanh, (-1.0, 1.0), 1),
    "atan2": (mpmath.atan2, (-math.inf, math.inf), 2),
    "hypot": (mpmath.hypot, (-math.inf, math.inf), 2),
    "pow": (mpmath.power, (0.0, math.inf), 2),
    # In this form mpmath keeps the tiny term that log(exp(x) + exp(y)) rounds away.
    "logaddexp": (lambda x, y: max(x, y) + mpmath.log1p(mpmath.exp(-abs(x - y))), (-800.0, 800.0), 2),
}
TYPES = {"f32": (np.float32, vel.f32), "f64": (np.float64, vel.f64)}


def spread(rng, n, lo, hi, dtype):
    """n arguments in [lo, hi]: log-uniform magnitudes across the type's range."""
    info = np.finfo(dtype)
    top = min(hi, float(info.max)) if hi > 0 else 0.0
    bottom = max(lo, -float(info.max)) if lo < 0 else 0.0
    mags = np.exp2(rng.uniform(math.log2(float(info.smallest_subnormal)), math.log2(max(abs(top), abs(bottom), 1e-300)), n))
    signs = np.where(rng.random(n) < (abs(bottom) / (abs(bottom) + abs(top) or 1.0)), -1.0, 1.0)
    x = mags * signs
    # Half of them uniformly over a bounded domain too, where most of it lies.
    if math.isfinite(lo) and math.isfinite(hi):
        u = rng.uniform(lo, hi, n)
        x = np.where(rng.random(n) < 0.5, u, x)
    return np.clip(x, bottom, top).astype(dtype)


def hard_cases(name, dtype):
    """Arguments where functions lose accuracy most easily."""
    d = np.dtype(dtype)
    cases = []
    if name in ("sin", "cos", "tan"):
        k = np.arange(1, 2000)
        for scale in (math.pi / 2, math.pi):
            cases += list(k * scale)
        cases += [float(v) for v in np.logspace(0, 22, 400)]
        cases += [1e22, 5.319372648326541e+255, 6381956970095103.0 * 2.0**797, 1.0e300, 2.0**1023]
    if name.startswith("log"):
        e = np.finfo(d).eps
        cases += list(1 + e * np.arange(-200, 200)) + [2.0**k for k in range(-1074, 1024, 7)]
    if name in ("exp", "expm1", "sinh", "cosh"):
        cases += list(np.linspace(-746, -744, 200)) + list(np.linspace(708, 710, 200))
        cases += list(np.linspace(-104, -102, 100)) + list(np.linspace(87, 89, 100))
        cases += list(np.logspace(-30, 0, 200))
    if name in ("tanh", "atanh", "asinh", "atan", "asin", "acos"):
        cases += list(np.logspace(-30, 0, 300)) + list(-np.logspace(-30, 0, 300))
    with np.errstate(over="ignore"):
        return np.array([c for c in cases if math.isfinite(c)], dtype=np.float64).astype(d)


def cancelling_pairs(dtype, n=300):
    """Pairs (x, y) of logaddexp near the curve e^x + e^y = 1, where the result
    cancels to near zero: x = -|a| over every binade below ln2, y the nearest
    doubles to log(-expm1(x)) and a few ulps beside them."""
    mags = np.exp2(np.linspace(-1074, -0.53, n))
    mags[::2] = np.linspace(1e-3, 0.6931, len(mags[::2]))
    x = (-mags).astype(dtype)
    with np.errstate(divide="ignore"):
        y = np.log(-np.expm1(x.astype(np.float64))).astype(dtype)
    for i, step in enumerate(np.arange(n) % 7 - 3):
        for _ in range(abs(step)):
            y[i] = np.nextafter(y[i], dtype(np.sign(step) * np.inf))
    keep = np.isfinite(y)
    return x[keep], y[keep]


def ulp_of(exact, dtype):
    """The unit in the last place of the exact value in the type (subnormal spacing at the bottom)."""
    info = np.finfo(dtype)
    a = abs(exact)
    if a < mpmath.mpf(float(info.tiny)):
        return mpmath.mpf(float(info.smallest_subnormal))
    e = mpmath.floor(mpmath.log(a, 2))
    # mpmath's log can round across a power of two: correct the exponent.
    if mpmath.mpf(2) ** e > a:
        e -= 1
    elif mpmath.mpf(2) ** (e + 1) <= a:
        e += 1
    return mpmath.mpf(2) ** (e - (info.nmant))


def errors(task):
    name, tname, xs, ys, got = task
    fn, _, arity = FUNCTIONS[name]
    dtype = TYPES[tname][0]
    top = mpmath.mpf(float(np.finfo(dtype).max))
    worst, worst_at = 0.0, None
    for i in range(len(xs)):
        args = (mpmath.mpf(float(xs[i])),) if arity == 1 else (mpmath.mpf(float(xs[i])), mpmath.mpf(float(ys[i])))
        try:
            exact = fn(*args)
        except (ValueError, ZeroDivisionError):
            continue
        if not isinstance(exact, mpmath.mpf) or not mpmath.isfinite(exact):
            continue
        g = float(got[i])
        if abs(exact) > top:  # overflows in the type: must be infinite (or the largest value)
            err = 0.0 if math.isinf(g) or abs(g) == float(np.finfo(dtype).max) else math.inf
        elif not math.isfinite(g):
            err = math.inf
        else:
            err = float(abs(mpmath.mpf(g) - exact) / ulp_of(exact, dtype))
        if err > worst:
            worst, worst_at = err, args
    return worst, worst_at


def measure(name, tname, n, seed=1, hard=None):
    """Arguments (n random ones and the hard cases, or `hard` of them evenly
    spaced) and velmora's results for them."""
    dtype, vdtype = TYPES[tname]
    _, (lo, hi), arity = FUNCTIONS[name]
    rng = np.random.default_rng(seed)
    cases = hard_cases(name, dtype)
    if hard is not None and len(cases) > hard:
        cases = cases[np.linspace(0, len(cases) - 1, hard).astype(int)]
    x = np.concatenate([spread(rng, n, lo, hi, dtype), cases])
    y = spread(rng, len(x), lo, hi, dtype) if arity == 2 else None
    if name == "logaddexp":
        px, py = cancelling_pairs(dtype, 300 if hard is None else hard)
        x, y = np.concatenate([x, px]), np.concatenate([y, py])
    if name == "pow":  # exponents of both signs, the results mostly finite
        y = rng.uniform(-40, 40, len(x)).astype(dtype)
        y[::4] = np.round(y[::4])
    fn = getattr(vel, name)
    got = np.asarray(fn(vel.array(x)) if arity == 1 else fn(vel.array(x), vel.array(y)))
    return x, y, got


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", type=int, default=10**6, help="random arguments per function and type")
    ap.add_argument("-f", default="", help="comma-separated functions (default: all)")
    ap.add_argument("-j", type=int, default=multiprocessing.cpu_count(), help="worker processes")
    args = ap.parse_args()
    names = [f for f in args.f.split(",") if f] or list(FUNCTIONS)
    print(f"| function | type | arguments | max error (ulp) | at |")
    print("|---|---|---|---|---|")
    with multiprocessing.Pool(args.j) as pool:
        for name in names:
            for tname in TYPES:
                x, y, got = measure(name, tname, args.n)
                parts = max(1, args.j * 4)
                bounds = np.linspace(0, len(x), parts + 1).astype(int)
                tasks = [(name, tname, x[a:b], None if y is None else y[a:b], got[a:b])
                         for a, b in zip(bounds[:-1], bounds[1:])]
                results = pool.map(errors, tasks)
                worst, at = max(results, key=lambda r: r[0])
                where = ", ".join(mpmath.nstr(v, 17) for v in at) if at else ""
                print(f"| {name} | {tname} | {len(x)} | {worst:.3f} | {where} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
