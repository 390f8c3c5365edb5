"""Float matrix products give the bits of the fused i, p, j loop at every size,
on every instruction set, however the work is shared between threads."""

import hashlib
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

import velmora as vel

# (batch, m, k, n): below and at the 4096 multiply-add threshold, ragged edges of
# the register tiles and cache blocks, products shared between threads by rows
# and by columns, and stacks of small matrices (the last one shared).
SHAPES = [
    ((), 4, 4, 4), ((), 15, 13, 21), ((), 16, 16, 16), ((), 1, 300, 1), ((), 13, 257, 17),
    ((), 193, 41, 47), ((), 300, 190, 150), ((), 23, 400, 1000),
    ((256,), 8, 8, 8), ((64,), 32, 32, 32), ((1100,), 20, 20, 20),
]

_PRODUCTS_SCRIPT = r"""
import hashlib, sys
import numpy as np
import velmora as vel
shapes = eval(sys.argv[1])
for dt in (np.float64, np.float32):
    for batch, m, k, n in shapes:
        r = np.random.default_rng(m * 1000 + k * 10 + n)
        x = r.standard_normal(batch + (m, k)).astype(dt)
        y = r.standard_normal(batch + (k, n)).astype(dt)
        out = np.asarray(vel.array(x) @ vel.array(y))
        print(hashlib.sha256(out.tobytes()).hexdigest())
"""


def products_under(isa):
    env = dict(os.environ, VELMORA_ISA=isa)
    done = subprocess.run([sys.executable, "-c", _PRODUCTS_SCRIPT, repr(SHAPES)], env=env, check=True,
                          capture_output=True, text=True, timeout=120)
    return done.stdout.split()


def test_every_instruction_set_gives_the_same_bits():
    # A cap above what the processor has falls back to its widest set, so the
    # comparison holds on any machine.
    portable = products_under("portable")
    assert len(portable) == 2 * len(SHAPES)
    assert products_under("avx2") == portable
    assert products_under("avx512") == portable


def fused_reference(x, y):
    """The i, p, j loop with one rounding per update, in exact arithmetic."""
    m, k = x.shape
    n = y.shape[1]
    c = np.zeros((m, n))
    for i in range(m):
        for p in range(k):
            a = Fraction(float(x[i, p]))
            for j in range(n):
                c[i, j] = float(a * Fraction(float(y[p, j])) + Fraction(float(c[i, j])))
    return c


@pytest.mark.parametrize("m,k,n", [(3, 5, 7), (15, 13, 21), (16, 16, 16), (13, 20, 19)])
def test_f64_products_are_the_fused_loop(m, k, n):
    r = np.random.default_rng(m + k + n)
    x, y = r.standard_normal((m, k)), r.standard_normal((k, n))
    got = np.asarray(vel.array(x) @ vel.array(y))
    assert np.array_equal(got, fused_reference(x, y))


@pytest.mark.parametrize("dt", [np.float64, np.float32])
def test_a_slice_of_rows_gives_the_same_rows_as_the_whole_product(dt):
    r = np.random.default_rng(4)
    x, y = r.standard_normal((300, 190)).astype(dt), r.standard_normal((190, 150)).astype(dt)
    whole = np.asarray(vel.array(x) @ vel.array(y))
    for first, last in [(0, 1), (37, 41), (13, 101), (150, 300)]:
        part = np.asarray(vel.array(x[first:last]) @ vel.array(y))
        assert np.array_equal(part, whole[first:last])


@pytest.mark.parametrize("dt", [np.float64, np.float32])
def test_a_stack_gives_the_bits_of_its_matrices_one_by_one(dt):
    r = np.random.default_rng(5)
    x, y = r.standard_normal((1100, 20, 20)).astype(dt), r.standard_normal((20, 20)).astype(dt)
    stacked = np.asarray(vel.array(x) @ vel.array(y))
    vy = vel.array(y)
    for q in (0, 1, 549, 550, 1099):
        assert np.array_equal(stacked[q], np.asarray(vel.array(x[q]) @ vy))
