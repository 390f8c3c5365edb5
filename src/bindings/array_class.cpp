// The DType class, the Array attributes and the shape-level Array methods.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include <nanobind/stl/string.h>

namespace velmora::bindings {

// Exposes element types and arrays to Python: it registers the DType class, adds properties and
// the copy, cast, reshape and transpose methods to the Array class, and holds helpers for dtypes,
// shapes and axes. Python arguments are parsed first, with the interpreter lock held; the array
// work then goes through unlocked_if, which is told whether the element count reaches
// release_threshold. Element types travel inside C++ as a DType code, read from a Python object by
// parse_dtype and turned back into one by dtype_object.
PyTypeObject* array_type = nullptr;
PyTypeObject* dtype_type = nullptr;
PyTypeObject* csr_type = nullptr;
PyTypeObject* csc_type = nullptr;

nb::object element_object(const VelArray& h, size_t i) {
    return visit([i](const auto& a) { return scalar_object(a.flat(i)); }, h);
}

// None means that no dtype was given, which the caller replaces with its own default or, as
// astype() does, refuses. Anything else that is not a DType object, a string such as "f32"
// included, raises TypeError.
std::optional<DType> parse_dtype(nb::handle o) {
    if (o.is_none()) return std::nullopt;
    if (is_dtype(o)) return dtype_handle_of(o).code;
    throw nb::type_error("dtype must be one of vel.f32, vel.f64, vel.i32, vel.i64, vel.bool_");
}

nb::object dtype_object(DType code) {
    const std::string name(element_info(code).name);
    // Once the module is loaded, this import is only a lookup in sys.modules.
    nb::object mod = nb::steal(PyImport_ImportModule("velmora._velmora_nb"));
    if (!mod.is_valid()) throw nb::python_error();
    // The module's constant of each element type is named by its name.
    return mod.attr(name.c_str());
}

static size_t positive_extent(nb::handle item) {
    int64_t v = nb::cast<int64_t>(item);
    // 0 is refused along with negatives, so a shape parsed here never has an empty axis.
    if (v < 1) throw nb::value_error("dimensions must be positive");
    return static_cast<size_t>(v);
}

std::vector<size_t> parse_shape(nb::handle o) {
    PyObject* p = o.ptr();
    // A bare int is the length of a single axis: 5 gives {5}. bool is a subclass of int in Python,
    // so True gives {1}.
    if (PyLong_Check(p)) return {positive_extent(o)};
    if (PyList_Check(p) || PyTuple_Check(p)) {
        nb::sequence seq = nb::borrow<nb::sequence>(o);
        size_t n = nb::len(seq);
        // Only the upper limit is checked: an empty list or tuple passes and gives an empty shape,
        // which a caller that needs an axis must refuse itself.
        if (n > max_ndim) throw nb::value_error("too many dimensions (at most 64)");
        std::vector<size_t> shape;
        shape.reserve(n);
        for (nb::handle item : seq) shape.push_back(positive_extent(item));
        return shape;
    }
    throw nb::type_error("shape must be an int or a sequence of ints");
}

size_t normalize_axis(const VelArray& h, int64_t axis) {
    const int64_t nd = static_cast<int64_t>(ndim_of(h));
    // With 3 axes, -1 becomes 2 and -3 becomes 0, while -4 becomes -1 and is refused below, as is
    // 3. An array without axes has no valid value.
    if (axis < 0) axis += nd;
    if (axis < 0 || axis >= nd) throw nb::index_error("axis out of bounds");
    return static_cast<size_t>(axis);
}

VelArray convert(const VelArray& src, DType target) {
    // Two dispatches are nested: the outer one turns the target code into the type U, the inner
    // one finds the type that src holds. The tag is used for its type alone.
    return dispatch_dtype(target, [&](auto tag) {
        using U = decltype(tag);
        return visit([](const auto& a) { return VelArray(a.template astype<U>()); }, src);
    });
}

static nb::tuple size_tuple(const std::vector<size_t>& v) {
    nb::object t = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(v.size())));
    if (!t.is_valid()) throw nb::python_error();
    for (size_t k = 0; k < v.size(); ++k) {
        PyObject* item = PyLong_FromSize_t(v[k]);
        if (!item) throw nb::python_error();
        // PyTuple_SET_ITEM takes over the reference to item, so it is not released here. If making
        // an item fails, t frees the partly filled tuple.
        PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(k), item);
    }
    return nb::borrow<nb::tuple>(t);
}

static bool large(const VelArray& h) { return static_cast<double>(size_of(h)) >= release_threshold; }

static VelArray transposed(const VelArray& h) {
    // The lambda may run without the interpreter lock, so it must not touch Python objects.
    // Callers check for two axes beforehand, each with its own message.
    return unlocked_if(large(h), [&] { return visit([](const auto& a) { return VelArray(a.transpose()); }, h); });
}

void register_dtype_class(nb::module_& m) {
    // Equality and the hash both rest on the code alone, so equal dtypes hash alike and work as
    // dictionary keys.
    nb::class_<VelDType>(m, "DType", doc::dtype_class)
        .def("__eq__", [](const VelDType& self, nb::handle other) -> nb::object {
            // NotImplemented lets Python try the other operand; if that declines too, == falls
            // back to identity and gives False.
            if (!is_dtype(other)) return nb::borrow(Py_NotImplemented);
            return nb::bool_(self.code == dtype_handle_of(other).code);
        }, nb::arg().none(), nb::sig("def __eq__(self, other: object, /) -> builtins.bool"), doc::dtype_eq)
        .def("__ne__", [](const VelDType& self, nb::handle other) -> nb::object {
            if (!is_dtype(other)) return nb::borrow(Py_NotImplemented);
            return nb::bool_(self.code != dtype_handle_of(other).code);
        }, nb::arg().none(), nb::sig("def __ne__(self, other: object, /) -> builtins.bool"), doc::dtype_ne)
        .def("__hash__", [](const VelDType& self) { return static_cast<int64_t>(self.code); },
             nb::sig("def __hash__(self) -> int"), doc::dtype_hash)
        .def("__repr__", [](const VelDType& self) { return "dtype('" + dtype_name(self.code) + "')"; },
             nb::sig("def __repr__(self) -> str"), doc::dtype_repr)
        .def_prop_ro("name", [](const VelDType& self) { return dtype_name(self.code); },
                     nb::for_getter(nb::sig("def name(self) -> str")), doc::dtype_name)
        // Pickled by name, so unpickling yields the module's own constant. (The
        // one-argument __reduce_ex__ rather than __reduce__: the interpreter calls
        // __reduce__ with no arguments, which nanobind's bound-method call does
        // not handle cleanly.)
        .def("__reduce_ex__", [](const VelDType& self, nb::handle) { return dtype_name(self.code); },
             nb::arg().none(), nb::sig("def __reduce_ex__(self, protocol: typing.SupportsIndex, /) -> str"),
             doc::dtype_reduce);
}

void bind_array_attributes(ArrayClass& cls) {
    cls.def_prop_ro("dtype", [](const VelArray& h) { return dtype_object(dtype_code(h)); },
                    nb::for_getter(nb::sig("def dtype(self) -> DType")), doc::array_dtype)
        .def_prop_ro("shape", [](const VelArray& h) { return size_tuple(shape_of(h)); },
                     nb::for_getter(nb::sig("def shape(self) -> tuple[int, ...]")), doc::array_shape)
        .def_prop_ro("strides", [](const VelArray& h) { return size_tuple(strides_of(h)); },
                     nb::for_getter(nb::sig("def strides(self) -> tuple[int, ...]")), doc::array_strides)
        .def_prop_ro("ndim", [](const VelArray& h) { return ndim_of(h); },
                     nb::for_getter(nb::sig("def ndim(self) -> int")), doc::array_ndim)
        .def_prop_ro("size", [](const VelArray& h) { return size_of(h); },
                     nb::for_getter(nb::sig("def size(self) -> int")), doc::array_size)
        .def_prop_ro("itemsize", [](const VelArray& h) { return dtype_size(dtype_code(h)); },
                     nb::for_getter(nb::sig("def itemsize(self) -> int")), doc::array_itemsize)
        .def_prop_ro("layout", [](const VelArray& h) {
            // Any layout other than RowMajor is reported as "col-major".
            Layout l = with_any(h, [](const auto& a) { return a.layout(); });
            return l == Layout::RowMajor ? "row-major" : "col-major";
        }, nb::for_getter(nb::sig("def layout(self) -> str")), doc::array_layout)
        .def_prop_ro("T", [](const VelArray& h) {
            // Other numbers of axes raise an error here, where NumPy would reverse the axes.
            if (ndim_of(h) != 2) throw nb::value_error(".T requires 2-D");
            return transposed(h);
        }, nb::for_getter(nb::sig("def T(self) -> Array")), doc::array_T);
}

void bind_array_methods(ArrayClass& cls) {
    cls.def("copy", [](const VelArray& h) { return unlocked_if(large(h), [&] { return VelArray(h); }); },
            nb::sig("def copy(self) -> Array"), doc::array_copy)
        .def("astype", [](const VelArray& h, nb::handle dtype) {
            std::optional<DType> code = parse_dtype(dtype);
            // parse_dtype lets None through as "not given", but a cast has no default to fall back
            // on.
            if (!code) throw nb::type_error("astype() requires a dtype");
            return unlocked_if(large(h), [&] { return convert(h, *code); });
        }, nb::arg("dtype").none(), nb::sig("def astype(self, dtype: DType) -> Array"), doc::array_astype)
        .def("reshape", [](const VelArray& h, nb::handle shape) {
            // Parsed before the lock can be released, since it reads Python objects. A -1 is
            // refused like any extent below 1, so it cannot ask for an inferred length.
            std::vector<size_t> s = parse_shape(shape);
            double n = 1.0;
            // The product is taken in double so that it cannot wrap: 2^40 by 2^40 gives about
            // 1.2e24, where 64-bit integers would give 0. It only helps decide whether to release
            // the lock.
            for (size_t e : s) n *= static_cast<double>(e);
            return unlocked_if(large(h) || n >= release_threshold, [&] {
                // Moving s is fine because visit runs the lambda once, for the type the array
                // holds.
                return visit([&](const auto& a) { return VelArray(a.reshaped(std::move(s))); }, h);
            });
        }, nb::arg("shape").none(), nb::sig("def reshape(self, shape: int | list[int] | tuple[int, ...]) -> Array"), doc::array_reshape)
        .def("transpose", [](const VelArray& h) {
            if (ndim_of(h) != 2) throw nb::value_error("transpose() requires 2-D");
            return transposed(h);
        }, nb::sig("def transpose(self) -> Array"), doc::array_transpose);
}

} // namespace velmora::bindings
