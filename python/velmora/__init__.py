"""Velmora: dense and sparse arrays and linear algebra for Python, in C++."""

from . import _velmora_nb as _ext
from ._velmora_nb import *  # noqa: F401,F403  (the whole public API; typed by _velmora_nb.pyi)
from ._velmora_nb import __version__ as __version__

__doc__ = _ext.__doc__

__all__ = [name for name in dir(_ext) if not name.startswith("_")]

# The module's dtype messages speak of `vel.bool_`; `bool` stays the canonical name.
bool_ = _ext.bool
__all__.append("bool_")


def _complex(self: "_ext.Array") -> complex:
    """complex() of a one-element array: its element as a Python complex.

    Example:
        >>> complex(vel.array([3])), complex(vel.array([0.5], dtype=vel.f32))
        ((3+0j), (0.5+0j))
    """
    return complex(self.__float__())


# A Python method: CPython calls __complex__ with no arguments at all, a call
# the binding library's bound methods do not take cleanly.
_ext.Array.__complex__ = _complex
