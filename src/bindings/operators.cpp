// Python arithmetic and comparison operators with the fixed promotion table.
#include "operand.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/elementwise/elementwise.hpp"

#include <algorithm>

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

// The operand of higher promotion rank decides, with three exceptions: division
// is f32 only between two f32 and f64 otherwise, promotion never yields bool,
// and f32 beside i64 gives f64.
DType promote(DType a, DType b, ElementwiseOp op) {
    const ElementInfo &ea = element_info(a), &eb = element_info(b);
    if (op == ElementwiseOp::Div)
        return a == DType::Float32 && b == DType::Float32 ? DType::Float32 : DType::Float64;
    const ElementInfo& higher = ea.promotion_rank >= eb.promotion_rank ? ea : eb;
    if (higher.is_bool) return DType::Int32;
    if (higher.code == DType::Float32 && (a == DType::Int64 || b == DType::Int64)) return DType::Float64;
    return higher.code;
}

// Elements of the broadcast result (extents aligned at the right, the larger of
// each pair): the work an operator does, known before it runs.
double result_size(const Operand& l, const Operand& r) {
    static const std::vector<size_t> one{1};
    const auto& a = l.array ? shape_of(*l.array) : one;
    const auto& b = r.array ? shape_of(*r.array) : one;
    double n = 1.0;
    for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
        const size_t x = k < a.size() ? a[a.size() - 1 - k] : 1, y = k < b.size() ? b[b.size() - 1 - k] : 1;
        n *= static_cast<double>(std::max(x, y));
    }
    return n;
}

template <class T>
VelArray compute(const Operand& l, const Operand& r, ElementwiseOp op) {
    const bool is_compare = op == ElementwiseOp::Eq || op == ElementwiseOp::Ne;
    const bool equal = op == ElementwiseOp::Eq;
    // One scalar side: the kernel takes the value directly.
    if (!l.array != !r.array) {
        const bool scalar_left = !l.array;
        const Operand& arr = scalar_left ? r : l;
        const T s = (scalar_left ? l : r).template scalar_as<T>();
        std::optional<Array<T>> storage;
        const Array<T>& a = arr.as<T>(storage);
        if (is_compare) return VelArray(compare_scalar(a, s, equal));
        return VelArray(elementwise_scalar(a, s, op, scalar_left));
    }
    std::optional<Array<T>> ls, rs;
    const Array<T>& a = l.as<T>(ls);
    const Array<T>& b = r.as<T>(rs);
    if (is_compare) return VelArray(compare(a, b, equal));
    return VelArray(elementwise(a, b, op));
}

nb::object apply_operator(nb::handle left, nb::handle right, ElementwiseOp op) {
    Operand l, r;
    if (!to_operand(left, l)) return nb::borrow(Py_NotImplemented);
    if (!to_operand(right, r)) return nb::borrow(Py_NotImplemented);
    const DType t = promote(l.dtype(), r.dtype(), op);
    const double n = result_size(l, r);
    // Promotion never yields bool.
    VelArray out = dispatch_numeric(t, [&](auto tag) {
        return unlocked_if(n >= release_threshold, [&] { return compute<decltype(tag)>(l, r, op); });
    });
    return nb::cast(std::move(out));
}

template <ElementwiseOp Op, bool Reflected>
nb::object binary(nb::handle self, nb::handle other) {
    return Reflected ? apply_operator(other, self, Op) : apply_operator(self, other, Op);
}

nb::object negative(nb::handle self) {
    if (!is_array(self)) return nb::borrow(Py_NotImplemented);
    const VelArray& h = handle_of(self);
    return nb::cast(unlocked_if(size_of(h) >= release_threshold,
                                [&] { return visit([](const auto& a) { return VelArray(negate(a)); }, h); }));
}

} // namespace

void bind_operators(ArrayClass& cls) {
    auto add = &binary<ElementwiseOp::Add, false>;
    auto mul = &binary<ElementwiseOp::Mul, false>;
    cls.def("__add__", add, nb::arg().none(), nb::sig("def __add__(self, other: Array | int | float, /) -> Array"), doc::array_add)
        .def("__radd__", add, nb::arg().none(), nb::sig("def __radd__(self, other: Array | int | float, /) -> Array"), doc::array_radd)
        .def("__sub__", &binary<ElementwiseOp::Sub, false>, nb::arg().none(), nb::sig("def __sub__(self, other: Array | int | float, /) -> Array"), doc::array_sub)
        .def("__rsub__", &binary<ElementwiseOp::Sub, true>, nb::arg().none(), nb::sig("def __rsub__(self, other: Array | int | float, /) -> Array"), doc::array_rsub)
        .def("__mul__", mul, nb::arg().none(), nb::sig("def __mul__(self, other: Array | int | float, /) -> Array"), doc::array_mul)
        .def("__rmul__", mul, nb::arg().none(), nb::sig("def __rmul__(self, other: Array | int | float, /) -> Array"), doc::array_rmul)
        .def("__truediv__", &binary<ElementwiseOp::Div, false>, nb::arg().none(), nb::sig("def __truediv__(self, other: Array | int | float, /) -> Array"), doc::array_truediv)
        .def("__rtruediv__", &binary<ElementwiseOp::Div, true>, nb::arg().none(), nb::sig("def __rtruediv__(self, other: Array | int | float, /) -> Array"), doc::array_rtruediv)
        .def("__neg__", &negative, nb::sig("def __neg__(self) -> Array"), doc::array_neg)
        .def("__eq__", &binary<ElementwiseOp::Eq, false>, nb::arg().none(),
             nb::sig("def __eq__(self, other: object, /) -> Array"), doc::array_eq)
        .def("__ne__", &binary<ElementwiseOp::Ne, false>, nb::arg().none(),
             nb::sig("def __ne__(self, other: object, /) -> Array"), doc::array_ne);
    // == compares element-wise, so arrays cannot be dictionary keys; Python makes
    // such classes unhashable, and so do we.
    cls.attr("__hash__") = nb::none();
}

} // namespace velmora::bindings
