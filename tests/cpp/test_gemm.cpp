#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "velmora/gemm.hpp"

using namespace velmora;
using kernels::GemmKernel;

namespace {

bool runtime_has_avx2_fma() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

template <class T>
std::vector<T> random_values(size_t count, std::mt19937& gen) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<T> v(count);
    for (auto& x : v) x = static_cast<T>(dist(gen));
    return v;
}

// The order the vector kernel must reproduce: i, p, j with one rounding per update.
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

struct Dims {
    size_t m, k, n;
};

} // namespace

TEST_CASE("products below 4096 multiply-adds take the portable kernel, from 4096 on the vector one") {
    const GemmKernel big = runtime_has_avx2_fma() ? GemmKernel::Avx2 : GemmKernel::Portable;
    CHECK(kernels::select_gemm_kernel(15, 13, 21) == GemmKernel::Portable); // 4095
    CHECK(kernels::select_gemm_kernel(4095, 1, 1) == GemmKernel::Portable);
    CHECK(kernels::select_gemm_kernel(16, 16, 16) == big); // 4096
    CHECK(kernels::select_gemm_kernel(1, 4096, 1) == big);
    CHECK(kernels::select_gemm_kernel(0, 4096, 4096) == GemmKernel::Portable);
}

TEST_CASE("the vector kernel needs an AVX-family flag and the runtime's AVX2+FMA confirmation") {
    cpu::Features none, avx, avx2, avx512;
    avx.avx = true;
    avx2.avx2 = true;
    avx512.avx512f = true;
    cpu::Features others; // flags that play no part in the choice
    others.sse2 = others.sse41 = others.fma = true;

    struct Case {
        const cpu::Features* feats;
        bool runtime;
        GemmKernel expected;
    } cases[] = {
        {&avx, true, GemmKernel::Avx2},     {&avx2, true, GemmKernel::Avx2},
        {&avx512, true, GemmKernel::Avx2},  {&none, true, GemmKernel::Portable},
        {&others, true, GemmKernel::Portable},
        // e.g. AVX reported by CPUID while the OS does not save the ymm state
        {&avx2, false, GemmKernel::Portable},
    };
    for (const auto& c : cases) {
        CHECK(kernels::choose_gemm_kernel(16, 16, 16, *c.feats, c.runtime) == c.expected);
        CHECK(kernels::choose_gemm_kernel(15, 13, 21, *c.feats, c.runtime) == GemmKernel::Portable);
    }
}

TEST_CASE_TEMPLATE("dispatch equals the fused i,p,j loop bit for bit and accumulates onto C", T, float,
                   double) {
    const Dims dims[] = {
        {16, 16, 16},  // exactly the threshold
        {64, 64, 64},  // whole tiles
        {7, 300, 13},  // k split across blocks; ragged m and n
        {131, 37, 5},  // m split across blocks; n below one vector
        {9, 17, 41},   // n not a multiple of the vector width or the tile
        {1, 4096, 1},  // a single dot product
        {3, 40, 61},   // very few rows
        {4, 2, 4100},  // n split across panels
        {200, 260, 70},  // rows shared between threads
        {149, 130, 117}, // the same with uneven parts and ragged tiles
    };
    std::mt19937 gen(12345);
    for (const auto& d : dims) {
        CAPTURE(d.m);
        CAPTURE(d.k);
        CAPTURE(d.n);
        const auto A = random_values<T>(d.m * d.k, gen);
        const auto B = random_values<T>(d.k * d.n, gen);
        const auto C0 = random_values<T>(d.m * d.n, gen);
        auto expected = C0, got = C0;
        fused_reference(A.data(), B.data(), expected.data(), d.m, d.k, d.n);
        dispatch(A.data(), B.data(), got.data(), d.m, d.k, d.n);
        CHECK(std::memcmp(expected.data(), got.data(), got.size() * sizeof(T)) == 0);
    }
}

TEST_CASE_TEMPLATE("an empty extent leaves C untouched and reads nothing", T, float, double) {
    std::vector<T> C(4096, T(7));
    const std::vector<T> untouched = C;
    dispatch(nullptr, nullptr, C.data(), 64, 0, 64);
    dispatch(nullptr, nullptr, C.data(), 0, 4096, 64);
    dispatch(nullptr, nullptr, C.data(), 64, 4096, 0);
    CHECK(C == untouched);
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
