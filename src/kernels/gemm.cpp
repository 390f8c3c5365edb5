// Portable GEMM kernels and the choice between them and the AVX2 kernels.
// Built for the baseline instruction set so it runs on any x86-64.
#include "velmora/gemm.hpp"

#include "gemm_avx2.hpp"

#include "velmora/thread_pool.hpp"

#include <algorithm>
#include <vector>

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

// Products of at least this many multiply-adds split their rows between the
// calling thread and the pool's workers. Every element of C is still computed by
// one thread with the same sequence of updates, so the bits do not change.
constexpr uint64_t gemm_parallel_threshold = uint64_t(1) << 21;
// Fewer rows than this per part would leave the register tiles half empty.
constexpr size_t gemm_min_rows_per_part = 24;

template <class T, class Kernel>
void run_row_parts(const T* A, const T* B, T* C, size_t m, size_t k, size_t n, Kernel kernel) {
    const uint64_t macs = uint64_t(m) * uint64_t(k) * uint64_t(n);
    ThreadPool* pool = macs >= gemm_parallel_threshold ? &default_pool() : nullptr;
    const size_t parts = pool ? std::min(pool->thread_count(), m / gemm_min_rows_per_part) : 1;
    if (parts <= 1) {
        kernel(A, B, C, m, k, n);
        return;
    }
    const size_t rows = (m + parts - 1) / parts;
    std::vector<Chunk> chunks;
    for (size_t first = 0; first < m; first += rows) chunks.push_back({first, std::min(m, first + rows)});
    run_chunks(*pool, chunks, [&](size_t, size_t first, size_t last) {
        kernel(A + first * k, B, C + first * n, last - first, k, n);
    });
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
    if (select_gemm_kernel(m, k, n) == GemmKernel::Avx2) run_row_parts(A, B, C, m, k, n, gemm_avx2_f32);
    else gemm_f32(A, B, C, m, k, n);
}

void dispatch_gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    if (select_gemm_kernel(m, k, n) == GemmKernel::Avx2) run_row_parts(A, B, C, m, k, n, gemm_avx2_f64);
    else gemm_f64(A, B, C, m, k, n);
}

} // namespace velmora::kernels
