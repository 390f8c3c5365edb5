#pragma once
// The blocked matrix product's entry points for the product itself, and the
// contract it has with the instruction-set units that supply its register
// tiles (velmora/kernels/blocked_product.hpp states the algorithm's promise).
//
// The algorithm lives in gemm_blocked.cpp, built for the baseline instruction
// set. An instruction-set unit (gemm_avx2.cpp, gemm_avx512.cpp, and
// gemm_baseline.cpp for the subtracting tiles of the baseline set) only gives
// its vector wrappers, its register tile and its cache blocks (gemm_tile.hpp
// builds the tiles from them); adding a set means a new small unit, its
// accessor in GemmFamily and its case in wider_table.
#include <cstddef>
#include <cstdint>

#include "velmora/kernels/blocked_product.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

// The micro-kernels of one instruction-set unit: per element type, the fused
// tile of the product and the subtracting tile of the eliminations.
struct GemmMicroKernels {
    GemmMicroKernel<float> f32;
    GemmMicroKernel<double> f64;
    GemmMicroKernel<float> f32_subtract;
    GemmMicroKernel<double> f64_subtract;
};

// The baseline set's subtracting tiles (it has no fused multiply-add, so no
// fused tile), for every element type the eliminations take.
struct BaselineSubtractTiles {
    GemmMicroKernel<float> f32;
    GemmMicroKernel<double> f64;
    GemmMicroKernel<int32_t> i32;
    GemmMicroKernel<int64_t> i64;
};
const BaselineSubtractTiles& baseline_subtract_tiles();

// Micro-kernels of the instruction-set units, chosen through wider_table
// (isa_tables.hpp). Call them only once cpu::active_isa() has confirmed that set.
struct GemmFamily {
    using Table = GemmMicroKernels;
    VELMORA_SET_ACCESSORS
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
