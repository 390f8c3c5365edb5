"""Benchmark cases: each builds its inputs once and returns the two callables."""

from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np

import velmora as vel


@dataclass
class Case:
    name: str
    setup: Callable  # -> (velmora_fn, peer_fn)
    check: Callable  # (velmora_result, peer_result) -> bool
    peer: str = "numpy"
    target: Optional[float] = None


def same_values(v, p):
    """Exact agreement of a velmora result with a NumPy one."""
    if isinstance(v, vel.Array):
        return np.array_equal(np.asarray(v), np.asarray(p), equal_nan=True)
    return v == p


def close_values(rtol=1e-12):
    def check(v, p):
        a = np.asarray(v) if isinstance(v, vel.Array) else np.asarray(v)
        return np.allclose(a, np.asarray(p), rtol=rtol, atol=0, equal_nan=True)
    return check


def rng():
    return np.random.default_rng(7)


# ---- arrays in and out -----------------------------------------------------

def _array_from_list():
    data = rng().standard_normal(10**6).tolist()
    return (lambda: vel.array(data)), (lambda: np.array(data))


def _tolist():
    src = rng().standard_normal(10**6)
    a = vel.array(src)
    return (lambda: a.tolist()), (lambda: src.tolist())


def _import_buffer():
    src = rng().standard_normal(10**7)
    return (lambda: vel.array(src)), (lambda: np.array(src))


CASES = [
    Case("array(list of 1e6 floats)", _array_from_list, same_values, target=1.5),
    Case("tolist() of 1e6 f64", _tolist, lambda v, p: v == p, target=1.5),
    Case("array(ndarray 1e7 f64) copy", _import_buffer, same_values, target=1.5),
]
