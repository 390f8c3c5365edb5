"""Velmora: dense and sparse arrays and linear algebra for Python, in C++."""

from . import _velmora_nb as _ext
from ._velmora_nb import *  # noqa: F401,F403  (the whole public API; typed by _velmora_nb.pyi)
from ._velmora_nb import __version__ as __version__

__doc__ = _ext.__doc__

__all__ = [name for name in dir(_ext) if not name.startswith("_")]

# The module's dtype messages speak of `vel.bool_`; `bool` stays the canonical name.
bool_ = _ext.bool
__all__.append("bool_")
