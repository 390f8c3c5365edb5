#pragma once
// The 16-byte generic vector that engine headers use where a fixed set of lanes
// is part of what a result is (summation.hpp, magnitude_scan.hpp), not a choice
// made for speed.
//
// Sixteen bytes is the width every x86-64 has, so each operation compiles to one
// baseline instruction whatever the unit is built for, and since every operation
// is the element-wise IEEE one the lanes give the same bits wherever they run.
// Vectors as wide as the processor allows, chosen at run time, belong to the
// kernel units in src/kernels, which are built once per instruction set.
#include <cstddef>
#include <utility>

namespace velmora::baseline {

template <class T>
struct VectorOf {
    typedef T type __attribute__((vector_size(16)));
};

template <class T>
using Vec = typename VectorOf<T>::type;

template <class T>
inline constexpr size_t width = 16 / sizeof(T);

// What a comparison of two Vec<T> gives: per lane, all bits set where it holds
// and none where it does not.
template <class T>
using Mask = decltype(Vec<T>{} > Vec<T>{});

// x[0, width<T>), from any alignment.
template <class T>
inline Vec<T> load(const T* x) noexcept {
    Vec<T> v;
    __builtin_memcpy(&v, x, sizeof v);
    return v;
}

template <class T, size_t... Lane>
inline Vec<T> splat_lanes(T x, std::index_sequence<Lane...>) noexcept {
    return Vec<T>{((void)Lane, x)...};
}

// Every lane holds x exactly (-0.0 and NaN payloads included).
template <class T>
inline Vec<T> splat(T x) noexcept {
    return splat_lanes(x, std::make_index_sequence<width<T>>{});
}

// |v| per lane: the sign bit cleared, so NaN stays NaN (with its sign cleared).
template <class T>
inline Vec<T> magnitude(Vec<T> v) noexcept {
    return reinterpret_cast<Vec<T>>(reinterpret_cast<Mask<T>>(v) & ~reinterpret_cast<Mask<T>>(splat(T(-0.0))));
}

// Per lane, a where a > b and b otherwise: a NaN in a never replaces b.
template <class T>
inline Vec<T> larger(Vec<T> a, Vec<T> b) noexcept {
    const Mask<T> take = a > b;
    return reinterpret_cast<Vec<T>>((take & reinterpret_cast<Mask<T>>(a)) | (~take & reinterpret_cast<Mask<T>>(b)));
}

} // namespace velmora::baseline
