/*
 * Holds the Python help text of sort, argsort, searchsorted and the unique functions as string
 * constants, which the registration code hands to m.def as the last argument. They are inline, so
 * the sort and the set bindings can both include this header and share one definition. As raw
 * strings they reach Python with their line breaks and quotes intact, so the indentation of the
 * examples is part of the text.
 */
#pragma once
// The docstrings of the sorting, searching and set functions (kept beside
// docstrings.hpp, in the same form: the examples run as doctests).

namespace velmora::bindings::doc {

// In the second example axis 0 runs down the columns: 3, 0 stays, 1, 5 becomes 5, 1 and 2, 4
// becomes 4, 2.
inline constexpr const char* sort = R"doc(x sorted along axis: ascending, or descending.

Every element type. Floats sort in a total order: -inf ... -0.0, +0.0 ...
+inf, then NaN (NaNs keep their bits and their order). The sort is stable, so
descending is the reverse order of the values with ties in their original
order, and NaNs come first. stable=False is accepted and sorts stably too.
x must have at least one axis (an axis of an array without axes raises
IndexError).

Example:
    >>> vel.sort(vel.array([3.0, float("nan"), -0.0, 0.0, -1.0])).tolist()
    [-1.0, -0.0, 0.0, 3.0, nan]
    >>> vel.sort(vel.array([[3, 1, 2], [0, 5, 4]]), axis=0, descending=True).tolist()
    [[3, 5, 4], [0, 1, 2]]
)doc";

// Descending is not the ascending result read backwards: that would give [2, 0, 3, 1] here and
// swap the equal elements.
inline constexpr const char* argsort = R"doc(The positions along axis that sort x: int64, in sort's (stable) order.

Equal elements keep their order, also with descending=True; NaNs count as
largest and are last (first when descending).

Example:
    >>> vel.argsort(vel.array([2, 1, 2, 1])).tolist()
    [1, 3, 0, 2]
    >>> vel.argsort(vel.array([2, 1, 2, 1]), descending=True).tolist()
    [0, 2, 1, 3]
)doc";

// In the examples 2.0 fits before position 1 or after the equal run at position 3, and 5.0 lands
// at 4, the length of x1.
inline constexpr const char* searchsorted = R"doc(Where the values of x2 would go in the sorted 1-D x1 to keep it sorted.

For side='left' the first position i with x2 <= x1[i], for 'right' the first
with x2 < x1[i] (len(x1) when there is none); int64, of x2's shape. NaN sorts
after every number, -0.0 and +0.0 are one value. sorter (integer positions)
reads x1 in that order, as argsort gives it. The element types of x1 and x2
promote as for the operators.

Example:
    >>> x1 = vel.array([1.0, 2.0, 2.0, 3.0])
    >>> vel.searchsorted(x1, vel.array([2.0, 5.0])).tolist()
    [1, 4]
    >>> vel.searchsorted(x1, vel.array([2.0]), side="right").tolist()
    [3]
)doc";

// In the example 3 is entry 2 of values, so both of its places in inverse_indices hold 2; the
// counts add up to the four elements of x.
inline constexpr const char* unique_all = R"doc(The unique elements of x with their first positions, x's entries and counts.

A named tuple (values, indices, inverse_indices, counts): values sorted (as
sort does), indices the first position of each in the flattened x,
inverse_indices (of x's shape) the entry of each element, so that
values[inverse_indices] is x, and counts how many elements each stands for.
-0.0 and +0.0 are one value; every NaN is its own entry, with a count of 1.

Example:
    >>> r = vel.unique_all(vel.array([3, 1, 3, 2]))
    >>> r.values.tolist(), r.indices.tolist(), r.inverse_indices.tolist(), r.counts.tolist()
    ([1, 2, 3], [1, 3, 0], [2, 0, 2, 1], [1, 1, 2])
)doc";

// Two NaNs give two entries, so values may look as if it held duplicates.
inline constexpr const char* unique_counts = R"doc(The unique elements of x, sorted, and how often each occurs.

A named tuple (values, counts); as unique_all, every NaN is its own entry.

Example:
    >>> r = vel.unique_counts(vel.array([2.0, float("nan"), 2.0, float("nan")]))
    >>> r.values.tolist(), r.counts.tolist()
    ([2.0, nan, nan], [2, 1, 1])
)doc";

// In the example 5 is entry 1 and 1 is entry 0.
inline constexpr const char* unique_inverse = R"doc(The unique elements of x, sorted, and the entry of each element of x.

A named tuple (values, inverse_indices); inverse_indices has x's shape.

Example:
    >>> r = vel.unique_inverse(vel.array([[5, 1], [1, 5]]))
    >>> r.values.tolist(), r.inverse_indices.tolist()
    ([1, 5], [[1, 0], [0, 1]])
)doc";

// The one function of the four that returns a bare array, not a tuple.
inline constexpr const char* unique_values = R"doc(The unique elements of x (of any shape), sorted, as a 1-D array.

-0.0 and +0.0 are one value (shown as -0.0 when x holds one); every NaN is
its own entry.

Example:
    >>> vel.unique_values(vel.array([[3, 1], [3, 2]])).tolist()
    [1, 2, 3]
)doc";

} // namespace velmora::bindings::doc
