// The choice between the GEMM kernels, the portable kernels and the stacked
// products. Built for the baseline instruction set so it runs on any x86-64.
#include "velmora/kernels/gemm.hpp"

#include "gemm_blocked.hpp"

#include "velmora/core/work_split.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::kernels {
namespace {

uint64_t macs_of(size_t m, size_t k, size_t n) { return uint64_t(m) * uint64_t(k) * uint64_t(n); } // wraps

template <class T>
const GemmMicroKernel<T>& micro_kernel(cpu::Isa isa) {
    return micro_kernel_for<T>(isa);
}

// The reference order itself, for processors without AVX2 and FMA: the C
// library's fma rounds once, in hardware where there is one.
template <class T>
void fused_loop(const T* A, size_t lda, const T* B, size_t ldb, T* C, size_t ldc, size_t m, size_t k, size_t n) {
    for (size_t i = 0; i < m; ++i) {
        T* c = C + i * ldc;
        for (size_t p = 0; p < k; ++p) {
            const T a = A[i * lda + p];
            const T* b = B + p * ldb;
            for (size_t j = 0; j < n; ++j) c[j] = std::fma(a, b[j], c[j]);
        }
    }
}

// The product on the calling thread with operands in place: the widest tile the
// processor has, or the reference loop itself.
template <class T>
void gemm_in_place(const T* A, size_t lda, const T* B, size_t ldb, T* C, size_t ldc, size_t m, size_t k,
                   size_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    const cpu::Isa isa = cpu::active_isa();
    if (isa == cpu::Isa::Portable) fused_loop(A, lda, B, ldb, C, ldc, m, k, n);
    else gemm_direct(micro_kernel<T>(isa), A, lda, B, ldb, C, ldc, m, k, n);
}

template <class T>
void gemm_portable(const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    gemm_in_place(A, k, B, n, C, n, m, k, n);
}

template <class T>
void dispatch(const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    switch (select_gemm_kernel(m, k, n)) {
    case GemmKernel::Avx512: gemm_blocked(micro_kernel<T>(cpu::Isa::Avx512), A, B, C, m, k, n); return;
    case GemmKernel::Avx2: gemm_blocked(micro_kernel<T>(cpu::Isa::Avx2), A, B, C, m, k, n); return;
    case GemmKernel::Portable: gemm_portable(A, B, C, m, k, n); return;
    }
}

// Stacks of at least this many multiply-adds in all share their products
// between threads, when the products are too small to share their own work
// (64 products of 32 x 32 x 32: 95-120 us on one thread, 70 us on two; 8 of
// them 10 us and 7 us; 256 products of 8 x 8 x 8, below the line, 10 us and
// 11-13 us).
constexpr uint64_t batch_parallel_min_macs = uint64_t(1) << 18;

template <class T>
void dispatch_batch(const T* A, size_t a_step, const T* B, size_t b_step, T* C, size_t count, size_t m, size_t k,
                    size_t n) {
    const size_t c_step = m * n;
    if (count == 0 || c_step == 0) return;
    if (k == 0) { // empty sums
        std::fill(C, C + count * c_step, T(0));
        return;
    }
    const uint64_t macs = macs_of(m, k, n);
    // Every kernel choice of dispatch_gemm, above the threshold or below it, runs
    // the tiles of the processor's own set, or the fused loop where it has none.
    // Each product sets its C: the tiles write it without reading it, the fused
    // loop clears it just before its product.
    const cpu::Isa isa = cpu::active_isa();
    auto products = [&](size_t first, size_t last) {
        for (size_t q = first; q < last; ++q) {
            const T* a = A + q * a_step;
            const T* b = B + q * b_step;
            T* c = C + q * c_step;
            if (isa == cpu::Isa::Portable) {
                std::fill(c, c + c_step, T(0));
                fused_loop(a, k, b, n, c, n, m, k, n);
            } else {
                gemm_blocked_set(micro_kernel<T>(isa), a, b, c, m, k, n);
            }
        }
    };
    const bool share = count >= 2 && !gemm_runs_parallel<T>(m, k, n) && count >= batch_parallel_min_macs / macs;
    for_even_chunks(share, count, 1, products);
}

} // namespace

GemmKernel choose_gemm_kernel(size_t m, size_t k, size_t n, cpu::Isa isa) {
    if (macs_of(m, k, n) < gemm_vector_threshold) return GemmKernel::Portable;
    switch (isa) {
    case cpu::Isa::Avx512: return GemmKernel::Avx512;
    case cpu::Isa::Avx2: return GemmKernel::Avx2;
    case cpu::Isa::Portable: break;
    }
    return GemmKernel::Portable;
}

GemmKernel select_gemm_kernel(size_t m, size_t k, size_t n) {
    if (macs_of(m, k, n) < gemm_vector_threshold) return GemmKernel::Portable;
    return choose_gemm_kernel(m, k, n, cpu::active_isa());
}

void gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    gemm_portable(A, B, C, m, k, n);
}

void gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    gemm_portable(A, B, C, m, k, n);
}

void dispatch_gemm_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    dispatch(A, B, C, m, k, n);
}

void dispatch_gemm_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    dispatch(A, B, C, m, k, n);
}

void gemm_strided_f64(const double* A, size_t lda, const double* B, size_t ldb, double* C, size_t ldc, size_t m,
                      size_t k, size_t n) {
    switch (select_gemm_kernel(m, k, n)) {
    case GemmKernel::Avx512:
        gemm_blocked_here(micro_kernel<double>(cpu::Isa::Avx512), A, lda, B, ldb, C, ldc, m, k, n);
        return;
    case GemmKernel::Avx2:
        gemm_blocked_here(micro_kernel<double>(cpu::Isa::Avx2), A, lda, B, ldb, C, ldc, m, k, n);
        return;
    case GemmKernel::Portable: gemm_in_place(A, lda, B, ldb, C, ldc, m, k, n); return;
    }
}

void dispatch_gemm_batch_f32(const float* A, size_t a_step, const float* B, size_t b_step, float* C, size_t count,
                             size_t m, size_t k, size_t n) {
    dispatch_batch(A, a_step, B, b_step, C, count, m, k, n);
}

void dispatch_gemm_batch_f64(const double* A, size_t a_step, const double* B, size_t b_step, double* C,
                             size_t count, size_t m, size_t k, size_t n) {
    dispatch_batch(A, a_step, B, b_step, C, count, m, k, n);
}

} // namespace velmora::kernels
