// The element-wise module functions: one per row of the operation lists
// (add ... logaddexp, exp ... bitwise_invert), and negative.
#include "elementwise_dispatch.hpp"
#include "elementwise_docs.hpp"
#include "registry.hpp"

#include <stdexcept>
#include <string>

namespace velmora::bindings {
namespace {

// The characters are copied into the returned string before the temporary Python str that owns
// them is released.
std::string python_type_name(nb::handle o) { return nb::borrow<nb::str>(nb::handle(Py_TYPE(o.ptr())).attr("__name__")).c_str(); }

// Checks run from the general to the specific, and apply_binary sees only operands that passed
// them all. Two Python scalars, as in add(2, 3), convert in the loop but are refused by the next
// check, since neither is an Array.
template <class Op>
VelArray binary_function(nb::handle x1, nb::handle x2) {
    const std::string name(Op::name);
    Operand l, r;
    // x1 is converted first, so when both arguments are unsuitable the error names the type of x1.
    for (auto [o, operand] : {std::pair{x1, &l}, std::pair{x2, &r}})
        if (!to_operand(o, *operand))
            throw nb::type_error((name + ": operands must be Arrays or Python bool, int or float, not " + python_type_name(o)).c_str());
    if (!l.array && !r.array) throw nb::type_error((name + ": at least one operand must be an Array").c_str());
    if (!accepts(Op::operands, l.dtype(), r.dtype()))
        throw nb::type_error((name + ": requires integer or bool operands, not " + dtype_name(l.dtype()) + " and " +
                              dtype_name(r.dtype())).c_str());
    return apply_binary<Op>(l, r);
}

// Called during registration, so an operation without a docstring fails there and not when it is
// first used.
const char* documented(std::string_view name) {
    const char* text = doc::function_doc(name);
    if (!text) throw std::logic_error("no docstring for " + std::string(name));
    return text;
}

} // namespace

void register_elementwise_functions(nb::module_& m) {
    for_each_unary([&](auto op) {
        using Op = decltype(op);
        // Each Op instantiates this lambda separately and so gets its own static string, whose
        // characters outlive registration. For the name exp it reads "def exp(x: Array, /) ->
        // Array".
        static const std::string sig = "def " + std::string(Op::name) + "(x: Array, /) -> Array";
        m.def(std::string(Op::name).c_str(), [](const VelArray& x) { return apply_unary_row<Op>(x); },
              nb::sig(sig.c_str()), documented(Op::name));
    });
    m.def("negative", [](nb::handle x) {
        if (!is_array(x)) throw nb::type_error(("negative: expected an Array, not " + python_type_name(x)).c_str());
        return negative(x);
    },
          nb::sig("def negative(x: Array, /) -> Array"), documented("negative"));
    for_each_op([&](auto op) {
        using Op = decltype(op);
        static const std::string sig =
            "def " + std::string(Op::name) + "(x1: Array | int | float, x2: Array | int | float, /) -> Array";
        // none() lets None past the binding layer, so to_operand decides on it and a refusal
        // carries the operation's own message.
        m.def(std::string(Op::name).c_str(), &binary_function<Op>, nb::arg().none(), nb::arg().none(),
              nb::sig(sig.c_str()), documented(Op::name));
    });
}

} // namespace velmora::bindings
