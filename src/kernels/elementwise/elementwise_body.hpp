// Element-wise kernels written once over generic vectors; each instruction-set
// unit includes this file and instantiates them at its own width (see
// vector_body.hpp). Every element is computed on its own by one IEEE (or
// wrapping integer) operation, so all widths give the same bits.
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

#include "velmora/elementwise/operations.hpp"
#include "velmora/kernels/vector_kernels.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora::kernels {
namespace {

// One run of n elements. Operand pointers of a repeated side are read once.
template <class Op, class T, int Form>
void map_run(const void* pa, const void* pb, void* pout, size_t n) {
    if (n == 0) return;
    constexpr bool compare = Op::compares;
    // Comparisons look at the element type itself (NaN, -0.0); arithmetic at the
    // type that wraps (integers as their unsigned counterpart).
    using C = std::conditional_t<compare, T, wrap::arithmetic_t<T>>;
    constexpr bool walk_a = Form != int(MapForm::ScalarArray), walk_b = Form != int(MapForm::ArrayScalar);
    constexpr size_t w = width<C>;
    const C* a = static_cast<const C*>(pa);
    const C* b = static_cast<const C*>(pb);
    const Vec<C> ra = splat<C>(a[0]), rb = splat<C>(b[0]);
    auto va = [&](size_t i) { return walk_a ? load(a + i) : ra; };
    auto vb = [&](size_t i) { return walk_b ? load(b + i) : rb; };
    auto sa = [&](size_t i) { return walk_a ? a[i] : a[0]; };
    auto sb = [&](size_t i) { return walk_b ? b[i] : b[0]; };
    size_t i = 0;
    if constexpr (compare) {
        unsigned char* out = static_cast<unsigned char*>(pout); // bool storage: one 0/1 byte
        i = compare_leading<Op, C, walk_a, walk_b>(a, b, out, n);
        for (; i < n; ++i) out[i] = Op::vector(sa(i), sb(i)) ? 1 : 0;
    } else {
        C* out = static_cast<C*>(pout);
        for (; i + 2 * w <= n; i += 2 * w) {
            store(out + i, Op::vector(va(i), vb(i)));
            store(out + i + w, Op::vector(va(i + w), vb(i + w)));
        }
        for (; i + w <= n; i += w) store(out + i, Op::vector(va(i), vb(i)));
        for (; i < n; ++i) out[i] = Op::vector(sa(i), sb(i));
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
    if constexpr (op_applies<Op, T>) fill_forms<Op, T>(types[map_type_index<T>]);
}

template <class Op>
constexpr void fill_types(MapKernel (*types)[map_form_count]) {
    [&]<class... Ts>(TypeList<Ts...>) { (fill_type<Op, Ts>(types), ...); }(NumericElementTypes{});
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
    t.narrow_f64 = &narrow_f64;
    t.widen_f32 = &widen_f32;
    return t;
}

} // namespace
} // namespace velmora::kernels
