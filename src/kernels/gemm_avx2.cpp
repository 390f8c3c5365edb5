// AVX2/FMA GEMM kernels, the only code built for those instructions.
//
// Blocked in the usual five loops around a register-tiled micro-kernel: panels of
// B (KC x NC) and A (MC x KC) are packed so the micro-kernel streams contiguous
// memory, and only the micro-kernel knows the instruction set.
//
// The result is bit-for-bit that of the plain i, p, j loop with one fused
// multiply-add per update: every C element starts from its value on entry and
// receives fma(A[i][p], B[p][j], c) for p in increasing order. Blocking over k
// stores the partial value in C and resumes from it, and edge tiles run the same
// instruction sequence on a copy, so nothing is reassociated.
//
// This unit must not instantiate standard-library templates or call inline
// library functions: a copy compiled here with AVX2 could be picked by the
// linker for callers in baseline code. Hence the builtins and the C allocator.
#include "gemm_avx2.hpp"

#include <immintrin.h>
#include <cstdlib>

namespace velmora::kernels {
namespace {

template <class T> struct Simd;

template <> struct Simd<double> {
    using V = __m256d;
    static constexpr size_t width = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V broadcast(const double* p) { return _mm256_broadcast_sd(p); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static double fma(double a, double b, double c) { return __builtin_fma(a, b, c); }
};

template <> struct Simd<float> {
    using V = __m256;
    static constexpr size_t width = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static V fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static float fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
};

// MR x NR is the register tile: MR * NR / width accumulators plus the B
// vectors and one broadcast fit the sixteen ymm registers. KC keeps a B
// micro-panel in L1, MC an A block in L2, NC a B panel in L3.
template <class T> struct Blocking;

template <> struct Blocking<double> {
    static constexpr size_t MR = 6, NR = 8;
    static constexpr size_t MC = 120, KC = 256, NC = 4080;
};

template <> struct Blocking<float> {
    static constexpr size_t MR = 6, NR = 16;
    static constexpr size_t MC = 120, KC = 256, NC = 4080;
};

template <class T> struct Params : Blocking<T> {
    using B = Blocking<T>;
    static constexpr size_t vectors_per_row = B::NR / Simd<T>::width;
    static_assert(B::NR % Simd<T>::width == 0);
    static_assert(B::MC % B::MR == 0 && B::NC % B::NR == 0);
};

constexpr size_t min_size(size_t a, size_t b) { return a < b ? a : b; }
constexpr size_t round_up(size_t x, size_t to) { return (x + to - 1) / to * to; }

// ---------------------------------------------------------------------------
// Micro-kernel: C[0..MR)[0..NR) (row stride ldc) continues its accumulation with
// kc rank-1 updates from packed A (MR values per step) and packed B (NR values
// per step). Its first instructions depend on C, so the caller names the tile
// that comes next (c_next, same ldc) to have it fetched during this one.
template <class T>
void micro_kernel(size_t kc, const T* a, const T* b, T* c, size_t ldc, const T* c_next) {
    using S = Simd<T>;
    using V = typename S::V;
    constexpr size_t MR = Params<T>::MR, NR = Params<T>::NR, NV = Params<T>::vectors_per_row;
    constexpr size_t W = S::width;

    V acc[MR][NV];
#pragma GCC unroll 16
    for (size_t r = 0; r < MR; ++r)
#pragma GCC unroll 16
        for (size_t v = 0; v < NV; ++v) acc[r][v] = S::load(c + r * ldc + v * W);
#pragma GCC unroll 16
    for (size_t r = 0; r < MR; ++r) {
        _mm_prefetch(reinterpret_cast<const char*>(c_next + r * ldc), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c_next + r * ldc + NR - 1), _MM_HINT_T0);
    }

#pragma GCC unroll 2
    for (size_t p = 0; p < kc; ++p) {
        V bv[NV];
#pragma GCC unroll 16
        for (size_t v = 0; v < NV; ++v) bv[v] = S::load(b + v * W);
#pragma GCC unroll 16
        for (size_t r = 0; r < MR; ++r) {
            const V av = S::broadcast(a + r);
#pragma GCC unroll 16
            for (size_t v = 0; v < NV; ++v) acc[r][v] = S::fma(av, bv[v], acc[r][v]);
        }
        a += MR;
        b += NR;
    }

#pragma GCC unroll 16
    for (size_t r = 0; r < MR; ++r)
#pragma GCC unroll 16
        for (size_t v = 0; v < NV; ++v) S::store(c + r * ldc + v * W, acc[r][v]);
}

// A partial tile (mr <= MR rows, nr <= NR columns) goes through a full-size copy
// so the micro-kernel runs unchanged; only the valid part is copied back.
template <class T>
void edge_kernel(size_t kc, const T* a, const T* b, T* c, size_t ldc, size_t mr, size_t nr) {
    constexpr size_t MR = Params<T>::MR, NR = Params<T>::NR;
    alignas(32) T tile[MR * NR] = {};
    for (size_t r = 0; r < mr; ++r)
        for (size_t j = 0; j < nr; ++j) tile[r * NR + j] = c[r * ldc + j];
    micro_kernel<T>(kc, a, b, tile, NR, tile);
    for (size_t r = 0; r < mr; ++r)
        for (size_t j = 0; j < nr; ++j) c[r * ldc + j] = tile[r * NR + j];
}

// ---------------------------------------------------------------------------
// Packing. Rows of A beyond m and columns of B beyond n are zero; they only feed
// tile positions that are never copied back.

// mc x kc block of A (row stride lda) into MR-row micro-panels, column by column.
template <class T>
void pack_a(const T* A, size_t lda, size_t mc, size_t kc, T* out) {
    constexpr size_t MR = Params<T>::MR;
    for (size_t i0 = 0; i0 < mc; i0 += MR) {
        const size_t mr = min_size(MR, mc - i0);
        for (size_t r = 0; r < mr; ++r) {
            const T* src = A + (i0 + r) * lda;
            for (size_t p = 0; p < kc; ++p) out[p * MR + r] = src[p];
        }
        for (size_t r = mr; r < MR; ++r)
            for (size_t p = 0; p < kc; ++p) out[p * MR + r] = T(0);
        out += kc * MR;
    }
}

// kc x nc block of B (row stride ldb) into NR-column micro-panels, row by row.
template <class T>
void pack_b(const T* B, size_t ldb, size_t kc, size_t nc, T* out) {
    constexpr size_t NR = Params<T>::NR;
    for (size_t j0 = 0; j0 < nc; j0 += NR) {
        const size_t nr = min_size(NR, nc - j0);
        for (size_t p = 0; p < kc; ++p) {
            const T* src = B + p * ldb + j0;
            T* dst = out + p * NR;
            for (size_t j = 0; j < nr; ++j) dst[j] = src[j];
            for (size_t j = nr; j < NR; ++j) dst[j] = T(0);
        }
        out += kc * NR;
    }
}

// ---------------------------------------------------------------------------
// Macro-kernel: packed mc x kc A block times packed kc x nc B panel into C.
template <class T>
void macro_kernel(const T* Ap, const T* Bp, T* C, size_t ldc, size_t mc, size_t kc, size_t nc) {
    constexpr size_t MR = Params<T>::MR, NR = Params<T>::NR;
    for (size_t j0 = 0; j0 < nc; j0 += NR) {
        const size_t nr = min_size(NR, nc - j0);
        const T* b = Bp + j0 * kc;
        for (size_t i0 = 0; i0 < mc; i0 += MR) {
            const size_t mr = min_size(MR, mc - i0);
            const T* a = Ap + i0 * kc;
            T* c = C + i0 * ldc + j0;
            // Next in line: the tile below, or the top of the next column of tiles;
            // only full tiles, so the prefetch stays inside C.
            const T* c_next = c;
            if (i0 + 2 * MR <= mc) c_next = c + MR * ldc;
            else if (i0 + MR >= mc && MR <= mc && j0 + 2 * NR <= nc) c_next = C + j0 + NR;
            if (mr == MR && nr == NR) micro_kernel<T>(kc, a, b, c, ldc, c_next);
            else edge_kernel<T>(kc, a, b, c, ldc, mr, nr);
        }
    }
}

// ---------------------------------------------------------------------------
// Per-thread packing storage, grown on demand and kept for the thread's life so
// repeated products allocate nothing.
template <class T>
class Workspace {
public:
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { std::free(ptr_); }

    // Null when the memory cannot be had.
    T* get(size_t count) {
        if (count <= capacity_) return ptr_;
        constexpr size_t align = 64;
        const size_t bytes = round_up(count * sizeof(T), align);
        void* fresh = std::aligned_alloc(align, bytes);
        if (!fresh) return nullptr;
        std::free(ptr_);
        ptr_ = static_cast<T*>(fresh);
        capacity_ = bytes / sizeof(T);
        return ptr_;
    }

private:
    T* ptr_ = nullptr;
    size_t capacity_ = 0;
};

template <class T>
Workspace<T>& workspace() {
    thread_local Workspace<T> ws;
    return ws;
}

// Unpacked form of the same update order, for very few rows of C and for when no
// packing memory is available: C row i streams along B row p, one broadcast A
// element at a time.
template <class T>
void gemm_streaming(const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    using S = Simd<T>;
    constexpr size_t W = S::width;
    for (size_t i = 0; i < m; ++i) {
        T* c = C + i * n;
        for (size_t p = 0; p < k; ++p) {
            const auto av = S::broadcast(A + i * k + p);
            const T a = A[i * k + p];
            const T* b = B + p * n;
            size_t j = 0;
            for (; j + W <= n; j += W) S::store(c + j, S::fma(av, S::load(b + j), S::load(c + j)));
            for (; j < n; ++j) c[j] = S::fma(a, b[j], c[j]);
        }
    }
}

// With this few rows most of a register tile would sit idle, and streaming B's
// rows past each row of C is faster than packing (measured on 1..4 rows).
constexpr size_t streaming_max_rows = 3;

template <class T>
void gemm_blocked(const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    if (m <= streaming_max_rows) {
        gemm_streaming(A, B, C, m, k, n);
        return;
    }
    constexpr size_t MR = Params<T>::MR, NR = Params<T>::NR;
    constexpr size_t MC = Params<T>::MC, KC = Params<T>::KC, NC = Params<T>::NC;

    const size_t kc_max = min_size(KC, k);
    const size_t a_count = round_up(min_size(MC, m), MR) * kc_max;
    const size_t b_count = round_up(min_size(NC, n), NR) * kc_max;
    T* work = workspace<T>().get(a_count + b_count);
    if (!work) {
        gemm_streaming(A, B, C, m, k, n);
        return;
    }
    T* Ap = work;
    T* Bp = work + a_count;

    for (size_t jc = 0; jc < n; jc += NC) {
        const size_t nc = min_size(NC, n - jc);
        // Increasing pc keeps every C element's updates in increasing p.
        for (size_t pc = 0; pc < k; pc += KC) {
            const size_t kc = min_size(KC, k - pc);
            pack_b(B + pc * n + jc, n, kc, nc, Bp);
            for (size_t ic = 0; ic < m; ic += MC) {
                const size_t mc = min_size(MC, m - ic);
                pack_a(A + ic * k + pc, k, mc, kc, Ap);
                macro_kernel(Ap, Bp, C + ic * n + jc, n, mc, kc, nc);
            }
        }
    }
}

} // namespace

void gemm_avx2_f32(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    gemm_blocked(A, B, C, m, k, n);
}

void gemm_avx2_f64(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    gemm_blocked(A, B, C, m, k, n);
}

} // namespace velmora::kernels
