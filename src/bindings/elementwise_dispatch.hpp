#pragma once
// The one path from two operands (Arrays or Python scalars) to the result of a
// binary element-wise row, shared by the operators and the module functions.
#include "operand.hpp"

#include "velmora/elementwise/elementwise.hpp"
#include "velmora/elementwise/promotion.hpp"

#include <algorithm>
#include <stdexcept>

namespace velmora::bindings {

// Elements of the broadcast result (extents aligned at the right, an extent 1
// giving way to the other): the work an operation does, known before it runs.
inline double result_size(const Operand& l, const Operand& r) {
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

// Work per element relative to an addition, for the decision to release the lock.
template <Impl impl>
inline constexpr double element_cost = impl == Impl::Library ? 10.0 : impl == Impl::Scalar ? 3.0 : 1.0;

template <class Op, class T>
VelArray compute_binary(const Operand& l, const Operand& r) {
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

// Op of two operands of element types it accepts (see `accepts`), promoted by
// its rule; the interpreter lock is released around large work.
template <class Op>
VelArray apply_binary(const Operand& l, const Operand& r) {
    // A Python bool counts as an i32 in arithmetic, but beside a bool array in a
    // bitwise operation it is the bool it is (mask & True stays a mask).
    auto type_of = [](const Operand& o) {
        return Op::operands == Operands::Bitwise && !o.array && o.kind == 1 ? DType::Bool : o.dtype();
    };
    const DType t = promote<Op>(type_of(l), type_of(r));
    const double n = result_size(l, r);
    return dispatch_dtype(t, [&](auto tag) {
        using T = decltype(tag);
        constexpr double cost = op_applies<Op, T> ? element_cost<op_impl<Op, T>> : 1.0;
        return unlocked_if(n * cost >= release_threshold, [&] { return compute_binary<Op, T>(l, r); });
    });
}

} // namespace velmora::bindings

#include "velmora/elementwise/unary.hpp"

#include <string>

namespace velmora::bindings {

// Op of one Array, the lock released around large work; TypeError for an
// element type Op refuses.
template <class Op>
VelArray apply_unary_row(const VelArray& h) {
    return visit([&](const auto& a) -> VelArray {
        using T = element_of<decltype(a)>;
        if constexpr (!unary_applies<Op, T>) {
            throw nb::type_error((std::string(Op::name) + ": requires integer or bool operands, not " +
                                  std::string(element_traits<T>.name)).c_str());
        } else {
            constexpr double cost =
                element_cost<std::is_floating_point_v<unary_input_t<Op, T>> ? Op::floats : Impl::Scalar>;
            return unlocked_if(static_cast<double>(a.size()) * cost >= release_threshold,
                               [&] { return VelArray(apply_unary<Op>(a)); });
        }
    }, h);
}

// -a for an Array (bool gives i32 0 and -1); NotImplemented for anything else.
nb::object negative(nb::handle self);

} // namespace velmora::bindings
