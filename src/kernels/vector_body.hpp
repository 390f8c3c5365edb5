// Vector building blocks shared by the reduction and element-wise kernel bodies.
//
// Each instruction-set unit defines VELMORA_VECTOR_BYTES (16, 32 or 64) and then
// includes a kernel body; everything here has internal linkage, so the copies
// compiled for different instruction sets never meet in the linker. For the same
// reason the bodies use no standard-library templates, only builtins (and
// std::index_sequence, a type with no code).
//
// The vectors are the compiler's generic vector types: every operation on them
// is the element-wise IEEE (or wrapping unsigned) operation, so the width only
// changes the speed. Units that include these bodies are built with
// floating-point contraction off: a product followed by a sum must stay two
// rounded operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#ifndef VELMORA_VECTOR_BYTES
#error "define VELMORA_VECTOR_BYTES before including a kernel body"
#endif

namespace velmora::kernels {
namespace {

inline constexpr size_t vector_bytes = VELMORA_VECTOR_BYTES;

template <class T, size_t Bytes>
struct VectorOf {
    typedef T type __attribute__((vector_size(Bytes)));
};

// A full-width vector of T, and its element count.
template <class T>
using Vec = typename VectorOf<T, vector_bytes>::type;
template <class T>
inline constexpr size_t width = vector_bytes / sizeof(T);

template <class T>
inline Vec<T> load(const T* p) {
    Vec<T> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
inline void store(T* p, Vec<T> v) {
    __builtin_memcpy(p, &v, sizeof v);
}

template <class T, size_t... Lane>
inline Vec<T> splat_lanes(T x, std::index_sequence<Lane...>) {
    return Vec<T>{((void)Lane, x)...};
}

// Every lane holds x (exactly: no arithmetic, so -0.0 and NaN payloads survive).
// Written as one initialiser so that it compiles to a single broadcast.
template <class T>
inline Vec<T> splat(T x) {
    return splat_lanes(x, std::make_index_sequence<width<T>>{});
}

} // namespace
} // namespace velmora::kernels
