/*
 * Checks the update C -= A B, in its matrix form and its single-row form, bit for bit against
 * plain loops that subtract one rounded product at a time. operand supplies inputs that mix
 * ordinary values with infinities, NaN and signed zeros, and every_kernel_set supplies the kernel
 * sets to run. The update works in place, so a comparison over several kernel sets keeps the
 * starting C and gives each run a fresh copy.
 */
#include "linalg_test.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmora/kernels/cpu.hpp"
#include "velmora/linalg/multiply_subtract.hpp"

namespace {

// The update as stated: for every element, one rounded product subtracted at a
// time in increasing p.
template <class T>
void plain(size_t m, size_t n, size_t k, const T* a, const T* b, T* c) {
    // C is read and written, and each element only meets its own k products. Swapping the loops
    // would give the same bits as long as p still rises for each element.
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j)
            for (size_t p = 0; p < k; ++p) c[i * n + j] = wrap::sub(c[i * n + j], wrap::mul(a[i * k + p], b[p * n + j]));
}

// Operands sprinkled with infinities, NaN and signed zeros where T has them.
template <class T>
Array<T> operand(size_t m, size_t n, unsigned seed) {
    // Integer operands reach 1e9, so a product can reach 1e18, which int32_t cannot hold and which
    // therefore has to wrap.
    Array<T> x = random_matrix<T>(m, n, seed, std::is_integral_v<T> ? -1e9 : -2.0, std::is_integral_v<T> ? 1e9 : 2.0);
    if constexpr (!std::is_integral_v<T>) {
        const T special[] = {std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(),
                             std::numeric_limits<T>::quiet_NaN(), T(-0.0), T(0.0), T(1e30), T(-1e-30)};
        // Indices 0, 37, 74 and so on take the seven specials in turn, coming back to infinity at
        // 259. Index 0 is always special, even for a 1 by 1 operand.
        for (size_t i = 0; i < x.size(); i += 37) x.data()[i] = special[(i / 37) % 7];
    }
    return x;
}

template <class T>
std::vector<kernels::MultiplySubtractKernels<T>> every_kernel_set() {
    std::vector<kernels::MultiplySubtractKernels<T>> out;
    for (auto isa : {cpu::Isa::Portable, cpu::Isa::Avx2, cpu::Isa::Avx512}) {
        // Needs the Isa values to rise with capability. A kernel above the active level could hold
        // instructions this processor cannot run.
        if (static_cast<int>(isa) > static_cast<int>(cpu::active_isa())) continue;
        out.push_back(kernels::multiply_subtract_kernels<T>(isa));
    }
    return out;
}

template <class T>
void check_against_plain(size_t m, size_t n, size_t k, unsigned seed) {
    const Array<T> a = operand<T>(m, k, seed), b = operand<T>(k, n, seed + 1), c0 = operand<T>(m, n, seed + 2);
    Array<T> want = c0;
    plain(m, n, k, a.data(), b.data(), want.data());
    for (const auto& kr : every_kernel_set<T>()) {
        for (bool parallel : {false, true}) {
            Array<T> got = c0;
            // Each operand is a pointer, a row stride and a column stride; here both are plain
            // row-major.
            kernels::multiply_subtract<T>(kr, m, n, k, {a.data(), k, 1}, {b.data(), n, 1}, got.data(), n, parallel);
            CHECK_MESSAGE(same_bits(got, want), "m=" << m << " n=" << n << " k=" << k << " mr=" << kr.product.mr);
        }
    }
}

} // namespace

TEST_CASE("multiply_subtract equals the plain loop at every tile and block edge, on every instruction set") {
    // Ragged around the tile sizes (4/6/8 by 8/16/24/48), the depth block (256)
    // and the row block (96); B read in place and packed; the largest calls also
    // split between threads.
    const size_t sizes[][3] = {{1, 1, 1},   {5, 7, 3},    {7, 23, 9},    {8, 24, 17},  {9, 25, 255},
                               {13, 49, 256}, {97, 47, 257}, {95, 130, 40}, {200, 190, 300}, {130, 300, 64},
                               {20, 301, 600}};  // B too large to read in place: packed
    unsigned seed = 1;
    for (const auto& s : sizes) {
        check_against_plain<double>(s[0], s[1], s[2], seed);
        check_against_plain<float>(s[0], s[1], s[2], seed + 10);
        seed += 20;
    }
    check_against_plain<int32_t>(37, 29, 70, 5);
    check_against_plain<int64_t>(21, 40, 33, 6);
}

TEST_CASE("multiply_subtract reads strided and transposed operands and leaves the rest of C alone") {
    const size_t m = 30, n = 27, k = 19, ldc = 40;
    const Array<double> at = operand<double>(k, m, 31);  // A stored transposed
    const Array<double> bt = operand<double>(n, k, 32);  // B stored transposed
    Array<double> a({m, k}), b({k, n});
    for (size_t i = 0; i < m; ++i)
        for (size_t p = 0; p < k; ++p) a.at(i, p) = at.at(p, i);
    for (size_t p = 0; p < k; ++p)
        for (size_t j = 0; j < n; ++j) b.at(p, j) = bt.at(j, p);
    Array<double> want = operand<double>(m, n, 33);
    Array<double> wide = operand<double>(m, ldc, 34);
    // wide must take its first 27 columns from want before plain overwrites want with the result.
    // The 13 columns beyond them belong to no update.
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) wide.at(i, j) = want.at(i, j);
    const Array<double> before = wide;
    plain(m, n, k, a.data(), b.data(), want.data());
    // at is k by m, so element (i, p) of A sits at i * 1 + p * m, which the strides 1 and m
    // express.
    kernels::multiply_subtract<double>(m, n, k, {at.data(), 1, m}, {bt.data(), 1, k}, wide.data(), ldc);
    bool same = true, untouched = true;
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j < n; ++j) same = same && same_bits(wide.at(i, j), want.at(i, j));
        // Bits are compared because the padding can hold NaN, which == would report as changed.
        for (size_t j = n; j < ldc; ++j) untouched = untouched && same_bits(wide.at(i, j), before.at(i, j));
    }
    CHECK(same);
    CHECK(untouched);
}

TEST_CASE("the product is rounded before the subtraction") {
    // (1 + 2^-30)^2 = 1 + 2^-29 + 2^-60: the rounded product loses 2^-60, which a
    // fused multiply-add would keep.
    const double e = std::ldexp(1.0, -30);
    for (const auto& kr : every_kernel_set<double>()) {
        // c starts at 1 + 2^-29, exactly the rounded product, so the result is 0. A fused step
        // would leave -2^-60.
        std::vector<double> a(kr.product.mr, 1 + e), b(kr.product.nr, 1 + e), c(kr.product.mr * kr.product.nr, 1 + 2 * e);
        kernels::multiply_subtract<double>(kr, kr.product.mr, kr.product.nr, 1, {a.data(), 1, 1}, {b.data(), 1, 1}, c.data(), kr.product.nr);
        bool all_zero = true;
        for (double x : c) all_zero = all_zero && x == 0.0;
        CHECK_MESSAGE(all_zero, "mr=" << kr.product.mr);
        const size_t len = 2 * kr.row_width + 13;  // wide chunks, single vectors and scalars
        std::vector<double> row(len, 1 + 2 * e), src(len, 1 + e);
        const double coef = 1 + e;
        // With a single source row there is no next row to step to, so the stride can be 0.
        kr.row(1, &coef, src.data(), 0, row.data(), len);
        bool row_zero = true;
        for (double x : row) row_zero = row_zero && x == 0.0;
        CHECK_MESSAGE(row_zero, "row width=" << kr.row_width);
    }
}

TEST_CASE("the row update equals the plain loop for every length, on every instruction set") {
    // The stride exceeds the longest len, 300, so the tail of each source row must be skipped and
    // not read as the next row.
    const size_t count = 23, stride = 301;
    const Array<double> rows = operand<double>(count, stride, 61);
    const Array<double> coef = operand<double>(1, count, 62);
    const Array<float> rows32 = operand<float>(count, stride, 63);
    const Array<float> coef32 = operand<float>(1, count, 64);
    for (size_t len : {1, 3, 8, 17, 31, 64, 65, 100, 129, 300}) {
        const Array<double> d0 = operand<double>(1, len, 65);
        Array<double> want = d0;
        // Source rows are subtracted in rising t, matching the order of p in plain. A compiler
        // that fused the multiply and the subtract here would change the expected bits.
        for (size_t t = 0; t < count; ++t)
            for (size_t j = 0; j < len; ++j)
                want.data()[j] = want.data()[j] - coef.data()[t] * rows.data()[t * stride + j];
        for (const auto& kr : every_kernel_set<double>()) {
            Array<double> got = d0;
            kernels::multiply_subtract_row<double>(count, coef.data(), rows.data(), stride, got.data(), len, kr);
            CHECK_MESSAGE(same_bits(got, want), "len=" << len << " mr=" << kr.product.mr);
        }
        const Array<float> f0 = operand<float>(1, len, 66);
        Array<float> want32 = f0;
        for (size_t t = 0; t < count; ++t)
            for (size_t j = 0; j < len; ++j)
                want32.data()[j] = want32.data()[j] - coef32.data()[t] * rows32.data()[t * stride + j];
        for (const auto& kr : every_kernel_set<float>()) {
            Array<float> got = f0;
            kernels::multiply_subtract_row<float>(count, coef32.data(), rows32.data(), stride, got.data(), len, kr);
            CHECK_MESSAGE(same_bits(got, want32), "len=" << len << " mr=" << kr.product.mr);
        }
    }
}
