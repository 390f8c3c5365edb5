// Portable GEMM kernels and the choice between them and the AVX2 kernels.
// Built for the baseline instruction set so it runs on any x86-64.
#include "velmora/gemm.hpp"

#include "gemm_avx2.hpp"

namespace velmora::kernels {
namespace {

template <class T>
void gemm_portable(const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    for (size_t i = 0; i < m; ++i) {
        T* c = C + i * n;
        for (size_t p = 0; p < k; ++p) {
            const T a = A[i * k + p];
            const T* b = B + p * n;
            for (size_t j = 0; j < n; ++j) c[j] = c[j] + a * b[j];
        }
    }
}

bool runtime_supports_avx2_fma() {
#if defined(__x86_64__) || defined(__i386__)
    // The AVX2 kernel issues fused multiply-adds, and a processor may offer
    // AVX2 without FMA (some virtual machines mask them separately), so both
    // must be confirmed. The runtime only reports them when the operating system
    // saves the 256-bit register state.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

} // namespace

GemmKernel choose_gemm_kernel(size_t m, size_t k, size_t n, const cpu::Features& feats,
                              bool runtime_avx2_fma) {
    const uint64_t macs = uint64_t(m) * uint64_t(k) * uint64_t(n); // wraps, as unsigned does
    if (macs < gemm_vector_threshold) return GemmKernel::Portable;
    const bool vector_capable = feats.avx512f || feats.avx2 || feats.avx;
    return vector_capable && runtime_avx2_fma ? GemmKernel::Avx2 : GemmKernel::Portable;
}

GemmKernel select_gemm_kernel(size_t m, size_t k, size_t n) {
    const uint64_t macs = uint64_t(m) * uint64_t(k) * uint64_t(n);
    // Small products never pay for the feature query.
    if (macs < gemm_vector_threshold) return GemmKernel::Portable;
    static const cpu::Features feats = cpu::detect();
    return choose_gemm_kernel(m, k, n, feats, runtime_supports_avx2_fma());
}

void gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    gemm_portable(A, B, C, m, k, n);
}

void gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    gemm_portable(A, B, C, m, k, n);
}

void dispatch_gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    if (select_gemm_kernel(m, k, n) == GemmKernel::Avx2) gemm_avx2_f32(A, B, C, m, k, n);
    else gemm_f32(A, B, C, m, k, n);
}

void dispatch_gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    if (select_gemm_kernel(m, k, n) == GemmKernel::Avx2) gemm_avx2_f64(A, B, C, m, k, n);
    else gemm_f64(A, B, C, m, k, n);
}

} // namespace velmora::kernels
