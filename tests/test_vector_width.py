"""Every instruction set gives the same bits, and float dots follow the sums' rule.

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
            a, b = vel.array(x), vel.array(y)
            ops = {"add": a + b, "sub": a - b, "mul": a * b, "eq": a == b, "ne": a != b,
                   "scalar_left": 3 - a, "scalar_right": a * 3, "neg": -a,
                   "sum": a.sum(), "min": a.min(), "max": a.max(), "mean": a.mean(), "dot": vel.dot(a, b),
                   "matmul_1d": a @ b}
            if name[0] == "f":
                ops["div"] = a / b
                ops["rdiv"] = 2.5 / a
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
