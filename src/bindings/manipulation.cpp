// Shaping, joining and selecting: concat ... matrix_transpose, reshape_exact,
// where, take, take_along_axis and diff. Arguments are converted first, the
// engine runs without the interpreter lock for large work, and the Python
// results are built after.
#include "arguments.hpp"
#include "operand.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/elementwise/promotion.hpp"
#include "velmora/manipulation/manipulation.hpp"
#include "velmora/manipulation/selection.hpp"

#include <string>

namespace velmora::bindings {
namespace {

// Counts are kept as double because callers multiply and add them into work estimates, which could
// overflow size_t. They only steer the choice to release the lock, so rounding does no harm.
double elements(const VelArray& h) { return static_cast<double>(size_of(h)); }

// f(const Array<T>&) on the array h holds, without the lock when it is large.
template <class F>
VelArray on_array(const VelArray& h, double work, F&& f) {
    // The larger of x's own size and the caller's estimate decides, so a caller whose result is no
    // bigger than x passes 0. The caller must keep h alive for the call, as f reads it without the
    // lock, and f must touch no Python object.
    return unlocked_if(large_work(std::max(elements(h), work)), [&] {
        return visit([&](const auto& a) { return VelArray(f(a)); }, h);
    });
}

// The arrays of a sequence argument, held for the whole call.
std::vector<ArrayArg> array_list(nb::handle o, const char* op) {
    // An Array is refused rather than split along its first axis; only a real list or tuple is
    // taken.
    if (is_array(o) || !(PyList_Check(o.ptr()) || PyTuple_Check(o.ptr())))
        throw nb::type_error((std::string(op) + ": arrays must be a list or tuple of arrays").c_str());
    // Working from a tuple fixes the length and keeps each item referenced while it is converted,
    // even if Python code run by a conversion changes the caller's list.
    nb::object seq = nb::steal(PySequence_Tuple(o.ptr()));
    if (!seq.is_valid()) throw nb::python_error();
    std::vector<ArrayArg> out;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq.ptr()); ++i) out.emplace_back(PyTuple_GET_ITEM(seq.ptr(), i));
    // joined reads xs[0] without a test, so an empty sequence has to be refused here.
    if (out.empty()) throw nb::value_error((std::string(op) + ": need at least one array").c_str());
    return out;
}

// The arrays converted to their common element type, then f(vector of Array<T>*).
template <class F>
VelArray joined(const std::vector<ArrayArg>& xs, F&& f) {
    // The type is folded over all the inputs, starting from the first, and the work is the sum of
    // their sizes: three arrays of 1,000 elements count as 3,000, the size of the joined result.
    DType t = dtype_code(*xs[0]);
    double work = 0;
    for (const ArrayArg& x : xs) {
        t = common_dtype(t, dtype_code(*x));
        work += elements(*x);
    }
    return dispatch_dtype(t, [&](auto tag) {
        using T = decltype(tag);
        return unlocked_if(large_work(work), [&] {
            // One slot per input, allocated at full size up front: arrays keeps pointers that may
            // lead into these slots, and growing the vector would move them. The conversions run
            // inside the unlocked section, so their cost falls there too.
            std::vector<std::optional<Array<T>>> storage(xs.size());
            std::vector<const Array<T>*> arrays;
            for (size_t i = 0; i < xs.size(); ++i) arrays.push_back(&array_as<T>(*xs[i], storage[i]));
            return VelArray(f(arrays));
        });
    });
}

// None becomes nullopt and is passed on for the engine to interpret. stack, unstack and
// take_along_axis have no such case and call int_arg directly.
std::optional<int64_t> optional_axis(nb::handle axis, const char* op) {
    if (axis.is_none()) return std::nullopt;
    return int_arg(axis, op, "axis");
}

// The axis is converted before the arrays, so a bad axis is reported first. By the time joined
// releases the lock, only C++ values are left for the lambda to read.
VelArray concat(nb::handle arrays, nb::handle axis) {
    const std::optional<int64_t> ax = optional_axis(axis, "concat");
    std::vector<ArrayArg> xs = array_list(arrays, "concat");
    return joined(xs, [&](const auto& a) { return velmora::concat(a, ax); });
}

VelArray stack(nb::handle arrays, nb::handle axis) {
    const int64_t ax = int_arg(axis, "stack", "axis");
    std::vector<ArrayArg> xs = array_list(arrays, "stack");
    return joined(xs, [&](const auto& a) { return velmora::stack(a, ax); });
}

nb::tuple unstack(nb::handle x, nb::handle axis) {
    const int64_t ax = int_arg(axis, "unstack", "axis");
    ArrayArg a(x);
    // The engine's pieces are collected as VelArray values, which are no Python objects and so may
    // be made without the lock. Each element type thereby also returns the same vector type.
    std::vector<VelArray> parts = unlocked_if(large_work(elements(*a)), [&] {
        return visit([&](const auto& v) {
            std::vector<VelArray> out;
            for (auto& p : velmora::unstack(v, ax)) out.emplace_back(std::move(p));
            return out;
        }, *a);
    });
    // Wrapping the pieces for Python needs the lock, so it waits until unlocked_if has returned.
    nb::list out;
    for (VelArray& p : parts) out.append(nb::cast(std::move(p)));
    return nb::tuple(out);
}

VelArray expand_dims(nb::handle x, nb::handle axis) {
    const std::vector<int64_t> axes = ints_arg(axis, "expand_dims", "axis");
    ArrayArg a(x);
    // Axes of extent 1 leave the number of elements unchanged, so x's own size is the whole
    // measure and the extra work is 0. The other functions that only rearrange x pass 0 for the
    // same reason.
    return on_array(*a, 0, [&](const auto& v) { return velmora::expand_dims(v, axes); });
}

VelArray squeeze(nb::handle x, nb::handle axis) {
    const auto axes = axes_arg(axis, "squeeze");
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::squeeze(v, axes); });
}

VelArray flip(nb::handle x, nb::handle axis) {
    const auto axes = axes_arg(axis, "flip");
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::flip(v, axes); });
}

VelArray roll(nb::handle x, nb::handle shift, nb::handle axis) {
    // The number of shifts is not compared with the number of axes here; both go to the engine as
    // given. The same holds for source and destination in moveaxis.
    const std::vector<int64_t> shifts = ints_arg(shift, "roll", "shift");
    const auto axes = axes_arg(axis, "roll");
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::roll(v, shifts, axes); });
}

VelArray moveaxis(nb::handle x, nb::handle source, nb::handle destination) {
    const std::vector<int64_t> from = ints_arg(source, "moveaxis", "source");
    const std::vector<int64_t> to = ints_arg(destination, "moveaxis", "destination");
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::moveaxis(v, from, to); });
}

VelArray permute_dims(nb::handle x, nb::handle axes) {
    const std::vector<int64_t> order = ints_arg(axes, "permute_dims", "axes");
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::permute_dims(v, order); });
}

VelArray matrix_transpose(nb::handle x) {
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::matrix_transpose(v); });
}

// An empty shape gives 1, the element count of an array without axes, and any zero extent gives 0.
// As a double, extents such as 2^40 by 2^40 cannot wrap around.
double product(const std::vector<size_t>& shape) {
    double n = 1.0;
    for (size_t e : shape) n *= static_cast<double>(e);
    return n;
}

VelArray broadcast_to(nb::handle x, nb::handle shape) {
    const std::vector<size_t> target = extents_arg(shape, "broadcast_to");
    ArrayArg a(x);
    // The result can be far larger than x: one element broadcast to (1000, 1000) is judged by
    // 1,000,000, not by 1.
    return on_array(*a, product(target), [&](const auto& v) { return velmora::broadcast_to(v, target); });
}

nb::list broadcast_arrays(nb::args arrays) {
    std::vector<ArrayArg> xs;
    for (nb::handle o : arrays) xs.emplace_back(o);
    // The empty shape is the neutral start. Shapes (3, 1) and (4) fold to (3, 1) and then (3, 4).
    // All shapes are combined before any array is expanded, so a mismatch is raised before any
    // result is built. Without arguments the result is an empty list.
    std::vector<size_t> shape;
    for (const ArrayArg& x : xs)
        shape = broadcast_shapes(shape, shape_of(*x), "broadcast_arrays: shapes do not broadcast together");
    // Each array is expanded in its own call to on_array, since nb::cast and append need the lock
    // in between. The arrays keep their own element types; only the shape is shared.
    nb::list out;
    for (const ArrayArg& x : xs)
        out.append(nb::cast(on_array(*x, product(shape), [&](const auto& v) { return velmora::broadcast_to(v, shape); })));
    return out;
}

// Repeat counts: one int, or an integer array (or list) of them.
std::vector<int64_t> repeat_counts(nb::handle repeats) {
    // Anything that is not an Array, list or tuple is read as a single count and returned as a
    // vector of one.
    if (!is_array(repeats) && !PyList_Check(repeats.ptr()) && !PyTuple_Check(repeats.ptr()))
        return {int_arg(repeats, "repeat", "repeats")};
    ArrayArg r(repeats);
    // Bool and float counts are refused by element type instead of being converted, so 2.0 in an
    // array is an error too.
    const DType t = dtype_code(*r);
    if (t != DType::Int32 && t != DType::Int64)
        throw nb::type_error(("repeat: repeats must be integers, not " + dtype_name(t)).c_str());
    // An array without axes passes this test and yields one count, just like a plain int.
    if (ndim_of(*r) > 1) throw nb::value_error("repeat: repeats must be an int or a 1-D array");
    std::optional<Array<int64_t>> storage;
    const Array<int64_t>& counts = array_as<int64_t>(*r, storage);
    // The counts are copied out because r and storage both end with this function.
    return std::vector<int64_t>(counts.data(), counts.data() + counts.size());
}

VelArray repeat(nb::handle x, nb::handle repeats, nb::handle axis) {
    const std::vector<int64_t> counts = repeat_counts(repeats);
    const std::optional<int64_t> ax = optional_axis(axis, "repeat");
    ArrayArg a(x);
    double work = elements(*a);
    // With a single count the result has size * count elements: 1,000 elements repeated 500 times
    // count as 500,000. With several counts x's size stands in. A zero or negative count makes the
    // estimate zero or negative, and on_array then falls back to x's size.
    if (counts.size() == 1) work *= static_cast<double>(counts[0]);
    return on_array(*a, work, [&](const auto& v) { return velmora::repeat(v, counts, ax); });
}

VelArray tile(nb::handle x, nb::handle reps) {
    const std::vector<int64_t> r = ints_arg(reps, "tile", "reps");
    ArrayArg a(x);
    double work = elements(*a);
    // Negative entries count as 0 in the estimate only; otherwise (-2, -3) would multiply to a
    // positive 6. The engine still receives r unchanged. For 4 elements and reps (2, 3) the work
    // is 4 * 2 * 3 = 24.
    for (int64_t e : r) work *= static_cast<double>(std::max<int64_t>(e, 0));
    return on_array(*a, work, [&](const auto& v) { return velmora::tile(v, r); });
}

VelArray reshape_exact(nb::handle x, nb::handle shape) {
    // The extents stay signed, so a negative entry reaches the engine as written. Argument errors
    // say "reshape", not the bound name reshape_exact.
    const std::vector<int64_t> s = ints_arg(shape, "reshape", "shape");
    ArrayArg a(x);
    return on_array(*a, 0, [&](const auto& v) { return velmora::reshape_exact(v, s); });
}

// ---- selection ----------------------------------------------------------------------

// One side of where, or prepend/append of diff: an array, or a Python scalar that
// broadcasts as an array without axes.
struct Side {
    // Engaged when the side is an array; otherwise scalar holds the value. Each method below tests
    // this field to choose between the two.
    std::optional<ArrayArg> array;
    Operand scalar;

    // scalar_kind gives 0 for whatever is not a Python bool, int or float, and that goes to
    // ArrayArg for conversion.
    explicit Side(nb::handle o) {
        if (scalar_kind(o) != 0) to_operand(o, scalar);
        else array.emplace(o);
    }
    bool is_bool() const { return array ? dtype_code(**array) == DType::Bool : scalar.kind == 1; }
    DType dtype() const { return array ? dtype_code(**array) : scalar.dtype(); }
    double size() const { return array ? elements(**array) : 1.0; }

    // For a scalar the returned reference points into storage, so the caller must keep storage
    // alive for as long as it uses the array.
    template <class T>
    const Array<T>& as(std::optional<Array<T>>& storage) const {
        if (array) return array_as<T>(**array, storage);
        // The empty shape means one element and no axes, which broadcasts against any shape. The
        // array is created unfilled, so the write below is what gives it its value.
        storage.emplace(std::vector<size_t>{}, Layout::RowMajor, no_fill);
        storage->data()[0] = scalar.scalar_as<T>();
        return *storage;
    }
};

// A side's element type for joining: a Python bool counts as bool, so that two
// bool sides stay bool; other scalars are i64 and f64, as for the operators.
DType side_code(const Side& s) { return s.is_bool() ? DType::Bool : s.dtype(); }

VelArray where(nb::handle condition, nb::handle x1, nb::handle x2) {
    ArrayArg c(condition);
    Side a(x1), b(x2);
    // Only the two value sides decide the result's type; the condition takes no part and is read
    // as bool further down.
    const DType t = common_dtype(side_code(a), side_code(b));
    const double work = std::max({elements(*c), a.size(), b.size()});
    return dispatch_dtype(t, [&](auto tag) {
        using T = decltype(tag);
        return unlocked_if(large_work(work), [&] {
            // These hold any converted operands and live until the engine call is done; the
            // returned VelArray is built before they end.
            std::optional<Array<bool>> cs;
            std::optional<Array<T>> as, bs;
            return VelArray(velmora::where(array_as<bool>(*c, cs), a.as<T>(as), b.as<T>(bs)));
        });
    });
}

// Indices: an integer array (or list), or one Python int.
template <class F>
VelArray with_indices(nb::handle indices, const char* op, F&& f) {
    // Python scalars are settled before any array conversion. A bool is refused explicitly because
    // Python's bool is a subclass of int and could otherwise pass as index 0 or 1.
    if (scalar_kind(indices) == 2 || scalar_kind(indices) == 1) {
        if (scalar_kind(indices) == 1)
            throw nb::type_error((std::string(op) + ": indices must be integers, not bool").c_str());
        // A single int is passed as an array without axes, with a count of 1. The array is local,
        // so f must finish with it before returning.
        Array<int64_t> one(std::vector<size_t>{}, Layout::RowMajor, no_fill);
        one.data()[0] = int_arg(indices, op, "indices");
        return f(one, 1.0);
    }
    ArrayArg idx(indices);
    const DType t = dtype_code(*idx);
    // Both integer widths go to f as they are, without a converted copy, so f must be callable
    // with either index type.
    if (t == DType::Int32) return f(held<Array<int32_t>>(*idx), elements(*idx));
    if (t == DType::Int64) return f(held<Array<int64_t>>(*idx), elements(*idx));
    throw nb::type_error((std::string(op) + ": indices must be integers, not " + dtype_name(t)).c_str());
}

VelArray take(nb::handle x, nb::handle indices, nb::handle axis) {
    const std::optional<int64_t> ax = optional_axis(axis, "take");
    ArrayArg a(x);
    // Two dispatches are nested: the outer one settles the index type, the inner one x's element
    // type. The number of indices serves as the work estimate, so a million indices into a
    // 10-element array count as a million.
    return with_indices(indices, "take", [&](const auto& idx, double count) {
        return on_array(*a, count, [&](const auto& v) { return velmora::take(v, idx, ax); });
    });
}

VelArray take_along_axis(nb::handle x, nb::handle indices, nb::handle axis) {
    const int64_t ax = int_arg(axis, "take_along_axis", "axis");
    ArrayArg a(x);
    return with_indices(indices, "take_along_axis", [&](const auto& idx, double count) {
        return on_array(*a, count, [&](const auto& v) { return velmora::take_along_axis(v, idx, ax); });
    });
}

VelArray diff(nb::handle x, nb::handle n_arg, nb::handle axis_arg, nb::handle prepend, nb::handle append) {
    const int64_t n = int_arg(n_arg, "diff", "n");
    const int64_t axis = int_arg(axis_arg, "diff", "axis");
    ArrayArg a(x);
    // An empty optional means the argument was None, which is different from a Side holding a
    // value such as 0.
    std::optional<Side> pre, app;
    if (!prepend.is_none()) pre.emplace(prepend);
    if (!append.is_none()) app.emplace(append);
    DType t = dtype_code(*a);
    double work = elements(*a);
    // With n equal to 0 the extra values are ignored, so they must not affect the type either: an
    // integer x with a float prepend then stays integer. Otherwise they join in the common type
    // and add to the work.
    for (const auto* side : {&pre, &app})
        if (*side && n != 0) {
            t = common_dtype(t, side_code(**side));
            work += (*side)->size();
        }
    return dispatch_dtype(t, [&](auto tag) {
        using T = decltype(tag);
        return unlocked_if(large_work(work), [&] {
            std::optional<Array<T>> xs;
            const Array<T>& v = array_as<T>(*a, xs);
            // As in NumPy, order 0 is x itself, without the extra values.
            if (n == 0 || (!pre && !app)) return VelArray(velmora::diff(v, n, axis));
            // The extra values join x along the axis first; one without axes
            // stands for a slice of extent 1 there.
            if (v.ndim() == 0) throw std::invalid_argument("diff: x must have at least one axis");
            // k is the checked position used to build the slice and to join. The original axis can
            // still be passed to diff afterwards, because joining along an existing axis leaves
            // the number of axes unchanged.
            const size_t k = checked_axis(axis, v.ndim(), "diff");
            // For x of shape (3, 4) and k = 1 the slice is (3, 1). A scalar prepend fills it, the
            // joined array is (3, 5), and a first-order difference gives (3, 4).
            std::vector<size_t> slice = v.shape();
            slice[k] = 1;
            std::vector<Array<T>> extra;
            std::vector<const Array<T>*> parts;
            // parts keeps pointers into extra, so extra must not reallocate. At most two sides are
            // added, and reserving both places keeps the first pointer valid when the second is
            // pushed.
            extra.reserve(2);
            auto add = [&](const std::optional<Side>& side) {
                // This storage ends with the lambda while e may refer to it, so e is copied or
                // broadcast into extra before its address is taken.
                std::optional<Array<T>> storage;
                const Array<T>& e = side->as<T>(storage);
                extra.push_back(e.ndim() == 0 ? velmora::broadcast_to(e, slice) : Array<T>(e));
                parts.push_back(&extra.back());
            };
            // The order of these three steps is the order along the axis: prepended values, x,
            // appended values.
            if (pre) add(pre);
            parts.push_back(&v);
            if (app) add(app);
            return VelArray(velmora::diff(velmora::concat(parts, int64_t(k)), n, axis));
        });
    });
}

} // namespace

// Marking arguments with .none() lets None through to the functions, whose own argument conversion
// then deals with it. The default axis varies: 0 for concat, stack, unstack and expand_dims, -1
// for take_along_axis and diff, and None for squeeze, flip, roll, repeat and take.
void register_manipulation_functions(nb::module_& m) {
    m.def("concat", &concat, nb::arg("arrays").none(), nb::arg("axis").none() = 0,
          nb::sig("def concat(arrays: list[Array] | tuple[Array, ...], axis: int | None = 0) -> Array"), doc::concat);
    m.def("stack", &stack, nb::arg("arrays").none(), nb::arg("axis").none() = 0,
          nb::sig("def stack(arrays: list[Array] | tuple[Array, ...], axis: int = 0) -> Array"), doc::stack);
    m.def("unstack", &unstack, nb::arg("x").none(), nb::arg("axis").none() = 0,
          nb::sig("def unstack(x: Array, axis: int = 0) -> tuple[Array, ...]"), doc::unstack);
    m.def("expand_dims", &expand_dims, nb::arg("x").none(), nb::arg("axis").none() = 0,
          nb::sig("def expand_dims(x: Array, axis: int | tuple[int, ...] = 0) -> Array"), doc::expand_dims);
    m.def("squeeze", &squeeze, nb::arg("x").none(), nb::arg("axis").none() = nb::none(),
          nb::sig("def squeeze(x: Array, axis: int | tuple[int, ...] | None = None) -> Array"), doc::squeeze);
    m.def("flip", &flip, nb::arg("x").none(), nb::arg("axis").none() = nb::none(),
          nb::sig("def flip(x: Array, axis: int | tuple[int, ...] | None = None) -> Array"), doc::flip);
    m.def("roll", &roll, nb::arg("x").none(), nb::arg("shift").none(), nb::arg("axis").none() = nb::none(),
          nb::sig("def roll(x: Array, shift: int | tuple[int, ...], axis: int | tuple[int, ...] | None = None) -> Array"),
          doc::roll);
    m.def("moveaxis", &moveaxis, nb::arg("x").none(), nb::arg("source").none(), nb::arg("destination").none(),
          nb::sig("def moveaxis(x: Array, source: int | tuple[int, ...], destination: int | tuple[int, ...]) -> Array"),
          doc::moveaxis);
    m.def("permute_dims", &permute_dims, nb::arg("x").none(), nb::arg("axes").none(),
          nb::sig("def permute_dims(x: Array, axes: tuple[int, ...] | list[int]) -> Array"), doc::permute_dims);
    m.def("matrix_transpose", &matrix_transpose, nb::arg("x").none(),
          nb::sig("def matrix_transpose(x: Array) -> Array"), doc::matrix_transpose);
    m.def("broadcast_to", &broadcast_to, nb::arg("x").none(), nb::arg("shape").none(),
          nb::sig("def broadcast_to(x: Array, shape: int | tuple[int, ...] | list[int]) -> Array"), doc::broadcast_to);
    m.def("broadcast_arrays", &broadcast_arrays, nb::arg("arrays"),
          nb::sig("def broadcast_arrays(*arrays: Array) -> list[Array]"), doc::broadcast_arrays);
    m.def("repeat", &repeat, nb::arg("x").none(), nb::arg("repeats").none(), nb::arg("axis").none() = nb::none(),
          nb::sig("def repeat(x: Array, repeats: int | Array | list[int], axis: int | None = None) -> Array"),
          doc::repeat);
    m.def("tile", &tile, nb::arg("x").none(), nb::arg("reps").none(),
          nb::sig("def tile(x: Array, reps: int | tuple[int, ...] | list[int]) -> Array"), doc::tile);
    m.def("reshape_exact", &reshape_exact, nb::arg("x").none(), nb::arg("shape").none(),
          nb::sig("def reshape_exact(x: Array, shape: int | tuple[int, ...] | list[int]) -> Array"),
          doc::reshape_exact);
    m.def("where", &where, nb::arg("condition").none(), nb::arg("x1").none(), nb::arg("x2").none(),
          nb::sig("def where(condition: Array, x1: Array | int | float, x2: Array | int | float) -> Array"),
          doc::where);
    m.def("take", &take, nb::arg("x").none(), nb::arg("indices").none(), nb::arg("axis").none() = nb::none(),
          nb::sig("def take(x: Array, indices: Array | int | list[int], axis: int | None = None) -> Array"), doc::take);
    m.def("take_along_axis", &take_along_axis, nb::arg("x").none(), nb::arg("indices").none(),
          nb::arg("axis").none() = -1,
          nb::sig("def take_along_axis(x: Array, indices: Array, axis: int = -1) -> Array"), doc::take_along_axis);
    m.def("diff", &diff, nb::arg("x").none(), nb::arg("n").none() = 1, nb::arg("axis").none() = -1,
          nb::arg("prepend").none() = nb::none(), nb::arg("append").none() = nb::none(),
          nb::sig("def diff(x: Array, n: int = 1, axis: int = -1, prepend: Array | int | float | None = None, "
                  "append: Array | int | float | None = None) -> Array"),
          doc::diff);
}

} // namespace velmora::bindings
