"""The floating-point functions stay within 1 ulp of mpmath's exact values: a
bounded sample of what scripts/math_accuracy.py measures in full."""
import importlib.util
import pathlib

import pytest

pytest.importorskip("mpmath")

_path = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "math_accuracy.py"
_spec = importlib.util.spec_from_file_location("math_accuracy", _path)
accuracy = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(accuracy)


@pytest.mark.parametrize("tname", ["f32", "f64"])
@pytest.mark.parametrize("name", list(accuracy.FUNCTIONS))
def test_within_one_ulp(name, tname):
    x, y, got = accuracy.measure(name, tname, 150, seed=5, hard=150)
    worst, at = accuracy.errors((name, tname, x, y, got))
    assert worst < 1.0, (worst, at)
