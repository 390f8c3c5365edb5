import pytest

import velmora as vel


def raises(exc, message):
    """pytest.raises for an exact message."""
    import re
    return pytest.raises(exc, match="^" + re.escape(message) + "$")


@pytest.fixture
def f32_2x3():
    return vel.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], dtype=vel.f32)
