"""The inspection API: what this namespace supports, on its one device."""
from __future__ import annotations

from typing import Dict, List, Optional, Set, Tuple, Union

from .. import _velmora_nb as _ext
from ._dtypes import _DTYPES, _KIND, _KIND_NAMES, float64, int64

# Arrays live in host memory; the device is named by this string, which is what
# `Array.device` returns.
CPU = "cpu"


def _require_device(device: object) -> None:
    """None or the CPU device; ValueError for anything else."""
    if device is not None and not (isinstance(device, str) and device == CPU):
        raise ValueError(f"unsupported device {device!r}: velmora arrays live on {CPU!r}")


class Info:
    """Inspection utilities of the namespace: capabilities, devices, dtypes."""

    def capabilities(self) -> Dict[str, Union[bool, int, None]]:
        """What the library supports of the optional parts of the standard."""
        return {
            "boolean indexing": False,
            "data-dependent shapes": False,
            "max dimensions": 64,
        }

    def default_device(self) -> str:
        """The device arrays are created on."""
        return CPU

    def devices(self) -> List[str]:
        """Every device available: the CPU only."""
        return [CPU]

    def default_dtypes(self, *, device: object = None) -> Dict[str, _ext.DType]:
        """The default dtypes. There is no complex dtype, so no "complex floating" entry."""
        _require_device(device)
        return {"real floating": float64, "integral": int64, "indexing": int64}

    def dtypes(self, *, device: object = None,
               kind: Optional[Union[str, Tuple[str, ...]]] = None) -> Dict[str, _ext.DType]:
        """The supported dtypes by canonical name, all or those of the given kind(s)."""
        _require_device(device)
        if kind is None:
            return dict(_DTYPES)
        kinds = kind if isinstance(kind, tuple) else (kind,)
        atomic: Set[str] = set()
        for k in kinds:
            if not isinstance(k, str) or k not in _KIND_NAMES:
                raise ValueError(f"unknown dtype kind {k!r}; the kinds are {', '.join(_KIND_NAMES)}")
            atomic.update(_KIND_NAMES[k])
        return {name: d for name, d in _DTYPES.items() if _KIND[d] in atomic}


def __array_namespace_info__() -> Info:
    """The namespace's inspection utilities."""
    return Info()
