// Comparison results as bool bytes: the pieces the element-wise units share
// (generic vectors only; the units add their own instructions around them).
#pragma once

#include "vector_body.hpp"
#include "elementwise/run_side.hpp"

namespace velmora::kernels {
namespace {

// Bit k of `bits` (k < 8) becomes byte k, 0 or 1.
inline uint64_t spread_bits(unsigned bits) {
    uint64_t x = bits;
    x = (x | (x << 28)) & 0x0000000F0000000FULL;
    x = (x | (x << 14)) & 0x0003000300030003ULL;
    x = (x | (x << 7)) & 0x0101010101010101ULL;
    return x;
}

// For sets without a narrowing of lane masks to bytes: eight elements at a
// time, `lane_bits` (the unit's) gathers one bit per lane of a comparison's
// all-ones-or-zero mask, and the eight bits spread to eight 0/1 bytes. Returns
// how many elements it did.
template <class Op, class C, bool WalkA, bool WalkB, class LaneBits>
size_t compare_eights(const C* a, const C* b, unsigned char* out, size_t n, size_t from, LaneBits lane_bits) {
    constexpr size_t w = width<C>;
    static_assert(8 % w == 0, "eight elements fill whole vectors");
    const RunSide<C, WalkA> sa(a);
    const RunSide<C, WalkB> sb(b);
    size_t i = from;
    for (; i + 8 <= n; i += 8) {
        unsigned bits = 0;
        for (size_t j = 0; j < 8; j += w) bits |= lane_bits(Op::vector(sa.at(i + j), sb.at(i + j))) << j;
        const uint64_t ones = spread_bits(bits);
        __builtin_memcpy(out + i, &ones, 8);
    }
    return i;
}

} // namespace
} // namespace velmora::kernels
