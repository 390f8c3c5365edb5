/*
 * Supplies the Python-visible help text as C string constants, which the binding code passes to
 * nanobind beside each signature, plus a lookup from operator method name to text. Plain entries
 * are raw string literals; where a group of functions shares its argument and error sections, a
 * macro pastes summary, shared tail and example into one literal and is undefined after its last
 * use. The constants are inline constexpr, so sources that include this header share one
 * definition and nothing runs at start-up. Because the examples are executed, an edit to a printed
 * value, an element type or the spacing of an output line is a change to a test, not just to
 * prose.
 */
#pragma once
// The docstrings of every public name, in one place. Python shows each after
// the typed signature line; the generated stubs carry the same text, and the
// examples run as doctests (with `import velmora as vel`).
#include <string_view>
#include <utility>

namespace velmora::bindings::doc {

// ---- DType ----------------------------------------------------------------------

inline constexpr const char* dtype_class = R"doc(Element type of an array: one of the constants f32, f64, i32, i64 and bool.

There is no constructor: the five module constants are the only instances,
and `a.dtype` returns the very constant object, so `a.dtype is vel.f64` works.
They compare with == and !=, hash to their type code and pickle by name.

Example:
    >>> vel.array([1.5]).dtype is vel.f64
    True
    >>> vel.f32, vel.bool.name
    (dtype('f32'), 'bool')
)doc";

// The last comparison is False rather than an error because both sides decline with
// NotImplemented, after which Python falls back to comparing identities.
inline constexpr const char* dtype_eq = R"doc(True when both are the same element type; NotImplemented for non-DType objects.

Example:
    >>> vel.f32 == vel.f32, vel.f32 == vel.f64, vel.f32 == "f32"
    (True, False, False)
)doc";

// With a non-DType operand the same fallback to identity applies, so vel.f32 != "f32" comes out
// True.
inline constexpr const char* dtype_ne = R"doc(True when the element types differ; NotImplemented for non-DType objects.

Example:
    >>> vel.i32 != vel.i64
    True
)doc";

// Equal types must hash alike, which the code guarantees by being one number per type. Pickled
// arrays and sparse matrices also begin with a type code, so renumbering would reach stored data
// as well as this example.
inline constexpr const char* dtype_hash = R"doc(The type code: 3 i32, 4 i64, 16 f32, 17 f64, 28 bool.

Example:
    >>> hash(vel.f32), hash(vel.bool)
    (16, 28)
)doc";

// The expected output is in double quotes because Python switches to them when it prints a string
// that itself contains single quotes.
inline constexpr const char* dtype_repr = R"doc(The text dtype('<name>').

Example:
    >>> repr(vel.i64)
    "dtype('i64')"
)doc";

inline constexpr const char* dtype_name = R"doc(Short name of the element type: 'f32', 'f64', 'i32', 'i64' or 'bool'.

Example:
    >>> vel.f64.name
    'f64'
)doc";

// A pickle by name stores a reference and looks it up again on loading, so the constant must stay
// reachable under that name. The example uses `is` and not == to show that loading creates no
// second object.
inline constexpr const char* dtype_reduce = R"doc(Pickle support: the constant is pickled by name, so it unpickles as itself.

Example:
    >>> import pickle
    >>> pickle.loads(pickle.dumps(vel.f64)) is vel.f64
    True
)doc";

// ---- Array ----------------------------------------------------------------------

inline constexpr const char* array_class = R"doc(A dense n-dimensional array of one element type (f32, f64, i32, i64 or bool).

Arrays are made by the module functions (array, zeros, arange, ...), never by
calling the class. Every array owns its storage: operations, slices and
reshapes return new arrays, never views. Arithmetic broadcasts as in NumPy
and promotes by a fixed table (see Array.__add__); the buffer protocol and
DLPack export the storage itself, writable, without copying.

Example:
    >>> a = vel.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    >>> a.shape, a.dtype, a.ndim, a.size
    ((2, 3), dtype('f64'), 2, 6)
    >>> (a * 2 - 1)[1]
    array([7.0, 9.0, 11.0], dtype=f64)
)doc";

// The identity test covers two promises at once: integer arguments make arange choose i64, and the
// property hands out the module's constant instead of a new DType.
inline constexpr const char* array_dtype = R"doc(The element type, as the module's own constant (f32, f64, i32, i64 or bool).

Example:
    >>> vel.arange(3).dtype is vel.i64
    True
)doc";

// Two rows of no elements give (2, 0): the outer extent survives although the array holds nothing,
// so an empty array cannot be recognised by its first extent.
inline constexpr const char* array_shape = R"doc(The extents, a tuple of ints with one entry per axis.

An array without axes (imported from a NumPy scalar, say) has the shape (), and
an axis may be empty, as in (0, 3).

Example:
    >>> vel.zeros((2, 3)).shape
    (2, 3)
    >>> vel.array([[], []]).shape
    (2, 0)
)doc";

// Each stride is the product of the extents after it, so in a (2, 3) array element (1, 2) sits at
// 1*3 + 2*1 = 5. DLPack counts in elements too, which is why export_capsule copies these numbers
// unscaled.
inline constexpr const char* array_strides = R"doc(Strides counted in elements (not bytes), row-major: a (2, 3) array has (3, 1).

Example:
    >>> vel.zeros((2, 3), dtype=vel.f32).strides
    (3, 1)
)doc";

inline constexpr const char* array_ndim = R"doc(The number of axes (0 for an array holding a single value without axes).

Example:
    >>> vel.zeros((2, 3, 4)).ndim
    3
)doc";

// An empty product is 1, so an array of shape () has size 1 and ndim 0, while one extent of 0
// makes the size 0 whatever the others are.
inline constexpr const char* array_size = R"doc(The number of elements, the product of the extents.

Example:
    >>> vel.zeros((2, 3)).size
    6
)doc";

// The DLPack export derives its width from the same byte size: dl_dtype multiplies it by 8, giving
// 32 bits for i32 and 8 for bool.
inline constexpr const char* array_itemsize = R"doc(Bytes per element: 4 for f32 and i32, 8 for f64 and i64, 1 for bool.

Example:
    >>> vel.zeros(2, dtype=vel.i32).itemsize
    4
)doc";

// Imports keep to this as well: copy_tensor allocates its result row-major and walks the source by
// the source's own strides, so a transposed tensor is reordered on the way in.
inline constexpr const char* array_layout = R"doc(The storage order: always 'row-major' for arrays made by velmora.

Example:
    >>> vel.zeros(2).layout
    'row-major'
)doc";

// Each way of asking for a transpose has its own error text, so this entry and array_transpose
// cannot share one. Here a (1, 3) array becomes (3, 1).
inline constexpr const char* array_T = R"doc(The transpose of a 2-D array, as a new array (a copy, not a view).

Raises:
    ValueError: ".T requires 2-D" for an array that is not 2-D.

Example:
    >>> vel.array([[1, 2, 3]]).T
    array([[1], [2], [3]], dtype=i64)
)doc";

// Without axes there is no first extent to report, hence the TypeError. An empty list has shape
// (0,), so its length is a proper 0.
inline constexpr const char* array_len = R"doc(The first extent: len() of a (4, 2) array is 4.

Raises:
    TypeError: "len() of unsized object" for an array without axes.

Example:
    >>> len(vel.zeros((4, 2))), len(vel.array([]))
    (4, 0)
)doc";

// The element count decides, not the number of axes: a (1, 1) array has a truth value, a (2,)
// array has none. NaN is true because it differs from zero, as in Python's own bool().
inline constexpr const char* array_bool = R"doc(Truth of a one-element array (NaN counts as true).

Raises:
    TypeError: "the truth value of an array with more than one element is
        ambiguous" when the array has more than one element.
    ValueError: "The truth value of an empty array is ambiguous. Use
        `array.size > 0` to check that an array is not empty." when it has none.

Example:
    >>> bool(vel.array([0])), bool(vel.array([2.5]))
    (False, True)
)doc";

// Length and iteration disagree for more than one axis: the array in the example has len() 2 but
// yields 4 values. Code that pairs len(a) with a loop over a therefore goes wrong on matrices.
inline constexpr const char* array_iter = R"doc(Iterates over every element in flat row-major order, as Python scalars.

Unlike NumPy, iteration does not walk the first axis: a (2, 3) array yields six
scalars. The iterator keeps the array alive. An empty array yields nothing; an
array without axes cannot be iterated (TypeError "iteration over a 0-d array").

Example:
    >>> list(vel.array([[1, 2], [3, 4]]))
    [1, 2, 3, 4]
)doc";

// In a[1, -1] the -1 becomes 3 - 1 = 2, so row 1, column 2 gives 6. The mask a == 5 covers both
// axes and replaces them by one, so its result is 1-D. With a[:, None, 0] the shape is (2, 1): the
// int removes the column axis and None puts in an axis of extent 1. The empty slice a[1:1] still
// keeps the column extent 3.
inline constexpr const char* array_getitem = R"doc(Reads one element (all axes given as ints) or a new array, as NumPy indexes.

A key holds, per axis, an int, a slice, an integer index array (an Array, a
list or any buffer; negative entries count from the end), or a boolean mask
covering one or more axes; None adds an axis of extent 1 and one ... stands for
all the axes not named. Index arrays and masks broadcast together; their
result axes replace the axes they index when they stand next to each other in
the key, and come first when a slice, None or ... separates them. A slice may
select nothing, giving an empty array. An array without axes is read with the
empty key, a[()], which gives its value. The result is always a copy.

Args:
    key: an int, a slice, None, ..., an index array or mask, or a tuple of these.

Returns:
    A Python scalar when the key is one int per axis, else a new Array.
    For type checkers a key with a slice gives an Array, two ints a scalar
    (the element of a matrix) and one int either (Any).

Raises:
    IndexError: "index out of bounds" (an int), "too many indices", "index 5 is
        out of bounds for axis 0 with size 3" (an index array), the mismatch of
        a mask or of index arrays that do not broadcast, and
        "arrays used as indices must be of integer (or boolean) type".
    TypeError: "indices must be integers or slices" (a float, a string, ...).

Example:
    >>> a = vel.array([[1, 2, 3], [4, 5, 6]])
    >>> a[1, -1], a[0], a[:, ::2]
    (6, array([1, 2, 3], dtype=i64), array([[1, 3], [4, 6]], dtype=i64))
    >>> a[a == 5], a[:, [2, 0]], a[..., 1], a[:, None, 0]
    (array([5], dtype=i64), array([[3, 1], [6, 4]], dtype=i64), array([2, 5], dtype=i64), array([[1], [4]], dtype=i64))
    >>> a[1:1]
    array([], shape=(0, 3), dtype=i64)
)doc";

// Reading the whole value first matters most when it shares the target's storage, such as a NumPy
// array made over it through the buffer protocol or DLPack; writing as it reads would pick up
// elements already changed. In the example the list fills row 0 with 1, 2, 3, then the mask
// matches the single 2 at (0, 1), so -1 lands there and the 7 and the zeros stay.
inline constexpr const char* array_setitem = R"doc(Writes the selected elements, any key that reading takes.

The value, a Python scalar, an Array, a nested list or any buffer, is
converted to the array's element type (a scalar as a single element is: a
float is refused by integer arrays and an int by bool arrays; anything else
as array(value, dtype=a.dtype) converts it) and broadcast to the selection's
shape. The value is read completely before anything is written, so a[1:] =
a[:-1] shifts as in NumPy; an element an index array names twice keeps the
last value. A failed assignment changes nothing.

Args:
    key: as for reading.
    value: a Python bool, int or float, an Array, a nested list or a buffer.

Raises:
    TypeError: "assignment value must be a scalar" (a value of none of those kinds).
    ValueError: "could not broadcast input array from shape (3,) into shape (2,)".
    IndexError: as for reading.

Example:
    >>> a = vel.zeros((2, 3), dtype=vel.i32)
    >>> a[1, 0] = 7
    >>> a[0] = [1, 2, 3]
    >>> a[a == 2] = -1
    >>> a
    array([[1, -1, 3], [7, 0, 0]], dtype=i32)
)doc";

// A (0, 3) array and a (0,) array would both print as [], so the shape is added for the first. The
// plain one-axis case needs no such help, as the first item of the last example shows.
inline constexpr const char* array_repr = R"doc(The text array(<nested list>, dtype=<name>), floats in Python's shortest form.

An array without axes shows its value in place of the list. An empty array
with other than one axis also names its shape, which the list cannot show.

Example:
    >>> vel.array([1, 2, 3])
    array([1, 2, 3], dtype=i64)
    >>> vel.array([]), vel.array([[], []])
    (array([], dtype=f64), array([[], []], shape=(2, 0), dtype=f64))
)doc";

// Truncation makes 2.7 into 2, and -2.7 would become -2, not -3. The second call shows that a (1,
// 1) array qualifies, since one element is the requirement and not one axis.
inline constexpr const char* array_int = R"doc(int() of a one-element array: its element as a Python int.

Floats convert as int() converts them (toward zero); NaN and infinities fail
the same way.

Raises:
    TypeError: "only length-1 arrays can be converted to Python scalars".

Example:
    >>> int(vel.array([2.7])), int(vel.array([[True]]))
    (2, 1)
)doc";

// 0.5 is chosen because f32 holds it exactly. An f32 0.1 would widen to 0.10000000149011612, a
// correct result that makes a confusing example.
inline constexpr const char* array_float = R"doc(float() of a one-element array: its element as a Python float.

Raises:
    TypeError: "only length-1 arrays can be converted to Python scalars".

Example:
    >>> float(vel.array([3])), float(vel.array([0.5], dtype=vel.f32))
    (3.0, 0.5)
)doc";

// The example goes through a NumPy scalar to obtain shape (); vel.array([2]) has one axis and
// would be refused. The slice then reads as [2:], leaving 2, 3 and 4.
inline constexpr const char* array_index = R"doc(operator.index() of an integer array without axes: its value as a Python int.

Lets such an array stand wherever Python wants an integer index, as in a
slice bound.

Raises:
    TypeError: "only integer scalar arrays can be converted to a scalar index"
        for an array with axes, or of a float or bool element type.

Example:
    >>> import numpy
    >>> two = vel.array(numpy.int64(2))
    >>> two.shape, vel.arange(5)[two:]
    ((), array([2, 3, 4], dtype=i64))
)doc";

inline constexpr const char* array_str = R"doc(The same text as repr().

Example:
    >>> print(vel.array([True, False]))
    array([True, False], dtype=bool)
)doc";

// Writing to b and then reading both arrays shows that no storage is shared; comparing the two
// right after the copy would not.
inline constexpr const char* array_copy = R"doc(A new array with the same element type, shape and elements.

Example:
    >>> a = vel.arange(3)
    >>> b = a.copy()
    >>> b[0] = 9
    >>> a[0], b[0]
    (0, 9)
)doc";

// Toward zero means -1.9 gives -1, where rounding down would give -2. This is the lenient
// conversion: array() and full() refuse a non-integral float for an integer type.
inline constexpr const char* array_astype = R"doc(A new array converted element by element to another element type.

Args:
    dtype: the target, one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool.
        Floats convert to integers by truncation toward zero.

Raises:
    TypeError: "astype() requires a dtype" for None, "dtype must be one of
        vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_" for anything else.

Example:
    >>> vel.array([1.9, -1.9]).astype(vel.i32)
    array([1, -1], dtype=i32)
)doc";

// Going from 3 elements to 5 appends two zeros; going from 6 to 4 would keep 0, 1, 2, 3. Callers
// that want a mismatch reported, or an extent of -1 filled in, need reshape_exact.
inline constexpr const char* array_reshape = R"doc(A new array with another shape; the element count may change.

The elements are kept in row-major order: a smaller shape keeps a prefix, a
larger one is padded with zeros (NumPy would refuse both).

Args:
    shape: an int or a list/tuple of ints, each at least 1.

Raises:
    ValueError: "dimensions must be positive".
    TypeError: "shape must be an int or a sequence of ints".

Example:
    >>> vel.arange(6).reshape((2, 3))
    array([[0, 1, 2], [3, 4, 5]], dtype=i64)
    >>> vel.arange(3).reshape(5)
    array([0, 1, 2, 0, 0], dtype=i64)
)doc";

// Element (0, 1), the 2, moves to (1, 0). The result owns its storage, so writing to it leaves the
// source as it was.
inline constexpr const char* array_transpose = R"doc(The transpose of a 2-D array, as a new array.

Raises:
    ValueError: "transpose() requires 2-D" for an array that is not 2-D.

Example:
    >>> vel.array([[1, 2], [3, 4]]).transpose()
    array([[1, 3], [2, 4]], dtype=i64)
)doc";

// Shape (2, 0) keeps its two inner lists, so the nesting still tells the first extent. With shape
// () there is no level at all and the value comes back bare.
inline constexpr const char* array_tolist = R"doc(Nested Python lists with one level per axis, holding Python scalars.

An array without axes gives its value itself, a Python scalar.

Example:
    >>> vel.array([[1, 2], [3, 4]]).tolist()
    [[1, 2], [3, 4]]
    >>> vel.array([[], []]).tolist()
    [[], []]
)doc";

// Summing along axis 0 collapses the rows: 1 + 3 = 4 and 2 + 4 = 6; axis -1 means axis 1 here and
// gives 3 and 7. Float addition is not associative, so the promise about bits depends on the
// grouping into blocks staying fixed. The Dask support exposes that grouping through
// _sum_block_size and _block_sums and must reach the same total, so a change to it affects both.
inline constexpr const char* array_sum = R"doc(Sum of all elements, or an Array of sums along one axis.

Integers wrap around in their own type (bool counts as integers); floats are
summed in a fixed order, so the result has the same bits at every thread count.

Args:
    axis: the axis to sum along (negative counts from the end).

Returns:
    A Python int or float without axis; with axis, an Array of one fewer
    dimension.

Raises:
    IndexError: "axis out of bounds".

Example:
    >>> a = vel.array([[1, 2], [3, 4]])
    >>> a.sum(), a.sum(0), a.sum(axis=-1)
    (10, array([4, 6], dtype=i64), array([3, 7], dtype=i64))
)doc";

// Along axis 0 the columns are compared: min(3, 2) = 2 and min(1, 4) = 1. The element type is
// kept, unlike in the mean.
inline constexpr const char* array_min = R"doc(Smallest element, or an Array of minima along one axis.

Args:
    axis: the axis to reduce (negative counts from the end).

Raises:
    IndexError: "axis out of bounds".

Example:
    >>> a = vel.array([[3, 1], [2, 4]])
    >>> a.min(), a.min(axis=0)
    (1, array([2, 1], dtype=i64))
)doc";

// Along axis 1 the rows are compared: max(3, 1) = 3 and max(2, 4) = 4.
inline constexpr const char* array_max = R"doc(Largest element, or an Array of maxima along one axis.

Args:
    axis: the axis to reduce (negative counts from the end).

Raises:
    IndexError: "axis out of bounds".

Example:
    >>> a = vel.array([[3, 1], [2, 4]])
    >>> a.max(), a.max(axis=1)
    (4, array([3, 4], dtype=i64))
)doc";

// Integer input leaves the integer types: 10 / 4 = 2.5, and the column means (1 + 3) / 2 and (2 +
// 4) / 2 are f64 even though they come out whole.
inline constexpr const char* array_mean = R"doc(Mean of all elements, or an Array of means along one axis.

Args:
    axis: the axis to reduce (negative counts from the end).

Returns:
    A Python float without axis; with axis, an Array of one fewer dimension.

Raises:
    IndexError: "axis out of bounds".

Example:
    >>> a = vel.array([[1, 2], [3, 4]])
    >>> a.mean(), a.mean(axis=0)
    (2.5, array([2.0, 3.0], dtype=f64))
)doc";

// Common ending of the binary operator texts. It opens with two newlines, which end the summary
// and leave a blank line, and stops right after the Example heading, so the example passed in must
// bring its own four-space indent. Ordinary literals with \n are used because a macro body has to
// be one logical line. The text is shared, so a change to the promotion rule here shows up under
// each operator built with it.
#define VELMORA_OPERATOR_TAIL                                                                    \
    "\n\nArgs:\n"                                                                                  \
    "    other: an Array or a Python bool, int or float; shapes broadcast as in NumPy.\n\n"          \
    "Returns:\n"                                                                                     \
    "    A new Array (never a scalar) in the promoted element type: integers and\n"                  \
    "    bools give i32, or i64 when an i64 takes part; with floats, f32 only when\n"                 \
    "    neither f64 nor i64 takes part, else f64. A Python bool acts as an i32,\n"                   \
    "    an int as an i64, a float as an f64. NotImplemented for other operands.\n\n"                  \
    "Raises:\n"                                                                                      \
    "    ValueError: \"broadcast: incompatible shapes\".\n\n"                                        \
    "Example:\n"
// Adjacent string literals join at compile time, so both arguments must be literals, not pointers.
// Commas and brackets inside a raw string do not split the macro arguments, since the literal is
// one token. The tail is expanded where this macro is used, so both definitions must last until
// the final operator text.
#define VELMORA_OPERATOR_DOC(summary, example) summary VELMORA_OPERATOR_TAIL example

// Shapes (2,) and (2, 1) broadcast to (2, 2): the first row is 1 + 10 and 2 + 10, the second 1 +
// 20 and 2 + 20. Both operands are i32, so the result is not widened.
inline constexpr const char* array_add = VELMORA_OPERATOR_DOC(
    "Element-wise sum; integers wrap around.", R"doc(    >>> vel.array([1, 2], dtype=vel.i32) + vel.array([[10], [20]], dtype=vel.i32)
    array([[11, 12], [21, 22]], dtype=i32)
)doc");
// Python asks the float first, which declines an Array, and then calls this reflected method. The
// float acts as f64 and so lifts the i64 array to f64.
inline constexpr const char* array_radd = VELMORA_OPERATOR_DOC(
    "Element-wise sum with the array on the right.", R"doc(    >>> 1.5 + vel.array([1, 2])
    array([2.5, 3.5], dtype=f64)
)doc");
// The Python int 2 counts as i64, which matches this array; with an i32 array the same expression
// would give i64.
inline constexpr const char* array_sub = VELMORA_OPERATOR_DOC(
    "Element-wise difference.", R"doc(    >>> vel.array([5, 7]) - 2
    array([3, 5], dtype=i64)
)doc");
// Operand order matters here, unlike in the reflected sum and product: the result is other minus
// self, 10 - 1 = 9 and 10 - 2 = 8.
inline constexpr const char* array_rsub = VELMORA_OPERATOR_DOC(
    "Element-wise difference with the array on the right.", R"doc(    >>> 10 - vel.array([1, 2])
    array([9, 8], dtype=i64)
)doc");
// The two products show how the kind of Python scalar decides the type. True acts as an i32, which
// lets f32 stand; 3 acts as an i64, which forces f64.
inline constexpr const char* array_mul = VELMORA_OPERATOR_DOC(
    "Element-wise product.", R"doc(    >>> vel.array([1.0, 2.0], dtype=vel.f32) * True, vel.array([1.0], dtype=vel.f32) * 3
    (array([1.0, 2.0], dtype=f32), array([3.0], dtype=f64))
)doc");
// Two times 1 and 2, with the int and the array both i64, so the type stays i64.
inline constexpr const char* array_rmul = VELMORA_OPERATOR_DOC(
    "Element-wise product with the array on the right.", R"doc(    >>> 2 * vel.array([1, 2])
    array([2, 4], dtype=i64)
)doc");
// Division has its own result rule, given in the summary: two i64 operands yield f64, so 1 / 2 is
// 0.5 and not 0. An f32 array divided by a Python float is also f64, because the scalar counts as
// f64.
inline constexpr const char* array_truediv = VELMORA_OPERATOR_DOC(
    "Element-wise true division: f32 only for f32 / f32, f64 for every other pair.", R"doc(    >>> vel.array([1, 2]) / 2
    array([0.5, 1.0], dtype=f64)
)doc");
// Here self is the divisor: 1 / 2.0 = 0.5 and 1 / 4.0 = 0.25.
inline constexpr const char* array_rtruediv = VELMORA_OPERATOR_DOC(
    "Element-wise quotient with the array on the right.", R"doc(    >>> 1 / vel.array([2.0, 4.0])
    array([0.5, 0.25], dtype=f64)
)doc");
// Since the result is an array, using it directly in an `if` runs into the truth-value rule of
// array_bool and raises TypeError for more than one element.
inline constexpr const char* array_eq = VELMORA_OPERATOR_DOC(
    "Element-wise equality, a bool Array (so arrays are not hashable).", R"doc(    >>> vel.array([1, 2, 3]) == 2
    array([False, True, False], dtype=bool)
)doc");
// NaN is unequal even to itself, so the second position is True although both arrays were built
// alike, while 1.0 against 1.0 gives False.
inline constexpr const char* array_ne = VELMORA_OPERATOR_DOC(
    "Element-wise inequality, a bool Array.", R"doc(    >>> vel.array([1.0, float("nan")]) != vel.array([1.0, float("nan")])
    array([False, True], dtype=bool)
)doc");

#undef VELMORA_OPERATOR_DOC
#undef VELMORA_OPERATOR_TAIL

// The docstring of an operator method by its Python name ("__add__"); null for
// a name without one.
constexpr const char* operator_doc(std::string_view method) {
    // Ten names are listed, one for each text built with the operator macro. A new binary operator
    // needs a row here as well as its constant, or the lookup yields null. Negation and the matrix
    // products have constants but no row, so asking for "__neg__" or "__matmul__" also yields
    // null.
    constexpr std::pair<std::string_view, const char*> docs[] = {
        {"__add__", array_add}, {"__radd__", array_radd}, {"__sub__", array_sub}, {"__rsub__", array_rsub},
        {"__mul__", array_mul}, {"__rmul__", array_rmul}, {"__truediv__", array_truediv},
        {"__rtruediv__", array_rtruediv}, {"__eq__", array_eq}, {"__ne__", array_ne},
    };
    // A linear scan comparing characters, not addresses, so a name built at run time matches too.
    // For "__sub__" the first two rows fail and the third returns array_sub. The returned pointers
    // refer to string literals and stay valid for the whole program.
    for (const auto& [name, text] : docs)
        if (name == method) return text;
    // Null is distinct from an empty text, but it is not a C string: a caller must test for it
    // before building a std::string or taking a length.
    return nullptr;
}

// A bool has no negative, so it is first taken as an i32: True is 1 and becomes -1, False stays 0.
inline constexpr const char* array_neg = R"doc(Element-wise negation in the same element type; bool gives i32 0 and -1.

Example:
    >>> -vel.array([1, -2]), -vel.array([True, False])
    (array([-1, 2], dtype=i64), array([-1, 0], dtype=i32))
)doc";

// In A @ v the vector is a 2 x 1 column: 1 + 2 = 3 and 3 + 4 = 7. In v @ A it is a 1 x 2 row: 1 +
// 3 = 4 and 2 + 4 = 6. Dropping the helper axis is what makes both results 1-D; the first example
// passes a real (2, 1) matrix and so keeps its second axis.
inline constexpr const char* array_matmul = R"doc(Matrix product a @ other, as matmul(): a scalar for two vectors, else an Array.

Unlike matmul(), a vector beside a matrix (or a stack of them) is taken as the
array API standard and NumPy take it: on the left a row, on the right a column,
and that axis is dropped from the result (X @ w predicts, w @ X combines rows).
The signature says Array, as NumPy's stubs do (ranks are not in the types);
dot() gives two vectors' product typed as a scalar.

Args:
    other: an Array (a sparse matrix on the right is handled by its __rmatmul__).

Raises:
    TypeError: the element types differ.
    ValueError: the inner extents differ.

Example:
    >>> vel.array([[1, 2], [3, 4]]) @ vel.array([[1], [1]])
    array([[3], [7]], dtype=i64)
    >>> vel.array([[1, 2], [3, 4]]) @ vel.array([1, 1]), vel.array([1, 1]) @ vel.array([[1, 2], [3, 4]])
    (array([3, 7], dtype=i64), array([4, 6], dtype=i64))
)doc";

// The method is called by name because an Array on the left would be served by its own __matmul__
// and never get here. The row [1, 1] adds up the columns: 1 + 3 = 4 and 2 + 4 = 6.
inline constexpr const char* array_rmatmul = R"doc(Matrix product other @ a, for a left operand that is not an Array.

Example:
    >>> vel.array([[1, 2], [3, 4]]).__rmatmul__(vel.array([[1, 1]]))
    array([[4, 6]], dtype=i64)
)doc";

// Loading takes two steps: __newobj__ makes an Array without contents, then __setstate__ fills it.
// In between the object is uninitialized, the state that the TypeError guards against when
// pickling. The example names protocol 2, the first with a dedicated instruction for __newobj__.
inline constexpr const char* array_reduce_ex = R"doc(Pickle support: rebuild with copyreg.__newobj__ and the __getstate__ state.

Raises:
    TypeError: "Array instance is not initialized" for an object made by
        Array.__new__ alone.

Example:
    >>> import pickle
    >>> pickle.loads(pickle.dumps(vel.arange(3), protocol=2))
    array([0, 1, 2], dtype=i64)
)doc";

// Raw bytes are used because a trip through text or Python floats could lose a NaN payload. The
// two f64 values in the example take 2 * 8 = 16 bytes, and -0.0 shows that the sign bit comes
// through.
inline constexpr const char* array_getstate = R"doc(Pickle support: (type code, shape, raw bytes of the elements).

Every bit travels, NaN payloads and -0.0 included.

Raises:
    TypeError: "Array instance is not initialized" for an object made by
        Array.__new__ alone.

Example:
    >>> import pickle
    >>> pickle.loads(pickle.dumps(vel.array([-0.0, 1.5])))
    array([-0.0, 1.5], dtype=f64)
)doc";

// The byte count has to equal the product of the extents times the item size: three i64 elements
// need exactly 24 bytes. A wrong structure is a TypeError, contents that do not fit together a
// ValueError. The example performs by hand the two steps that unpickling takes.
inline constexpr const char* array_setstate = R"doc(Pickle support: fills an unconstructed Array from a state made by __getstate__.

Raises:
    TypeError: "invalid Array state" for a state of the wrong form.
    ValueError: "invalid Array state" when the shape and bytes disagree.

Example:
    >>> b = vel.Array.__new__(vel.Array)
    >>> b.__setstate__(vel.arange(3).__getstate__())
    >>> b
    array([0, 1, 2], dtype=i64)
)doc";

// Elements are plain numbers with no inner objects to share, so shallow and deep copies come to
// the same thing.
inline constexpr const char* array_copy_hook = R"doc(copy.copy(a): an independent copy, as a.copy().

Example:
    >>> import copy
    >>> copy.copy(vel.arange(2))
    array([0, 1], dtype=i64)
)doc";

// A separate entry from the shallow hook because Python looks the two up under different method
// names; the results are equivalent.
inline constexpr const char* array_deepcopy_hook = R"doc(copy.deepcopy(a): an independent copy, as a.copy().

Example:
    >>> import copy
    >>> copy.deepcopy(vel.arange(2))
    array([0, 1], dtype=i64)
)doc";

// Only the major number of max_version picks the capsule kind: (1, 0) gives a versioned one, (0,
// 8) or None the older one. The write through n shows up in a because the tensor's data pointer is
// the array's own. With copy=True the owner held by the capsule is a fresh Array, so writes stay
// there and the versioned form carries the copied flag. Arguments are checked before anything is
// allocated, so a refused request leaves no capsule behind.
inline constexpr const char* array_dlpack = R"doc(DLPack export: a capsule lending the array's own storage, writable, no copy.

The consumer (numpy.from_dlpack, torch.from_dlpack, ...) keeps the array
alive for as long as it uses the memory. A versioned capsule is made when
max_version asks for DLPack 1.0 or later.

Args:
    stream: must be None (CPU memory).
    max_version: the highest DLPack version the consumer understands.
    dl_device: None or (1, 0), the CPU.
    copy: True exports a copy instead of the array's own storage.

Raises:
    BufferError: "velmora arrays live in CPU memory: stream must be None",
        "velmora arrays can only be exported to the CPU".

Example:
    >>> import numpy
    >>> a = vel.array([1.0, 2.0])
    >>> n = numpy.from_dlpack(a)
    >>> n[0] = 5.0
    >>> a
    array([5.0, 2.0], dtype=f64)
)doc";

// This is the same pair that __dlpack__ accepts as dl_device. from_dlpack reads the first number
// of such a pair before it asks for a capsule, which turns away device memory early.
inline constexpr const char* array_dlpack_device = R"doc(DLPack device of the storage: (1, 0), the CPU.

Example:
    >>> vel.zeros(1).__dlpack_device__()
    (1, 0)
)doc";

// ---- array API standard ----------------------------------------------------------

inline constexpr const char* array_namespace = R"doc(The array API standard namespace of velmora arrays: the module velmora.array_api.

Args:
    api_version: None (the newest version, "2024.12"), "2024.12" or "2023.12".

Raises:
    ValueError: any other version string.
    TypeError: an api_version that is neither a string nor None.

Example:
    >>> xp = vel.zeros(2).__array_namespace__()
    >>> xp.__name__, xp.__array_api_version__
    ('velmora.array_api', '2024.12')
)doc";

// Only the last two axes move, so the stack axis of 4 stays in front and (4, 2, 3) becomes (4, 3,
// 2). For a 2-D array this agrees with T, which refuses stacks.
inline constexpr const char* array_mT = R"doc(The transpose of every matrix of the array (its last two axes swapped), as a new array.

Raises:
    ValueError: for an array of fewer than two axes.

Example:
    >>> vel.array([[1, 2, 3]]).mT.shape, vel.zeros((4, 2, 3)).mT.shape
    ((3, 1), (4, 3, 2))
)doc";

// The array API wants a device object of the library's choosing, here a plain string, whereas the
// DLPack property describes the same place as a pair of numbers.
inline constexpr const char* array_device = R"doc(The device the array lives on: "cpu", the only one.

Example:
    >>> vel.zeros(2).device
    'cpu'
)doc";

// Returning the array itself departs from the usual new-array rule: a write through the result
// changes a. The `is` in the example pins this down.
inline constexpr const char* array_to_device = R"doc(The array on the given device: the array itself for "cpu", the only device.

Args:
    device: "cpu".
    stream: None (there are no streams on the CPU).

Raises:
    ValueError: any other device, or a stream other than None.

Example:
    >>> a = vel.zeros(2)
    >>> a.to_device("cpu") is a
    True
)doc";

// ---- sparse ---------------------------------------------------------------------

#define VELMORA_SPARSE_CLASS_DOC(name, fmt, kind)                                                    \
    "A compressed sparse " kind " matrix of f32, f64, i32 or i64 entries.\n\n"                          \
    name "(data, dtype=None) keeps the non-zero elements of a 2-D array or nested list\n"             \
    "(data is converted as array(data, dtype) does); " name ".from_coo builds one\n"                   \
    "from triplets. The matrix never changes after construction: every method\n"                        \
    "returns a new object. It multiplies with @ (vectors, dense matrices and\n"                         \
    "sparse matrices, from either side), converts with to_dense/to_csr/to_csc,\n"                       \
    "and solves symmetric positive-definite systems with solve().\n\n"                                  \
    "Raises:\n"                                                                                         \
    "    TypeError: \"" fmt "_matrix() requires a 2-D array\", \"sparse matrices do\n"                  \
    "        not support bool entries\".\n\n"                                                           \
    "Example:\n"                                                                                        \
    "    >>> m = vel." name "([[1.0, 0.0], [0.0, 2.0]])\n"                                               \
    "    >>> m, m.nnz, m.values\n"                                                                      \
    "    (" fmt "_matrix(2 x 2, nnz=2), 2, array([1.0, 2.0], dtype=f64))\n"

// The three arguments serve different places: the class name appears in the calls, the short
// format name in the error text and the printed form, and the last in the opening sentence. They
// must be literals for the pasting to work.
inline constexpr const char* csr_class = VELMORA_SPARSE_CLASS_DOC("CsrMatrix", "csr", "row (CSR)");
// One example serves both classes because the matrix is diagonal: reading it by rows or by columns
// meets 1.0 and then 2.0. An off-diagonal example would need a different values line for each
// format.
inline constexpr const char* csc_class = VELMORA_SPARSE_CLASS_DOC("CscMatrix", "csc", "column (CSC)");
#undef VELMORA_SPARSE_CLASS_DOC

// Both classes use this text, hence the two error names. The example's entries come out as 3, 4 by
// rows; a CscMatrix would store them as 4, 3. Without the dtype the integers would give i64.
inline constexpr const char* sparse_init = R"doc(Builds the matrix from the non-zero elements of a dense 2-D array or nested list.

Args:
    data: a 2-D Array, buffer or nested list (converted as array() does).
    dtype: the element type (f32, f64, i32 or i64), or None for the natural one.

Raises:
    TypeError: "csr_matrix() requires a 2-D array" (CscMatrix: "csc_matrix() ...")
        for other ranks, "sparse matrices do not support bool entries".

Example:
    >>> vel.CsrMatrix([[0, 3], [4, 0]], dtype=vel.f32).values
    array([3.0, 4.0], dtype=f32)
)doc";

// Both triplets name position (0, 1), so the entry is 1.5 + 2.5 = 4.0. The zero test applies to
// the sum: 1.5 and -1.5 at one position vanish by default, but leave a stored zero with
// drop_zeros=False.
inline constexpr const char* sparse_from_coo = R"doc(Builds a rows x cols matrix from (row, column, value) triplets.

Duplicates are summed; with drop_zeros (the default) entries that are or sum to
zero are dropped, otherwise kept as explicit zeros.

Args:
    rows, cols: the matrix extents.
    row_ind, col_ind: lists, tuples or 1-D Arrays of non-negative integers.
    values: the entries, converted as array(values) does (not bool).
    drop_zeros: drop zero entries.

Raises:
    ValueError: "COO triplet arrays must have equal length", "indices must be
        non-negative", "index arrays must be 1-D".
    IndexError: "CsrMatrix::from_coo index out of bounds" (CscMatrix likewise).
    TypeError: "indices must be a list/tuple/array of ints", "sparse matrices
        do not support bool entries".

Example:
    >>> m = vel.CsrMatrix.from_coo(2, 2, [0, 0], [1, 1], [1.5, 2.5])
    >>> m.to_dense()
    array([[0.0, 4.0], [0.0, 0.0]], dtype=f64)
)doc";

// Python ints in the source give i64, as for a dense array; bool is missing from the list because
// sparse matrices refuse it.
inline constexpr const char* sparse_dtype = R"doc(The element type, as the module's constant (f32, f64, i32 or i64).

Example:
    >>> vel.CsrMatrix([[1, 0]]).dtype
    dtype('i64')
)doc";

inline constexpr const char* sparse_shape = R"doc((rows, cols).

Example:
    >>> vel.CscMatrix([[1, 0, 0]]).shape
    (1, 3)
)doc";

inline constexpr const char* sparse_rows = R"doc(The number of rows.

Example:
    >>> vel.CsrMatrix([[1, 0, 0]]).rows
    1
)doc";

// The extent comes from the source's shape, not from the entries: columns 1 and 2 of the example
// store nothing and still count.
inline constexpr const char* sparse_cols = R"doc(The number of columns.

Example:
    >>> vel.CsrMatrix([[1, 0, 0]]).cols
    3
)doc";

// This counts storage, not non-zero values. The two differ after from_coo with drop_zeros=False.
inline constexpr const char* sparse_nnz = R"doc(The number of stored entries (explicit zeros included).

Example:
    >>> vel.CsrMatrix([[1, 0], [0, 2]]).nnz
    2
)doc";

// Row 0 owns position 0 and row 1 position 1, so the pointers are 0, 1, 2 and the last one equals
// nnz. Two equal neighbours mark an empty row. The extra closing entry lets the last row be read
// like the others.
inline constexpr const char* csr_row_ptr = R"doc(Row pointers: entries of row i are at positions row_ptr[i] to row_ptr[i+1]-1.

A new 1-D i64 Array of rows + 1 entries.

Example:
    >>> vel.CsrMatrix([[1, 0], [0, 2]]).row_ptr
    array([0, 1, 2], dtype=i64)
)doc";

// Row 0 stores its 1 in column 1 and row 1 its 2 in column 0, giving [1, 0]. Position k here
// belongs to position k of values, so the two arrays must be read together.
inline constexpr const char* csr_col_ind = R"doc(Column of each stored entry, row by row, as a new 1-D i64 Array.

Raises:
    ValueError: "Array: dimension cannot be 0" when nothing is stored.

Example:
    >>> vel.CsrMatrix([[0, 1], [2, 0]]).col_ind
    array([1, 0], dtype=i64)
)doc";

// The mirror of the row pointers: the number of entries in column j is col_ptr[j+1] - col_ptr[j],
// which is 1 for both columns of the example.
inline constexpr const char* csc_col_ptr = R"doc(Column pointers: entries of column j are at col_ptr[j] to col_ptr[j+1]-1.

A new 1-D i64 Array of cols + 1 entries.

Example:
    >>> vel.CscMatrix([[1, 0], [0, 2]]).col_ptr
    array([0, 1, 2], dtype=i64)
)doc";

// Column 0 holds the 2 from row 1 and column 1 the 1 from row 0, giving [1, 0]. The digits match
// the CSR example only because this pattern is symmetric; the matching values here are in the
// order 2, 1.
inline constexpr const char* csc_row_ind = R"doc(Row of each stored entry, column by column, as a new 1-D i64 Array.

Raises:
    ValueError: "Array: dimension cannot be 0" when nothing is stored.

Example:
    >>> vel.CscMatrix([[0, 1], [2, 0]]).row_ind
    array([1, 0], dtype=i64)
)doc";

// Storage order depends on the class: by rows the example gives 1, 2, while a CscMatrix of the
// same data would give 2, 1.
inline constexpr const char* sparse_values = R"doc(The stored entries in storage order, as a new 1-D Array of the matrix's type.

Raises:
    ValueError: "Array: dimension cannot be 0" when nothing is stored.

Example:
    >>> vel.CsrMatrix([[0, 1], [2, 0]]).values
    array([1, 2], dtype=i64)
)doc";

// The class changes because rows turn into columns: the pointers, indices and values of a CSR
// matrix, read as CSC, already describe its transpose.
inline constexpr const char* csr_T = R"doc(The transpose, as a new CscMatrix sharing no storage.

Example:
    >>> vel.CsrMatrix([[1, 2]]).T.shape
    (2, 1)
)doc";

// The counterpart of csr_T: column storage read as row storage describes the transpose, so
// transposing twice leads back to the first class.
inline constexpr const char* csc_T = R"doc(The transpose, as a new CsrMatrix sharing no storage.

Example:
    >>> vel.CscMatrix([[1, 2]]).T.shape
    (2, 1)
)doc";

// Positions with nothing stored are written as zeros of the same type, so explicit zeros can no
// longer be told apart afterwards.
inline constexpr const char* sparse_to_dense = R"doc(A new 2-D Array of the same element type.

Raises:
    ValueError: "Array: dimension cannot be 0" for a matrix without rows or
        without columns.

Example:
    >>> vel.CsrMatrix.from_coo(2, 2, [1], [0], [5]).to_dense()
    array([[0, 0], [5, 0]], dtype=i64)
)doc";

// Also available on a CsrMatrix, so code can ask for row storage without first checking which
// format it was given.
inline constexpr const char* sparse_to_csr = R"doc(The same matrix as a new CsrMatrix.

Example:
    >>> vel.CscMatrix([[1, 0], [0, 2]]).to_csr()
    csr_matrix(2 x 2, nnz=2)
)doc";

inline constexpr const char* sparse_to_csc = R"doc(The same matrix as a new CscMatrix.

Example:
    >>> vel.CsrMatrix([[1, 0], [0, 2]]).to_csc()
    csc_matrix(2 x 2, nnz=2)
)doc";

// A zero answer does not tell whether the position is stored as an explicit zero or absent; nnz
// and the index arrays show that.
inline constexpr const char* sparse_at = R"doc(The element at row i, column j (zero where nothing is stored).

Raises:
    IndexError: "CsrMatrix::at OOB" (CscMatrix likewise) outside the matrix.

Example:
    >>> vel.CsrMatrix([[0.0, 3.0]]).at(0, 1)
    3.0
)doc";

// By hand the example gives x = (3*1 - 1*2) / 11 = 1/11 and (4*2 - 1*1) / 11 = 7/11, the two
// rounded numbers shown. The rounding is there because an iterative result agrees only to the
// tolerance. That tolerance is absolute, so multiplying b by a constant changes how many digits
// the answer has.
inline constexpr const char* sparse_solve = R"doc(Solves A x = b by conjugate gradients, as cg_solve(A, b).

A must be symmetric positive-definite. The iteration stops when the residual
norm drops below the fixed absolute tolerance 1e-8, or after 1000 steps.

Args:
    b: the right-hand side, converted as array(b) does; same element type as A.

Raises:
    TypeError: "cg_solve requires matching dtypes".
    ValueError: "cg_solve requires square", "cg_solve: b size mismatch".

Example:
    >>> A = vel.CsrMatrix([[4.0, 1.0], [1.0, 3.0]])
    >>> [round(x, 6) for x in A.solve([1.0, 2.0]).tolist()]
    [0.090909, 0.636364]
)doc";

// The result class does not follow the operands: two CscMatrix factors also give a CsrMatrix. In
// the example s @ s holds 4 and 9 on the diagonal, hence nnz=2.
inline constexpr const char* sparse_matmul = R"doc(Matrix product: sparse @ sparse is a CsrMatrix, sparse @ dense an Array.

Args:
    other: a CsrMatrix or CscMatrix, or a 1-D or 2-D dense Array (or list) of
        the same element type.

Raises:
    TypeError: "sparse @ dense requires matching dtypes", "sparse @ sparse
        requires matching dtypes", "sparse @ dense: dense operand must be 1-D
        or 2-D".

Example:
    >>> s = vel.CsrMatrix([[2.0, 0.0], [0.0, 3.0]])
    >>> s @ vel.array([1.0, 1.0]), s @ s
    (array([2.0, 3.0], dtype=f64), csr_matrix(2 x 2, nnz=2))
)doc";

// Python gets here after the dense operand on the left has declined. A 1-D dense operand is
// refused on this side, although it is accepted on the right of a sparse matrix. The row [1, 1]
// picks up 2 and 3 from the diagonal.
inline constexpr const char* sparse_rmatmul = R"doc(Matrix product dense @ sparse, a new 2-D Array.

Raises:
    TypeError: "dense @ sparse requires a 2-D dense array", "dense @ sparse
        requires matching dtypes".

Example:
    >>> vel.array([[1.0, 1.0]]) @ vel.CsrMatrix([[2.0, 0.0], [0.0, 3.0]])
    array([[2.0, 3.0]], dtype=f64)
)doc";

// Under NumPy's operator protocol this None makes an ndarray return NotImplemented, so Python goes
// on to __rmatmul__. Without it NumPy would try to treat the sparse matrix as an array operand
// itself.
inline constexpr const char* sparse_array_ufunc = R"doc(Always None: NumPy leaves the @ of a NumPy array and a sparse matrix to us.
)doc";

// The printed name is the format name used in the error texts, not the class name, so the text
// cannot be evaluated back into a matrix.
inline constexpr const char* sparse_repr = R"doc(The text csr_matrix(<rows> x <cols>, nnz=<n>) (csc_matrix for CscMatrix).

Example:
    >>> vel.CsrMatrix([[1, 0, 0], [0, 0, 2]])
    csr_matrix(2 x 3, nnz=2)
)doc";

inline constexpr const char* sparse_reduce_ex = R"doc(Pickle support: rebuild with copyreg.__newobj__ and the __getstate__ state.

Example:
    >>> import pickle
    >>> pickle.loads(pickle.dumps(vel.CscMatrix([[1, 0], [0, 2]])))
    csc_matrix(2 x 2, nnz=2)
)doc";

// The example needs drop_zeros=False: by default the single 0.0 would be dropped, nnz would be 0
// and nothing would show that explicit zeros survive.
inline constexpr const char* sparse_getstate = R"doc(Pickle support: (type code, rows, cols, pointers, indices, values as bytes).

Explicit zeros and every bit of the values travel unchanged.

Example:
    >>> import pickle
    >>> m = vel.CsrMatrix.from_coo(1, 2, [0], [1], [0.0], drop_zeros=False)
    >>> pickle.loads(pickle.dumps(m)).nnz
    1
)doc";

// Pointers and indices serve as positions into other arrays, so a state has to fit together as a
// whole before a matrix is made from it; matching types alone are not enough.
inline constexpr const char* sparse_setstate = R"doc(Pickle support: fills an unconstructed matrix from a __getstate__ state.

Raises:
    TypeError, ValueError: "invalid sparse matrix state" for a state that is
        not a well-formed matrix.
)doc";

// As a matrix does not change after construction, the copy cannot drift from its source;
// independence here concerns storage and lifetime.
inline constexpr const char* sparse_copy_hook = R"doc(copy.copy(m): an equal, independent matrix.

Example:
    >>> import copy
    >>> copy.copy(vel.CsrMatrix([[1, 0]]))
    csr_matrix(1 x 2, nnz=1)
)doc";

inline constexpr const char* sparse_deepcopy_hook = R"doc(copy.deepcopy(m): an equal, independent matrix.

Example:
    >>> import copy
    >>> copy.deepcopy(vel.CscMatrix([[1, 0]]))
    csc_matrix(1 x 2, nnz=1)
)doc";

// ---- module functions ------------------------------------------------------------

inline constexpr const char* array = R"doc(A new Array from an Array, a buffer (PEP 3118) or nested lists and tuples.

The data is always copied. Conversion order: an Array is copied (and
converted when dtype differs); then any object exporting the buffer protocol
(NumPy arrays, memoryview, array.array, bytes) is read element by element;
then nested lists and tuples of bools, ints and floats. Nothing else is
consulted (use from_dlpack for DLPack producers).

Empty sequences give empty arrays (f64 unless a dtype is given), and a buffer
may have empty axes or none at all (a NumPy scalar gives an array of shape ()).

Args:
    data: the source.
    dtype: the element type, or None for the natural one (sequences: f64 if any
        float, else i64 if any int, else bool; buffers: by their format).

Returns:
    A new Array.

Raises:
    TypeError: "expected a sequence, buffer, or velmora Array", "velmora arrays
        only support bool, int and float elements", "unsupported buffer format",
        "cannot convert non-integral float to integer dtype".
    ValueError: "ragged nested sequence".

Example:
    >>> vel.array([[1, 2], [3, 4]])
    array([[1, 2], [3, 4]], dtype=i64)
    >>> vel.array([1, 2.5]).dtype, vel.array([1.0, 2.0], dtype=vel.i32)
    (dtype('f64'), array([1, 2], dtype=i32))
)doc";

// Because the first form returns its argument, writing to the result also changes a; array() is
// the choice when a private copy is needed. The second call asks for another type and therefore
// has to convert.
inline constexpr const char* asarray = R"doc(data itself when it is already an Array of the wanted type, else array(data, dtype).

Args:
    data: the source, as for array().
    dtype: the element type, or None to keep an Array's own.

Raises:
    The errors of array().

Example:
    >>> a = vel.arange(3)
    >>> vel.asarray(a) is a, vel.asarray(a, dtype=vel.f64)
    (True, array([0.0, 1.0, 2.0], dtype=f64))
)doc";

// Built like the operator tail: it opens with the blank line after the summary and ends after the
// Example heading, leaving the four-space indent to the example. The long error messages are
// wrapped by hand inside the text, so the line breaks there belong to the documentation, not to
// the messages.
#define VELMORA_FILLED_TAIL                                                                      \
    "\n\nArgs:\n"                                                                                  \
    "    shape: an int or a list/tuple of ints, each at least 1.\n"                                  \
    "    dtype: the element type; f64 when None.\n\n"                                                \
    "Raises:\n"                                                                                      \
    "    ValueError: \"dimensions must be positive\", \"Array: shape cannot be empty\".\n"          \
    "    TypeError: \"shape must be an int or a sequence of ints\", \"dtype must be one\n"          \
    "        of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_\".\n\n"                               \
    "Example:\n"
// Works by literal pasting, so summary and example must be string literals, and the tail must
// still be defined at each use.
#define VELMORA_FILLED_DOC(summary, example) summary VELMORA_FILLED_TAIL example

// The dtype in the example overrides the f64 default, which is why the zeros print without a
// decimal point.
inline constexpr const char* zeros = VELMORA_FILLED_DOC("A new array of the given shape, filled with zeros.", R"doc(    >>> vel.zeros((2, 2), dtype=vel.i32)
    array([[0, 0], [0, 0]], dtype=i32)
)doc");
inline constexpr const char* ones = VELMORA_FILLED_DOC("A new array of the given shape, filled with ones.", R"doc(    >>> vel.ones(3)
    array([1.0, 1.0, 1.0], dtype=f64)
)doc");
// Zeroed contents are part of the promise, so swapping in unfilled storage would break callers.
// Internally such storage does exist, as in copy_tensor, which writes each element before handing
// the array out.
inline constexpr const char* empty = VELMORA_FILLED_DOC(
    "A new array of the given shape; unlike NumPy's, its elements are zero.", R"doc(    >>> vel.empty(2)
    array([0.0, 0.0], dtype=f64)
)doc");
#undef VELMORA_FILLED_DOC
#undef VELMORA_FILLED_TAIL

// Without the dtype the int 7 would choose i64. A float is accepted for an integer type when it is
// whole: 7.0 passes and 7.5 raises.
inline constexpr const char* full = R"doc(A new array of the given shape with every element equal to fill_value.

Args:
    shape: an int or a list/tuple of ints, each at least 1.
    fill_value: a Python bool, int or float.
    dtype: the element type; when None, f64 for a float, i64 for an int, bool
        for a bool.

Raises:
    TypeError: "full(): fill value must be a scalar", "cannot convert
        non-integral float to i32" (or i64).
    ValueError: "dimensions must be positive".

Example:
    >>> vel.full((2, 2), 7, dtype=vel.i32)
    array([[7, 7], [7, 7]], dtype=i32)
)doc";

// The descending range stops at 1, since the next value, -1, lies beyond 0. In the float case i =
// 4 would give 1.0, which is the excluded end. Computing start + i * step instead of adding the
// step repeatedly keeps rounding errors from piling up.
inline constexpr const char* arange = R"doc(Evenly spaced values from start (inclusive) to stop (exclusive).

arange(n) runs from 0 to n. With ints (and bools) only, an i64 array; with
any float, an f64 array whose element i is start + i * step.

Args:
    start: the first value (or the end, when stop is None).
    stop: the end, not included.
    step: the spacing, 1 when None.

Raises:
    TypeError: "arange arguments must be numbers".
    ValueError: "arange step cannot be 0", "Array: dimension cannot be 0" for
        an empty range.

Example:
    >>> vel.arange(5), vel.arange(5, 0, -2)
    (array([0, 1, 2, 3, 4], dtype=i64), array([5, 3, 1], dtype=i64))
    >>> vel.arange(0, 1, 0.25)
    array([0.0, 0.25, 0.5, 0.75], dtype=f64)
)doc";

// The entries are 1*5 + 2*6 = 17 and 3*5 + 4*6 = 39. A vector beside a matrix is an error here;
// the @ operator and matvec are the ways to multiply those.
inline constexpr const char* matmul = R"doc(Matrix product with batch broadcasting; two vectors give their dot product.

Operands are Arrays (or Python scalars) of the same element type; stacks of
matrices (ndim > 2) multiply pairwise with broadcast batch axes. Floating
results have the same bits at every size, thread count and instruction set.
The signature says Array, as NumPy's stubs do; dot() is typed as a scalar.

Raises:
    TypeError: "matmul expected arrays", mismatched element types.
    ValueError: "matmul requires >=2-D", inner extents that differ,
        "matmul: incompatible batch shapes".

Example:
    >>> vel.matmul(vel.array([[1, 2], [3, 4]]), vel.array([[5], [6]]))
    array([[17], [39]], dtype=i64)
)doc";

// Each result is the dot product of a row with x: 1 + 2 = 3 and 3 + 4 = 7. With a stack of
// matrices the leading axes carry over to the result.
inline constexpr const char* matvec = R"doc(Matrix-vector product A x (A may be a stack of matrices).

Raises:
    TypeError: "matvec expected arrays", mismatched element types.
    ValueError: "matvec: A must be >=2-D", "matvec inner dims".

Example:
    >>> vel.matvec(vel.array([[1, 2], [3, 4]]), vel.array([1, 1]))
    array([3, 7], dtype=i64)
)doc";

// Computed as 1*3 + 2*4 = 11. The element types have to match already, as nothing is promoted
// here, unlike in the arithmetic operators.
inline constexpr const char* dot = R"doc(Dot product of two 1-D arrays of the same element type, as a Python scalar.

Raises:
    TypeError: "dot expected arrays", mismatched element types.
    ValueError: "dot requires 1-D", "dot size mismatch".

Example:
    >>> vel.dot(vel.array([1, 2]), vel.array([3, 4]))
    11
)doc";

// Here p=0 selects the maximum norm, often written with infinity, and not the count of non-zero
// elements. For (3, -4) the three results are sqrt(9 + 16) = 5, 3 + 4 = 7 and max(3, 4) = 4.
inline constexpr const char* norm = R"doc(Vector norm of a 1-D array, as a float.

Args:
    a: a 1-D Array.
    p: 2 (Euclidean), 1 (sum of magnitudes) or 0 (largest magnitude).

Raises:
    ValueError: "norm requires 1-D", "norm: only p=0(inf),1,2".

Example:
    >>> v = vel.array([3.0, -4.0])
    >>> vel.norm(v), vel.norm(v, 1), vel.norm(v, p=0)
    (5.0, 7.0, 4.0)
)doc";

// Takes the elements whose row and column agree, (0, 0) and (1, 1). It undoes diag:
// diagonal(diag(v)) gives back v.
inline constexpr const char* diagonal = R"doc(The main diagonal of a 2-D array, as a new 1-D Array.

Raises:
    ValueError: "diagonal requires 2-D".

Example:
    >>> vel.diagonal(vel.array([[1, 2], [3, 4]]))
    array([1, 4], dtype=i64)
)doc";

// A vector of n elements makes an n x n array, so memory grows with the square of the input
// length.
inline constexpr const char* diag = R"doc(A square 2-D array with the given 1-D array on its diagonal.

Raises:
    ValueError: "diag requires 1-D".

Example:
    >>> vel.diag(vel.array([1, 2]))
    array([[1, 0], [0, 2]], dtype=i64)
)doc";

// Column 0 holds 1 and 3, so the larger 3 becomes the pivot, row 1 moves up and perm is [1, 0].
// The multiplier is 1/3, leaving 2 - 4/3 = 2/3 as the last pivot. In integer arithmetic that
// multiplier truncates to 0, so integer factors need not reproduce A[perm].
inline constexpr const char* lu = R"doc(LU factorisation with partial pivoting of a square matrix: (L, U, perm).

L is unit lower triangular, U upper triangular, perm (i64) the row order:
A[perm] = L @ U. Integer matrices are factorised in their own type, so
divisions truncate.

Raises:
    TypeError: "lu does not support bool arrays".
    ValueError: "lu requires 2-D", "lu requires square".

Example:
    >>> L, U, perm = vel.lu(vel.array([[1.0, 2.0], [3.0, 4.0]]))
    >>> perm, U[0]
    (array([1, 0], dtype=i64), array([3.0, 4.0], dtype=f64))
)doc";

// The determinant is 4*3 - 1*1 = 11, so x is 1/11 and 7/11, the same system that the
// conjugate-gradient examples solve. Rounding keeps the example free of last-digit differences.
inline constexpr const char* solve = R"doc(Solves A x = b for a square A by LU with partial pivoting.

Args:
    A: a square 2-D Array.
    b: a 1-D Array, or 2-D for several right-hand sides, of A's element type.
        Integer systems are solved in integer arithmetic (truncating).

Raises:
    TypeError: "solve expected arrays", "solve requires matching dtypes",
        "solve does not support bool arrays".
    ValueError: "solve: b size mismatch", "solve: b shape mismatch".
    RuntimeError: "solve: singular matrix".

Example:
    >>> A = vel.array([[4.0, 1.0], [1.0, 3.0]])
    >>> [round(x, 6) for x in vel.solve(A, vel.array([1.0, 2.0])).tolist()]
    [0.090909, 0.636364]
)doc";

// The reciprocals 1/2 and 1/4 are exact in f64. An integer matrix with the same diagonal could not
// hold them, so integer input suits matrices whose inverse is whole.
inline constexpr const char* inv = R"doc(The inverse of a square matrix (integer matrices invert in integer arithmetic).

Raises:
    TypeError: "inverse does not support bool arrays".
    ValueError: "inverse requires square 2-D".
    RuntimeError: the matrix is singular.

Example:
    >>> vel.inv(vel.array([[2.0, 0.0], [0.0, 4.0]]))
    array([[0.5, 0.0], [0.0, 0.25]], dtype=f64)
)doc";

// 1*4 - 2*3 = -2 stays a Python int. A value too large for the integer result raises, in contrast
// to sum, where integers wrap.
inline constexpr const char* det = R"doc(The determinant of a square matrix, as a Python float (int for integer matrices).

Raises:
    TypeError: "det does not support bool arrays".
    ValueError: the matrix is not square 2-D.
    OverflowError: "det: integer determinant overflows".

Example:
    >>> vel.det(vel.array([[1, 2], [3, 4]])), vel.det(vel.array([[2.0, 0.0], [0.0, 3.0]]))
    (-2, 6.0)
)doc";

// In the first matrix one row is twice the other, so elimination leaves a single non-zero pivot;
// the matrix of ones does the same. The threshold compares pivots as they are, so scaling a matrix
// can change its rank unless tol is scaled too.
inline constexpr const char* rank = R"doc(The numerical rank: pivots of magnitude above tol in elimination.

Args:
    A: a 2-D Array.
    tol: the pivot threshold.

Raises:
    ValueError: "rank requires 2-D".

Example:
    >>> vel.rank(vel.array([[1.0, 2.0], [2.0, 4.0]])), vel.rank(vel.ones((3, 3)), tol=1e-12)
    (1, 1)
)doc";

// The first column has length sqrt(9 + 16) = 5, and its projection onto the second is (3*0 + 4*5)
// / 5 = 4. The example takes absolute values because a column of Q and the matching row of R may
// both change sign without changing the product.
inline constexpr const char* qr = R"doc(QR factorisation of an m x n matrix with m >= n: (Q, R), A = Q @ R.

Raises:
    ValueError: "qr requires 2-D", "qr requires m>=n".
    RuntimeError: "qr: rank-deficient column".

Example:
    >>> Q, R = vel.qr(vel.array([[3.0, 0.0], [4.0, 5.0]]))
    >>> [round(abs(x), 6) for x in R.tolist()[0]]
    [5.0, 4.0]
)doc";

// Worked by columns: sqrt(4) = 2, then 2 / 2 = 1, then sqrt(5 - 1*1) = 2. A value under the root
// that is not positive is the sign that A is not positive-definite.
inline constexpr const char* cholesky = R"doc(The lower-triangular L with A = L @ L.T for a symmetric positive-definite A.

Raises:
    ValueError: "cholesky requires 2-D", "cholesky requires square".
    RuntimeError: "cholesky: not positive-definite".

Example:
    >>> vel.cholesky(vel.array([[4.0, 2.0], [2.0, 5.0]]))
    array([[2.0, 0.0], [1.0, 2.0]], dtype=f64)
)doc";

// Which entries are read depends on the order, so an input that is not symmetric can be treated
// differently at order 16 and 17. The example's eigenvalues are 2 - 1 and 2 + 1; it sorts them
// upward, the reverse of the returned order. An eigenvector is fixed only up to its sign, so the
// example prints none.
inline constexpr const char* eig = R"doc(Eigenvalues and eigenvectors of a symmetric matrix: (values, vectors).

Only symmetric input is meaningful; symmetry is not checked. Up to order 16 the
classical Jacobi method runs (it reads both triangles); larger matrices are reduced
to tridiagonal form and solved by divide and conquer, reading only the lower
triangle. values (f64) are in descending order; column k of vectors is the unit
eigenvector of values[k]. f32 input is converted to f64 first.

Raises:
    TypeError: "eig requires a float array (f32 or f64)".
    ValueError: "eig_sym requires 2-D", "eig_sym requires square".
    RuntimeError: "eig: did not converge" (also for NaN or infinite input).

Example:
    >>> w, V = vel.eig(vel.array([[2.0, 1.0], [1.0, 2.0]]))
    >>> sorted(round(x, 6) for x in w.tolist())
    [1.0, 3.0]
)doc";

// The diagonal input is 3, 4 but S is 4, 3, so the columns of U and the rows of Vt are reordered
// to match. Their signs are not determined by A, which is why only S is shown.
inline constexpr const char* svd = R"doc(Singular value decomposition: (U, S, Vt) with A = U @ diag(S) @ Vt.

S holds the singular values in descending order. f32 and f64 only.

Raises:
    TypeError: "svd requires a float array (f32 or f64)".
    ValueError: "svd requires 2-D".

Example:
    >>> U, S, Vt = vel.svd(vel.array([[3.0, 0.0], [0.0, 4.0]]))
    >>> [round(x, 6) for x in S.tolist()]
    [4.0, 3.0]
)doc";

// There is another exit besides those two: the solver stops when p . Ap is too small for a step,
// the test that _cg_breaks_down exposes. The Dask entries run the solver's dot product and its
// three vector updates singly, so a change to the stopping rule concerns them too. No flag reports
// failure to converge; a caller who needs certainty has to compute b - A x.
inline constexpr const char* cg_solve = R"doc(Solves A x = b for a symmetric positive-definite CSR matrix by conjugate gradients.

Stops when the residual norm is below the fixed absolute tolerance 1e-8, or
after 1000 iterations (a non-converged result is returned as it stands).

Args:
    A: a square CsrMatrix.
    b: the right-hand side, converted as array(b) does; A's element type.

Raises:
    TypeError: "cg_solve requires matching dtypes", "cg_solve does not support
        bool arrays".
    ValueError: "cg_solve requires square", "cg_solve: b size mismatch".

Example:
    >>> A = vel.CsrMatrix([[4.0, 1.0], [1.0, 3.0]])
    >>> [round(x, 6) for x in vel.cg_solve(A, [1.0, 2.0]).tolist()]
    [0.090909, 0.636364]
)doc";

// The transposed int16 array arrives with shape (3, 2) and element strides (1, 3), so row r reads
// positions r and r + 3: 0 and 3, then 1 and 4, then 2 and 5. Widening follows import_dtype: 8-
// and 16-bit integers become i32, signed or not, while uint32 needs i64 because 4294967295 does
// not fit in an i32. After the copy the producer's tensor is released, so the result does not
// depend on it.
inline constexpr const char* from_dlpack = R"doc(A new Array holding a copy of any DLPack producer's CPU tensor.

Accepts f32, f64, i32, i64 and bool tensors, and narrower or unsigned integers
(widened to i32 or i64); any strides, any shape (also () and empty axes).

Args:
    x: an object with __dlpack__ (NumPy, PyTorch, JAX, CuPy on the host, ...).

Raises:
    TypeError: "from_dlpack expects an object with a __dlpack__ method",
        "unsupported DLPack dtype".
    BufferError: "from_dlpack: only CPU tensors can be imported".

Example:
    >>> import numpy
    >>> vel.from_dlpack(numpy.arange(6, dtype=numpy.int16).reshape(2, 3).T)
    array([[0, 3], [1, 4], [2, 5]], dtype=i32)
)doc";

// ---- creation from a few numbers or another array's shape -------------------------------

inline constexpr const char* eye = R"doc(A 2-D array with ones on diagonal k and zeros elsewhere (f64 unless dtype is given).

k > 0 is above the main diagonal, k < 0 below; n_cols defaults to n_rows.
Sizes of 0 give empty arrays.

Raises:
    ValueError: a negative n_rows or n_cols.
    TypeError: sizes or k that are not ints.

Example:
    >>> vel.eye(2, 3, k=1, dtype=vel.i32).tolist()
    [[0, 1, 0], [0, 0, 1]]
)doc";

// Equal to eye(n) with the diagonal at 0; the square form leaves no column count or offset to get
// wrong.
inline constexpr const char* identity = R"doc(The n x n identity matrix (f64 unless dtype is given).

Example:
    >>> vel.identity(2).tolist()
    [[1.0, 0.0], [0.0, 1.0]]
)doc";

// With the endpoint the step is 1 / (5 - 1) = 0.25, without it 1 / 4 = 0.25, so the two examples
// differ only in whether 1.0 is present. The last value is set to stop because start + i * step
// can miss it by a rounding error.
inline constexpr const char* linspace = R"doc(num evenly spaced values from start to stop (stop included when endpoint).

Element i is start + i * step, as in NumPy, and the last one is stop itself
when endpoint is True. The result is f64, or f32 when dtype says so (other
dtypes raise TypeError). num = 0 gives an empty array.

Example:
    >>> vel.linspace(0, 1, 5).tolist()
    [0.0, 0.25, 0.5, 0.75, 1.0]
    >>> vel.linspace(0, 1, 4, endpoint=False).tolist()
    [0.0, 0.25, 0.5, 0.75]
)doc";

// Inputs of lengths 3 and 2 give grids of shape (2, 3): gx repeats the first input as rows, gy the
// second as columns. With "ij" both would be (3, 2).
inline constexpr const char* meshgrid = R"doc(Coordinate grids from 1-D arrays: one array per input, each of the grid's shape.

With indexing="xy" (Cartesian, the default) the first two axes of the grid are
swapped, so for inputs of lengths m and n the grids have shape (n, m);
"ij" keeps the order (m, n). Each grid keeps its input's element type.

Example:
    >>> gx, gy = vel.meshgrid(vel.array([1, 2, 3]), vel.array([10, 20]))
    >>> gx.tolist(), gy.tolist()
    ([[1, 2, 3], [1, 2, 3]], [[10, 10, 10], [20, 20, 20]])
)doc";

// Element (i, j) stays when j - i <= k, so k = 0 keeps the diagonal itself and k = -1 drops it.
inline constexpr const char* tril = R"doc(A copy with the elements above diagonal k of every matrix set to zero.

x has at least two axes (a stack of matrices); k > 0 keeps more diagonals.

Example:
    >>> vel.tril(vel.ones((3, 3), dtype=vel.i32)).tolist()
    [[1, 0, 0], [1, 1, 0], [1, 1, 1]]
)doc";

// Element (i, j) stays when j - i >= k. With k = 1 that leaves (0, 1), (0, 2) and (1, 2), and the
// diagonal goes.
inline constexpr const char* triu = R"doc(A copy with the elements below diagonal k of every matrix set to zero.

Example:
    >>> vel.triu(vel.ones((3, 3), dtype=vel.i32), k=1).tolist()
    [[0, 1, 1], [0, 0, 1], [0, 0, 0]]
)doc";

// Wider than zeros(), which wants at least one axis and extents of at least 1; here the shape
// comes from an existing array and may be () or empty.
inline constexpr const char* zeros_like = R"doc(Zeros of x's shape (shape () and empty shapes too) and of x's dtype unless dtype is given.

Example:
    >>> vel.zeros_like(vel.array([[1, 2]])).tolist()
    [[0, 0]]
)doc";

// In a bool array a one is True, so the result says nothing about the values 1.5 and 2.5 in x,
// only about their number.
inline constexpr const char* ones_like = R"doc(Ones of x's shape and of x's dtype unless dtype is given.

Example:
    >>> vel.ones_like(vel.array([1.5, 2.5]), dtype=vel.bool).tolist()
    [True, True]
)doc";

// Zeroed like empty(), so a caller may read the elements before writing them.
inline constexpr const char* empty_like = R"doc(An array of x's shape and dtype (unless dtype is given); its elements are zero.

Example:
    >>> vel.empty_like(vel.array([1, 2, 3])).shape
    (3,)
)doc";

inline constexpr const char* full_like = R"doc(fill_value in x's shape, of x's dtype unless dtype is given.

The fill value converts as full() converts it.

Example:
    >>> vel.full_like(vel.array([1.0, 2.0]), 7).tolist()
    [7.0, 7.0]
)doc";

// ---- shaping, joining and selecting --------------------------------------------------

inline constexpr const char* concat = R"doc(The arrays joined along an existing axis (axis=None: their flattened elements).

The arrays need the same number of axes and equal extents except along
axis; mixed element types join in the type the operators' promotion gives
(bool with bool stays bool).

Example:
    >>> vel.concat([vel.array([[1, 2]]), vel.array([[3, 4], [5, 6]])]).tolist()
    [[1, 2], [3, 4], [5, 6]]
    >>> vel.concat([vel.array([[1, 2]]), vel.array([[3]])], axis=1).tolist()
    [[1, 2, 3]]
)doc";

// On axis 1 the new axis counts the inputs within each row, so result[i][j] is arrays[j][i]: the
// first row collects 1 and 3.
inline constexpr const char* stack = R"doc(The arrays (all of one shape) joined along a new axis.

Example:
    >>> vel.stack([vel.array([1, 2]), vel.array([3, 4])], axis=1).tolist()
    [[1, 3], [2, 4]]
)doc";

// Reverses stack along the same axis. Splitting on axis 1 gives one array per column, each a copy.
inline constexpr const char* unstack = R"doc(The arrays x holds along axis, as a tuple, each without that axis.

Example:
    >>> [a.tolist() for a in vel.unstack(vel.array([[1, 2], [3, 4]]), axis=1)]
    [[1, 3], [2, 4]]
)doc";

// The position refers to the result's axes, not to those of x: -1 on a 1-D array means the last of
// two axes, hence (2, 1).
inline constexpr const char* expand_dims = R"doc(A copy of x with a new axis of extent 1 at axis (an int or a tuple of positions).

Example:
    >>> vel.expand_dims(vel.array([1, 2]), axis=-1).shape
    (2, 1)
)doc";

// Naming axis 0 removes just that one, so the trailing 1 remains. With None the result would be
// (3,), which can surprise code whose data axis happens to have extent 1.
inline constexpr const char* squeeze = R"doc(A copy of x without the axes of extent 1 named by axis (all of them for None).

Raises:
    ValueError: a named axis whose extent is not 1.

Example:
    >>> vel.squeeze(vel.zeros((1, 3, 1)), axis=0).shape
    (3, 1)
)doc";

// Axis 1 reverses within each row and leaves the order of the rows; with None both would turn,
// giving [[4, 3], [2, 1]].
inline constexpr const char* flip = R"doc(A copy of x with the order of the elements reversed along axis (every axis for None).

Example:
    >>> vel.flip(vel.array([[1, 2], [3, 4]]), axis=1).tolist()
    [[2, 1], [4, 3]]
)doc";

// Element i moves to (i + shift) mod n: the 4 at position 3 goes to (3 + 1) mod 4 = 0. A negative
// shift moves the other way.
inline constexpr const char* roll = R"doc(A copy of x with its elements moved shift places along axis, wrapping around.

Without axis the flattened array rolls and keeps x's shape; a tuple of shifts
goes with a tuple of axes.

Example:
    >>> vel.roll(vel.array([1, 2, 3, 4]), 1).tolist()
    [4, 1, 2, 3]
)doc";

// The axes not named keep their order: taking axis 0 out of (2, 3, 4) leaves (3, 4), and the 2
// goes to the end.
inline constexpr const char* moveaxis = R"doc(A copy of x with the axes source moved to the positions destination.

Example:
    >>> vel.moveaxis(vel.zeros((2, 3, 4)), 0, -1).shape
    (3, 4, 2)
)doc";

// Axis k of the result is axis axes[k] of x, so (2, 0, 1) picks the extents 4, 2, 3. Read the
// other way round, it would give (3, 4, 2).
inline constexpr const char* permute_dims = R"doc(A copy of x with its axes in the order axes (a permutation of all of them).

Example:
    >>> vel.permute_dims(vel.zeros((2, 3, 4)), (2, 0, 1)).shape
    (4, 2, 3)
)doc";

// The function form of the mT property; stack axes in front of the last two stay where they are.
inline constexpr const char* matrix_transpose = R"doc(The transpose of every matrix of x (the last two axes swapped), as a copy.

Example:
    >>> vel.matrix_transpose(vel.array([[1, 2, 3]])).tolist()
    [[1], [2], [3]]
)doc";

// Shapes align at the last axis, so (2,) is treated as (1, 2) and its one row is repeated. The
// repeats are real elements, so writing to one leaves the others alone.
inline constexpr const char* broadcast_to = R"doc(x repeated to the given shape by the broadcasting rule, as a new array.

Raises:
    ValueError: a shape x does not broadcast to.

Example:
    >>> vel.broadcast_to(vel.array([1, 2]), (2, 2)).tolist()
    [[1, 2], [1, 2]]
)doc";

// Shape (3,) counts as (1, 3) and meets (2, 1): each extent of 1 stretches to the other's, giving
// (2, 3) for both.
inline constexpr const char* broadcast_arrays = R"doc(The arrays broadcast against each other: a list of new arrays of one shape.

Example:
    >>> [a.shape for a in vel.broadcast_arrays(vel.zeros((2, 1)), vel.zeros(3))]
    [(2, 3), (2, 3)]
)doc";

// The new extent is the sum of the counts: 1 + 3 = 4 in the second example, where the 1 appears
// once and the 2 three times. A count of 0 removes its element.
inline constexpr const char* repeat = R"doc(Each element repeated: repeats is one count, or one count per element along axis.

Without axis the flattened array is repeated.

Raises:
    ValueError: a negative count, or as many counts as neither 1 nor the extent.

Example:
    >>> vel.repeat(vel.array([1, 2]), 2).tolist()
    [1, 1, 2, 2]
    >>> vel.repeat(vel.array([[1, 2]]), vel.array([1, 3]), axis=1).tolist()
    [[1, 2, 2, 2]]
)doc";

// The whole array repeats as a block, whereas repeat doubles each element in place. With two
// counts for one axis, x is treated as (1, 2) and the result is (2, 4).
inline constexpr const char* tile = R"doc(x repeated reps times along each axis (reps aligned with the last axes).

Example:
    >>> vel.tile(vel.array([1, 2]), (2, 2)).tolist()
    [[1, 2, 1, 2], [1, 2, 1, 2]]
)doc";

// The -1 is worked out as 6 / 3 = 2. A count that the known extents do not divide is an error,
// which is the point of choosing this function over Array.reshape.
inline constexpr const char* reshape_exact = R"doc(x's elements in row-major order under a shape with the same element count.

One extent may be -1: it takes the value that keeps the count. Unlike
Array.reshape, which pads or truncates, a different element count is an
error. Shape () and extents of 0 are allowed.

Raises:
    ValueError: "reshape: cannot reshape an array of N elements into shape S".

Example:
    >>> vel.reshape_exact(vel.arange(6), (-1, 3)).tolist()
    [[0, 1, 2], [3, 4, 5]]
)doc";

// The scalar 0 acts as an i64 and is broadcast to three elements, so the type stays i64. Both
// alternatives are evaluated by Python before the call, so a condition cannot protect against an
// error in one of them.
inline constexpr const char* where = R"doc(x1 where condition is true, x2 elsewhere; the three broadcast together.

x1 and x2 may be Python scalars; their element types promote as for the
operators (two bools stay bool). A condition that is not bool counts its
non-zero elements as true.

Example:
    >>> vel.where(vel.array([True, False, True]), vel.array([1, 2, 3]), 0).tolist()
    [1, 0, 3]
)doc";

// Indexing axis 0 of a (2, 2) array with three indices gives shape (3, 2): row 1, row 0, row 1. An
// index may occur more than once, so the result can be larger than x.
inline constexpr const char* take = R"doc(The elements of x at integer indices along axis (of the flattened x for None).

Negative indices count from the end. The result has x's shape with axis
replaced by the shape of indices.

Raises:
    IndexError: an index outside the axis.
    TypeError: indices that are not integers.

Example:
    >>> vel.take(vel.array([[1, 2], [3, 4]]), vel.array([1, 0, 1]), axis=0).tolist()
    [[3, 4], [1, 2], [3, 4]]
)doc";

// Unlike take, each line along the axis has its own indices. Here row 0 is read at 0, 2, 1, giving
// 10, 20, 30, the way an argsort result is applied to its source.
inline constexpr const char* take_along_axis = R"doc(result[..., j, ...] = x[..., indices[..., j, ...], ...] along axis.

indices has as many axes as x and broadcasts with it on the other axes.

Example:
    >>> x = vel.array([[10, 30, 20]])
    >>> vel.take_along_axis(x, vel.array([[0, 2, 1]]), axis=1).tolist()
    [[10, 20, 30]]
)doc";

// Each round shortens the axis by one: 4 - 1, 9 - 4 and 16 - 9 give three values from four.
// Prepending 0 makes the input 0, 1, 4, 9, so the result keeps the original length of three and
// starts with 1 - 0 = 1.
inline constexpr const char* diff = R"doc(The n-th difference along axis: x[i + 1] - x[i], n times over.

prepend and append (arrays or scalars) join x along axis first. Integers
wrap; for bool the difference is x[i + 1] != x[i].

Example:
    >>> vel.diff(vel.array([1, 4, 9, 16])).tolist()
    [3, 5, 7]
    >>> vel.diff(vel.array([1, 4, 9]), prepend=0).tolist()
    [1, 3, 5]
)doc";

} // namespace velmora::bindings::doc
