#pragma once
// The Python-facing handle around the typed engine arrays, and the small helpers
// every binding file shares: dispatch, dtype parsing, shapes, scalars.
#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmora/core/array.hpp"

#include "interpreter_lock.hpp"

namespace nb = nanobind;

namespace velmora::bindings {

// One engine array of any element type, in the order of ElementTypes (which
// fixes the index that every dispatch switches on).
struct VelArray {
    using Variant = list_apply_t<std::variant, Array, ElementTypes>;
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

// A handle: one engine object of any of several element types, held in `value`
// (a std::variant). Arrays (VelArray) and sparse matrices are handles.
template <class H>
concept Handle = requires(H& h) { std::variant_size<std::remove_cvref_t<decltype(h.value)>>::value; };

// Dispatch on the held element type; a valueless handle throws std::bad_variant_access.
template <class F, Handle H>
decltype(auto) visit(F&& f, H& h) { return std::visit(std::forward<F>(f), h.value); }

// Fields that do not depend on the element type.
template <Handle H, class F>
decltype(auto) with_any(const H& h, F&& f) {
    return std::visit([&](const auto& a) -> decltype(auto) { return f(a); }, h.value);
}

// The held object when the caller knows its type (checked by std::get).
template <class Held, Handle H>
const Held& held(const H& h) { return std::get<Held>(h.value); }

// The element type of a held engine object.
template <class M>
using element_of = typename std::decay_t<M>::value_type;

inline size_t size_of(const VelArray& h) { return with_any(h, [](const auto& a) { return a.size(); }); }
inline size_t ndim_of(const VelArray& h) { return with_any(h, [](const auto& a) { return a.ndim(); }); }
inline DType dtype_code(const VelArray& h) { return with_any(h, [](const auto& a) { return a.dtype(); }); }
inline const std::vector<size_t>& shape_of(const VelArray& h) {
    return with_any(h, [](const auto& a) -> const std::vector<size_t>& { return a.shape(); });
}
inline const std::vector<size_t>& strides_of(const VelArray& h) {
    return with_any(h, [](const auto& a) -> const std::vector<size_t>& { return a.strides(); });
}

[[noreturn]] inline void unsupported_dtype() { throw nb::type_error("unsupported dtype"); }

// The traits of the element type of `code`; other codes throw TypeError "unsupported dtype".
inline const ElementInfo& element_info(DType code) {
    const ElementInfo* element = find_element(code);
    if (!element) unsupported_dtype();
    return *element;
}

// Calls f with a value-initialised T for the element type of `code` among the
// types of List; other codes throw TypeError "unsupported dtype".
template <class List, class F>
decltype(auto) dispatch_in(DType code, F&& f) {
    return dispatch_element<List>(code, std::forward<F>(f), unsupported_dtype);
}

// f(const Array<T>&) for the array h holds, whose element type the caller has
// checked to be among the types of List.
template <class List, class F>
decltype(auto) visit_in(const VelArray& h, F&& f) {
    return dispatch_in<List>(dtype_code(h), [&](auto tag) -> decltype(auto) {
        return f(held<Array<decltype(tag)>>(h));
    });
}

// Every element type.
template <class F>
decltype(auto) dispatch_dtype(DType code, F&& f) { return dispatch_in<ElementTypes>(code, std::forward<F>(f)); }

// The element types with arithmetic (not bool).
template <class F>
decltype(auto) dispatch_numeric(DType code, F&& f) {
    return dispatch_in<NumericElementTypes>(code, std::forward<F>(f));
}

// Engine work of at least this many elements (or multiply-adds) runs with the
// interpreter lock released, so other Python threads keep running; below it the
// release and re-acquisition would cost more than they give.
inline constexpr double release_threshold = 100000.0;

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

// Constructs `*self` (the storage of an instance that `__init__` or
// `__setstate__` is filling) from a value built beforehand. Building it may have
// let other threads run (the lock is released for large work, and conversions
// can run Python code), so a second construction of the same instance may have
// finished meanwhile: that one stands, and this one is refused instead of
// overwriting it. The check and the construction run under the lock with no
// Python code between them, and the binding library marks the instance
// constructed before the lock is released again, so exactly one wins.
template <class H>
void construct_once(H* self, H&& value, const char* type_name) {
    nb::object instance = nb::find(self);
    if (instance.is_valid() && nb::inst_ready(instance))
        throw nb::type_error((std::string(type_name) + " instance was already constructed").c_str());
    new (self) H(std::move(value));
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
