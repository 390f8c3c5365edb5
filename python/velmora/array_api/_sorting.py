"""Sorting functions of the standard namespace, and searchsorted.

sort and argsort are velmora's own: they already follow the standard (stable,
descending keeps ties in order, NaNs last). searchsorted asks x1 and x2 to
promote by the standard's lattice instead of the operators' table.
"""
from __future__ import annotations

from typing import Optional

from .. import _velmora_nb as _ext
from .._velmora_nb import argsort, sort
from ._dtypes import _promote

__all__ = ["argsort", "searchsorted", "sort"]


def searchsorted(x1: _ext.Array, x2: _ext.Array, /, *, side: str = "left",
                 sorter: Optional[_ext.Array] = None) -> _ext.Array:
    """Where the values of x2 would go in the sorted 1-D x1 to keep it sorted.

    As velmora.searchsorted, with x1 and x2 of one kind (TypeError for mixed
    kinds): the narrower of two types of a kind is widened.
    """
    for name, x in (("x1", x1), ("x2", x2)):
        if not isinstance(x, _ext.Array):
            raise TypeError(f"searchsorted: {name} must be an Array, not {type(x).__name__}")
    _promote(x1.dtype, x2.dtype)
    return _ext.searchsorted(x1, x2, side=side, sorter=sorter)
