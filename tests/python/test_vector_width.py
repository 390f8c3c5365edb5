"""Every instruction set gives the same bits (the floating-point functions too), and
float dots follow the sums' rule.

VELMORA_ISA caps the instruction set a process uses (read once, at first use),
so each cap runs in a subprocess of its own and the results are compared bit
for bit.
"""

import hashlib
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmora as vel

# Runs in the subprocess: computes every covered operation and prints a digest of
# each result's bytes (arrays through their buffer, scalars through float.hex).
PROBE = textwrap.dedent(r"""
    import hashlib, json, sys
    import numpy as np
    import velmora as vel

    def digest(x):
        if isinstance(x, vel.Array):
            return hashlib.sha256(bytes(memoryview(x))).hexdigest()
        if isinstance(x, float):
            return x.hex()
        return repr(x)

    rng = np.random.default_rng(2024)
    LIBRARY = ("exp", "expm1", "log", "log1p", "log2", "log10", "sqrt", "sin", "cos", "tan", "asin", "acos",
               "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "reciprocal")

    def awkward(n, dtype):
        x = rng.standard_normal(n) * 2.0 ** rng.integers(-30, 30, n)
        if np.dtype(dtype).kind == "f":
            specials = [np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, 1e-45]
            pick = rng.integers(0, 10 * len(specials), n)
            mask = pick < len(specials)
            x[mask] = np.array(specials)[pick[mask]]
            return x.astype(dtype)
        return rng.integers(np.iinfo(dtype).min, np.iinfo(dtype).max, n, dtype=dtype, endpoint=True)

    out = {}
    for name, dt in (("f32", np.float32), ("f64", np.float64), ("i32", np.int32), ("i64", np.int64)):
        for n in (1, 7, 17, 100, 1003, 300007):
            x, y = awkward(n, dt), awkward(n, dt)
            y[::3] = x[::3]  # equal pairs for the comparisons, NaN ones among them
            a, b = vel.array(x), vel.array(y)
            item = x[n // 2].item()
            ops = {"add": a + b, "sub": a - b, "mul": a * b, "eq": a == b, "ne": a != b,
                   "eq_scalar": a == item, "ne_scalar": item != a,
                   "scalar_left": 3 - a, "scalar_right": a * 3, "neg": -a,
                   "sum": a.sum(), "min": a.min(), "max": a.max(), "mean": a.mean(), "dot": vel.dot(a, b),
                   "matmul_1d": a @ b}
            if name[0] == "f":
                ops["div"] = a / b
                ops["rdiv"] = 2.5 / a
                for fn in LIBRARY:
                    ops[fn] = getattr(vel, fn)(a)
                    ops[fn + " small"] = getattr(vel, fn)(a * 1e-300 if name == "f64" else a * 1e-30)
                for fn in ("atan2", "hypot", "logaddexp", "pow"):
                    ops[fn] = getattr(vel, fn)(a, b)
                    ops[fn + " scalar"] = getattr(vel, fn)(a, 1.75)
            else:
                ops["shift"] = a >> (b & 63)
            for fn in ("less", "greater_equal", "maximum", "minimum", "floor", "round", "abs", "sign",
                       "floor_divide", "remainder"):
                f = getattr(vel, fn)
                ops[fn] = f(a) if fn in ("floor", "round", "abs", "sign") else f(a, b)
            for op, r in ops.items():
                out[f"{name} {n} {op}"] = digest(r)
        m, v = awkward(240 * 130, dt).reshape(240, 130), awkward(130, dt)
        ma, va = vel.array(m), vel.array(v)
        for op, r in {"bcast": ma + va, "col": ma - vel.array(v[:1].reshape(1, 1)),
                      "sum0": ma.sum(0), "sum1": ma.sum(1), "min0": ma.min(0), "max1": ma.max(1),
                      "matvec": vel.matvec(ma, va)}.items():
            out[f"{name} 2d {op}"] = digest(r)
    for name, dt in (("f32", np.float32), ("f64", np.float64)):
        p, q = rng.standard_normal((70, 90)).astype(dt), rng.standard_normal((90, 50)).astype(dt)
        out[f"{name} matmul"] = digest(vel.array(p) @ vel.array(q))
        big = rng.standard_normal(2 * 10**6).astype(dt)
        out[f"{name} big sum"] = digest(vel.array(big).sum())
        out[f"{name} big dot"] = digest(vel.dot(vel.array(big), vel.array(big[::-1].copy())))
    # logaddexp near e^x + e^y = 1, where the lanes near zero take their own path.
    near = -rng.uniform(1e-3, 0.69, 1001)
    ys = np.log(-np.expm1(near)) * (1 + rng.uniform(-1e-12, 1e-12, near.size))
    for name, dt in (("f32", np.float32), ("f64", np.float64)):
        out[f"{name} logaddexp near zero"] = digest(vel.logaddexp(vel.array(near.astype(dt)), vel.array(ys.astype(dt))))
    mixed = vel.array(awkward(1000, np.float32)) + vel.array(awkward(1000, np.float64))
    out["mixed f32 f64"] = digest(mixed)
    json.dump(out, sys.stdout)
""")


def run_probe(isa):
    env = dict(os.environ, VELMORA_ISA=isa)
    done = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_every_instruction_set_gives_the_same_bits():
    # A cap above what the processor offers falls back to the widest it has, so
    # all three runs are valid everywhere; on a processor with AVX-512 they
    # exercise three different kernel sets.
    results = {isa: run_probe(isa) for isa in ("portable", "avx2", "avx512")}
    reference = results["portable"]
    for isa, got in results.items():
        differing = sorted(k for k in reference if got.get(k) != reference[k])
        assert not differing, f"{isa} differs from portable in: {differing}"


def test_f32_dot_of_many_ones_is_exact():
    n = 2**24 + 1000
    ones = vel.ones(n, dtype=vel.f32)
    assert vel.dot(ones, ones) == 16778216.0
    assert ones @ ones == 16778216.0
    assert ones.sum() == 16778216.0


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("n", [1, 33, 4097, 300007])
def test_float_dot_is_the_block_sum_of_rounded_products(dtype, n):
    rng = np.random.default_rng(n)
    x, y = rng.standard_normal(n).astype(dtype), rng.standard_normal(n).astype(dtype)
    # The sum of the rounded products by the sums' rule is exactly sum() of them.
    products = vel.array(x) * vel.array(y)
    assert vel.dot(vel.array(x), vel.array(y)) == products.sum()


# Rows and columns on either side of every row tile (2, 4, 8 and 16 lanes, two
# tiles at a time) and of the thread-sharing threshold.
MATVEC_ROWS = (1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1031)
MATVEC_COLS = (1, 2, 7, 16, 17, 63, 64, 65, 1003)
MATVEC_TYPES = (np.float32, np.float64, np.int32, np.int64)

MATVEC_PROBE = textwrap.dedent(r"""
    import sys
    import numpy as np
    import velmora as vel

    data = np.load(sys.argv[1])
    out = {}
    for key in data.files:
        if key.startswith("A "):
            name = key[2:]
            A, x = data[key], data["x " + name]
            out[name] = np.asarray(vel.matvec(vel.array(A), vel.array(x)))
    np.savez(sys.argv[2], **out)
""")


def in_order_matvec(A, x):
    """Every row summed from zero, left to right, one rounded product at a time
    (batch axes lead). Where two NaNs meet, a NaN sum keeps the NaN it became and
    a product keeps the matrix element's."""
    s = np.zeros(A.shape[:-1], A.dtype)
    with np.errstate(all="ignore"):
        for k in range(A.shape[-1]):
            a, p = A[..., k], A[..., k] * x[..., k, None]
            if A.dtype.kind == "f":
                p = np.where(np.isnan(a), a, p)
                s = np.where(np.isnan(s), s, s + p)
            else:
                s = s + p
    return s


@pytest.fixture(scope="module")
def matvec_cases(tmp_path_factory):
    rng = np.random.default_rng(7)
    cases = {}
    for dt in MATVEC_TYPES:
        for m in MATVEC_ROWS:
            for d in MATVEC_COLS:
                cases[f"{np.dtype(dt).name} {m}x{d}"] = (awkward_values(rng, (m, d), dt), awkward_values(rng, d, dt))
        # A stack of matrices times a stack of vectors, one product each.
        cases[f"{np.dtype(dt).name} stacked"] = (awkward_values(rng, (3, 33, 65), dt), awkward_values(rng, (3, 65), dt))
    path = tmp_path_factory.mktemp("matvec") / "cases.npz"
    np.savez(path, **{f"A {k}": A for k, (A, _) in cases.items()}, **{f"x {k}": x for k, (_, x) in cases.items()})
    return path, {k: in_order_matvec(A, x) for k, (A, x) in cases.items()}


def awkward_values(rng, shape, dt):
    if np.dtype(dt).kind == "i":
        info = np.iinfo(dt)
        return rng.integers(info.min, info.max, shape, dtype=dt, endpoint=True)
    x = rng.standard_normal(shape) * 2.0 ** rng.integers(-20, 20, shape)
    specials = np.array([np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324])
    pick = rng.integers(0, 40 * len(specials), shape)
    x[pick < len(specials)] = specials[pick[pick < len(specials)]]
    return x.astype(dt)


@pytest.mark.parametrize("isa", ["portable", "avx2", "avx512"])
def test_matvec_is_the_in_order_sum_at_every_width(isa, matvec_cases, tmp_path):
    # The large cases are shared between threads; the reference knows no threads.
    path, expected = matvec_cases
    got_path = tmp_path / "got.npz"
    done = subprocess.run([sys.executable, "-c", MATVEC_PROBE, str(path), str(got_path)],
                          env=dict(os.environ, VELMORA_ISA=isa), capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    got = np.load(got_path)
    differing = [k for k, want in expected.items() if got[k].dtype != want.dtype or got[k].tobytes() != want.tobytes()]
    assert not differing, f"{isa}: {differing}"
