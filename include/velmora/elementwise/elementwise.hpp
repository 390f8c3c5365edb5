#pragma once
// Broadcasting element-wise arithmetic, equality comparison and negation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/wrapping.hpp"
#include "velmora/elementwise/operations.hpp"

namespace velmora {

// The shape two operands broadcast to; axes are aligned at the right.
inline std::vector<size_t> broadcast_shapes(const std::vector<size_t>& a, const std::vector<size_t>& b) {
    return broadcast_shapes(a, b, "broadcast: incompatible shapes");
}

namespace detail {

// Contiguous runs go to the vector kernels of the process's instruction set;
// bool operands (compared only) stay on the scalar loop.
// Runs shorter than `short_run` (inner runs of a broadcast) stay inline, where a
// call would cost more than the work; every element has the same bits either way.
inline constexpr size_t short_run = 16;

// Runs whose operands and result take at least this many bytes are shared
// between the calling thread and the pool, in pieces that start on whole cache
// lines of the result. Two operands and a result of 10^5 doubles (2.4 MB)
// overflow one core's 2 MB L2 but fit in two: a + b measured 55-60 us on one
// thread, 16-19 us on two. From half a megabyte up the second core pays too,
// with its worker still polling from the previous call: a == b of 10^5 floats
// (900 KB) went from 7-12 us to 6-7 us, a + b of 22000 doubles (528 KB) from
// 6.0-6.7 to 5.5-5.7 us.
inline constexpr size_t parallel_map_bytes = size_t(1) << 19;

// Functions of the floating-point library cost tens of operations per element,
// so their runs are shared between the threads from far fewer elements: exp of
// 8192 doubles takes about 8 us on one core.
inline constexpr size_t parallel_library_elements = size_t(1) << 13;

template <class Op, class T, class R>
void map_vector(const T* a, const T* b, R* out, size_t n, kernels::MapForm form) {
    const size_t step_a = form == kernels::MapForm::ScalarArray ? 0 : 1;
    const size_t step_b = form == kernels::MapForm::ArrayScalar ? 0 : 1;
    constexpr Impl impl = op_impl<Op, T>;
    // Library functions exist only in the kernels; exact operations are inline
    // below `short_run`, where a call would cost more than the work.
    if constexpr (impl != Impl::Scalar) {
        if (impl == Impl::Library || n >= short_run) {
            const kernels::MapKernel kernel =
                kernels::map_table().map[op_index<Op>][kernels::map_type_index<T>][size_t(form)];
            const bool shared = impl == Impl::Library
                                    ? n >= parallel_library_elements
                                    : n * (step_a * sizeof(T) + step_b * sizeof(T) + sizeof(R)) >= parallel_map_bytes;
            for_even_chunks(shared, n, 64, [&](size_t first, size_t last) {
                kernel(a + first * step_a, b + first * step_b, out + first, last - first);
            });
            return;
        }
    }
    if constexpr (impl != Impl::Library) {
        for_even_chunks(impl == Impl::Scalar && n >= parallel_library_elements, n, 64, [&](size_t first, size_t last) {
            for (size_t k = first; k < last; ++k) out[k] = Op::apply(a[k * step_a], b[k * step_b]);
        });
    }
}

template <class Op, class T, class R>
void map_both(const T* a, const T* b, R* out, size_t n) {
    map_vector<Op>(a, b, out, n, kernels::MapForm::Both);
}
template <class Op, class T, class R>
void map_left(const T* a, T s, R* out, size_t n) {
    map_vector<Op>(a, &s, out, n, kernels::MapForm::ArrayScalar);
}
template <class Op, class T, class R>
void map_right(T s, const T* b, R* out, size_t n) {
    map_vector<Op>(&s, b, out, n, kernels::MapForm::ScalarArray);
}

// One run along the innermost axis; a step of 0 repeats a broadcast element.
template <class Op, class T, class R>
void map_run(const T* a, size_t step_a, const T* b, size_t step_b, R* out, size_t n) {
    if (step_a == 1 && step_b == 1) map_both<Op>(a, b, out, n);
    else if (step_a == 1 && step_b == 0) map_left<Op>(a, *b, out, n);
    else if (step_a == 0 && step_b == 1) map_right<Op>(*a, b, out, n);
    else
        for (size_t k = 0; k < n; ++k) map_both<Op>(a + k * step_a, b + k * step_b, out + k, 1);
}

// Per-axis element steps of both operands over a row-major result shape: 0 on the
// axes an operand repeats. Axes of extent 1 are dropped and neighbouring axes that
// both operands traverse contiguously are merged, which lengthens the inner runs.
struct BroadcastPlan {
    std::vector<size_t> extent, step_a, step_b;
};

inline BroadcastPlan plan_broadcast(const std::vector<size_t>& result,
                                    const std::vector<size_t>& a_shape, const std::vector<size_t>& a_strides,
                                    const std::vector<size_t>& b_shape, const std::vector<size_t>& b_strides) {
    const size_t rank = result.size();
    const std::vector<size_t> sa = broadcast_steps(a_shape, a_strides, rank);
    const std::vector<size_t> sb = broadcast_steps(b_shape, b_strides, rank);
    BroadcastPlan plan;
    for (size_t j = 0; j < rank; ++j) {
        if (result[j] == 1) continue;
        if (!plan.extent.empty() && plan.step_a.back() == sa[j] * result[j] &&
            plan.step_b.back() == sb[j] * result[j]) {
            plan.extent.back() *= result[j];
            plan.step_a.back() = sa[j];
            plan.step_b.back() = sb[j];
        } else {
            plan.extent.push_back(result[j]);
            plan.step_a.push_back(sa[j]);
            plan.step_b.push_back(sb[j]);
        }
    }
    if (plan.extent.empty()) plan = {{1}, {0}, {0}};
    return plan;
}

// Walks the outer axes with the odometer, moving each operand's offset by its own
// step, and hands every innermost run to map_run.
template <class Op, class T, class R>
void map_broadcast(const Array<T>& a, const Array<T>& b, Array<R>& out) {
    if (out.size() == 0) return; // a walk visits at least one index
    const BroadcastPlan plan = plan_broadcast(out.shape(), a.shape(), a.strides(), b.shape(), b.strides());
    const size_t last = plan.extent.size() - 1;
    const size_t run = plan.extent[last];
    Odometer<size_t, 2> walk(plan.extent, last, {plan.step_a.data(), plan.step_b.data()});
    R* dst = out.data();
    do {
        map_run<Op>(a.data() + walk.offset(0), plan.step_a[last], b.data() + walk.offset(1), plan.step_b[last], dst,
                    run);
        dst += run;
    } while (walk.next());
}

template <class Op, class R, class T>
Array<R> map_arrays(const Array<T>& a, const Array<T>& b) {
    if (a.shape() == b.shape()) {
        Array<R> out(a.shape(), Layout::RowMajor, no_fill);
        map_both<Op>(a.data(), b.data(), out.data(), out.size());
        return out;
    }
    Array<R> out(broadcast_shapes(a.shape(), b.shape()), Layout::RowMajor, no_fill);
    map_broadcast<Op>(a, b, out);
    return out;
}

// Same result as broadcasting `s` held in a shape-(1,) array, without creating one.
template <class Op, class R, class T>
Array<R> map_scalar(const Array<T>& a, T s, bool scalar_left) {
    Array<R> out(a.shape(), Layout::RowMajor, no_fill);
    if (scalar_left) map_right<Op>(s, a.data(), out.data(), out.size());
    else map_left<Op>(a.data(), s, out.data(), out.size());
    return out;
}

// Integers raised to negative powers have no integer result; refused before any work.
template <class T>
void check_exponents(const T* e, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (e[i] < 0) throw std::invalid_argument("Integers to negative integer powers are not allowed.");
}

template <class T>
constexpr void check_arithmetic_element() {
    static_assert(!std::is_same_v<T, bool>, "bool operands are promoted before arithmetic");
}

// `map` is called with the operation row chosen from `op` (an arithmetic one), so
// the choice is made once per call rather than once per element.
template <class T, class Map>
Array<T> dispatch_arithmetic(ElementwiseOp op, Map map) {
    std::optional<Array<T>> out;
    with_op(op, [&](auto row) {
        using Op = decltype(row);
        // The four arithmetic rows only; the other rows have entry points of their own.
        if constexpr (Op::compares || op_index<Op> > op_index<ops::Div>)
            throw std::invalid_argument("elementwise: unsupported operation");
        else if constexpr (!op_applies<Op, T>)
            throw std::invalid_argument("elementwise: division needs a floating-point element type");
        else out.emplace(map(row));
    });
    if (!out) throw std::invalid_argument("elementwise: unsupported operation");
    return std::move(*out);
}

} // namespace detail

// a Op b for any row Op that applies to T, broadcasting; the result is bool for
// comparisons.
template <class Op, class T>
Array<op_result_t<Op, T>> apply(const Array<T>& a, const Array<T>& b) {
    static_assert(op_applies<Op, T>);
    if constexpr (std::is_same_v<Op, ops::Pow> && std::is_integral_v<T>) detail::check_exponents(b.data(), b.size());
    return detail::map_arrays<Op, op_result_t<Op, T>>(a, b);
}

// a Op s, or s Op a when scalar_left; equal to broadcasting s as a shape-(1,) array.
template <class Op, class T>
Array<op_result_t<Op, T>> apply_scalar(const Array<T>& a, T s, bool scalar_left) {
    static_assert(op_applies<Op, T>);
    if constexpr (std::is_same_v<Op, ops::Pow> && std::is_integral_v<T>) {
        if (scalar_left) detail::check_exponents(a.data(), a.size());
        else detail::check_exponents(&s, 1);
    }
    return detail::map_scalar<Op, op_result_t<Op, T>>(a, s, scalar_left);
}

// a op b for op Add, Sub, Mul or Div (Div for float and double only), broadcasting.
template <class T>
Array<T> elementwise(const Array<T>& a, const Array<T>& b, ElementwiseOp op) {
    detail::check_arithmetic_element<T>();
    return detail::dispatch_arithmetic<T>(op, [&](auto row) { return apply<decltype(row)>(a, b); });
}

// a op s, or s op a when scalar_left; equal to broadcasting s as a shape-(1,) array.
template <class T>
Array<T> elementwise_scalar(const Array<T>& a, T s, ElementwiseOp op, bool scalar_left) {
    detail::check_arithmetic_element<T>();
    return detail::dispatch_arithmetic<T>(op, [&](auto row) { return apply_scalar<decltype(row)>(a, s, scalar_left); });
}

// Element-wise a == b (equal) or a != b (!equal), broadcasting. NaN equals nothing.
template <class T>
Array<bool> compare(const Array<T>& a, const Array<T>& b, bool equal) {
    return equal ? apply<ops::Eq>(a, b) : apply<ops::Ne>(a, b);
}

// Element-wise a == s (equal) or a != s (!equal); equality is symmetric.
template <class T>
Array<bool> compare_scalar(const Array<T>& a, T s, bool equal) {
    return equal ? apply_scalar<ops::Eq>(a, s, false) : apply_scalar<ops::Ne>(a, s, false);
}

// -a; a bool array negates as int32 (true gives -1).
template <class T>
auto negate(const Array<T>& a) {
    using R = std::conditional_t<std::is_same_v<T, bool>, int32_t, T>;
    Array<R> out(a.shape(), Layout::RowMajor, no_fill);
    R* dst = out.data();
    if constexpr (std::is_same_v<T, bool>) {
        // Read as bytes (0 or 1): the compiler does not vectorise loads of bool.
        const auto* src = reinterpret_cast<const unsigned char*>(a.data());
        for (size_t i = 0; i < a.size(); ++i) dst[i] = wrap::neg(int32_t(src[i]));
    } else {
        const T* src = a.data();
        for (size_t i = 0; i < a.size(); ++i) dst[i] = wrap::neg(src[i]);
    }
    return out;
}

} // namespace velmora
