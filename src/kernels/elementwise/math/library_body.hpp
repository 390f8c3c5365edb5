// The kernels of the floating-point function library: the runs that apply its
// functions (exponential.hpp, logarithm.hpp, trigonometric.hpp) to arrays, and
// the one table that says which body computes which row of the operation lists.
//
// Every function works in double lanes (VD). Float elements are widened, given
// to the function's float form (which may be cheaper: it needs only float
// accuracy) and rounded back to float once. A unit defines, before including
// the element-wise body, its square root (the one library function that is an
// instruction) and its mask test (see math_vector.hpp):
//
//   Vec<double> sqrt_lanes(Vec<double>);  Vec<float> sqrt_lanes(Vec<float>);
//   bool any_lane(Vec<double>);
#pragma once

#include <type_traits>

#include "vector_body.hpp"
#include "elementwise/run_side.hpp"
#include "elementwise/math/math_vector.hpp"
#include "elementwise/math/exponential.hpp"
#include "elementwise/math/logarithm.hpp"
#include "elementwise/math/trigonometric.hpp"

#include "velmora/elementwise/operations.hpp"
#include "velmora/elementwise/unary_operations.hpp"
#include "velmora/kernels/vector_kernels.hpp"

namespace velmora::kernels {
namespace {

// Library<Op>::f64 and ::f32 compute row Op on double lanes; `float_lanes`
// rows compute floats in their own lanes instead (an instruction rounds once).
template <class Op>
struct Library;

#define VELMORA_LIBRARY_ROW(Row, function)                              \
    template <>                                                          \
    struct Library<Row> {                                                \
        static constexpr bool float_lanes = false;                       \
        static VD f64(VD x) { return function##_f64(x); }                \
        static VD f32(VD x) { return function##_f32(x); }                \
    };
VELMORA_LIBRARY_ROW(unary::Exp, exp)
VELMORA_LIBRARY_ROW(unary::Expm1, expm1)
VELMORA_LIBRARY_ROW(unary::Sinh, sinh)
VELMORA_LIBRARY_ROW(unary::Cosh, cosh)
VELMORA_LIBRARY_ROW(unary::Tanh, tanh)
VELMORA_LIBRARY_ROW(unary::Log, log)
VELMORA_LIBRARY_ROW(unary::Log1p, log1p)
VELMORA_LIBRARY_ROW(unary::Log2, log2)
VELMORA_LIBRARY_ROW(unary::Log10, log10)
VELMORA_LIBRARY_ROW(unary::Asinh, asinh)
VELMORA_LIBRARY_ROW(unary::Acosh, acosh)
VELMORA_LIBRARY_ROW(unary::Atanh, atanh)
VELMORA_LIBRARY_ROW(unary::Sin, sin)
VELMORA_LIBRARY_ROW(unary::Cos, cos)
VELMORA_LIBRARY_ROW(unary::Tan, tan)
VELMORA_LIBRARY_ROW(unary::Asin, asin)
VELMORA_LIBRARY_ROW(unary::Acos, acos)
VELMORA_LIBRARY_ROW(unary::Atan, atan)
#undef VELMORA_LIBRARY_ROW

#define VELMORA_LIBRARY_PAIR_ROW(Row, function)                         \
    template <>                                                          \
    struct Library<Row> {                                                \
        static constexpr bool float_lanes = false;                       \
        static VD f64(VD x, VD y) { return function##_f64(x, y); }       \
        static VD f32(VD x, VD y) { return function##_f32(x, y); }       \
    };
VELMORA_LIBRARY_PAIR_ROW(ops::Pow, pow)
VELMORA_LIBRARY_PAIR_ROW(ops::Atan2, atan2)
VELMORA_LIBRARY_PAIR_ROW(ops::Hypot, hypot)
VELMORA_LIBRARY_PAIR_ROW(ops::Logaddexp, logaddexp)
#undef VELMORA_LIBRARY_PAIR_ROW

// Correctly rounded in both types, so each type takes its own instruction.
template <>
struct Library<unary::Sqrt> {
    static constexpr bool float_lanes = true;
    template <class V> static V lanes(V x) { return sqrt_lanes(x); }
};

// Floats as many as a double vector has lanes, in half a vector.
typedef float HalfFloats __attribute__((vector_size(vector_bytes / 2)));

inline VD widen(const float* x) {
    HalfFloats h;
    __builtin_memcpy(&h, x, sizeof h);
    return __builtin_convertvector(h, VD);
}
inline void narrow(float* out, VD v) {
    const HalfFloats h = __builtin_convertvector(v, HalfFloats);
    __builtin_memcpy(out, &h, sizeof h);
}

// Double lanes of a side of a run of T elements: T's own, or floats widened.
template <class T, bool Walk>
inline VD read_lanes(const T* p, size_t i, size_t count) {
    if constexpr (!Walk) {
        return vd(double(p[0]));
    } else if constexpr (sizeof(T) == 8) {
        return count == lanes ? load(p + i) : RunSide<double, true>(p).tail(i, count);
    } else {
        if (count == lanes) return widen(p + i);
        float padded[lanes] = {};
        __builtin_memcpy(padded, p + i, count * sizeof(float));
        return widen(padded);
    }
}

template <class T>
inline void write_lanes(T* out, size_t i, VD v, size_t count) {
    if constexpr (sizeof(T) == 8) {
        if (count == lanes) store(out + i, v);
        else store_tail(out + i, v, count);
    } else {
        if (count == lanes) return narrow(out + i, v);
        float padded[lanes];
        narrow(padded, v);
        __builtin_memcpy(out + i, padded, count * sizeof(float));
    }
}

template <class Op, class T>
void library_unary_run(const void* pa, void* pout, size_t n) {
    const T* a = static_cast<const T*>(pa);
    T* out = static_cast<T*>(pout);
    if constexpr (Library<Op>::float_lanes) {
        const RunSide<T, true> side(a);
        size_t i = 0;
        for (; i + width<T> <= n; i += width<T>) store(out + i, Library<Op>::lanes(side.at(i)));
        if (i < n) store_tail(out + i, Library<Op>::lanes(side.tail(i, n - i)), n - i);
    } else {
        for (size_t i = 0; i < n; i += lanes) {
            const size_t c = n - i < lanes ? n - i : lanes;
            const VD x = read_lanes<T, true>(a, i, c);
            write_lanes(out, i, sizeof(T) == 8 ? Library<Op>::f64(x) : Library<Op>::f32(x), c);
        }
    }
}

// x ** 2 is x * x, rounded once: the correctly rounded square, which every
// squared standard deviation and distance asks for. The rule is per element,
// so an array of exponents gives the same bits as a scalar one; a scalar 2
// skips the general power altogether.
template <class Op>
inline constexpr bool squares_for_two = std::is_same_v<Op, ops::Pow>;

template <class Op, class T, int Form>
void library_binary_run(const void* pa, const void* pb, void* pout, size_t n) {
    constexpr bool walk_a = Form != int(MapForm::ScalarArray), walk_b = Form != int(MapForm::ArrayScalar);
    const T* a = static_cast<const T*>(pa);
    const T* b = static_cast<const T*>(pb);
    T* out = static_cast<T*>(pout);
    if constexpr (squares_for_two<Op> && !walk_b) {
        if (b[0] == T(2)) {
            for (size_t i = 0; i < n; i += lanes) {
                const size_t c = n - i < lanes ? n - i : lanes;
                const VD x = read_lanes<T, walk_a>(a, i, c);
                write_lanes(out, i, x * x, c);
            }
            return;
        }
    }
    for (size_t i = 0; i < n; i += lanes) {
        const size_t c = n - i < lanes ? n - i : lanes;
        const VD x = read_lanes<T, walk_a>(a, i, c), y = read_lanes<T, walk_b>(b, i, c);
        VD r = sizeof(T) == 8 ? Library<Op>::f64(x, y) : Library<Op>::f32(x, y);
        if constexpr (squares_for_two<Op>) r = select(y == vd(2), x * x, r);
        write_lanes(out, i, r, c);
    }
}

template <class Op, class T>
constexpr void fill_library_forms(MapKernel* forms) {
    forms[0] = &library_binary_run<Op, T, int(MapForm::Both)>;
    forms[1] = &library_binary_run<Op, T, int(MapForm::ArrayScalar)>;
    forms[2] = &library_binary_run<Op, T, int(MapForm::ScalarArray)>;
}

} // namespace
} // namespace velmora::kernels
