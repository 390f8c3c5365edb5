// One operand of an element-wise run, as the kernel bodies read it.
#pragma once

#include "vector_body.hpp"

namespace velmora::kernels {
namespace {

// A walking side's elements, or (not walking) its first value repeated.
template <class C, bool Walk>
struct RunSide {
    const C* p;
    Vec<C> repeated;
    explicit RunSide(const C* first) : p(first), repeated(splat<C>(first[0])) {}
    Vec<C> at(size_t i) const {
        if constexpr (Walk) return load(p + i);
        else return repeated;
    }
    // The last `count` (< width) elements from i, padded with zeros: the end of a
    // run takes the vector path too, so every element gets the one sequence of
    // operations of its function.
    Vec<C> tail(size_t i, size_t count) const {
        if constexpr (!Walk) return repeated;
        C padded[width<C>] = {};
        __builtin_memcpy(padded, p + i, count * sizeof(C));
        return load(padded);
    }
};

// Stores the first `count` (< width) lanes of v at out.
template <class C>
void store_tail(C* out, Vec<C> v, size_t count) {
    C lanes_out[width<C>];
    store(lanes_out, v);
    __builtin_memcpy(out, lanes_out, count * sizeof(C));
}

} // namespace
} // namespace velmora::kernels
