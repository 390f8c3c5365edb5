// Data leaving an Array: nested lists, text, iteration, truth and length, and the
// writable buffer export.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "velmora/core/shape.hpp"

#include <nanobind/make_iterator.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

namespace velmora::bindings {
namespace {

// A position in an array's flat storage, for the generic iterator.
struct FlatIter {
    // Not owned: bind_array_sequence ties the array's lifetime to the Python iterator so that this
    // pointer stays valid.
    const VelArray* handle;
    size_t index;
    // Each step yields one Python scalar from flat storage, never a row, whatever the number of
    // axes.
    nb::object operator*() const { return element_object(*handle, index); }
    FlatIter& operator++() { ++index; return *this; }
    // The iterator stops when it equals the end position, whose index is the array's size, so an
    // empty array yields nothing.
    bool operator==(const FlatIter& o) const { return handle == o.handle && index == o.index; }
};

// Builds the list for one axis and recurses for the next. `stride` and `base` count elements, not
// bytes: with shape (2, 3) and strides (3, 1), row 1 starts at base 3. `shape` must have at least
// one axis, which is why tolist handles arrays without axes itself.
template <class T>
nb::object build_list(const T* data, const std::vector<size_t>& shape, const std::vector<size_t>& stride,
                      size_t axis, size_t base) {
    const size_t n = shape[axis];
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    // From here `list` owns the new object, so a throw further down frees it together with the
    // items already stored; unfilled slots are still null, which list deallocation accepts.
    if (!list.is_valid()) throw nb::python_error();
    PyObject* lp = list.ptr();
    if (axis + 1 == shape.size()) {
        const T* p = data + base;
        for (size_t i = 0; i < n; ++i) {
            PyObject* item = scalar_ptr(p[i]);
            if (!item) throw nb::python_error();
            // PyList_SET_ITEM takes over the reference, so `item` must not be released here.
            PyList_SET_ITEM(lp, static_cast<Py_ssize_t>(i), item);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            // An axis of length 0 never reaches this call: shape (0, 3) gives [], while (2, 0)
            // gives [[], []].
            nb::object sub = build_list(data, shape, stride, axis + 1, base + i * stride[axis]);
            PyList_SET_ITEM(lp, static_cast<Py_ssize_t>(i), sub.release().ptr());
        }
    }
    return list;
}

// Nested lists, one level per axis; an array without axes is its one element.
nb::object tolist(const VelArray& h) {
    return visit([](const auto& a) {
        if (a.ndim() == 0) return scalar_object(a.data()[0]);
        // The strides are worked out from the shape, so elements are read in row-major order of
        // the storage.
        return build_list(a.data(), a.shape(), row_major_strides(a.shape()), 0, 0);
    }, h);
}

// The nested list of an empty array stops at its first empty axis, so, as NumPy
// does, the text names the shape unless the array is a plain empty vector.
std::string array_repr(const VelArray& h) {
    nb::object list = tolist(h);
    // Python's own repr of the nested list formats the numbers, so floats print as they do in a
    // Python list.
    nb::object text = nb::steal(PyObject_Repr(list.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    const std::vector<size_t>& shape = shape_of(h);
    // Shapes (0,) and (3,) get no shape part, but (0, 3) does: its list prints as [] and would
    // otherwise look like a plain empty vector.
    const std::string shape_part = size_of(h) == 0 && shape.size() != 1 ? ", shape=" + shape_text(shape) : "";
    return "array(" + std::string(nb::borrow<nb::str>(text).c_str()) + shape_part + ", dtype=" +
           dtype_name(dtype_code(h)) + ")";
}

// Works for one element under any number of axes, so shape (1, 1) is accepted. An empty array
// raises ValueError and a larger one TypeError. A NaN is true, since it compares unequal to 0, and
// -0.0 is false.
bool truth(const VelArray& h) {
    const size_t n = size_of(h);
    if (n == 0)
        throw nb::value_error(
            "The truth value of an empty array is ambiguous. Use `array.size > 0` to check that an array is not empty.");
    if (n != 1) throw nb::type_error("the truth value of an array with more than one element is ambiguous");
    return visit([](const auto& a) { return a.data()[0] != 0; }, h);
}

// int() and float() read the one element of a one-element array (of any number
// of axes, as bool() does) and convert it as Python converts that scalar, so a
// NaN or an infinity fails int() exactly as it does for a float.
nb::object sole_element(const VelArray& h) {
    if (size_of(h) != 1) throw nb::type_error("only length-1 arrays can be converted to Python scalars");
    return element_object(h, 0);
}

// PyNumber_Long truncates toward zero, so an element of 2.7 gives 2. The result is a new
// reference, which nb::steal takes over.
nb::object to_python_int(const VelArray& h) {
    nb::object element = sole_element(h);
    PyObject* r = PyNumber_Long(element.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// An int64 element beyond 2**53 may be rounded, as Python's float() does with such an int.
nb::object to_python_float(const VelArray& h) {
    nb::object element = sole_element(h);
    PyObject* r = PyNumber_Float(element.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// Only an integer array without axes stands for an index, as in NumPy: anything
// that would need truncation, a choice of element or a bool is refused.
nb::object to_python_index(const VelArray& h) {
    const DType code = dtype_code(h);
    // Zero axes mean exactly one element, so no separate size test is needed before reading index
    // 0. Shape (1,) is refused here although int() accepts it.
    if (ndim_of(h) != 0 || (code != DType::Int32 && code != DType::Int64))
        throw nb::type_error("only integer scalar arrays can be converted to a scalar index");
    return element_object(h, 0);
}

// Shared by release and by the failure path of array_getbuffer. PyMem_Free ignores null, so it can
// run when only some of the blocks were allocated, and the resets keep a second call harmless.
void free_view_blocks(Py_buffer* view) {
    PyMem_Free(view->shape);
    PyMem_Free(view->strides);
    PyMem_Free(view->format);
    view->shape = nullptr;
    view->strides = nullptr;
    view->format = nullptr;
}

// Fills a writable view straight onto the array's storage, without copying elements. The shape,
// strides and format blocks belong to the view and are freed by array_releasebuffer. Failure
// returns -1 with a Python exception set.
int array_getbuffer(PyObject* exporter, Py_buffer* view, int flags) {
    if (!view) {
        PyErr_SetString(PyExc_ValueError, "NULL view in getbuffer");
        return -1;
    }
    if (!is_array(exporter)) {
        PyErr_SetString(PyExc_TypeError, "not a velmora Array");
        return -1;
    }
    // The type test above must come first, since inst_ready expects a nanobind instance. An
    // instance made by __new__ alone holds no value yet, so handle_of must not be read before this
    // check.
    if (!nb::inst_ready(exporter)) {
        PyErr_SetString(PyExc_TypeError, "Array instance was never constructed");
        return -1;
    }
    VelArray& h = handle_of(exporter);
    return with_any(h, [&](auto& ca) -> int {
        // with_any passes a const array, but the view needs a mutable data pointer because it is
        // exported as writable.
        auto& a = const_cast<std::remove_const_t<std::remove_reference_t<decltype(ca)>>&>(ca);
        const auto& shape = a.shape();
        const auto& strides = a.strides();
        // An empty array has no element to misplace: it is contiguous in either
        // order, as the interpreter's own contiguity test says of empty buffers.
        const bool empty = a.size() == 0;
        // The contiguity flags are masks that contain the PyBUF_STRIDES and PyBUF_ND bits, so the
        // whole mask is compared; a nonzero test would also match a plain PyBUF_ND request.
        if ((flags & PyBUF_C_CONTIGUOUS) == PyBUF_C_CONTIGUOUS && !empty && !is_row_major_contiguous(shape, strides)) {
            PyErr_SetString(PyExc_BufferError, "velmora array is not C-contiguous");
            return -1;
        }
        if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && !empty &&
            !is_column_major_contiguous(shape, strides)) {
            PyErr_SetString(PyExc_BufferError, "velmora array is not Fortran-contiguous");
            return -1;
        }
        const size_t nd = shape.size();
        const size_t itemsize = dtype_size(a.dtype());
        // An array without axes still gets room for one entry, although the loops below then write
        // nothing.
        const size_t block = sizeof(Py_ssize_t) * (nd > 0 ? nd : 1);
        const bool want_shape = (flags & PyBUF_ND) == PyBUF_ND;
        const bool want_strides = want_shape || (flags & PyBUF_STRIDES) == PyBUF_STRIDES;
        // Cleared before the first allocation so that the failure path frees only blocks made by
        // this call.
        view->shape = nullptr;
        view->strides = nullptr;
        view->format = nullptr;
        // A request without shape on a one-axis array still reports ndim 1 and its length; with
        // more axes such a request gets ndim 0 and a null shape, leaving only `len` to describe
        // the extent.
        const bool implicit_1d = !want_shape && !want_strides && nd == 1;
        if (want_shape || implicit_1d) {
            view->shape = static_cast<Py_ssize_t*>(PyMem_Malloc(block));
            if (!view->shape) goto fail;
            for (size_t k = 0; k < nd; ++k) view->shape[k] = static_cast<Py_ssize_t>(shape[k]);
        }
        if (want_strides) {
            view->strides = static_cast<Py_ssize_t*>(PyMem_Malloc(block));
            if (!view->strides) goto fail;
            // Array strides count elements and buffer strides count bytes: a row-major f64 array
            // of shape (2, 3) has strides (3, 1), exported as (24, 8).
            for (size_t k = 0; k < nd; ++k) view->strides[k] = static_cast<Py_ssize_t>(strides[k] * itemsize);
        }
        {
            const char fmt[2] = {element_traits<element_of<decltype(a)>>.buffer_format, '\0'};
            view->format = static_cast<char*>(PyMem_Malloc(sizeof fmt));
            if (!view->format) goto fail;
            std::memcpy(view->format, fmt, sizeof fmt);
        }
        view->buf = static_cast<void*>(a.data());
        view->obj = exporter;
        // The view holds a strong reference, which keeps the storage alive while a consumer uses
        // it. It is taken after the last allocation, so the failure path has no reference to give
        // back.
        Py_INCREF(exporter);
        view->len = static_cast<Py_ssize_t>(a.size() * itemsize);
        view->itemsize = static_cast<Py_ssize_t>(itemsize);
        view->readonly = 0;
        view->suboffsets = nullptr;
        view->internal = nullptr;
        if (implicit_1d) {
            view->ndim = 1;
        } else {
            view->ndim = want_shape ? static_cast<int>(nd) : 0;
        }
        return 0;
    fail:
        free_view_blocks(view);
        PyErr_NoMemory();
        return -1;
    });
}

// Does not drop the reference to the exporter: PyBuffer_Release does that itself after calling
// this slot.
void array_releasebuffer(PyObject*, Py_buffer* view) { free_view_blocks(view); }

PyType_Slot array_buffer_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(array_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(array_releasebuffer)},
    {0, nullptr},
};

} // namespace

nb::class_<VelArray> make_array_class(nb::module_& m) {
    return nb::class_<VelArray>(m, "Array", nb::type_slots(array_buffer_slots), doc::array_class);
}

// Length and iteration differ on purpose of shape: with shape (2, 3), len() is 2 but iteration
// yields 6 scalars.
void bind_array_sequence(ArrayClass& cls) {
    cls.def("__len__", [](const VelArray& h) {
            const std::vector<size_t>& shape = shape_of(h);
            if (shape.empty()) throw nb::type_error("len() of unsized object");
            return shape[0];
        }, nb::sig("def __len__(self) -> int"), doc::array_len)
        .def("__bool__", &truth, nb::sig("def __bool__(self) -> builtins.bool"), doc::array_bool)
        .def("__int__", &to_python_int, nb::sig("def __int__(self) -> int"), doc::array_int)
        .def("__float__", &to_python_float, nb::sig("def __float__(self) -> float"), doc::array_float)
        .def("__index__", &to_python_index, nb::sig("def __index__(self) -> int"), doc::array_index)
        .def("__iter__", [](const VelArray& h) {
            if (ndim_of(h) == 0) throw nb::type_error("iteration over a 0-d array");
            // Both positions hold a raw pointer to the array, so keep_alive<0, 1> below must stay:
            // it makes the returned iterator keep the array alive.
            return nb::make_iterator(nb::type<VelArray>(), "velmora_array_iterator",
                                     FlatIter{&h, 0}, FlatIter{&h, size_of(h)});
        }, nb::keep_alive<0, 1>(), nb::sig("def __iter__(self) -> collections.abc.Iterator[int | float]"), doc::array_iter);
}

void bind_array_text(ArrayClass& cls) {
    cls.def("__repr__", &array_repr, nb::sig("def __repr__(self) -> str"), doc::array_repr)
        .def("__str__", &array_repr, nb::sig("def __str__(self) -> str"), doc::array_str);
}

void bind_tolist(ArrayClass& cls) { cls.def("tolist", &tolist, nb::sig("def tolist(self) -> list[typing.Any]"), doc::array_tolist); }

} // namespace velmora::bindings
