"""Velmora: dense and sparse arrays and linear algebra for Python, in C++."""

from . import _velmora_nb as _ext

__doc__ = _ext.__doc__
__version__ = _ext.__version__

__all__ = [name for name in dir(_ext) if not name.startswith("_")]
globals().update({name: getattr(_ext, name) for name in __all__})

# The module's dtype messages speak of `vel.bool_`; `bool` stays the canonical name.
bool_ = _ext.bool
__all__.append("bool_")
