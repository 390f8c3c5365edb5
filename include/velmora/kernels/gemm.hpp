#pragma once
// General matrix-matrix product kernels over dense row-major storage.
//
// A is m x k, B is k x n, C is m x n, rows packed back to back. Every kernel
// accumulates, C += A * B, and leaves C untouched when m, k or n is 0. C must
// not overlap A or B. Sizes and pointers are trusted.
//
// Same bits everywhere: every kernel gives exactly the i, p, j loop in which
// each update is one fused multiply-add, C[i][j] = fma(A[i][p], B[p][j], C[i][j])
// for p in increasing order. So a product does not depend on its size, on the
// processor's instruction set, or on how its rows are shared between threads.
#include <cstddef>
#include <cstdint>

#include "velmora/kernels/cpu.hpp"

namespace velmora::kernels {

// Products with fewer multiply-adds than this run the portable kernel: the
// blocked algorithm's set-up would cost more than it saves.
inline constexpr uint64_t gemm_vector_threshold = 4096;

// Portable is the plain loop nest, itself run on the widest vector tile the
// processor has when there is one; the others are the blocked algorithm on
// that instruction set's register tile.
enum class GemmKernel : uint8_t { Portable, Avx2, Avx512 };

// The decision itself, free of any query, so every combination can be checked:
// below the threshold the portable kernel, else the kernel of `isa` (the
// process-wide instruction set, cpu::active_isa()).
GemmKernel choose_gemm_kernel(size_t m, size_t k, size_t n, cpu::Isa isa);

// The kernel for an m x k by k x n product on this processor.
GemmKernel select_gemm_kernel(size_t m, size_t k, size_t n);

// Portable kernels: the i, p, j loop nest with fused updates. Where the
// processor has AVX2 and FMA they run on its vector tile without packing, else
// on the C library's fma.
void gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n);
void gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n);

// Entry points for the rest of the engine.
void dispatch_gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n);
void dispatch_gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n);

// C += A * B on the calling thread with operands in place: row i of A starts at
// A + i * lda, of B at B + i * ldb, of C at C + i * ldc. For callers that split a
// product between threads themselves, or update part of a larger matrix. C must
// not overlap A or B.
void gemm_strided_f64(const double* A, size_t lda, const double* B, size_t ldb, double* C, size_t ldc, size_t m,
                      size_t k, size_t n);

// A stack of `count` products of the same shape: A + q * a_step times
// B + q * b_step into C + q * m * n, for q in [0, count); a step of 0 reuses one
// matrix. Unlike the kernels above this one sets C rather than accumulating:
// C may arrive uninitialised, its first touch is a write (fresh pages are
// faulted in once, not mapped to the zero page and then copied), and the bits
// are those dispatch_gemm gives on a zero C.
// Stacks of small products are shared between threads, one whole product per
// thread at a time.
void dispatch_gemm_batch_f32(const float* A, size_t a_step, const float* B, size_t b_step, float* C, size_t count,
                             size_t m, size_t k, size_t n);
void dispatch_gemm_batch_f64(const double* A, size_t a_step, const double* B, size_t b_step, double* C,
                             size_t count, size_t m, size_t k, size_t n);

} // namespace velmora::kernels
