// The statistics functions (sum ... count_nonzero, the cumulative sums and
// products) and the searches argmin, argmax and nonzero, with the array API
// standard's signatures and result types. Arguments are converted first, the
// element type is chosen and dispatched on once, and the engine runs without
// the interpreter lock when the work is large.
#include "arguments.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "statistics_docs.hpp"

#include <deque>
#include <string>

#include "velmora/reduce/statistics.hpp"

namespace velmora::bindings {
namespace {

using Axes = std::optional<std::vector<int64_t>>;

// Takes True and False themselves and does not test other objects for truth, so 0, 1 and None are
// refused: keepdims=1 on sum gives "sum: keepdims must be a bool, not int". Python has just two
// bool objects, so comparing with Py_True reads the value.
bool bool_arg(nb::handle o, const char* op, const char* name) {
    if (!PyBool_Check(o.ptr()))
        throw nb::type_error((std::string(op) + ": " + name + " must be a bool, not " + Py_TYPE(o.ptr())->tp_name).c_str());
    return o.ptr() == Py_True;
}

// Sums and products: floats keep their type, integers and bools go to i64 (the
// default integer), and a dtype given names the type to compute in.
DType accumulation_type(DType input, nb::handle dtype, const char* op) {
    // A named type wins over the input's, even a narrower one: f64 input with dtype i32 is
    // computed in i32.
    if (std::optional<DType> named = parse_dtype(dtype)) {
        // Bool is turned away before the dispatch over NumericElementTypes, so the caller gets a
        // TypeError that names the function.
        if (element_info(*named).is_bool)
            throw nb::type_error((std::string(op) + ": dtype bool cannot hold a " + op + "; name a numeric type").c_str());
        return *named;
    }
    return element_info(input).is_float ? input : DType::Int64;
}

// Means and variances: floats keep their type, the others give f64.
DType float_type(DType input) { return element_info(input).is_float ? input : DType::Float64; }

// f(const Array<T>&) for x converted to T (when it is of another type), T the
// element type of `code` among List; without the interpreter lock when large.
template <class List, class F>
VelArray on_converted(const VelArray& x, DType code, const F& f) {
    // The tag serves only to carry the element type, which decltype reads back as T.
    return dispatch_in<List>(code, [&](auto tag) {
        using T = decltype(tag);
        // The body may run without the interpreter lock, so neither it nor f may touch Python
        // objects. Callers therefore turn axis, keepdims and the other options into plain C++
        // values beforehand.
        return unlocked_if(large_work(static_cast<double>(size_of(x))), [&] {
            // Room for the converted copy when x has another element type. It is declared outside
            // the call so that it outlives f, which takes its array by reference.
            std::optional<Array<T>> storage;
            return VelArray(f(array_as<T>(x, storage)));
        });
    });
}

// f(const Array<T>&) for x as it is.
template <class F>
VelArray on_input(const VelArray& x, const F& f) {
    // f is instantiated for every element type, bool included, and its result type may differ
    // between them. Wrapping the result in VelArray inside the visitor gives all branches one
    // return type.
    return unlocked_if(large_work(static_cast<double>(size_of(x))),
                       [&] { return visit([&](const auto& v) { return VelArray(f(v)); }, x); });
}

// None becomes an empty optional, which the engine takes as no axis chosen: the arg searches then
// flatten the array, and the cumulative functions accept it for 1-D input only.
std::optional<int64_t> optional_axis(nb::handle axis, const char* op) {
    if (axis.is_none()) return std::nullopt;
    return int_arg(axis, op, "axis");
}

VelArray sum(nb::handle x, nb::handle axis, nb::handle dtype, nb::handle keepdims) {
    // The options are checked before x is converted, so a wrong axis or keepdims raises before any
    // array work.
    const Axes axes = axes_arg(axis, "sum");
    const bool keep = bool_arg(keepdims, "sum", "keepdims");
    // Must stay alive until the return, because on_converted works on a reference to the array it
    // holds.
    ArrayArg a(x);
    // dtype is read after x because the default depends on x's type. For i32 [1, 2] the type is
    // i64, the elements are converted, and sum_over adds them to 3 in i64.
    return on_converted<NumericElementTypes>(*a, accumulation_type(dtype_code(*a), dtype, "sum"),
                                             [&](const auto& v) { return sum_over(v, axes, keep); });
}

VelArray prod(nb::handle x, nb::handle axis, nb::handle dtype, nb::handle keepdims) {
    const Axes axes = axes_arg(axis, "prod");
    const bool keep = bool_arg(keepdims, "prod", "keepdims");
    ArrayArg a(x);
    // The chosen type also sets the width at which products wrap: i32 input is multiplied in i64
    // unless dtype names i32.
    return on_converted<NumericElementTypes>(*a, accumulation_type(dtype_code(*a), dtype, "prod"),
                                             [&](const auto& v) { return prod_over(v, axes, keep); });
}

VelArray mean(nb::handle x, nb::handle axis, nb::handle keepdims) {
    const Axes axes = axes_arg(axis, "mean");
    const bool keep = bool_arg(keepdims, "mean", "keepdims");
    ArrayArg a(x);
    // float_type gives a float type for every input, so the division is not an integer one: i32
    // [1, 2] is converted to f64 and gives 1.5.
    return on_converted<FloatElementTypes>(*a, float_type(dtype_code(*a)),
                                           [&](const auto& v) { return mean_over(v, axes, keep); });
}

double correction_arg(nb::handle o, const char* op) {
    // Bool needs its own test, since Python's bool is a subclass of int and True would otherwise
    // pass as 1.
    if (PyBool_Check(o.ptr()) || !(PyFloat_Check(o.ptr()) || PyLong_Check(o.ptr())))
        throw nb::type_error((std::string(op) + ": correction must be an int or a float, not " +
                              Py_TYPE(o.ptr())->tp_name).c_str());
    const double c = PyFloat_AsDouble(o.ptr());
    // -1.0 is both a valid value and the error return of PyFloat_AsDouble, so only a pending
    // exception tells them apart. An int too large for a double, such as 10**400, ends here as
    // OverflowError.
    if (c == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return c;
}

// Serves var (Root false) and std (Root true); Root sets the name used in errors and is passed on
// to var_over. For [1, 5] with correction 0 the squared deviations 4 and 4 give 8/2 = 4 for var
// and 2 for std.
template <bool Root>
VelArray spread(nb::handle x, nb::handle axis, nb::handle correction, nb::handle keepdims) {
    const char* op = Root ? "std" : "var";
    const Axes axes = axes_arg(axis, op);
    const double c = correction_arg(correction, op);
    const bool keep = bool_arg(keepdims, op, "keepdims");
    ArrayArg a(x);
    return on_converted<FloatElementTypes>(*a, float_type(dtype_code(*a)),
                                           [&](const auto& v) { return var_over(v, axes, c, keep, Root); });
}

// The reductions that keep to the input's element type or name their own
// (min, max, all, any, count_nonzero): f(array, axes, keepdims).
template <class F>
VelArray reduction(const char* op, nb::handle x, nb::handle axis, nb::handle keepdims, const F& f) {
    // f gets the array unconverted through on_input, so it has to compile for every element type
    // and keep away from Python objects.
    const Axes axes = axes_arg(axis, op);
    const bool keep = bool_arg(keepdims, op, "keepdims");
    ArrayArg a(x);
    return on_input(*a, [&](const auto& v) { return f(v, axes, keep); });
}

// Max selects both the engine variant and the name in error messages, so the two cannot drift
// apart.
template <bool Max>
VelArray extreme(nb::handle x, nb::handle axis, nb::handle keepdims) {
    return reduction(Max ? "max" : "min", x, axis, keepdims,
                     [](const auto& v, const Axes& axes, bool keep) { return extreme_over<Max>(v, axes, keep); });
}

// Since the input is not converted to another type first, 0.5 is tested as it is and counts as
// true.
template <bool Every>
VelArray truth(nb::handle x, nb::handle axis, nb::handle keepdims) {
    return reduction(Every ? "all" : "any", x, axis, keepdims,
                     [](const auto& v, const Axes& axes, bool keep) { return truth_over<Every>(v, axes, keep); });
}

VelArray count_nonzero(nb::handle x, nb::handle axis, nb::handle keepdims) {
    return reduction("count_nonzero", x, axis, keepdims,
                     [](const auto& v, const Axes& axes, bool keep) { return count_nonzero_over(v, axes, keep); });
}

// The axis is a single optional int here, not a tuple, since running values need one direction.
// The type rule is that of sum, so i32 input gives i64 results.
template <bool Product>
VelArray running(nb::handle x, nb::handle axis, nb::handle dtype, nb::handle include_initial) {
    const char* op = Product ? "cumulative_prod" : "cumulative_sum";
    const std::optional<int64_t> k = optional_axis(axis, op);
    const bool initial = bool_arg(include_initial, op, "include_initial");
    ArrayArg a(x);
    return on_converted<NumericElementTypes>(*a, accumulation_type(dtype_code(*a), dtype, op),
                                             [&](const auto& v) { return cumulative<Product>(v, k, initial); });
}

template <bool Max>
VelArray arg_extreme(nb::handle x, nb::handle axis, nb::handle keepdims) {
    const char* op = Max ? "argmax" : "argmin";
    const std::optional<int64_t> k = optional_axis(axis, op);
    const bool keep = bool_arg(keepdims, op, "keepdims");
    ArrayArg a(x);
    // The qualified name reaches the engine's template, which this function's own name hides from
    // ordinary lookup.
    return on_input(*a, [&](const auto& v) { return velmora::arg_extreme<Max>(v, k, keep); });
}

nb::tuple nonzero(nb::handle x) {
    ArrayArg a(x);
    // Does not go through on_input because the result is several arrays, not one. The element type
    // of the indices is int64_t for every input, so the visitor needs no wrapping.
    std::vector<Array<int64_t>> indices = unlocked_if(large_work(static_cast<double>(size_of(*a))), [&] {
        return visit([](const auto& v) { return velmora::nonzero(v); }, *a);
    });
    // Python objects are created only after unlocked_if has returned, as that needs the
    // interpreter lock. Each index array is moved out, which leaves `indices` with moved-from
    // entries.
    nb::list out;
    for (Array<int64_t>& i : indices) out.append(nb::cast(VelArray(std::move(i))));
    return nb::tuple(out);
}

// The signature text of a reduction: "def name(x: Array, /, *, axis: ...<extra>,
// keepdims: builtins.bool = False) -> Array", kept for the life of the module (the
// binding library keeps the pointer).
const char* reduction_sig(const char* name, const char* extra) {
    static std::deque<std::string> kept; // growing never moves the strings
    // `extra` is pasted between the axis default and the comma before keepdims, so it must be
    // empty or begin with ", " and end without a comma.
    kept.push_back(std::string("def ") + name + "(x: Array, /, *, axis: int | tuple[int, ...] | None = None" + extra +
                   ", keepdims: builtins.bool = False) -> Array");
    return kept.back().c_str();
}

} // namespace

void register_statistics_functions(nb::module_& m) {
    // none() lets None through to the function; without it nanobind would refuse the call with its
    // generic message. So keepdims=None reaches bool_arg and gets the error that names the
    // argument.
    const auto x = nb::arg("x").none();
    const auto axis = nb::arg("axis").none() = nb::none();
    const auto dtype = nb::arg("dtype").none() = nb::none();
    const auto keepdims = nb::arg("keepdims").none() = false;
    // The arguments are matched to the C++ parameters by position, and all of those are
    // nb::handle, so a swapped order would still compile. nb::sig only sets the signature shown;
    // the defaults that take effect come from the nb::arg objects, so both must be changed
    // together.
    m.def("sum", &sum, x, nb::kw_only(), axis, dtype, keepdims,
          nb::sig(reduction_sig("sum", ", dtype: DType | None = None")), doc::stat_sum);
    m.def("prod", &prod, x, nb::kw_only(), axis, dtype, keepdims,
          nb::sig(reduction_sig("prod", ", dtype: DType | None = None")), doc::stat_prod);
    m.def("mean", &mean, x, nb::kw_only(), axis, keepdims, nb::sig(reduction_sig("mean", "")), doc::stat_mean);
    // The default 0.0 passes through correction_arg like a given value, and divides by the full
    // count N.
    m.def("var", &spread<false>, x, nb::kw_only(), axis, nb::arg("correction").none() = 0.0, keepdims,
          nb::sig(reduction_sig("var", ", correction: int | float = 0.0")), doc::stat_var);
    m.def("std", &spread<true>, x, nb::kw_only(), axis, nb::arg("correction").none() = 0.0, keepdims,
          nb::sig(reduction_sig("std", ", correction: int | float = 0.0")), doc::stat_std);
    m.def("min", &extreme<false>, x, nb::kw_only(), axis, keepdims, nb::sig(reduction_sig("min", "")),
          doc::stat_min);
    m.def("max", &extreme<true>, x, nb::kw_only(), axis, keepdims, nb::sig(reduction_sig("max", "")),
          doc::stat_max);
    // The flag means "every", so true belongs to all and false to any.
    m.def("all", &truth<true>, x, nb::kw_only(), axis, keepdims, nb::sig(reduction_sig("all", "")),
          doc::stat_all);
    m.def("any", &truth<false>, x, nb::kw_only(), axis, keepdims, nb::sig(reduction_sig("any", "")),
          doc::stat_any);
    m.def("count_nonzero", &count_nonzero, x, nb::kw_only(), axis, keepdims,
          nb::sig(reduction_sig("count_nonzero", "")), doc::stat_count_nonzero);
    // The signature is a plain literal because this axis takes no tuple, which the text built by
    // reduction_sig would offer.
    m.def("cumulative_sum", &running<false>, x, nb::kw_only(), axis, dtype, nb::arg("include_initial").none() = false,
          nb::sig("def cumulative_sum(x: Array, /, *, axis: int | None = None, dtype: DType | None = None, "
                  "include_initial: builtins.bool = False) -> Array"),
          doc::stat_cumulative_sum);
    m.def("cumulative_prod", &running<true>, x, nb::kw_only(), axis, dtype, nb::arg("include_initial").none() = false,
          nb::sig("def cumulative_prod(x: Array, /, *, axis: int | None = None, dtype: DType | None = None, "
                  "include_initial: builtins.bool = False) -> Array"),
          doc::stat_cumulative_prod);
    m.def("argmax", &arg_extreme<true>, x, nb::kw_only(), axis, keepdims,
          nb::sig("def argmax(x: Array, /, *, axis: int | None = None, keepdims: builtins.bool = False) -> Array"),
          doc::stat_argmax);
    m.def("argmin", &arg_extreme<false>, x, nb::kw_only(), axis, keepdims,
          nb::sig("def argmin(x: Array, /, *, axis: int | None = None, keepdims: builtins.bool = False) -> Array"),
          doc::stat_argmin);
    m.def("nonzero", &nonzero, x, nb::sig("def nonzero(x: Array, /) -> tuple[Array, ...]"), doc::stat_nonzero);
}

} // namespace velmora::bindings
