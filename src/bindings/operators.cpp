// Python arithmetic, comparison and bitwise operators with the fixed promotion table.
#include "elementwise_dispatch.hpp"
#include "docstrings.hpp"
#include "elementwise_docs.hpp"
#include "registry.hpp"

#include <stdexcept>
#include <string>

namespace velmora::bindings {

bool to_operand(nb::handle o, Operand& out) {
    PyObject* p = o.ptr();
    out = Operand{};
    if (is_array(o)) {
        out.array = &handle_of(o);
        return true;
    }
    switch (scalar_kind(o)) {
    case 1: out.kind = 1; out.i = p == Py_True ? 1 : 0; return true;
    case 2: {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow) throw std::bad_cast();
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        out.kind = 2;
        out.i = v;
        return true;
    }
    case 3: out.kind = 3; out.d = PyFloat_AS_DOUBLE(p); return true;
    default: return false;
    }
}

namespace {

template <class Op>
nb::object apply_operator(nb::handle left, nb::handle right) {
    Operand l, r;
    if (!to_operand(left, l)) return nb::borrow(Py_NotImplemented);
    if (!to_operand(right, r)) return nb::borrow(Py_NotImplemented);
    // Python raises its TypeError for operand types an operation does not take.
    if (!accepts(Op::operands, l.dtype(), r.dtype())) return nb::borrow(Py_NotImplemented);
    return nb::cast(apply_binary<Op>(l, r));
}

template <class Op, bool Reflected>
nb::object binary(nb::handle self, nb::handle other) {
    return Reflected ? apply_operator<Op>(other, self) : apply_operator<Op>(self, other);
}

// Registers Op's Python method, and its reflected form where Python has one.
template <class Op>
void bind_operator(ArrayClass& cls) {
    // Python keeps the name, signature and docstring pointers: the strings live as
    // long as the process.
    static const std::string name = "__" + std::string(Op::python) + "__";
    static const std::string rname = "__r" + std::string(Op::python) + "__";
    // Comparisons take any object, as object.__eq__ does (the stubs override it).
    static const std::string operand = Op::compares && Op::commutative ? "object" : "Array | int | float";
    static const std::string sig = "def " + name + "(self, other: " + operand + ", /) -> Array";
    static const std::string rsig = "def " + rname + "(self, other: " + operand + ", /) -> Array";
    auto documented = [](const std::string& method) {
        const char* text = doc::operator_doc(method);
        if (!text) text = doc::function_doc(method);
        if (!text) throw std::logic_error("no docstring for Array." + method);
        return text;
    };
    cls.def(name.c_str(), &binary<Op, false>, nb::arg().none(), nb::sig(sig.c_str()), documented(name));
    // A commutative operation's reflected form computes self op other, the same
    // bits as the plain form.
    if constexpr (Op::reflected)
        cls.def(rname.c_str(), &binary<Op, !Op::commutative>, nb::arg().none(), nb::sig(rsig.c_str()),
                documented(rname));
}

} // namespace

// -a; a bool array negates as i32.
nb::object negative(nb::handle self) {
    if (!is_array(self)) return nb::borrow(Py_NotImplemented);
    const VelArray& h = handle_of(self);
    return nb::cast(unlocked_if(size_of(h) >= release_threshold,
                                [&] { return visit([](const auto& a) { return VelArray(negate(a)); }, h); }));
}

namespace {

// abs(a), +a and ~a.
template <class Op>
void bind_unary_operator(ArrayClass& cls) {
    static const std::string name = "__" + std::string(Op::python) + "__";
    static const std::string sig = "def " + name + "(self) -> Array";
    const char* text = doc::function_doc(name);
    if (!text) throw std::logic_error("no docstring for Array." + name);
    cls.def(name.c_str(), [](const VelArray& self) { return apply_unary_row<Op>(self); }, nb::sig(sig.c_str()), text);
}

} // namespace

void bind_operators(ArrayClass& cls) {
    // The arithmetic operators, negation, == and != first, in that order; then
    // the other operators of the operation lists.
    for_each_op([&](auto op) {
        using Op = decltype(op);
        if constexpr (op_index<Op> <= op_index<ops::Div>) bind_operator<Op>(cls);
    });
    cls.def("__neg__", &negative, nb::sig("def __neg__(self) -> Array"), doc::array_neg);
    bind_operator<ops::Eq>(cls);
    bind_operator<ops::Ne>(cls);
    for_each_op([&](auto op) {
        using Op = decltype(op);
        if constexpr (op_index<Op> > op_index<ops::Ne> && !Op::python.empty()) bind_operator<Op>(cls);
    });
    for_each_unary([&](auto op) {
        using Op = decltype(op);
        if constexpr (!Op::python.empty()) bind_unary_operator<Op>(cls);
    });
    // == compares element-wise, so arrays cannot be dictionary keys; Python makes
    // such classes unhashable, and so do we.
    cls.attr("__hash__") = nb::none();
}

} // namespace velmora::bindings
