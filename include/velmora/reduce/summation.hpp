#pragma once
// The orders in which the engine sums products. A floating-point sum's bits are
// fixed by the order of its additions, so each order is written once, under a
// name, and a loop that sums products calls the order it keeps instead of
// carrying a copy of it: the bits of a result follow from the name it calls.
//
// In order (in_order_dot): one accumulator starting at +0, the products added at
// ascending index, each rounded before it is added:
//     s = (...((0 + a[0] b[0]) + a[1] b[1]) + ...) + a[n-1] b[n-1].
// An accumulator wider than the elements takes each element widened first. The
// float matrix-vector product keeps this order in every row; its kernel
// (src/kernels/reduce/row_dot_body.hpp) is this order vectorised across rows.
// Integer and bool rows (products.hpp) and sparse rows (sparse.hpp) keep it too,
// in their element type's own arithmetic.
//
// Lane-folded (lane_folded_dot): L accumulators starting at +0; while a whole
// group of L elements is left, element g L + i goes to lane i, so each lane is
// an in-order chain of its own. How the lanes become one sum, and where the
// elements after the last whole group go, is named by a LaneFold.
//
// Block rule (block_rule_sum, block_rule_dot in block_sum.hpp): the order of
// every whole-vector float sum a caller of sum() or dot sees. Fixed blocks are
// summed in fixed lanes by the vector kernels and the block sums paired
// neighbour with neighbour, so the bits depend on neither the instruction set
// nor the thread count. It lives with the block machinery that shares its
// blocks between threads.
#include <cstddef>

#include "velmora/core/baseline_vector.hpp"

namespace velmora {

// s = sum of Acc(a[k]) * Acc(b[k]) over ascending k, from +0.
template <class Acc, class T>
inline Acc in_order_dot(const T* a, const T* b, size_t n) noexcept {
    Acc sum = Acc(0);
    for (size_t k = 0; k < n; ++k) sum = static_cast<Acc>(a[k]) * static_cast<Acc>(b[k]) + sum;
    return sum;
}

// How lane_folded_dot turns its lanes l0 ... l(L-1) into one sum.
enum class LaneFold {
    // The elements after the last whole group are added to lane 0 in order; then
    // neighbouring lanes are paired until one is left, (l0 + l1) + (l2 + l3) for
    // four lanes. Written as separate scalar accumulators, which the compiler
    // keeps in registers and may vectorise, where a single in-order chain could
    // not be (each addition would wait on the one before).
    neighbours,
    // Lane i takes lane i + L/2, then lane i + L/4, ... until one is left, which
    // is how a vector accumulator is folded: (l0 + l2) + (l1 + l3) for four lanes.
    // The elements after the last whole group are then added to that sum in
    // order. Written over baseline vectors, so L is a multiple of their width.
    halves,
};

// The products x[k] * y[k], each rounded, summed in L lanes folded as Fold says.
template <size_t L, LaneFold Fold, class T>
inline T lane_folded_dot(const T* x, const T* y, size_t n) noexcept {
    static_assert(L >= 2 && (L & (L - 1)) == 0, "lanes are folded in pairs");
    size_t k = 0;
    if constexpr (Fold == LaneFold::neighbours) {
        T lane[L] = {};
        for (; k + L <= n; k += L)
            for (size_t i = 0; i < L; ++i) lane[i] += x[k + i] * y[k + i];
        for (; k < n; ++k) lane[0] += x[k] * y[k];
        for (size_t m = L; m > 1; m /= 2)
            for (size_t i = 0; i < m / 2; ++i) lane[i] = lane[2 * i] + lane[2 * i + 1];
        return lane[0];
    } else {
        using baseline::Vec, baseline::load;
        constexpr size_t w = baseline::width<T>;
        static_assert(L % w == 0, "whole vectors of lanes");
        constexpr size_t count = L / w;  // lanes [a w, a w + w) are in acc[a]
        Vec<T> acc[count];
        for (size_t a = 0; a < count; ++a) acc[a] = Vec<T>{};
        for (; k + L <= n; k += L)
            for (size_t a = 0; a < count; ++a) acc[a] = acc[a] + load(x + k + a * w) * load(y + k + a * w);
        // Halving the vectors pairs lane i with i + L/2, ... down to i + w; the
        // lanes of the one vector left continue from w / 2.
        for (size_t h = count / 2; h > 0; h /= 2)
            for (size_t a = 0; a < h; ++a) acc[a] = acc[a] + acc[a + h];
        T lane[w];
        __builtin_memcpy(lane, &acc[0], sizeof lane);
        for (size_t h = w / 2; h > 0; h /= 2)
            for (size_t i = 0; i < h; ++i) lane[i] = lane[i] + lane[i + h];
        T s = lane[0];
        for (; k < n; ++k) s += x[k] * y[k];
        return s;
    }
}

} // namespace velmora
