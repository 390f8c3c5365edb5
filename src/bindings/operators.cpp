// Python arithmetic and comparison operators with the fixed promotion table.
#include "operand.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/elementwise/elementwise.hpp"
#include "velmora/elementwise/promotion.hpp"

#include <algorithm>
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

// Elements of the broadcast result (extents aligned at the right, an extent 1
// giving way to the other): the work an operator does, known before it runs.
double result_size(const Operand& l, const Operand& r) {
    static const std::vector<size_t> one{1};
    const auto& a = l.array ? shape_of(*l.array) : one;
    const auto& b = r.array ? shape_of(*r.array) : one;
    double n = 1.0;
    for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
        const size_t x = k < a.size() ? a[a.size() - 1 - k] : 1, y = k < b.size() ? b[b.size() - 1 - k] : 1;
        n *= static_cast<double>(x == 1 ? y : x);
    }
    return n;
}

template <class Op, class T>
VelArray compute(const Operand& l, const Operand& r) {
    if constexpr (!op_applies<Op, T>) {
        throw std::logic_error("promotion chose an element type the operation does not apply to");
    } else {
        // One scalar side: the kernel takes the value directly.
        if (!l.array != !r.array) {
            const bool scalar_left = !l.array;
            const Operand& arr = scalar_left ? r : l;
            const T s = (scalar_left ? l : r).template scalar_as<T>();
            std::optional<Array<T>> storage;
            return VelArray(apply_scalar<Op>(arr.as<T>(storage), s, scalar_left));
        }
        std::optional<Array<T>> ls, rs;
        return VelArray(apply<Op>(l.as<T>(ls), r.as<T>(rs)));
    }
}

template <class Op>
nb::object apply_operator(nb::handle left, nb::handle right) {
    Operand l, r;
    if (!to_operand(left, l)) return nb::borrow(Py_NotImplemented);
    if (!to_operand(right, r)) return nb::borrow(Py_NotImplemented);
    const DType t = promote<Op>(l.dtype(), r.dtype());
    const double n = result_size(l, r);
    // Promotion never yields bool.
    VelArray out = dispatch_numeric(t, [&](auto tag) {
        return unlocked_if(n >= release_threshold, [&] { return compute<Op, decltype(tag)>(l, r); });
    });
    return nb::cast(std::move(out));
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
    static const std::string operand = Op::compares ? "object" : "Array | int | float";
    static const std::string sig = "def " + name + "(self, other: " + operand + ", /) -> Array";
    static const std::string rsig = "def " + rname + "(self, other: " + operand + ", /) -> Array";
    auto documented = [](const std::string& method) {
        const char* text = doc::operator_doc(method);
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

nb::object negative(nb::handle self) {
    if (!is_array(self)) return nb::borrow(Py_NotImplemented);
    const VelArray& h = handle_of(self);
    return nb::cast(unlocked_if(size_of(h) >= release_threshold,
                                [&] { return visit([](const auto& a) { return VelArray(negate(a)); }, h); }));
}

} // namespace

void bind_operators(ArrayClass& cls) {
    // Arithmetic first, then negation, then the comparisons.
    for_each_op([&](auto op) {
        if constexpr (!decltype(op)::compares) bind_operator<decltype(op)>(cls);
    });
    cls.def("__neg__", &negative, nb::sig("def __neg__(self) -> Array"), doc::array_neg);
    for_each_op([&](auto op) {
        if constexpr (decltype(op)::compares) bind_operator<decltype(op)>(cls);
    });
    // == compares element-wise, so arrays cannot be dictionary keys; Python makes
    // such classes unhashable, and so do we.
    cls.attr("__hash__") = nb::none();
}

} // namespace velmora::bindings
