#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <vector>

#include "velmora/kernels/gemm.hpp"

#include "linalg/gemm_blocked.hpp"

using namespace velmora;
using kernels::GemmKernel;
using kernels::GemmMicroKernel;

namespace {

template <class T>
std::vector<T> random_values(size_t count, std::mt19937& gen) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<T> v(count);
    for (auto& x : v) x = static_cast<T>(dist(gen));
    return v;
}

// The order every kernel must reproduce: i, p, j with one rounding per update.
template <class T>
void fused_reference(const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    for (size_t i = 0; i < m; ++i)
        for (size_t p = 0; p < k; ++p)
            for (size_t j = 0; j < n; ++j) C[i * n + j] = std::fma(A[i * k + p], B[p * n + j], C[i * n + j]);
}

void dispatch(const float* A, const float* B, float* C, size_t m, size_t k, size_t n) {
    kernels::dispatch_gemm_f32(A, B, C, m, k, n);
}
void dispatch(const double* A, const double* B, double* C, size_t m, size_t k, size_t n) {
    kernels::dispatch_gemm_f64(A, B, C, m, k, n);
}
void dispatch_batch(const float* A, size_t as, const float* B, size_t bs, float* C, size_t count, size_t m, size_t k,
                    size_t n) {
    kernels::dispatch_gemm_batch_f32(A, as, B, bs, C, count, m, k, n);
}
void dispatch_batch(const double* A, size_t as, const double* B, size_t bs, double* C, size_t count, size_t m,
                    size_t k, size_t n) {
    kernels::dispatch_gemm_batch_f64(A, as, B, bs, C, count, m, k, n);
}

struct Dims {
    size_t m, k, n;
    bool threaded = false; // large enough to be shared between threads
};

// Random operands and a random C, so accumulation onto C is part of every check.
template <class T>
struct Problem {
    std::vector<T> A, B, C0;
    Problem(const Dims& d, std::mt19937& gen)
        : A(random_values<T>(d.m * d.k, gen)), B(random_values<T>(d.k * d.n, gen)),
          C0(random_values<T>(d.m * d.n, gen)) {}
    std::vector<T> expected(const Dims& d) const {
        std::vector<T> C = C0;
        fused_reference(A.data(), B.data(), C.data(), d.m, d.k, d.n);
        return C;
    }
};

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <class T>
const GemmMicroKernel<T>& micro_kernel(cpu::Isa isa) {
    return kernels::micro_kernel_for<T>(isa);
}

// Shapes on both sides of a kernel's register tile and cache blocks.
template <class T>
std::vector<Dims> ragged_shapes(const GemmMicroKernel<T>& uk) {
    const size_t MR = uk.mr, NR = uk.nr, MC = uk.mc, KC = uk.kc, NC = uk.nc;
    return {
        {MR, KC, NR},             // one whole tile, one whole block
        {MR - 1, KC - 1, NR - 1}, // every edge one short
        {MR + 1, KC + 1, NR + 1}, // every edge one over
        {2 * MR + 5, 3, 3 * NR + 7},
        {MC - 1, 40, NR + 3},     // rows around the A block
        {MC + 1, 41, 2 * NR - 1},
        {MC + MR + 3, 2 * KC + 1, 3}, // k in three blocks
        {MR + 2, 5, NC + 1},      // columns past one B panel
        {4, 4, 4},                // tiny: the unpacked path
        {47, 47, 47},
        {1, 4096, 1},
        {3, 40, 61},              // few rows
        {200, 260, 90, true},          // rows shared between threads
        {249, 130, 177, true},         // uneven parts, ragged tiles
        {MC + 1, KC + 7, 150, true},   // shared rows over two steps of k
        {2 * MR - 1, 400, 1000, true}, // too few rows to share: the columns are shared
        {130, 70, 121, true},          // unpacked, strips of rows shared
        {20, 300, 400, true},          // unpacked, strips of columns shared
    };
}

const cpu::Isa vector_isas[] = {cpu::Isa::Avx2, cpu::Isa::Avx512};

} // namespace

TEST_CASE("products below 4096 multiply-adds take the portable kernel, from 4096 the active set's") {
    GemmKernel big = GemmKernel::Portable;
    if (cpu::active_isa() == cpu::Isa::Avx2) big = GemmKernel::Avx2;
    if (cpu::active_isa() == cpu::Isa::Avx512) big = GemmKernel::Avx512;
    CHECK(kernels::select_gemm_kernel(15, 13, 21) == GemmKernel::Portable); // 4095
    CHECK(kernels::select_gemm_kernel(4095, 1, 1) == GemmKernel::Portable);
    CHECK(kernels::select_gemm_kernel(16, 16, 16) == big); // 4096
    CHECK(kernels::select_gemm_kernel(1, 4096, 1) == big);
    CHECK(kernels::select_gemm_kernel(0, 4096, 4096) == GemmKernel::Portable);
}

TEST_CASE("the kernel follows the instruction set the features allow") {
    cpu::Features full;
    full.avx2 = full.fma = full.avx512f = full.os_ymm_state = full.os_zmm_state = true;
    cpu::Features no_zmm = full; // AVX-512 in the processor, its state not saved by the OS
    no_zmm.os_zmm_state = false;
    cpu::Features avx_only; // AVX without AVX2 and FMA
    avx_only.avx = avx_only.os_ymm_state = true;
    cpu::Features no_ymm = full;
    no_ymm.os_ymm_state = no_ymm.os_zmm_state = false;

    struct Case {
        const cpu::Features* feats;
        bool runtime_avx2, runtime_avx512;
        GemmKernel expected;
    } cases[] = {
        {&full, true, true, GemmKernel::Avx512},
        {&full, true, false, GemmKernel::Avx2}, // the runtime disagrees about AVX-512
        {&no_zmm, true, true, GemmKernel::Avx2},
        {&avx_only, true, true, GemmKernel::Portable},
        {&no_ymm, true, true, GemmKernel::Portable},
        {&full, false, true, GemmKernel::Portable},
    };
    for (const auto& c : cases) {
        const cpu::Isa isa = cpu::choose_isa(*c.feats, c.runtime_avx2, c.runtime_avx512);
        CHECK(kernels::choose_gemm_kernel(16, 16, 16, isa) == c.expected);
        CHECK(kernels::choose_gemm_kernel(15, 13, 21, isa) == GemmKernel::Portable);
    }
    // The VELMORA_ISA cap narrows the kernel.
    CHECK(kernels::choose_gemm_kernel(64, 64, 64, cpu::choose_isa(full, true, true, cpu::Isa::Avx2)) ==
          GemmKernel::Avx2);
}

TEST_CASE_TEMPLATE("every kernel equals the fused i,p,j loop bit for bit around its tile and blocks", T, float,
                   double) {
    std::mt19937 gen(12345);
    for (cpu::Isa isa : vector_isas) {
        if (cpu::active_isa() < isa) {
            MESSAGE("skipped: the processor lacks instruction set " << int(isa));
            continue;
        }
        const GemmMicroKernel<T>& uk = micro_kernel<T>(isa);
        for (const Dims& d : ragged_shapes(uk)) {
            CAPTURE(int(isa));
            CAPTURE(d.m);
            CAPTURE(d.k);
            CAPTURE(d.n);
            CHECK(kernels::gemm_runs_parallel<T>(d.m, d.k, d.n) == d.threaded);
            const Problem<T> pr(d, gen);
            const std::vector<T> expected = pr.expected(d);
            std::vector<T> got = pr.C0;
            kernels::gemm_blocked(uk, pr.A.data(), pr.B.data(), got.data(), d.m, d.k, d.n);
            CHECK(same_bits(expected, got));
            got = pr.C0; // and the unpacked path on its own
            kernels::gemm_direct(uk, pr.A.data(), d.k, pr.B.data(), d.n, got.data(), d.n, d.m, d.k, d.n);
            CHECK(same_bits(expected, got));
        }
    }
}

TEST_CASE_TEMPLATE("dispatch and the portable kernel equal the fused loop, below and above the threshold", T,
                   float, double) {
    const Dims dims[] = {
        {15, 13, 21}, // 4095: portable
        {16, 16, 16}, // exactly the threshold
        {1, 1, 1},   {2, 3, 5}, {4, 4, 4}, {7, 9, 33}, {64, 64, 64}, {131, 37, 5}, {4, 2, 4100}, {200, 260, 70},
    };
    std::mt19937 gen(7);
    for (const auto& d : dims) {
        CAPTURE(d.m);
        CAPTURE(d.k);
        CAPTURE(d.n);
        const Problem<T> pr(d, gen);
        const std::vector<T> expected = pr.expected(d);
        std::vector<T> got = pr.C0;
        dispatch(pr.A.data(), pr.B.data(), got.data(), d.m, d.k, d.n);
        CHECK(same_bits(expected, got));
        got = pr.C0;
        if constexpr (sizeof(T) == sizeof(float)) kernels::gemm_f32(pr.A.data(), pr.B.data(), got.data(), d.m, d.k, d.n);
        else kernels::gemm_f64(pr.A.data(), pr.B.data(), got.data(), d.m, d.k, d.n);
        CHECK(same_bits(expected, got));
    }
}

TEST_CASE_TEMPLATE("a slice of rows gives the same rows as the whole product", T, float, double) {
    // The whole product is shared between threads and packed; the slices are
    // not, or are split differently.
    const Dims whole{300, 190, 150};
    CHECK(kernels::gemm_runs_parallel<T>(whole.m, whole.k, whole.n));
    std::mt19937 gen(99);
    const Problem<T> pr(whole, gen);
    std::vector<T> C = pr.C0;
    dispatch(pr.A.data(), pr.B.data(), C.data(), whole.m, whole.k, whole.n);
    const size_t slices[][2] = {{0, 1}, {37, 41}, {13, 101}, {150, 300}, {299, 300}};
    for (const auto& s : slices) {
        CAPTURE(s[0]);
        CAPTURE(s[1]);
        const size_t rows = s[1] - s[0];
        std::vector<T> part(pr.C0.begin() + s[0] * whole.n, pr.C0.begin() + s[1] * whole.n);
        dispatch(pr.A.data() + s[0] * whole.k, pr.B.data(), part.data(), rows, whole.k, whole.n);
        CHECK(std::memcmp(part.data(), C.data() + s[0] * whole.n, part.size() * sizeof(T)) == 0);
    }
}

TEST_CASE_TEMPLATE("a stack of products sets each result to its product, shared between threads or not", T, float,
                   double) {
    struct StackCase {
        size_t count;
        Dims d;
        bool a_shared, b_shared; // one matrix reused for every product
    } cases[] = {
        {256, {8, 8, 8}, false, false}, {64, {32, 32, 32}, false, false}, {100, {5, 7, 3}, true, false},
        {40, {33, 20, 17}, false, true}, {3, {200, 100, 120}, false, false}, {1, {4, 4, 4}, false, false},
        {1100, {20, 20, 20}, false, false}, // enough in all to share the stack
        {2, {200, 150, 160}, false, false}, // packed, the first step of k writing C unread
        {1, {150, 900, 70}, false, false},  // packed over three steps of k
    };
    std::mt19937 gen(5);
    for (const auto& c : cases) {
        CAPTURE(c.count);
        CAPTURE(c.d.m);
        const Dims& d = c.d;
        const size_t as = c.a_shared ? 0 : d.m * d.k, bs = c.b_shared ? 0 : d.k * d.n;
        const auto A = random_values<T>((c.a_shared ? 1 : c.count) * d.m * d.k, gen);
        const auto B = random_values<T>((c.b_shared ? 1 : c.count) * d.k * d.n, gen);
        // The stack overwrites C: whatever it held does not show.
        std::vector<T> expected(c.count * d.m * d.n, T(0)), got(expected.size(), std::numeric_limits<T>::quiet_NaN());
        for (size_t q = 0; q < c.count; ++q)
            fused_reference(A.data() + q * as, B.data() + q * bs, expected.data() + q * d.m * d.n, d.m, d.k, d.n);
        dispatch_batch(A.data(), as, B.data(), bs, got.data(), c.count, d.m, d.k, d.n);
        CHECK(same_bits(expected, got));
    }
}

TEST_CASE_TEMPLATE("an empty extent leaves C untouched and reads nothing", T, float, double) {
    std::vector<T> C(4096, T(7));
    const std::vector<T> untouched = C;
    dispatch(nullptr, nullptr, C.data(), 64, 0, 64);
    dispatch(nullptr, nullptr, C.data(), 0, 4096, 64);
    dispatch(nullptr, nullptr, C.data(), 64, 4096, 0);
    dispatch_batch(nullptr, 0, nullptr, 0, C.data(), 0, 8, 8, 8);
    dispatch_batch(nullptr, 0, nullptr, 0, C.data(), 4, 0, 8, 8);
    CHECK(C == untouched);
    // A stack of empty sums is a stack of zeros.
    dispatch_batch(nullptr, 0, nullptr, 0, C.data(), 4, 8, 0, 8);
    CHECK(std::count(C.begin(), C.begin() + 4 * 8 * 8, T(0)) == 4 * 8 * 8);
    CHECK(std::count(C.begin() + 4 * 8 * 8, C.end(), T(7)) == 4096 - 4 * 8 * 8);
}

TEST_CASE("the portable kernels add A*B to what C holds") {
    // 2x3 times 3x2 on top of a non-zero C.
    const double A[] = {1, 2, 3, 4, 5, 6};
    const double B[] = {7, 8, 9, 10, 11, 12};
    double C[] = {1, -1, 0.5, 100};
    kernels::gemm_f64(A, B, C, 2, 3, 2);
    CHECK(C[0] == 59);
    CHECK(C[1] == 63);
    CHECK(C[2] == 139.5);
    CHECK(C[3] == 254);

    const float Af[] = {2, 3}, Bf[] = {4, 5, 6, 7, 8, 9};
    float Cf[] = {0, 0, 1};
    kernels::gemm_f32(Af, Bf, Cf, 1, 2, 3);
    CHECK(Cf[0] == 29);
    CHECK(Cf[1] == 34);
    CHECK(Cf[2] == 40);
}

TEST_CASE("the in-place product updates only its block of C, with the fused loop's bits") {
    // Operands inside larger matrices: every row stride exceeds the row length.
    // The last ones are large enough to be packed, the last across two k steps.
    const Dims dims[] = {{1, 1, 1},     {5, 3, 7},       {12, 64, 16},   {13, 65, 17},
                         {40, 64, 130}, {128, 64, 300}, {150, 200, 170}, {100, 700, 90}};
    std::mt19937 gen(5);
    for (const auto& d : dims) {
        CAPTURE(d.m);
        CAPTURE(d.k);
        CAPTURE(d.n);
        const size_t lda = d.k + 3, ldb = d.n + 5, ldc = d.n + 7;
        const std::vector<double> A = random_values<double>(d.m * lda, gen), B = random_values<double>(d.k * ldb, gen);
        const std::vector<double> C0 = random_values<double>(d.m * ldc, gen);
        std::vector<double> a(d.m * d.k), b(d.k * d.n), want(d.m * d.n);
        for (size_t i = 0; i < d.m; ++i)
            for (size_t p = 0; p < d.k; ++p) a[i * d.k + p] = A[i * lda + p];
        for (size_t p = 0; p < d.k; ++p)
            for (size_t j = 0; j < d.n; ++j) b[p * d.n + j] = B[p * ldb + j];
        for (size_t i = 0; i < d.m; ++i)
            for (size_t j = 0; j < d.n; ++j) want[i * d.n + j] = C0[i * ldc + j];
        fused_reference(a.data(), b.data(), want.data(), d.m, d.k, d.n);
        std::vector<double> C = C0;
        kernels::gemm_strided_f64(A.data(), lda, B.data(), ldb, C.data(), ldc, d.m, d.k, d.n);
        bool block_ok = true, rest_ok = true;
        for (size_t i = 0; i < d.m; ++i)
            for (size_t j = 0; j < ldc; ++j) {
                const double* got = &C[i * ldc + j];
                if (j < d.n) block_ok = block_ok && std::memcmp(got, &want[i * d.n + j], sizeof(double)) == 0;
                else rest_ok = rest_ok && std::memcmp(got, &C0[i * ldc + j], sizeof(double)) == 0;
            }
        CHECK(block_ok);
        CHECK(rest_ok);
    }
}
