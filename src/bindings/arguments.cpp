// Argument parsing shared by the shaping, joining and creation functions.
#include "arguments.hpp"

#include <string>

namespace velmora::bindings {

// Turns Python call arguments into C++ values, raising an exception that names the operation and
// the argument when the kind or the range is wrong. Integers share one path: the list parser calls
// the single-int parser for each item, and the axis and shape parsers call the list parser, so
// floats and overflow are refused alike in all of them. These functions use the Python C API, so
// they need the interpreter lock held.
int64_t int_arg(nb::handle o, const char* op, const char* name) {
    // Floats are refused by type first, because a float subclass could define __index__ and pass
    // the second test.
    if (PyFloat_Check(o.ptr()) || !PyIndex_Check(o.ptr()))
        throw nb::type_error((std::string(op) + ": " + name + " must be an int, not " +
                              Py_TYPE(o.ptr())->tp_name).c_str());
    nb::object v = nb::steal(PyNumber_Index(o.ptr()));
    if (!v.is_valid()) throw nb::python_error();
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // -1 is also a valid value, so only a pending Python error marks a failure. On overflow the
    // call returns -1 with no error set, which the next check handles.
    if (x == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow) throw nb::value_error((std::string(op) + ": " + name + " is out of the int64 range").c_str());
    return x;
}

const VelArray& array_arg(nb::handle o, const char* op, const char* name) {
    if (!is_array(o))
        throw nb::type_error((std::string(op) + ": " + name + " must be an Array, not " + Py_TYPE(o.ptr())->tp_name).c_str());
    return handle_of(o);
}

bool bool_arg(nb::handle o, const char* op, const char* name) {
    if (!PyBool_Check(o.ptr()))
        throw nb::type_error((std::string(op) + ": " + name + " must be True or False, not " + Py_TYPE(o.ptr())->tp_name).c_str());
    return o.ptr() == Py_True;
}

std::vector<int64_t> ints_arg(nb::handle o, const char* op, const char* name) {
    if (PyTuple_Check(o.ptr()) || PyList_Check(o.ptr())) {
        // Held: the items' __index__ may run Python code that changes a list.
        nb::object seq = nb::steal(PySequence_Tuple(o.ptr()));
        if (!seq.is_valid()) throw nb::python_error();
        const Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
        if (static_cast<size_t>(n) > max_ndim * 2)
            throw nb::value_error((std::string(op) + ": too many entries in " + name).c_str());
        std::vector<int64_t> out;
        out.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) out.push_back(int_arg(PyTuple_GET_ITEM(seq.ptr(), i), op, name));
        return out;
    }
    // int_arg makes this test too; it is repeated so that the message can mention the tuple form.
    if (PyFloat_Check(o.ptr()) || !PyIndex_Check(o.ptr()))
        throw nb::type_error((std::string(op) + ": " + name + " must be an int or a tuple of ints, not " +
                              Py_TYPE(o.ptr())->tp_name).c_str());
    return {int_arg(o, op, name)};
}

std::optional<std::vector<int64_t>> axes_arg(nb::handle o, const char* op) {
    // None gives an absent value, while an empty tuple gives a present but empty list.
    if (o.is_none()) return std::nullopt;
    return ints_arg(o, op, "axis");
}

std::vector<size_t> extents_arg(nb::handle o, const char* op) {
    std::vector<size_t> out;
    for (int64_t e : ints_arg(o, op, "shape")) {
        // 0 passes here, whereas parse_shape refuses it.
        if (e < 0) throw nb::value_error((std::string(op) + ": negative extent in shape").c_str());
        out.push_back(static_cast<size_t>(e));
    }
    return out;
}

} // namespace velmora::bindings
