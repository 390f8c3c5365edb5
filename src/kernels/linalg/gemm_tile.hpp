#pragma once
// The register tile shared by the instruction-set units, written over a small
// set of SIMD wrappers that each unit defines for its own registers:
//
//   T, V (a vector of T), Mask (selects the first lanes), width (lanes per V),
//   zero, load, load_masked, store, store_masked, broadcast, mask_for(count),
//   and the update's operations: fma for fused tiles, mul and sub for
//   subtracting ones.
//
// Include this only from an instruction-set unit, after its wrappers. Every
// definition here has internal linkage, so each unit gets its own copy compiled
// for its own instructions; and nothing here calls the standard library, whose
// inline functions compiled for wider instructions could otherwise be picked
// by the linker for baseline callers.
//
// A tile of R rows and NV vectors of C is held in R * NV accumulators, loaded
// from C (or, for products that set C, started at +0.0, which gives the bits of a
// zeroed C) and stored back once. Each step p loads NV vectors of B's row p and,
// per row r, broadcasts A(r, p) and applies the update once per vector: one
// fused multiply-add (one rounding), or a multiply and a subtraction (the units
// that build subtracting tiles are compiled with contraction off, so the
// product is rounded first). Every element receives its updates in increasing
// p. A ragged right edge masks its last vector: the masked lanes are neither
// read nor written.
#include <cstddef>
#include <utility>

#include "gemm_blocked.hpp"

namespace velmora::kernels {
namespace {

enum class Update { Fused, Subtract };

template <class S, Update U>
inline typename S::V update(typename S::V a, typename S::V b, typename S::V c) {
    if constexpr (U == Update::Fused) return S::fma(a, b, c);
    else return S::sub(c, S::mul(a, b));
}

template <class S, Update U, size_t MR, size_t NR, bool Packed, bool FromZero, size_t R, size_t NV, bool Masked>
void tile(size_t kc, const typename S::T* a, size_t lda, const typename S::T* b, size_t ldb, typename S::T* c,
          size_t ldc, typename S::Mask mask, const typename S::T* c_next) {
    using V = typename S::V;
    constexpr size_t W = S::width;

    V acc[R][NV];
#pragma GCC unroll 32
    for (size_t r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (size_t v = 0; v < NV; ++v)
            acc[r][v] = FromZero                 ? S::zero()
                        : Masked && v + 1 == NV ? S::load_masked(c + r * ldc + v * W, mask)
                                                : S::load(c + r * ldc + v * W);
    if constexpr (Packed) {
#pragma GCC unroll 32
        for (size_t r = 0; r < R; ++r) {
            __builtin_prefetch(c_next + r * ldc, 0, 3);
            __builtin_prefetch(c_next + r * ldc + NR - 1, 0, 3);
        }
    }

#pragma GCC unroll 2
    for (size_t p = 0; p < kc; ++p) {
        V bv[NV];
#pragma GCC unroll 8
        for (size_t v = 0; v < NV; ++v)
            bv[v] = !Packed && Masked && v + 1 == NV ? S::load_masked(b + v * W, mask) : S::load(b + v * W);
#pragma GCC unroll 32
        for (size_t r = 0; r < R; ++r) {
            const V av = S::broadcast(Packed ? a + r : a + r * lda + p);
#pragma GCC unroll 8
            for (size_t v = 0; v < NV; ++v) acc[r][v] = update<S, U>(av, bv[v], acc[r][v]);
        }
        if constexpr (Packed) {
            a += MR;
            b += NR;
        } else {
            b += ldb;
        }
    }

#pragma GCC unroll 32
    for (size_t r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (size_t v = 0; v < NV; ++v) {
            if (Masked && v + 1 == NV) S::store_masked(c + r * ldc + v * W, mask, acc[r][v]);
            else S::store(c + r * ldc + v * W, acc[r][v]);
        }
}

// Every (rows, vectors, ragged) variant of the tile, compiled ahead and picked
// by index: rows and the column count are only known at run time.
template <class S, Update U, size_t MR, size_t NR, bool Packed, bool FromZero = false>
struct TileTable {
    using T = typename S::T;
    using Fn = void (*)(size_t, const T*, size_t, const T*, size_t, T*, size_t, typename S::Mask, const T*);
    static constexpr size_t W = S::width;
    static constexpr size_t NV = NR / W;
    static_assert(NR % W == 0, "the tile is a whole number of vectors wide");
    static constexpr size_t count = MR * NV * 2;

    struct Fns {
        Fn f[count];
    };
    template <size_t... I>
    static constexpr Fns make(std::index_sequence<I...>) {
        return Fns{{&tile<S, U, MR, NR, Packed, FromZero, I % MR + 1, (I / MR) % NV + 1, (I / (MR * NV)) == 1>...}};
    }
    static constexpr Fns fns = make(std::make_index_sequence<count>{});

    static void run(size_t kc, const T* a, size_t lda, const T* b, size_t ldb, T* c, size_t ldc, size_t rows,
                    size_t cols, const T* c_next) {
        const size_t nv = (cols + W - 1) / W;
        const size_t tail = cols - (nv - 1) * W;
        const size_t index = (tail != W ? MR * NV : 0) + (nv - 1) * MR + (rows - 1);
        fns.f[index](kc, a, lda, b, ldb, c, ldc, S::mask_for(tail), c_next);
    }
};

template <class S, Update U, size_t MR, size_t NR>
void packed_tile(size_t kc, const typename S::T* a, const typename S::T* b, typename S::T* c, size_t ldc, size_t rows,
                 size_t cols, const typename S::T* c_next) {
    TileTable<S, U, MR, NR, true>::run(kc, a, MR, b, NR, c, ldc, rows, cols, c_next);
}

template <class S, Update U, size_t MR, size_t NR>
void packed_tile_set(size_t kc, const typename S::T* a, const typename S::T* b, typename S::T* c, size_t ldc,
                     size_t rows, size_t cols, const typename S::T* c_next) {
    TileTable<S, U, MR, NR, true, true>::run(kc, a, MR, b, NR, c, ldc, rows, cols, c_next);
}

template <class S, Update U, size_t MR, size_t NR>
void direct_tile(size_t kc, const typename S::T* a, size_t lda, const typename S::T* b, size_t ldb, typename S::T* c,
                 size_t ldc, size_t rows, size_t cols) {
    TileTable<S, U, MR, NR, false>::run(kc, a, lda, b, ldb, c, ldc, rows, cols, c);
}

template <class S, Update U, size_t MR, size_t NR>
void direct_tile_set(size_t kc, const typename S::T* a, size_t lda, const typename S::T* b, size_t ldb,
                     typename S::T* c, size_t ldc, size_t rows, size_t cols) {
    TileTable<S, U, MR, NR, false, true>::run(kc, a, lda, b, ldb, c, ldc, rows, cols, c);
}

// The description of one micro-kernel for the blocked algorithm: fused tiles
// come in both forms, subtracting ones only update C.
template <class S, Update U, size_t MR, size_t NR, size_t MC, size_t KC, size_t NC>
constexpr GemmMicroKernel<typename S::T> micro_kernel_of() {
    static_assert(MC % MR == 0 && NC % NR == 0, "cache blocks hold whole tiles");
    if constexpr (U == Update::Fused)
        return {MR, NR, MC, KC, NC, &packed_tile<S, U, MR, NR>, &packed_tile_set<S, U, MR, NR>,
                &direct_tile<S, U, MR, NR>, &direct_tile_set<S, U, MR, NR>};
    else
        return {MR, NR, MC, KC, NC, &packed_tile<S, U, MR, NR>, nullptr, &direct_tile<S, U, MR, NR>, nullptr};
}

// A unit's micro-kernels for float (wrappers F32) and double (F64): tiles of MR
// rows by NV vectors, the same cache blocks for both and for both updates.
template <class F32, class F64, size_t MR, size_t NV, size_t MC, size_t KC, size_t NC>
constexpr GemmMicroKernels micro_kernels_of() {
    return {micro_kernel_of<F32, Update::Fused, MR, NV * F32::width, MC, KC, NC>(),
            micro_kernel_of<F64, Update::Fused, MR, NV * F64::width, MC, KC, NC>(),
            micro_kernel_of<F32, Update::Subtract, MR, NV * F32::width, MC, KC, NC>(),
            micro_kernel_of<F64, Update::Subtract, MR, NV * F64::width, MC, KC, NC>()};
}

} // namespace
} // namespace velmora::kernels
