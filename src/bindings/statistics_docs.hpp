/*
 * Supplies the help texts that register_statistics_functions passes to nanobind, one string for
 * each m.def call; the signatures go separately through nb::sig. String literals live as long as
 * the loaded module, so the pointers handed over stay valid. The raw form keeps quotes and line
 * breaks as typed. Some texts cite others (prod and cumulative_sum refer to sum, cumulative_prod
 * to prod, std to var), so a rule changed in one must be checked where it is cited. The result
 * types described come from accumulation_type and float_type in statistics_functions.cpp.
 */
#pragma once
// Docstrings of the statistics and searching functions (statistics_functions.cpp).

namespace velmora::bindings::doc {

// In the example axis=0 adds down the columns, 1+3 and 2+4, while axis=1 with keepdims leaves
// shape (2, 1). The TypeError for bool comes from accumulation_type.
inline constexpr const char* stat_sum = R"doc(The sum over the given axes (every axis for None), as an array.

Types as the array API standard: floats keep their type, i32 and bool sum
as i64, `dtype` names another type to sum in (x is converted first).
Integer sums wrap. Float sums take one fixed order, which depends only on
the shapes: the elements of one output, in row-major order, summed as
`Array.sum()` sums a vector (so a sum over every axis has its bits), on
any instruction set and thread count.

Example:
    >>> m = vel.array([[1.0, 2.0], [3.0, 4.0]])
    >>> vel.sum(m, axis=0).tolist(), vel.sum(m, axis=1, keepdims=True).shape
    ([4.0, 6.0], (2, 1))
    >>> vel.sum(vel.array([1, 2], dtype=vel.i32)).dtype, float(vel.sum(m))
    (dtype('i64'), 10.0)

Raises:
    IndexError: an axis out of range. ValueError: an axis given twice.
    TypeError: dtype bool.
)doc";

// The rows give 1*2 = 2 and 3*4 = 12. A dtype of bool is refused here as for sum, since both use
// accumulation_type.
inline constexpr const char* stat_prod = R"doc(The product over the given axes (every axis for None), as an array.

Types as `sum`. The elements are multiplied in row-major order; integer
products wrap; the product of nothing is 1.

Example:
    >>> vel.prod(vel.array([[1, 2], [3, 4]]), axis=1).tolist()
    [2, 12]
)doc";

// The columns give (1+3)/2 = 2 and (2+5)/2 = 3.5; keepdims accounts for the outer brackets.
inline constexpr const char* stat_mean = R"doc(The mean over the given axes (every axis for None), as an array.

The sum (in `sum`'s order) divided by the count, in the element type for
floats; integers and bools give f64 (summed as f64). No elements give NaN.

Example:
    >>> vel.mean(vel.array([[1.0, 2.0], [3.0, 5.0]]), axis=0, keepdims=True).tolist()
    [[2.0, 3.5]]
)doc";

// For 1, 2, 3, 4 the mean is 2.5 and the squared deviations add up to 5, so the results are 5/4
// and 5/3.
inline constexpr const char* stat_var = R"doc(The variance over the given axes (every axis for None), as an array.

Two passes: the mean, then the squared deviations (x - mean)^2 summed in
`sum`'s order, divided by N - correction (N the count of elements). NaN
where N - correction is not positive. Floats keep their type; integers and
bools give f64.

Example:
    >>> x = vel.array([1.0, 2.0, 3.0, 4.0])
    >>> float(vel.var(x)), float(vel.var(x, correction=1))
    (1.25, 1.6666666666666667)

Raises:
    ValueError: a negative correction.
)doc";

// The mean of 1 and 3 is 2, the variance (1+1)/2 = 1, and its root 1. The correction option works
// here too, as both functions share one template.
inline constexpr const char* stat_std = R"doc(The standard deviation over the given axes: the square root of `var`.

Example:
    >>> float(vel.std(vel.array([1.0, 3.0])))
    1.0
)doc";

// The columns (3, 2) and (1, 5) give 2 and 1.
inline constexpr const char* stat_min = R"doc(The smallest element over the given axes (every axis for None), as an array.

A NaN among the elements is the answer, as in NumPy (the `Array.min`
method passes over NaNs after the first element instead).

Example:
    >>> vel.min(vel.array([[3, 1], [2, 5]]), axis=0).tolist()
    [2, 1]

Raises:
    ValueError: a reduction without elements (min of nothing is undefined).
)doc";

// Here axis=1 compares within rows: (3, 1) gives 3 and (2, 5) gives 5.
inline constexpr const char* stat_max = R"doc(The largest element over the given axes (every axis for None), as an array.

A NaN among the elements is the answer, as in NumPy.

Example:
    >>> vel.max(vel.array([[3, 1], [2, 5]]), axis=1).tolist()
    [3, 5]

Raises:
    ValueError: a reduction without elements.
)doc";

// The 0 in the first row makes it False; 2 and 3 count as true without being 1.
inline constexpr const char* stat_all = R"doc(Whether every element is true (non-zero, NaN included) over the given axes.

A bool array; True for no elements.

Example:
    >>> vel.all(vel.array([[1, 0], [2, 3]]), axis=1).tolist()
    [False, True]
)doc";

// One non-zero element, the 2, is enough for the second row.
inline constexpr const char* stat_any = R"doc(Whether some element is true (non-zero, NaN included) over the given axes.

A bool array; False for no elements.

Example:
    >>> vel.any(vel.array([[0, 0], [2, 0]]), axis=1).tolist()
    [False, True]
)doc";

// Column 0 holds 0 and 2, so it counts 1; column 1 holds 1 and 3, so it counts 2.
inline constexpr const char* stat_count_nonzero = R"doc(The number of non-zero elements over the given axes, as an i64 array.

NaN counts as non-zero.

Example:
    >>> vel.count_nonzero(vel.array([[0, 1], [2, 3]]), axis=0).tolist()
    [1, 2]
)doc";

// With include_initial the axis grows by one: two rows become three, the zeros first, then 1+0 and
// 2+0, then 1+3 and 2+4.
inline constexpr const char* stat_cumulative_sum = R"doc(The running sums along an axis, in index order.

Types as `sum`. Each output is the previous one plus the element (the
order NumPy's cumsum keeps, so float results have its bits);
`include_initial` puts a 0 in front. The axis may be left out for 1-D x
only. Integer sums wrap.

Example:
    >>> vel.cumulative_sum(vel.array([1, 2, 3])).tolist()
    [1, 3, 6]
    >>> vel.cumulative_sum(vel.array([[1.0, 2.0], [3.0, 4.0]]), axis=0, include_initial=True).tolist()
    [[0.0, 0.0], [1.0, 2.0], [4.0, 6.0]]
)doc";

// With include_initial the example would give five values, 1, 1, 2, 6, 24.
inline constexpr const char* stat_cumulative_prod = R"doc(The running products along an axis, in index order.

Types as `prod`; `include_initial` puts a 1 in front. Integer products wrap.

Example:
    >>> vel.cumulative_prod(vel.array([1, 2, 3, 4])).tolist()
    [1, 2, 6, 24]
)doc";

// In row 0 the 5 stands at 1 and 2, in row 1 the 7 at 0 and 2; the lower index wins each time.
inline constexpr const char* stat_argmax = R"doc(The index of the first largest element along axis, or in the flattened array.

A NaN counts as the largest: the first NaN's index is the answer, as in
NumPy. keepdims keeps the reduced axis (every axis for None) as extent 1.
The result is an i64 array.

Example:
    >>> vel.argmax(vel.array([[1, 5, 5], [7, 2, 7]]), axis=1).tolist()
    [1, 0]
    >>> int(vel.argmax(vel.array([1.0, float("nan"), 3.0])))
    1

Raises:
    ValueError: a search without elements.
)doc";

// Column 0 has 0.5 at index 1, column 1 has 1.0 at index 0. The binding takes keepdims as argmax
// does.
inline constexpr const char* stat_argmin = R"doc(The index of the first smallest element along axis, or in the flattened array.

A NaN counts as the smallest: the first NaN's index is the answer, as in
NumPy. The result is an i64 array.

Example:
    >>> vel.argmin(vel.array([[4.0, 1.0], [0.5, 2.0]]), axis=0).tolist()
    [1, 0]

Raises:
    ValueError: a search without elements.
)doc";

// The arrays are read in parallel: 3 sits at (0, 1) and 4 at (1, 0), so the row indices are [0, 1]
// and the column indices [1, 0].
inline constexpr const char* stat_nonzero = R"doc(The indices of the non-zero elements: a tuple of one i64 array per axis.

Row-major order; NaN counts as non-zero.

Example:
    >>> [i.tolist() for i in vel.nonzero(vel.array([[0, 3], [4, 0]]))]
    [[0, 1], [1, 0]]

Raises:
    ValueError: an array without axes.
)doc";

} // namespace velmora::bindings::doc
