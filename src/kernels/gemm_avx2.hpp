#pragma once
// Entry points of the AVX2/FMA kernels, compiled in a unit of their own. Call
// them only after the processor and the operating system have been confirmed
// to support AVX2 and FMA.
#include <cstddef>

namespace velmora::kernels {

void gemm_avx2_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n);
void gemm_avx2_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n);

} // namespace velmora::kernels
