// dot, matvec, matmul and @; diag, diagonal and norm.
#include "operand.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/linalg/diag_norm.hpp"
#include "velmora/linalg/products.hpp"
#include "velmora/manipulation/rearrange.hpp"

#include <algorithm>
#include <string>

namespace velmora::bindings {
namespace {

struct OperandPair {
    Operand a, b;
};

// Both operands, then matching element types, then no bool: the order every
// product checks in. False when an object is not an operand at all.
bool product_operands(nb::handle x, nb::handle y, const char* name, OperandPair& out) {
    if (!to_operand(x, out.a) || !to_operand(y, out.b)) return false;
    if (out.a.dtype() != out.b.dtype()) throw nb::type_error((std::string(name) + " requires matching dtypes").c_str());
    if (out.a.dtype() == DType::Bool) throw nb::type_error((std::string(name) + " does not support bool arrays").c_str());
    return true;
}

// Calls f(Array<T> const&, Array<T> const&) for the pair's common numeric type.
template <class F>
decltype(auto) with_pair(const OperandPair& p, F&& f) {
    return dispatch_numeric(p.a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        std::optional<Array<T>> sa, sb;
        return f(p.a.as<T>(sa), p.b.as<T>(sb));
    });
}

double operand_size(const Operand& o) { return o.array ? static_cast<double>(size_of(*o.array)) : 1.0; }

// Multiply-adds of a product, for the decision to release the interpreter lock.
double product_work(const OperandPair& p) {
    const double last = p.b.array && ndim_of(*p.b.array) >= 2 ? static_cast<double>(shape_of(*p.b.array).back()) : 1.0;
    return std::max(operand_size(p.a) * last, operand_size(p.b));
}

nb::object dot_of(const OperandPair& p) {
    return with_pair(p, [&](const auto& a, const auto& b) {
        auto v = unlocked_if(product_work(p) >= release_threshold, [&] { return velmora::dot(a, b); });
        return scalar_object(v);
    });
}

nb::object dot_objects(nb::handle a, nb::handle b) {
    OperandPair p;
    if (!product_operands(a, b, "dot", p)) throw nb::type_error("dot expected arrays");
    return dot_of(p);
}

nb::object matvec_objects(nb::handle A, nb::handle x) {
    OperandPair p;
    if (!product_operands(A, x, "matvec", p)) throw nb::type_error("matvec expected arrays");
    return with_pair(p, [&](const auto& a, const auto& b) {
        return nb::cast(unlocked_if(product_work(p) >= release_threshold, [&] { return VelArray(velmora::matvec(a, b)); }));
    });
}

size_t operand_ndim(const Operand& o) { return o.array ? ndim_of(*o.array) : 1; }

// A vector beside a stack of matrices, as the @ operator takes it (and the
// array API standard and NumPy): a vector on the left is a row, one on the
// right a column, and that axis is dropped from the result. matmul() refuses it.
template <class T>
Array<T> vector_product(const Array<T>& a, const Array<T>& b) {
    if (b.ndim() == 1) {
        if (a.ndim() == 2) return velmora::matvec(a, b);
        Array<T> out = velmora::matmul(a, with_shape(b, {b.size(), 1}));
        std::vector<size_t> shape = out.shape();
        shape.pop_back();
        return with_shape(out, std::move(shape));
    }
    Array<T> out = velmora::matmul(with_shape(a, {1, a.size()}), b);
    std::vector<size_t> shape = out.shape();
    shape.erase(shape.end() - 2);
    return with_shape(out, std::move(shape));
}

// With vectors_beside_matrices, a 1-D operand beside one of two or more axes is
// a vector (the @ operator); otherwise matmul's documented refusal stands.
nb::object matmul_objects(nb::handle left, nb::handle right, bool vectors_beside_matrices = false) {
    OperandPair p;
    if (!product_operands(left, right, "matmul", p)) return nb::borrow(Py_NotImplemented);
    const size_t na = operand_ndim(p.a), nb_ = operand_ndim(p.b);
    if (na == 1 && nb_ == 1) return dot_of(p);
    const bool vector_side = vectors_beside_matrices && (na == 1 || nb_ == 1);
    return with_pair(p, [&](const auto& a, const auto& b) {
        return nb::cast(unlocked_if(product_work(p) >= release_threshold, [&] {
            return VelArray(vector_side ? vector_product(a, b) : velmora::matmul(a, b));
        }));
    });
}

} // namespace

void bind_matmul_operators(ArrayClass& cls) {
    // Two vectors give a scalar, anything else an Array. Like NumPy's stubs, the
    // signatures say Array: the rank that decides is not in the types, and code
    // that wants a typed scalar calls dot.
    cls.def("__matmul__", [](nb::handle self, nb::handle other) { return matmul_objects(self, other, true); },
            nb::arg().none(), nb::sig("def __matmul__(self, other: Array | int | float, /) -> Array"), doc::array_matmul)
        .def("__rmatmul__", [](nb::handle self, nb::handle other) { return matmul_objects(other, self, true); },
             nb::arg().none(), nb::sig("def __rmatmul__(self, other: Array | int | float, /) -> Array"), doc::array_rmatmul);
}

void register_product_functions(nb::module_& m) {
    m.def("matmul", [](nb::handle A, nb::handle B) {
        nb::object r = matmul_objects(A, B);
        if (r.is(nb::handle(Py_NotImplemented))) throw nb::type_error("matmul expected arrays");
        return r;
    }, nb::arg("A").none(), nb::arg("B").none(), nb::sig("def matmul(A: Array, B: Array) -> Array"), doc::matmul);
    m.def("matvec", &matvec_objects, nb::arg("A").none(), nb::arg("x").none(),
          nb::sig("def matvec(A: Array, x: Array) -> Array"), doc::matvec);
    m.def("dot", &dot_objects, nb::arg("a").none(), nb::arg("b").none(),
          nb::sig("def dot(a: Array, b: Array) -> int | float"), doc::dot);
    m.def("norm", [](const VelArray& a, int p) {
        return unlocked_if(static_cast<double>(size_of(a)) >= release_threshold,
                           [&] { return visit([p](const auto& x) { return velmora::norm(x, p); }, a); });
    }, nb::arg("a"), nb::arg("p") = 2, nb::sig("def norm(a: Array, p: int = 2) -> float"), doc::norm);
    m.def("diagonal", [](const VelArray& A) {
        return visit([](const auto& x) { return VelArray(velmora::diagonal(x)); }, A);
    }, nb::arg("A"), nb::sig("def diagonal(A: Array) -> Array"), doc::diagonal);
    m.def("diag", [](const VelArray& d) {
        return visit([](const auto& x) { return VelArray(velmora::diag(x)); }, d);
    }, nb::arg("d"), nb::sig("def diag(d: Array) -> Array"), doc::diag);
}

} // namespace velmora::bindings
