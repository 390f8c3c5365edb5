#pragma once
// The Python-facing handle around the typed engine arrays, and the small helpers
// every binding file shares: dispatch, dtype parsing, shapes, scalars.
#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/array.hpp"

namespace nb = nanobind;

namespace velmora::bindings {

// One engine array of any element type. The alternatives' order fixes the index
// that every dispatch switches on.
struct VelArray {
    using Variant = std::variant<Array<float>, Array<double>, Array<int32_t>, Array<int64_t>, Array<bool>>;
    Variant value;

    template <class T>
    VelArray(Array<T>&& a) : value(std::move(a)) {}
    VelArray(Variant&& v) : value(std::move(v)) {}
    VelArray(const VelArray&) = default;
    VelArray(VelArray&&) noexcept = default;
    VelArray& operator=(const VelArray&) = default;
    VelArray& operator=(VelArray&&) noexcept = default;
};

struct VelDType {
    DType code;
};

// Dispatch on the held element type; a valueless handle throws std::bad_variant_access.
template <class F>
decltype(auto) visit(F&& f, VelArray& h) { return std::visit(std::forward<F>(f), h.value); }
template <class F>
decltype(auto) visit(F&& f, const VelArray& h) { return std::visit(std::forward<F>(f), h.value); }

// Fields that do not depend on the element type.
template <class F>
decltype(auto) with_any(const VelArray& h, F&& f) {
    return std::visit([&](const auto& a) -> decltype(auto) { return f(a); }, h.value);
}
inline size_t size_of(const VelArray& h) { return with_any(h, [](const auto& a) { return a.size(); }); }
inline size_t ndim_of(const VelArray& h) { return with_any(h, [](const auto& a) { return a.ndim(); }); }
inline DType dtype_code(const VelArray& h) { return with_any(h, [](const auto& a) { return a.dtype(); }); }
inline const std::vector<size_t>& shape_of(const VelArray& h) {
    return with_any(h, [](const auto& a) -> const std::vector<size_t>& { return a.shape(); });
}
inline const std::vector<size_t>& strides_of(const VelArray& h) {
    return with_any(h, [](const auto& a) -> const std::vector<size_t>& { return a.strides(); });
}

// Calls f with a value-initialised T for the element type of `code`, for the
// four numeric element types only; other codes throw TypeError "unsupported dtype".
template <class F>
decltype(auto) dispatch_numeric(DType code, F&& f) {
    switch (code) {
    case DType::Float32: return f(float{});
    case DType::Float64: return f(double{});
    case DType::Int32: return f(int32_t{});
    case DType::Int64: return f(int64_t{});
    default: break;
    }
    throw nb::type_error("unsupported dtype");
}

// As dispatch_numeric, with bool as well.
template <class F>
decltype(auto) dispatch_dtype(DType code, F&& f) {
    if (code == DType::Bool) return f(bool{});
    return dispatch_numeric(code, std::forward<F>(f));
}

// Engine work of at least this many elements (or multiply-adds) runs with the
// interpreter lock released, so other Python threads keep running; below it the
// release and re-acquisition would cost more than they give.
inline constexpr double release_threshold = 100000.0;

// Runs f, without the interpreter lock when `large`. f must touch no Python
// object: arguments are converted before and Python results are built after.
// Every array f reads belongs to a Python object that the call holds, and no
// Python operation reallocates an array's storage, so a thread writing into the
// same array meanwhile races on element values only.
template <class F>
decltype(auto) unlocked_if(bool large, F&& f) {
    if (!large) return f();
    nb::gil_scoped_release released;
    return f();
}

// Type caches, filled at the end of module initialisation.
extern PyTypeObject* array_type;
extern PyTypeObject* dtype_type;
extern PyTypeObject* csr_type;
extern PyTypeObject* csc_type;

inline bool is_instance_of(nb::handle o, PyTypeObject* t) {
    return t && PyObject_TypeCheck(o.ptr(), t);
}
inline bool is_array(nb::handle o) { return is_instance_of(o, array_type); }
inline bool is_dtype(nb::handle o) { return is_instance_of(o, dtype_type); }
inline bool is_csr(nb::handle o) { return is_instance_of(o, csr_type); }
inline bool is_csc(nb::handle o) { return is_instance_of(o, csc_type); }

// The one way from a Python object to the value it holds (the caller has checked
// the type). `Cls.__new__(Cls)` makes an instance whose value was never
// constructed; reading it would be reading uninitialised memory, so such an
// instance is refused here, whatever function it was passed to.
template <class H>
inline H& constructed_value(nb::handle o, const char* type_name) {
    if (!nb::inst_ready(o))
        throw nb::type_error((std::string(type_name) + " instance was never constructed").c_str());
    return *nb::inst_ptr<H>(o);
}

// The handle stored inside a Python Array object (the caller has checked is_array).
inline VelArray& handle_of(nb::handle o) { return constructed_value<VelArray>(o, "Array"); }
inline const VelDType& dtype_handle_of(nb::handle o) { return constructed_value<VelDType>(o, "DType"); }

// Python scalar of one element value.
template <class T>
inline PyObject* scalar_ptr(T v) {
    if constexpr (std::is_same_v<T, bool>) {
        PyObject* r = v ? Py_True : Py_False;
        Py_INCREF(r);
        return r;
    } else if constexpr (std::is_floating_point_v<T>) {
        return PyFloat_FromDouble(static_cast<double>(v));
    } else {
        return PyLong_FromLongLong(static_cast<long long>(v));
    }
}
template <class T>
inline nb::object scalar_object(T v) {
    PyObject* p = scalar_ptr(v);
    if (!p) throw nb::python_error();
    return nb::steal(p);
}

nb::object element_object(const VelArray& h, size_t i);
std::optional<DType> parse_dtype(nb::handle o);
nb::object dtype_object(DType code);
std::vector<size_t> parse_shape(nb::handle o);
size_t normalize_axis(const VelArray& h, int64_t axis);
VelArray convert(const VelArray& src, DType target);

// Scalar kinds: 1 bool, 2 int, 3 float, 0 anything else.
inline int scalar_kind(nb::handle o) {
    PyObject* p = o.ptr();
    if (PyBool_Check(p)) return 1;
    if (PyLong_Check(p)) return 2;
    if (PyFloat_Check(p)) return 3;
    return 0;
}

VelArray to_array(nb::handle data, nb::handle dtype);

} // namespace velmora::bindings
