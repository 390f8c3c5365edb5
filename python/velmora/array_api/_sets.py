"""Set functions of the standard namespace: velmora's own, which already follow
the standard (sorted values, every NaN its own entry, -0 and +0 one value,
inverse_indices of x's shape, named tuple results)."""
from .._velmora_nb import unique_all, unique_counts, unique_inverse, unique_values

__all__ = ["unique_all", "unique_counts", "unique_inverse", "unique_values"]
