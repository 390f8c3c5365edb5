// Pickling and copying of Array: the state is (dtype code, shape, raw bytes), so
// every bit travels unchanged (NaN payloads, -0.0). A state from outside is
// checked completely before anything is built from it.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "state.hpp"

#include <cstring>

namespace velmora::bindings {

// The type is tested first because inst_ready expects a nanobind instance. This catches objects
// made by __new__ whose value was never constructed, before their contents are read.
void require_ready(nb::handle self, PyTypeObject* type, const char* type_name) {
    if (!is_instance_of(self, type) || !nb::inst_ready(self))
        throw nb::type_error((std::string(type_name) + " instance is not initialized").c_str());
}

// Anything but a tuple of ints raises TypeError; a negative int or one of 2**64 or more raises
// ValueError. An empty tuple gives an empty vector, which is the shape of an array without axes.
std::vector<uint64_t> state_integers(nb::handle seq, const char* message) {
    if (!PyTuple_Check(seq.ptr())) throw nb::type_error(message);
    std::vector<uint64_t> out;
    for (nb::handle item : nb::borrow<nb::tuple>(seq)) {
        if (!PyLong_Check(item.ptr())) throw nb::type_error(message);
        unsigned long long v = PyLong_AsUnsignedLongLong(item.ptr());
        // The all-ones result is both the error marker and the valid value 2**64 - 1, so the
        // pending Python error decides. It is cleared so that only the ValueError reaches the
        // caller.
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            throw nb::value_error(message);
        }
        out.push_back(static_cast<uint64_t>(v));
    }
    return out;
}

// The pointer is borrowed from the bytes object and is valid only while that object lives.
std::pair<const char*, size_t> state_bytes(nb::handle b, const char* message) {
    if (!PyBytes_Check(b.ptr())) throw nb::type_error(message);
    return {PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr()))};
}

// Unpickling calls copyreg.__newobj__ with the object's actual type, which creates an instance
// without running __init__, and then hands `state` to __setstate__.
nb::tuple reduce_with_state(nb::handle self, nb::object state) {
    nb::object newobj = nb::module_::import_("copyreg").attr("__newobj__");
    return nb::make_tuple(newobj, nb::make_tuple(nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())))),
                          std::move(state));
}

namespace {

constexpr const char* bad_state = "invalid Array state";

nb::tuple array_state(nb::handle self) {
    require_ready(self, array_type, "Array");
    const VelArray& h = handle_of(self);
    const std::vector<size_t>& shape = shape_of(h);
    nb::list extents;
    for (size_t e : shape) extents.append(e);
    return visit([&](const auto& a) {
        using T = typename std::decay_t<decltype(a)>::value_type;
        // An i32 array of shape (2, 3) yields 24 bytes, in the machine's own byte order.
        nb::bytes raw(reinterpret_cast<const char*>(a.data()), a.size() * sizeof(T));
        return nb::make_tuple(static_cast<uint32_t>(a.dtype()), nb::tuple(extents), raw);
    }, h);
}

VelArray array_from_state(nb::handle state) {
    if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 3) throw nb::type_error(bad_state);
    nb::tuple t = nb::borrow<nb::tuple>(state);
    // Wrapping the code in a one-element tuple reuses the integer checks and guarantees that
    // code[0] exists.
    std::vector<uint64_t> code = state_integers(nb::make_tuple(t[0]), bad_state);
    std::vector<uint64_t> extents = state_integers(t[1], bad_state);
    auto [bytes, nbytes] = state_bytes(t[2], bad_state);
    // Checked before the cast to DType, so that a code wider than 32 bits cannot be narrowed into
    // a different one.
    if (code[0] > UINT32_MAX) throw nb::value_error(bad_state);
    std::vector<size_t> shape(extents.begin(), extents.end());
    return dispatch_dtype(static_cast<DType>(code[0]), [&](auto tag) {
        using T = decltype(tag);
        Array<T> out(std::move(shape), Layout::RowMajor, no_fill);  // validates the shape
        // Must precede the memcpy, which relies on the two sizes being equal. As the array was
        // created unfilled, this equality also means that every element gets written.
        if (nbytes != out.size() * sizeof(T)) throw nb::value_error(bad_state);
        // A C++ bool may only hold 0 or 1, so copying any other byte into one would make reading
        // it undefined.
        if constexpr (std::is_same_v<T, bool>) {
            for (size_t i = 0; i < nbytes; ++i)
                if (static_cast<unsigned char>(bytes[i]) > 1) throw nb::value_error(bad_state);
        }
        // With no elements the data pointer may be null, which memcpy does not allow even for zero
        // bytes.
        if (nbytes) std::memcpy(static_cast<void*>(out.data()), bytes, nbytes);
        return VelArray(std::move(out));
    });
}

VelArray array_copy(nb::handle self) {
    require_ready(self, array_type, "Array");
    return VelArray(handle_of(self));
}

} // namespace

void bind_array_pickling(ArrayClass& cls) {
    // The protocol number is ignored, so every protocol gets the same tuple. In __setstate__
    // below, the state is fully decoded before construct_once is called, so a bad state throws
    // without touching the instance.
    cls.def("__reduce_ex__", [](nb::handle self, nb::handle) { return reduce_with_state(self, array_state(self)); },
            nb::arg().none(),
            nb::sig("def __reduce_ex__(self, protocol: typing.SupportsIndex, /) -> tuple[typing.Any, ...]"),
            doc::array_reduce_ex)
        .def("__getstate__", &array_state,
            nb::sig("def __getstate__(self) -> tuple[int, tuple[int, ...], bytes]"), doc::array_getstate)
        .def("__setstate__", [](VelArray* self, nb::handle state) { construct_once(self, array_from_state(state), "Array"); },
             nb::arg().none(), nb::sig("def __setstate__(self, state: tuple[int, tuple[int, ...], bytes], /) -> None"), doc::array_setstate)
        .def("__copy__", &array_copy, nb::sig("def __copy__(self) -> Array"), doc::array_copy_hook)
        .def("__deepcopy__", [](nb::handle self, nb::handle) { return array_copy(self); }, nb::arg().none(),
             nb::sig("def __deepcopy__(self, memo: object, /) -> Array"), doc::array_deepcopy_hook);
}

} // namespace velmora::bindings
