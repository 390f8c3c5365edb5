#pragma once
// The blocked matrix product: one algorithm (packing, cache blocks, the five
// loops around a register tile, the split between threads, the unpacked path
// for small products) for every update it is asked to run. Its register tiles
// come from the instruction-set units; the update is the tile's:
//
//   fused       c = fma(a, b, c)   the matrix product (velmora/kernels/gemm.hpp)
//   subtract    c = c - a * b      the eliminations (velmora/linalg/multiply_subtract.hpp),
//                                  the product rounded before the subtraction
//
// Same bits everywhere: every C element starts from its value on entry and
// receives its tile's update for p = 0, 1, ..., k-1 in this order, whatever
// the tile, block or thread that computes it. Blocking over k stores the
// partial value in C and resumes from it, so nothing is reassociated, and the
// result depends on neither the instruction set nor the number of threads.
#include <cstddef>
#include <cstdint>

namespace velmora::kernels {

// A read-only matrix view: element (i, j) at p[i*rs + j*cs].
template <class T>
struct ConstView {
    const T* p;
    size_t rs;
    size_t cs;
    T operator()(size_t i, size_t j) const { return p[i * rs + j * cs]; }
};

// One register tile with its cache blocks.
template <class T>
struct GemmMicroKernel {
    size_t mr, nr; // register tile: mr rows by nr columns of C
    size_t mc;     // rows of an A block (mc x kc, kept in L2)
    size_t kc;     // depth of a block (a kc x nr B micro-panel stays in L1)
    size_t nc;     // columns of a B panel (kc x nc, shared by the threads)

    // C rows [0, rows) and columns [0, cols) of a tile (rows <= mr, cols <= nr,
    // row stride ldc) continue their chains with kc updates from packed A (mr
    // values per step, one per tile row) and packed B (nr values per step). Only
    // the named part of C is read or written. c_next names the tile that comes
    // next, to be fetched while this one runs.
    void (*packed)(size_t kc, const T* a, const T* b, T* c, size_t ldc, size_t rows, size_t cols,
                   const T* c_next);

    // The same, but the tile's chains start from +0.0 instead of C's values,
    // which are only written: the bits of `packed` on a zeroed C, for the first
    // step of k of a product that sets C. kc must not be 0. Null for tiles that
    // only update C.
    void (*packed_set)(size_t kc, const T* a, const T* b, T* c, size_t ldc, size_t rows, size_t cols,
                       const T* c_next);

    // `packed` on operands in place: A(r, p) at a[r * lda + p] and B(p, j) at
    // b[p * ldb + j]. Reads nothing of A or B outside those rows and columns.
    void (*direct)(size_t kc, const T* a, size_t lda, const T* b, size_t ldb, T* c, size_t ldc, size_t rows,
                   size_t cols);

    // `direct` as `packed_set` is to `packed`: chains from +0.0, C only written.
    void (*direct_set)(size_t kc, const T* a, size_t lda, const T* b, size_t ldb, T* c, size_t ldc, size_t rows,
                       size_t cols);
};

// C (m x n, row stride ldc) receives the tile's k updates from A (m x k) and
// B (k x n), read through their views: the unpacked path when both views run
// along rows and the product is too small to repay packing, the packed five-loop
// algorithm otherwise. `parallel` lets a large product share its work between
// the calling thread and the pool (false for callers already on the pool). C
// must not overlap A or B. Defined for float, double, int32_t and int64_t.
template <class T>
void blocked_product(const GemmMicroKernel<T>& uk, size_t m, size_t k, size_t n, ConstView<T> A, ConstView<T> B,
                     T* C, size_t ldc, bool parallel);

} // namespace velmora::kernels
