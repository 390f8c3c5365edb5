"""The statistical and searching functions of the standard namespace.

velmora's own functions of these names already take the standard's arguments
and give its result types; here they only insist on an array argument, as the
standard's functions take arrays, not the lists velmora converts.
"""
from __future__ import annotations

import functools
from typing import Any, Callable

from .. import _velmora_nb as _ext


def _on_arrays(fn: Callable[..., Any]) -> Callable[..., Any]:
    @functools.wraps(fn)
    def call(x: _ext.Array, /, **kwargs: Any) -> Any:
        if not isinstance(x, _ext.Array):
            raise TypeError(f"{fn.__name__} expects an array, not {type(x).__name__}")
        return fn(x, **kwargs)
    return call


# statistical functions
cumulative_prod = _on_arrays(_ext.cumulative_prod)
cumulative_sum = _on_arrays(_ext.cumulative_sum)
max = _on_arrays(_ext.max)  # noqa: A001
mean = _on_arrays(_ext.mean)
min = _on_arrays(_ext.min)  # noqa: A001
prod = _on_arrays(_ext.prod)
std = _on_arrays(_ext.std)
sum = _on_arrays(_ext.sum)  # noqa: A001
var = _on_arrays(_ext.var)
# searching functions (where is in _searching)
argmax = _on_arrays(_ext.argmax)
argmin = _on_arrays(_ext.argmin)
count_nonzero = _on_arrays(_ext.count_nonzero)
nonzero = _on_arrays(_ext.nonzero)
# utility functions
all = _on_arrays(_ext.all)  # noqa: A001
any = _on_arrays(_ext.any)  # noqa: A001
