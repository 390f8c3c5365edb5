// Element-wise kernels written once over generic vectors; each instruction-set
// unit includes this file and instantiates them at its own width (see
// vector_body.hpp). Every element is computed on its own by one IEEE (or
// wrapping integer) operation, or by a function of the floating-point library
// (one fixed sequence of such operations), so all widths give the same bits.
//
// A unit defines, before including this file, how its comparisons become bool
// bytes (the one step with no generic-vector form that runs fast):
//
//   template <class Op, class C, bool WalkA, bool WalkB>
//   size_t compare_leading(const C* a, const C* b, unsigned char* out, size_t n);
//
// which sets out[i] to 1 or 0 as Op holds for a[i] and b[i] (a[0] or b[0] on a
// side that does not walk) for a leading part of [0, n) and returns its length;
// the rest is done here element by element.
#pragma once

#include "vector_body.hpp"
#include "elementwise/math/library_body.hpp"
#include "elementwise/run_side.hpp"

#include "velmora/elementwise/operations.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora::kernels {
namespace {

// The lanes an operation's kernel reads T as: integers as their unsigned type
// where the operation wraps, bool as its 0/1 bytes.
template <class Op, class T>
struct LaneType {
    using type = std::conditional_t<Op::wraps, wrap::arithmetic_t<T>, T>;
};
template <class Op>
struct LaneType<Op, bool> {
    using type = unsigned char;
};
template <class Op, class T>
using lane_type = typename LaneType<Op, T>::type;

// One run of n elements. Operand pointers of a repeated side are read once.
template <class Op, class T, int Form>
void map_run(const void* pa, const void* pb, void* pout, size_t n) {
    if (n == 0) return;
    using C = lane_type<Op, T>;
    constexpr bool walk_a = Form != int(MapForm::ScalarArray), walk_b = Form != int(MapForm::ArrayScalar);
    constexpr size_t w = width<C>;
    const C* a = static_cast<const C*>(pa);
    const C* b = static_cast<const C*>(pb);
    if constexpr (Op::compares) {
        // Comparisons look at the element type itself (NaN, -0.0).
        unsigned char* out = static_cast<unsigned char*>(pout); // bool storage: one 0/1 byte
        size_t i = compare_leading<Op, C, walk_a, walk_b>(a, b, out, n);
        for (; i < n; ++i) out[i] = Op::vector(a[walk_a ? i : 0], b[walk_b ? i : 0]) ? 1 : 0;
    } else {
        const RunSide<C, walk_a> sa(a);
        const RunSide<C, walk_b> sb(b);
        C* out = static_cast<C*>(pout);
        size_t i = 0;
        for (; i + 2 * w <= n; i += 2 * w) {
            store(out + i, Op::vector(sa.at(i), sb.at(i)));
            store(out + i + w, Op::vector(sa.at(i + w), sb.at(i + w)));
        }
        for (; i + w <= n; i += w) store(out + i, Op::vector(sa.at(i), sb.at(i)));
        if (i < n) store_tail(out + i, Op::vector(sa.tail(i, n - i), sb.tail(i, n - i)), n - i);
    }
}

template <class Op, class T>
constexpr void fill_forms(MapKernel* forms) {
    forms[0] = &map_run<Op, T, int(MapForm::Both)>;
    forms[1] = &map_run<Op, T, int(MapForm::ArrayScalar)>;
    forms[2] = &map_run<Op, T, int(MapForm::ScalarArray)>;
}

template <class Op, class T>
constexpr void fill_type(MapKernel (*types)[map_form_count]) {
    if constexpr (op_applies<Op, T>) {
        if constexpr (op_impl<Op, T> == Impl::Vector) fill_forms<Op, T>(types[map_type_index<T>]);
        else if constexpr (op_impl<Op, T> == Impl::Library) fill_library_forms<Op, T>(types[map_type_index<T>]);
    }
}

template <class Op>
constexpr void fill_types(MapKernel (*types)[map_form_count]) {
    [&]<class... Ts>(TypeList<Ts...>) { (fill_type<Op, Ts>(types), ...); }(ElementTypes{});
}

// One run of a Vector row of one operand.
template <class Op, class T>
void unary_run(const void* pa, void* pout, size_t n) {
    constexpr size_t w = width<T>;
    const RunSide<T, true> a(static_cast<const T*>(pa));
    T* out = static_cast<T*>(pout);
    size_t i = 0;
    for (; i + 2 * w <= n; i += 2 * w) {
        store(out + i, Op::vector(a.at(i)));
        store(out + i + w, Op::vector(a.at(i + w)));
    }
    for (; i + w <= n; i += w) store(out + i, Op::vector(a.at(i)));
    if (i < n) store_tail(out + i, Op::vector(a.tail(i, n - i)), n - i);
}

template <class Op, class T>
constexpr void fill_unary_type(UnaryKernel* types) {
    if constexpr (Op::floats == Impl::Vector) types[unary_type_index<T>] = &unary_run<Op, T>;
    else if constexpr (Op::floats == Impl::Library) types[unary_type_index<T>] = &library_unary_run<Op, T>;
}

void narrow_f64(const double* a, float* out, size_t n) {
    typedef float Narrow __attribute__((vector_size(vector_bytes / 2)));
    constexpr size_t w = width<double>;
    size_t i = 0;
    for (; i + w <= n; i += w) {
        const Narrow v = __builtin_convertvector(load(a + i), Narrow);
        __builtin_memcpy(out + i, &v, sizeof v);
    }
    for (; i < n; ++i) out[i] = float(a[i]);
}

void widen_f32(const float* a, double* out, size_t n) {
    typedef float Narrow __attribute__((vector_size(vector_bytes / 2)));
    constexpr size_t w = width<double>;
    size_t i = 0;
    for (; i + w <= n; i += w) {
        Narrow v;
        __builtin_memcpy(&v, a + i, sizeof v);
        store(out + i, __builtin_convertvector(v, Vec<double>));
    }
    for (; i < n; ++i) out[i] = double(a[i]);
}

constexpr MapTable maps_at_this_width() {
    MapTable t{};
    for_each_op([&](auto op) { fill_types<decltype(op)>(t.map[op_index<decltype(op)>]); });
    for_each_unary([&](auto op) {
        using Op = decltype(op);
        [&]<class... Ts>(TypeList<Ts...>) {
            (fill_unary_type<Op, Ts>(t.unary[unary_index<Op>]), ...);
        }(FloatElementTypes{});
    });
    t.narrow_f64 = &narrow_f64;
    t.widen_f32 = &widen_f32;
    return t;
}

} // namespace
} // namespace velmora::kernels
