"""diff of the standard namespace (all and any are with the statistics)."""
from __future__ import annotations

from typing import Optional

from .. import _velmora_nb as _ext
from ._dtypes import _promote


def diff(x: _ext.Array, /, *, axis: int = -1, n: int = 1, prepend: Optional[_ext.Array] = None,
         append: Optional[_ext.Array] = None) -> _ext.Array:
    """The n-th difference along axis; prepend and append join x there first.

    The arrays promote by the standard's lattice.
    """
    if not isinstance(x, _ext.Array):
        raise TypeError(f"diff expects an array, not {type(x).__name__}")
    extra = [e for e in (prepend, append) if e is not None]
    dtype = x.dtype
    for e in extra:
        if not isinstance(e, _ext.Array):
            raise TypeError(f"diff: prepend and append must be arrays, not {type(e).__name__}")
        dtype = _promote(dtype, e.dtype)

    def cast(a: Optional[_ext.Array]) -> Optional[_ext.Array]:
        return a if a is None or a.dtype == dtype else a.astype(dtype)
    return _ext.diff(cast(x), n=n, axis=axis, prepend=cast(prepend), append=cast(append))
