"""velmora's namespace of the Python array API standard (version 2024.12).

``x.__array_namespace__()`` returns this module for every velmora array, so code
written against the standard runs on velmora arrays:

    >>> import velmora as vel
    >>> xp = vel.array([1.0, 2.0]).__array_namespace__()
    >>> xp.add(xp.asarray([1.0, 2.0], dtype=xp.float32), 1.0).dtype == xp.float32
    True

It holds what velmora computes with the standard's semantics today: the five
dtypes (bool, int32, int64, float32, float64 - velmora's own DType constants),
the constants, the inspection API, the data type functions, the creation
functions, the element-wise functions, matmul, matrix_transpose, the manipulation
functions (concat ... unstack, reshape), where, take, take_along_axis, diff,
statistics and searching (sum, prod, mean, var, std, min, max, cumulative_sum,
cumulative_prod, all, any, count_nonzero, argmin, argmax, nonzero), sorting
(sort, argsort, searchsorted), sets (unique_all, unique_counts,
unique_inverse, unique_values) and the linalg extension. The rest of the
standard is not here yet: a name is added once its results are the standard's,
and is absent until then.

The functions differ from the same-named ones of ``velmora`` where the standard
asks for it (a Python scalar beside an array takes the array's dtype, operands
of different kinds do not promote, asarray honours ``copy``); ``velmora`` itself
keeps its documented behaviour.
"""
import math as _math

from ._creation import (
    arange,
    asarray,
    empty,
    empty_like,
    eye,
    from_dlpack,
    full,
    full_like,
    linspace,
    meshgrid,
    ones,
    ones_like,
    tril,
    triu,
    zeros,
    zeros_like,
)
from ._dtypes import (
    astype,
    bool,
    can_cast,
    finfo,
    float32,
    float64,
    iinfo,
    int32,
    int64,
    isdtype,
    result_type,
)
from ._elementwise import (
    abs,
    acos,
    acosh,
    add,
    asin,
    asinh,
    atan,
    atan2,
    atanh,
    bitwise_and,
    bitwise_invert,
    bitwise_left_shift,
    bitwise_or,
    bitwise_right_shift,
    bitwise_xor,
    ceil,
    clip,
    conj,
    copysign,
    cos,
    cosh,
    divide,
    equal,
    exp,
    expm1,
    floor,
    floor_divide,
    greater,
    greater_equal,
    hypot,
    imag,
    isfinite,
    isinf,
    isnan,
    less,
    less_equal,
    log,
    log10,
    log1p,
    log2,
    logaddexp,
    logical_and,
    logical_not,
    logical_or,
    logical_xor,
    maximum,
    minimum,
    multiply,
    negative,
    nextafter,
    not_equal,
    positive,
    pow,
    real,
    reciprocal,
    remainder,
    round,
    sign,
    signbit,
    sin,
    sinh,
    sqrt,
    square,
    subtract,
    tan,
    tanh,
    trunc,
)
from ._indexing import take
from ._info import __array_namespace_info__
from ._indexing import take, take_along_axis
from ._linear_algebra import matmul, matrix_transpose, tensordot, vecdot
from ._manipulation import (
    broadcast_arrays,
    broadcast_to,
    concat,
    expand_dims,
    flip,
    moveaxis,
    permute_dims,
    repeat,
    reshape,
    roll,
    squeeze,
    stack,
    tile,
    unstack,
)
from ._searching import where
from ._utility import diff

# Statistics and searching.
from ._statistics import (
    all,
    any,
    argmax,
    argmin,
    count_nonzero,
    cumulative_prod,
    cumulative_sum,
    max,
    mean,
    min,
    nonzero,
    prod,
    std,
    sum,
    var,
)
from . import linalg

# Sorting, searchsorted and sets.
from ._sets import unique_all, unique_counts, unique_inverse, unique_values
from ._sorting import argsort, searchsorted, sort

__array_api_version__ = "2024.12"

e = _math.e
pi = _math.pi
inf = _math.inf
nan = _math.nan
newaxis = None

__all__ = [
    "__array_api_version__",
    "__array_namespace_info__",
    # constants
    "e", "inf", "nan", "newaxis", "pi",
    # data types
    "bool", "int32", "int64", "float32", "float64",
    # data type functions
    "astype", "can_cast", "finfo", "iinfo", "isdtype", "result_type",
    # creation functions
    "arange", "asarray", "empty", "empty_like", "eye", "from_dlpack", "full", "full_like",
    "linspace", "meshgrid", "ones", "ones_like", "tril", "triu", "zeros", "zeros_like",
    # element-wise functions
    "abs", "acos", "acosh", "add", "asin", "asinh", "atan", "atan2", "atanh", "bitwise_and",
    "bitwise_invert", "bitwise_left_shift", "bitwise_or", "bitwise_right_shift", "bitwise_xor",
    "ceil", "clip", "conj", "copysign", "cos", "cosh", "divide", "equal", "exp", "expm1", "floor",
    "floor_divide", "greater", "greater_equal", "hypot", "imag", "isfinite", "isinf", "isnan", "less",
    "less_equal", "log", "log1p", "log2", "log10", "logaddexp", "logical_and", "logical_not",
    "logical_or", "logical_xor", "maximum", "minimum", "multiply", "negative", "nextafter",
    "not_equal", "positive", "pow", "real", "reciprocal", "remainder", "round", "sign", "signbit", "sin",
    "sinh", "sqrt", "square", "subtract", "tan", "tanh", "trunc",
    # indexing functions
    "take", "take_along_axis",
    # linear algebra functions
    "matmul", "matrix_transpose", "tensordot", "vecdot",
    # the linear algebra extension
    "linalg",
    # manipulation functions
    "broadcast_arrays", "broadcast_to", "concat", "expand_dims", "flip", "moveaxis", "permute_dims",
    "repeat", "reshape", "roll", "squeeze", "stack", "tile", "unstack",
    # searching functions
    "where",
    # utility functions
    "diff",
    # statistics and searching
    "argmax", "argmin", "count_nonzero", "nonzero",
    "cumulative_prod", "cumulative_sum", "max", "mean", "min", "prod", "std", "sum", "var",
    "all", "any",
    # sorting functions, searchsorted and set functions
    "argsort", "sort", "searchsorted",
    "unique_all", "unique_counts", "unique_inverse", "unique_values",
]
