#pragma once
// General matrix-matrix product kernels over dense row-major storage.
//
// A is m x k, B is k x n, C is m x n, rows packed back to back. Every kernel
// accumulates, C += A * B, and leaves C untouched when m, k or n is 0. C must
// not overlap A or B. Sizes and pointers are trusted.
#include <cstddef>
#include <cstdint>

#include "velmora/cpu.hpp"

namespace velmora::kernels {

// Products with fewer multiply-adds than this run the portable kernel: the
// feature query and the vector set-up would cost more than they save.
inline constexpr uint64_t gemm_vector_threshold = 4096;

enum class GemmKernel : uint8_t { Portable, Avx2 };

// The decision itself, free of any query, so every combination can be checked.
// `runtime_avx2_fma` is the compiler runtime's verdict that AVX2 and FMA are
// usable, which includes the operating system saving the 256-bit state.
GemmKernel choose_gemm_kernel(size_t m, size_t k, size_t n, const cpu::Features& feats,
                              bool runtime_avx2_fma);

// The kernel for an m x k by k x n product on this processor. Detects the
// processor features once, on the first product that reaches the threshold.
GemmKernel select_gemm_kernel(size_t m, size_t k, size_t n);

// Portable kernels: the i, p, j loop nest.
void gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n);
void gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n);

// Entry points for the rest of the engine. The vector kernel gives the same bits
// as the i, p, j loop in which every update is one fused multiply-add.
void dispatch_gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n);
void dispatch_gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n);

} // namespace velmora::kernels
