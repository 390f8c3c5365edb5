// New arrays from a shape or a range.
#include "arguments.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/core/shape.hpp"
#include "velmora/core/wrapping.hpp"
#include "velmora/manipulation/creation.hpp"

#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>

namespace velmora::bindings {
namespace {

// Builds new arrays for Python: from a shape, from the shape of another array, by keeping a
// triangle, or from a few numbers. Arguments are parsed first; where a dtype can be chosen, a
// dispatch turns its code into the type T, and the resulting Array<T> is wrapped in a VelArray.
// The code that may run without the interpreter lock works on C++ values only, so Python objects
// must be converted before it starts. The last function binds everything to module names.
DType dtype_or(nb::handle dtype, DType fallback) {
    std::optional<DType> code = parse_dtype(dtype);
    // The fallback stands in for None only; a wrong dtype object has already thrown in
    // parse_dtype.
    return code ? *code : fallback;
}

// The shape functions make arrays with at least one axis (an empty shape is
// refused; the parser has already refused extents below 1). Checked where the
// array is built, after the dtype and the fill value, as it always was.
template <class T>
VelArray filled(std::vector<size_t> shape, T value) {
    require_positive_extents(shape);
    // Every element is written by the fill below, which is what makes no_fill usable here. The
    // extents are checked before this line because shape is moved from.
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    std::fill(out.data(), out.data() + out.size(), value);
    return VelArray(std::move(out));
}

VelArray zeros(nb::handle shape_arg, nb::handle dtype) {
    std::vector<size_t> shape = parse_shape(shape_arg);
    return dispatch_dtype(dtype_or(dtype, DType::Float64), [&](auto tag) {
        using T = decltype(tag);
        require_positive_extents(shape);
        // There is no separate fill: this relies on the constructor without no_fill to zero the
        // elements.
        return VelArray(Array<T>(std::move(shape)));
    });
}

VelArray ones(nb::handle shape_arg, nb::handle dtype) {
    std::vector<size_t> shape = parse_shape(shape_arg);
    return dispatch_dtype(dtype_or(dtype, DType::Float64), [&](auto tag) {
        using T = decltype(tag);
        return filled<T>(std::move(shape), T(1));
    });
}

// Reads the fill value for an integer element type: 3.0 is taken as 3, while 3.5 and NaN raise
// TypeError.
template <class T>
T integer_fill(nb::handle fill) {
    // This double serves to test for a fraction. An int above 2^53 may be rounded here but stays
    // whole, so it still passes.
    double d = nb::cast<double>(fill);
    if (std::isnan(d) || std::trunc(d) != d)
        throw nb::type_error(("cannot convert non-integral float to " + std::string(element_traits<T>.name)).c_str());
    // Kind 3 is a float. Infinity equals its own truncation, so it gets past the test above and is
    // left to convert_element.
    if (scalar_kind(fill) == 3) return convert_element<T>(d);
    // Ints are read again as int64 instead of through d, which would lose digits: 9007199254740993
    // would become 9007199254740992.
    return convert_element<T>(nb::cast<int64_t>(fill));
}

// The fill value stored in an array of T.
template <class T>
T fill_as(nb::handle fill) {
    // bool has to be tested first, because it is not a floating-point type and would otherwise end
    // up in integer_fill.
    if constexpr (std::is_same_v<T, bool>) return nb::cast<bool>(fill);
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(nb::cast<double>(fill));
    else return integer_fill<T>(fill);
}

VelArray full(nb::handle shape_arg, nb::handle fill, nb::handle dtype) {
    std::vector<size_t> shape = parse_shape(shape_arg);
    const int kind = scalar_kind(fill);
    if (kind == 0) throw nb::type_error("full(): fill value must be a scalar");
    // Without a dtype the fill value decides: 2.5 gives Float64, True gives Bool and 7 gives
    // Int64.
    const DType natural = kind == 3 ? DType::Float64 : kind == 1 ? DType::Bool : DType::Int64;
    return dispatch_dtype(dtype_or(dtype, natural), [&](auto tag) {
        using T = decltype(tag);
        // fill_as runs before the body of filled(), so a fill value that cannot be converted is
        // reported ahead of an empty shape.
        return filled<T>(std::move(shape), fill_as<T>(fill));
    });
}

// ---- from another array's shape ------------------------------------------------------

// An array of x's shape (shape () and empty shapes included) and of dtype, or of
// x's own element type, holding `fill` (converted as full() converts it), or
// `constant` when fill is None.
VelArray like(nb::handle x, nb::handle fill, nb::handle dtype, const char* op, int constant = 0) {
    // Keeps an array converted from a list or buffer alive for the whole call; *a refers to it.
    ArrayArg a(x);
    const std::vector<size_t> shape = shape_of(*a);
    // None skips this test because it selects `constant`.
    if (!fill.is_none() && scalar_kind(fill) == 0)
        throw nb::type_error((std::string(op) + "(): fill value must be a scalar").c_str());
    return dispatch_dtype(dtype_or(dtype, dtype_code(*a)), [&](auto tag) {
        using T = decltype(tag);
        // Converted before the lock can be released, since fill is a Python object.
        const T value = fill.is_none() ? T(constant) : fill_as<T>(fill);
        return unlocked_if(large_work(static_cast<double>(size_of(*a))),
                           [&] { return VelArray(filled_like<T>(shape, value)); });
    });
}

// The None passed here tells like() to use its constant, which is 0 unless given.
VelArray zeros_like(nb::handle x, nb::handle dtype) { return like(x, nb::none(), dtype, "zeros_like"); }
VelArray ones_like(nb::handle x, nb::handle dtype) { return like(x, nb::none(), dtype, "ones_like", 1); }
VelArray full_like(nb::handle x, nb::handle fill, nb::handle dtype) {
    // Refused here because like() would read None as a request for its constant and fill the array
    // with 0.
    if (fill.is_none()) throw nb::type_error("full_like(): fill value must be a scalar");
    return like(x, fill, dtype, "full_like");
}

VelArray triangle_of(nb::handle x, nb::handle k_arg, bool lower) {
    // k is parsed before x is converted, so a bad k is reported without first copying a long list.
    const int64_t k = int_arg(k_arg, lower ? "tril" : "triu", "k");
    ArrayArg a(x);
    return unlocked_if(large_work(static_cast<double>(size_of(*a))), [&] {
        return visit([&](const auto& v) { return VelArray(triangle(v, k, lower)); }, *a);
    });
}

// ---- from a few numbers ----------------------------------------------------------------

size_t count_arg(nb::handle o, const char* op, const char* name) {
    const int64_t n = int_arg(o, op, name);
    // 0 passes, so an empty matrix or a linspace of no points can be requested.
    if (n < 0) throw nb::value_error((std::string(op) + ": " + name + " must be non-negative").c_str());
    return static_cast<size_t>(n);
}

VelArray eye_of(nb::handle rows_arg, nb::handle cols_arg, nb::handle k_arg, nb::handle dtype) {
    const size_t rows = count_arg(rows_arg, "eye", "n_rows");
    // Without n_cols the matrix is square: eye(3) is 3 by 3.
    const size_t cols = cols_arg.is_none() ? rows : count_arg(cols_arg, "eye", "n_cols");
    const int64_t k = int_arg(k_arg, "eye", "k");
    return dispatch_dtype(dtype_or(dtype, DType::Float64), [&](auto tag) {
        using T = decltype(tag);
        // The result is not used; the call is there to refuse a size that does not fit before
        // anything is allocated. It sits inside the dispatch because it needs the size of T.
        checked_element_count({rows, cols}, sizeof(T));
        return VelArray(eye<T>(rows, cols, k));
    });
}

VelArray identity(nb::handle n_arg, nb::handle dtype) {
    const size_t n = count_arg(n_arg, "identity", "n");
    return dispatch_dtype(dtype_or(dtype, DType::Float64), [&](auto tag) {
        using T = decltype(tag);
        checked_element_count({n, n}, sizeof(T));
        // The same builder as eye(), with equal sides and the main diagonal.
        return VelArray(eye<T>(n, n, 0));
    });
}

double real_arg(nb::handle o, const char* op, const char* name) {
    // Only non-scalars are refused, so a bool passes as a number. An int is converted to double,
    // which may round it above 2^53.
    if (scalar_kind(o) == 0)
        throw nb::type_error((std::string(op) + ": " + name + " must be an int or a float").c_str());
    return nb::cast<double>(o);
}

VelArray linspace_of(nb::handle start_arg, nb::handle stop_arg, nb::handle num_arg, nb::handle endpoint_arg,
                     nb::handle dtype) {
    const double start = real_arg(start_arg, "linspace", "start"), stop = real_arg(stop_arg, "linspace", "stop");
    const size_t num = count_arg(num_arg, "linspace", "num");
    // Only the two bool objects are accepted; 0 and 1 raise TypeError.
    if (!PyBool_Check(endpoint_arg.ptr())) throw nb::type_error("linspace: endpoint must be True or False");
    const bool endpoint = endpoint_arg.ptr() == Py_True;
    const DType t = dtype_or(dtype, DType::Float64);
    // Has to come before dispatch_in, which is given the floating-point element types only.
    if (t != DType::Float32 && t != DType::Float64) throw nb::type_error("linspace: dtype must be f32 or f64");
    return dispatch_in<FloatElementTypes>(t, [&](auto tag) {
        using T = decltype(tag);
        checked_element_count({num}, sizeof(T));
        return unlocked_if(large_work(static_cast<double>(num)),
                           [&] { return VelArray(linspace<T>(start, stop, num, endpoint)); });
    });
}

nb::list meshgrid(nb::args arrays, nb::handle indexing) {
    // An argument that is not a string gets the same ValueError as an unknown word, and the cast
    // below then sees only a str.
    if (!PyUnicode_Check(indexing.ptr())) throw nb::value_error("meshgrid: indexing must be 'xy' or 'ij'");
    const std::string how = nb::cast<std::string>(indexing);
    if (how != "xy" && how != "ij") throw nb::value_error("meshgrid: indexing must be 'xy' or 'ij'");
    // Growing the vector moves its entries, which keeps them valid: a converted array lives on the
    // heap behind owned_, so h_ still points to it. An Array passed in is kept alive by `arrays`.
    std::vector<ArrayArg> xs;
    for (nb::handle o : arrays) xs.emplace_back(o);
    std::vector<size_t> shape;
    for (const ArrayArg& x : xs) {
        if (ndim_of(*x) != 1) throw nb::value_error("meshgrid: arrays must be 1-D");
        // Each input adds one axis of its own length to the grid.
        shape.push_back(shape_of(*x)[0]);
    }
    if (shape.size() > max_ndim) throw nb::value_error("too many dimensions (at most 64)");
    // Cartesian ("xy") indexing swaps the first two axes of the grid.
    const bool swap = how == "xy" && shape.size() >= 2;
    // With x of length 3 and y of length 2, "xy" gives grids of shape (2, 3) and "ij" gives (3,
    // 2).
    if (swap) std::swap(shape[0], shape[1]);
    // Multiplied as double so that a huge grid cannot wrap to a small number. The value only
    // decides whether to release the lock; the real size check is made for each grid below.
    double total = 1.0;
    for (size_t e : shape) total *= static_cast<double>(e);
    nb::list out;
    for (size_t i = 0; i < xs.size(); ++i) {
        // Follows the swap of the extents: input 0 varies along axis 1 and input 1 along axis 0,
        // while input 2 and later keep their own axis.
        const size_t axis = swap && i < 2 ? 1 - i : i;
        // Only building the grid may run unlocked. The conversion to a Python object and the
        // append happen after unlocked_if has returned, with the lock held again.
        out.append(nb::cast(unlocked_if(large_work(total), [&] {
            return visit([&](const auto& v) {
                // Inputs may differ in element type, so the byte size is checked for each one.
                checked_element_count(shape, sizeof(element_of<decltype(v)>));
                return VelArray(grid_axis(v, shape, axis));
            }, *xs[i]);
        })));
    }
    // With no inputs neither loop runs and the list is empty.
    return out;
}

bool is_int_zero(nb::handle o) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    // An int beyond the long long range counts as nonzero instead of raising here.
    return overflow == 0 && v == 0;
}

// nanobind turns std::length_error into a Python ValueError. Being noreturn, it lets callers carry
// on without a return of their own.
[[noreturn]] void too_many() { throw std::length_error("Array: too many elements"); }

// An empty range is refused, with the message of an empty axis.
void require_nonempty_range(size_t count) { require_positive_extents({count}); }

// ceil(span / step) for spans and steps of one sign, without overflow.
size_t integer_range_count(int64_t lo, int64_t hi, int64_t step) {
    int64_t span;
    // The distance itself can leave the int64 range, for instance from INT64_MIN to 1.
    if (__builtin_sub_overflow(hi, lo, &span)) too_many();
    // From 0 to 10 by 3 this gives (10 - 1) / 3 + 1 = 4, for 0, 3, 6 and 9. Subtracting 1 first
    // avoids span + step - 1, which could overflow.
    if (step >= 1 && span >= 1) return static_cast<size_t>((span - 1) / step) + 1;
    if (step < 0 && span < 0) {
        // Magnitudes in unsigned: -INT64_MIN does not fit a signed value.
        uint64_t mspan = 0 - static_cast<uint64_t>(span), mstep = 0 - static_cast<uint64_t>(step);
        // From 10 to 0 by -3 the magnitudes are 10 and 3, so the count is 9 / 3 + 1 = 4, for 10,
        // 7, 4 and 1.
        return static_cast<size_t>((mspan - 1) / mstep) + 1;
    }
    // Reached when both ends are equal or the step points away from hi. A step of 0 also ends
    // here, so neither division above can have a zero divisor.
    return 0;
}

VelArray arange(nb::handle start, nb::handle stop, nb::handle step) {
    nb::object lo_obj, hi_obj, step_obj;
    // With one argument, that argument is the end: arange(5) runs from 0 up to, but not including,
    // 5.
    if (stop.is_none()) {
        lo_obj = nb::int_(0);
        hi_obj = nb::borrow(start);
    } else {
        lo_obj = nb::borrow(start);
        hi_obj = nb::borrow(stop);
    }
    step_obj = step.is_none() ? nb::object(nb::int_(1)) : nb::borrow(step);
    const int klo = scalar_kind(lo_obj), khi = scalar_kind(hi_obj), kstep = scalar_kind(step_obj);
    if (klo == 0 || khi == 0 || kstep == 0) throw nb::type_error("arange arguments must be numbers");
    // Covers int steps only. A float step of 0.0 meets neither sign test below, so its count stays
    // 0 and it is refused as an empty range.
    if (kstep == 2 && is_int_zero(step_obj)) throw nb::value_error("arange step cannot be 0");

    // One float among the three is enough to make the whole range Float64.
    if (klo == 3 || khi == 3 || kstep == 3) {
        const double lo = nb::cast<double>(lo_obj), hi = nb::cast<double>(hi_obj), st = nb::cast<double>(step_obj);
        const double span = hi - lo;
        double count = 0.0;
        // From 0 to 1 by 0.3 the quotient is about 3.33, so the count is 4, for 0, 0.3, 0.6 and
        // 0.9. A NaN fails every comparison and leaves the count at 0.
        if ((st > 0 && span > 0) || (st < 0 && span < 0)) count = std::ceil(span / st);
        // Not finite or beyond any size: refuse before converting to an integer.
        if (!(count < 18446744073709551616.0)) too_many();
        require_nonempty_range(static_cast<size_t>(count));
        Array<double> out({static_cast<size_t>(count)}, Layout::RowMajor, no_fill);
        double* d = out.data();
        // Each value is computed from its index, so rounding errors do not add up as they would by
        // adding st repeatedly.
        for (size_t i = 0; i < out.size(); ++i) d[i] = static_cast<double>(i) * st + lo;
        return VelArray(std::move(out));
    }
    const int64_t lo = nb::cast<int64_t>(lo_obj), hi = nb::cast<int64_t>(hi_obj), st = nb::cast<int64_t>(step_obj);
    const size_t count = integer_range_count(lo, hi, st);
    // Must come before the allocation, so that an empty range never becomes an array.
    require_nonempty_range(count);
    Array<int64_t> out({count}, Layout::RowMajor, no_fill);
    int64_t* d = out.data();
    // The step after the last value may leave the int64 range: it wraps unused.
    int64_t v = lo;
    for (size_t i = 0; i < count; ++i, v = wrap::add(v, st)) d[i] = v;
    return VelArray(std::move(out));
}

} // namespace

void register_creation_functions(nb::module_& m) {
    // The none() marks let None reach the functions, so their own error messages are raised
    // instead of nanobind's report of a signature mismatch.
    m.def("zeros", &zeros, nb::arg("shape").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def zeros(shape: int | list[int] | tuple[int, ...], dtype: DType | None = None) -> Array"), doc::zeros);
    m.def("ones", &ones, nb::arg("shape").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def ones(shape: int | list[int] | tuple[int, ...], dtype: DType | None = None) -> Array"), doc::ones);
    // Bound to the same function as zeros, so callers get zeros and not leftover memory.
    m.def("empty", &zeros, nb::arg("shape").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def empty(shape: int | list[int] | tuple[int, ...], dtype: DType | None = None) -> Array"), doc::empty);
    m.def("full", &full, nb::arg("shape").none(), nb::arg("fill_value").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def full(shape: int | list[int] | tuple[int, ...], fill_value: int | float, dtype: DType | None = None) -> Array"), doc::full);
    m.def("arange", &arange, nb::arg("start").none(), nb::arg("stop") = nb::none(), nb::arg("step") = nb::none(),
          nb::sig("def arange(start: int | float, stop: int | float | None = None, step: int | float | None = None) -> Array"), doc::arange);
    m.def("eye", &eye_of, nb::arg("n_rows").none(), nb::arg("n_cols").none() = nb::none(), nb::arg("k").none() = 0,
          nb::arg("dtype").none() = nb::none(),
          nb::sig("def eye(n_rows: int, n_cols: int | None = None, k: int = 0, dtype: DType | None = None) -> Array"),
          doc::eye);
    m.def("identity", &identity, nb::arg("n").none(), nb::arg("dtype").none() = nb::none(),
          nb::sig("def identity(n: int, dtype: DType | None = None) -> Array"), doc::identity);
    m.def("linspace", &linspace_of, nb::arg("start").none(), nb::arg("stop").none(), nb::arg("num").none() = 50,
          nb::arg("endpoint").none() = true, nb::arg("dtype").none() = nb::none(),
          nb::sig("def linspace(start: int | float, stop: int | float, num: int = 50, endpoint: builtins.bool = True, "
                  "dtype: DType | None = None) -> Array"),
          doc::linspace);
    // The positional arguments all go to `arrays`, so indexing can be given by name only.
    m.def("meshgrid", &meshgrid, nb::arg("arrays"), nb::kw_only(), nb::arg("indexing").none() = "xy",
          nb::sig("def meshgrid(*arrays: Array, indexing: str = 'xy') -> list[Array]"), doc::meshgrid);
    // tril and triu differ only in the flag passed to triangle_of, which also selects the name
    // used in messages about k.
    m.def("tril", [](nb::handle x, nb::handle k) { return triangle_of(x, k, true); }, nb::arg("x").none(),
          nb::arg("k").none() = 0, nb::sig("def tril(x: Array, k: int = 0) -> Array"), doc::tril);
    m.def("triu", [](nb::handle x, nb::handle k) { return triangle_of(x, k, false); }, nb::arg("x").none(),
          nb::arg("k").none() = 0, nb::sig("def triu(x: Array, k: int = 0) -> Array"), doc::triu);
    m.def("zeros_like", &zeros_like, nb::arg("x").none(), nb::arg("dtype").none() = nb::none(),
          nb::sig("def zeros_like(x: Array, dtype: DType | None = None) -> Array"), doc::zeros_like);
    m.def("ones_like", &ones_like, nb::arg("x").none(), nb::arg("dtype").none() = nb::none(),
          nb::sig("def ones_like(x: Array, dtype: DType | None = None) -> Array"), doc::ones_like);
    // Shares zeros_like in the same way that empty shares zeros.
    m.def("empty_like", &zeros_like, nb::arg("x").none(), nb::arg("dtype").none() = nb::none(),
          nb::sig("def empty_like(x: Array, dtype: DType | None = None) -> Array"), doc::empty_like);
    m.def("full_like", &full_like, nb::arg("x").none(), nb::arg("fill_value").none(),
          nb::arg("dtype").none() = nb::none(),
          nb::sig("def full_like(x: Array, fill_value: int | float, dtype: DType | None = None) -> Array"),
          doc::full_like);
}

} // namespace velmora::bindings
