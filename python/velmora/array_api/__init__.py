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
functions, add, subtract, multiply, divide, equal, not_equal, negative,
positive, isnan, isinf, isfinite, take, matmul, reshape, all and any. The rest
of the standard is not here yet: a name is added once its results are the
standard's, and is absent until then.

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
    from_dlpack,
    full,
    full_like,
    ones,
    ones_like,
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
    add,
    divide,
    equal,
    isfinite,
    isinf,
    isnan,
    multiply,
    negative,
    not_equal,
    positive,
    subtract,
)
from ._indexing import take
from ._info import __array_namespace_info__
from ._linear_algebra import matmul
from ._manipulation import reshape
from ._utility import all, any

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
    "arange", "asarray", "empty", "empty_like", "from_dlpack", "full", "full_like",
    "ones", "ones_like", "zeros", "zeros_like",
    # element-wise functions
    "add", "divide", "equal", "isfinite", "isinf", "isnan", "multiply", "negative", "not_equal",
    "positive", "subtract",
    # indexing functions
    "take",
    # linear algebra functions
    "matmul",
    # manipulation functions
    "reshape",
    # utility functions
    "all", "any",
]
