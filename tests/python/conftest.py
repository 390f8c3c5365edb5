import os

import pytest

import velmora as vel

# SciPy reads this once, when it is first imported (by any test module):
# scikit-learn's array API dispatch (test_sklearn.py) needs it set.
os.environ.setdefault("SCIPY_ARRAY_API", "1")


def raises(exc, message):
    """pytest.raises for an exact message."""
    import re
    return pytest.raises(exc, match="^" + re.escape(message) + "$")


@pytest.fixture
def f32_2x3():
    return vel.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], dtype=vel.f32)
