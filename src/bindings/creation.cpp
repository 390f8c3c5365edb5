// New arrays from a shape or a range.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/core/shape.hpp"
#include "velmora/core/wrapping.hpp"

#include <cmath>
#include <limits>

namespace velmora::bindings {
namespace {

DType dtype_or(nb::handle dtype, DType fallback) {
    std::optional<DType> code = parse_dtype(dtype);
    return code ? *code : fallback;
}

// The shape functions make arrays with at least one axis (an empty shape is
// refused; the parser has already refused extents below 1). Checked where the
// array is built, after the dtype and the fill value, as it always was.
template <class T>
VelArray filled(std::vector<size_t> shape, T value) {
    require_positive_extents(shape);
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    std::fill(out.data(), out.data() + out.size(), value);
    return VelArray(std::move(out));
}

VelArray zeros(nb::handle shape_arg, nb::handle dtype) {
    std::vector<size_t> shape = parse_shape(shape_arg);
    return dispatch_dtype(dtype_or(dtype, DType::Float64), [&](auto tag) {
        using T = decltype(tag);
        require_positive_extents(shape);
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

template <class T>
T integer_fill(nb::handle fill) {
    double d = nb::cast<double>(fill);
    if (std::isnan(d) || std::trunc(d) != d)
        throw nb::type_error(("cannot convert non-integral float to " + std::string(element_traits<T>.name)).c_str());
    if (scalar_kind(fill) == 3) return convert_element<T>(d);
    return convert_element<T>(nb::cast<int64_t>(fill));
}

VelArray full(nb::handle shape_arg, nb::handle fill, nb::handle dtype) {
    std::vector<size_t> shape = parse_shape(shape_arg);
    const int kind = scalar_kind(fill);
    if (kind == 0) throw nb::type_error("full(): fill value must be a scalar");
    const DType natural = kind == 3 ? DType::Float64 : kind == 1 ? DType::Bool : DType::Int64;
    return dispatch_dtype(dtype_or(dtype, natural), [&](auto tag) {
        using T = decltype(tag);
        T value;
        if constexpr (std::is_same_v<T, bool>) value = nb::cast<bool>(fill);
        else if constexpr (std::is_floating_point_v<T>) value = static_cast<T>(nb::cast<double>(fill));
        else value = integer_fill<T>(fill);
        return filled<T>(std::move(shape), value);
    });
}

bool is_int_zero(nb::handle o) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return overflow == 0 && v == 0;
}

[[noreturn]] void too_many() { throw std::length_error("Array: too many elements"); }

// An empty range is refused, with the message of an empty axis.
void require_nonempty_range(size_t count) { require_positive_extents({count}); }

// ceil(span / step) for spans and steps of one sign, without overflow.
size_t integer_range_count(int64_t lo, int64_t hi, int64_t step) {
    int64_t span;
    if (__builtin_sub_overflow(hi, lo, &span)) too_many();
    if (step >= 1 && span >= 1) return static_cast<size_t>((span - 1) / step) + 1;
    if (step < 0 && span < 0) {
        // Magnitudes in unsigned: -INT64_MIN does not fit a signed value.
        uint64_t mspan = 0 - static_cast<uint64_t>(span), mstep = 0 - static_cast<uint64_t>(step);
        return static_cast<size_t>((mspan - 1) / mstep) + 1;
    }
    return 0;
}

VelArray arange(nb::handle start, nb::handle stop, nb::handle step) {
    nb::object lo_obj, hi_obj, step_obj;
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
    if (kstep == 2 && is_int_zero(step_obj)) throw nb::value_error("arange step cannot be 0");

    if (klo == 3 || khi == 3 || kstep == 3) {
        const double lo = nb::cast<double>(lo_obj), hi = nb::cast<double>(hi_obj), st = nb::cast<double>(step_obj);
        const double span = hi - lo;
        double count = 0.0;
        if ((st > 0 && span > 0) || (st < 0 && span < 0)) count = std::ceil(span / st);
        // Not finite or beyond any size: refuse before converting to an integer.
        if (!(count < 18446744073709551616.0)) too_many();
        require_nonempty_range(static_cast<size_t>(count));
        Array<double> out({static_cast<size_t>(count)}, Layout::RowMajor, no_fill);
        double* d = out.data();
        for (size_t i = 0; i < out.size(); ++i) d[i] = static_cast<double>(i) * st + lo;
        return VelArray(std::move(out));
    }
    const int64_t lo = nb::cast<int64_t>(lo_obj), hi = nb::cast<int64_t>(hi_obj), st = nb::cast<int64_t>(step_obj);
    const size_t count = integer_range_count(lo, hi, st);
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
    m.def("zeros", &zeros, nb::arg("shape").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def zeros(shape: int | list[int] | tuple[int, ...], dtype: DType | None = None) -> Array"), doc::zeros);
    m.def("ones", &ones, nb::arg("shape").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def ones(shape: int | list[int] | tuple[int, ...], dtype: DType | None = None) -> Array"), doc::ones);
    m.def("empty", &zeros, nb::arg("shape").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def empty(shape: int | list[int] | tuple[int, ...], dtype: DType | None = None) -> Array"), doc::empty);
    m.def("full", &full, nb::arg("shape").none(), nb::arg("fill_value").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def full(shape: int | list[int] | tuple[int, ...], fill_value: int | float, dtype: DType | None = None) -> Array"), doc::full);
    m.def("arange", &arange, nb::arg("start").none(), nb::arg("stop") = nb::none(), nb::arg("step") = nb::none(),
          nb::sig("def arange(start: int | float, stop: int | float | None = None, step: int | float | None = None) -> Array"), doc::arange);
}

} // namespace velmora::bindings
