#pragma once
// The one blocked matrix product, and the contract it has with the
// instruction-set units that supply its register-tile micro-kernels.
//
// The algorithm (packing, macro-kernel, the five loops around the micro-kernel,
// the split between threads, the unpacked path for small products) lives in
// gemm_blocked.cpp, built for the baseline instruction set. An instruction-set
// unit (gemm_avx2.cpp, gemm_avx512.cpp) only describes its register tile, its
// cache blocks and the two forms of its micro-kernel; adding a kernel means a
// new small unit, its accessor in GemmFamily and its case in wider_table.
//
// Same bits everywhere: every C element starts from its value on entry and
// receives fma(A[i][p], B[p][j], c) for p in increasing order, whatever the
// tile, block or thread that computes it. Blocking over k stores the partial
// value in C and resumes from it, so nothing is reassociated.
#include <cstddef>

#include "isa_tables.hpp"

namespace velmora::kernels {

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
    // step of k of a product that sets C. kc must not be 0.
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

// The micro-kernels of one instruction-set unit, one per element type.
struct GemmMicroKernels {
    GemmMicroKernel<float> f32;
    GemmMicroKernel<double> f64;
};

// Micro-kernels of the instruction-set units, chosen through wider_table
// (isa_tables.hpp). Call them only once cpu::active_isa() has confirmed that set.
struct GemmFamily {
    using Table = GemmMicroKernels;
    static const Table& avx2();
    static const Table& avx512();
};

// The micro-kernel of T (float or double) for a wider instruction set `isa`
// (the baseline has none: its products run the reference loop).
template <class T>
const GemmMicroKernel<T>& micro_kernel_for(cpu::Isa isa) {
    const GemmMicroKernels& set = *wider_table<GemmFamily>(isa);
    if constexpr (sizeof(T) == sizeof(float)) return set.f32;
    else return set.f64;
}

// C += A * B on the calling thread with operands in place (row strides lda, ldb,
// ldc): the path for products too small to repay packing.
template <class T>
void gemm_direct(const GemmMicroKernel<T>& uk, const T* A, size_t lda, const T* B, size_t ldb, T* C, size_t ldc,
                 size_t m, size_t k, size_t n);

// C = A * B for dense row-major operands, C's previous contents ignored: the
// bits of gemm_blocked on a zeroed C. C is never read before it is written, so
// fresh pages are faulted in once, by a write (reading them first would map
// the shared zero page and then copy it, which on a virtual machine doubled
// the time of a product of order 2048).
template <class T>
void gemm_blocked_set(const GemmMicroKernel<T>& uk, const T* A, const T* B, T* C, size_t m, size_t k, size_t n);

// C += A * B for dense row-major operands: the unpacked path for small
// products, the packed five-loop algorithm otherwise, with large products
// shared between the calling thread and the pool.
template <class T>
void gemm_blocked(const GemmMicroKernel<T>& uk, const T* A, const T* B, T* C, size_t m, size_t k, size_t n);

// The same with operands in place (row strides lda, ldb, ldc), on the calling
// thread only: for callers that share a product between threads themselves.
template <class T>
void gemm_blocked_here(const GemmMicroKernel<T>& uk, const T* A, size_t lda, const T* B, size_t ldb, T* C, size_t ldc,
                       size_t m, size_t k, size_t n);

// Whether gemm_blocked shares an m x k by k x n product of T between threads.
template <class T>
bool gemm_runs_parallel(size_t m, size_t k, size_t n);

} // namespace velmora::kernels
