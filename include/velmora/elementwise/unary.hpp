#pragma once
// Element-wise functions of one operand (the rows of unary_operations.hpp).
#include <cstddef>
#include <type_traits>

#include "velmora/core/array.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/elementwise/elementwise.hpp"
#include "velmora/elementwise/unary_operations.hpp"
#include "velmora/kernels/vector_kernels.hpp"

namespace velmora {

namespace detail {

template <class Op, class T, class R>
void map_unary(const T* a, R* out, size_t n) {
    if constexpr (unary_in_kernels<Op, T>) {
        const kernels::UnaryKernel kernel = kernels::map_table().unary[unary_index<Op>][kernels::unary_type_index<T>];
        const bool shared = Op::floats == Impl::Library ? n >= parallel_library_elements
                                                        : n * (sizeof(T) + sizeof(R)) >= parallel_map_bytes;
        for_even_chunks(shared, n, 64, [&](size_t first, size_t last) { kernel(a + first, out + first, last - first); });
    } else {
        for_even_chunks(n * (sizeof(T) + sizeof(R)) >= parallel_map_bytes, n, 64, [&](size_t first, size_t last) {
            if constexpr (std::is_same_v<T, bool>) {
                // Read as bytes (0 or 1): the compiler does not vectorise loads of bool.
                const auto* bytes = reinterpret_cast<const unsigned char*>(a);
                for (size_t k = first; k < last; ++k) out[k] = Op::apply(bool(bytes[k]));
            } else {
                for (size_t k = first; k < last; ++k) out[k] = Op::apply(a[k]);
            }
        });
    }
}

} // namespace detail

// Op applied to every element of a, in the element type the row computes in
// (unary_input_t: integers become f64 for the floating functions, bool i32 for
// the numeric ones); the result has a's shape.
template <class Op, class T>
auto apply_unary(const Array<T>& a) {
    static_assert(unary_applies<Op, T>);
    using In = unary_input_t<Op, T>;
    using R = unary_result_t<Op, In>;
    if constexpr (!std::is_same_v<In, T>) {
        return apply_unary<Op>(a.template astype<In>());
    } else {
        Array<R> out(a.shape(), Layout::RowMajor, no_fill);
        detail::map_unary<Op>(a.data(), out.data(), a.size());
        return out;
    }
}

} // namespace velmora
