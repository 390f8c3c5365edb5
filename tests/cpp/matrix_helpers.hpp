/*
 * Builds test matrices from literals or seeds and offers simple reference operations to compare
 * results with. The functions work on row-major storage, indexing element (i, j) as i * n + j, and
 * multiply and identity count on a new Array being zero-filled.
 */
#pragma once
// Small builders and checks shared by the dense linear-algebra tests.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <type_traits>
#include <vector>

#include "test_support.hpp"
#include "velmora/core/array.hpp"

namespace test_matrix {

using velmora::Array;

// The first row sets the width. There must be at least one row, and all must be equally long,
// because one running index fills the storage.
template <class T>
Array<T> mat(std::initializer_list<std::initializer_list<T>> rows) {
    const size_t m = rows.size(), n = rows.begin()->size();
    Array<T> a({m, n});
    size_t i = 0;
    for (const auto& r : rows)
        for (T x : r) a.data()[i++] = x;
    return a;
}

// Uniform entries in [lo, hi]; integral T draws integers.
template <class T>
Array<T> random_matrix(size_t m, size_t n, unsigned seed, double lo = -1.0, double hi = 1.0) {
    // A fresh engine per call makes the result depend on the arguments alone, so a test can
    // rebuild a matrix from its seed.
    std::mt19937_64 gen(seed);
    Array<T> a({m, n});
    for (size_t i = 0; i < a.size(); ++i) {
        if constexpr (std::is_integral_v<T>) {
            std::uniform_int_distribution<long long> d(static_cast<long long>(lo), static_cast<long long>(hi));
            a.data()[i] = static_cast<T>(d(gen));
        } else {
            std::uniform_real_distribution<double> d(lo, hi);
            a.data()[i] = static_cast<T>(d(gen));
        }
    }
    return a;
}

// Random matrix plus n on the diagonal: comfortably well conditioned.
inline Array<double> well_conditioned(size_t n, unsigned seed) {
    // Each diagonal entry is at least n - 1, while the other entries in its row add up to at most
    // n - 1 in magnitude.
    Array<double> a = random_matrix<double>(n, n, seed);
    for (size_t i = 0; i < n; ++i) a.data()[i * n + i] += static_cast<double>(n);
    return a;
}

inline Array<double> random_symmetric(size_t n, unsigned seed) {
    Array<double> a = random_matrix<double>(n, n, seed);
    // Reads only above the diagonal and writes only below it, so symmetry is exact.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j) a.data()[i * n + j] = a.data()[j * n + i];
    return a;
}

// Plain triple-loop product, reference only.
inline Array<double> multiply(const Array<double>& a, const Array<double>& b) {
    // The columns of a must equal the rows of b; this is not checked.
    const size_t m = a.shape()[0], k = a.shape()[1], n = b.shape()[1];
    Array<double> c({m, n});
    for (size_t i = 0; i < m; ++i)
        for (size_t p = 0; p < k; ++p)
            for (size_t j = 0; j < n; ++j) c.data()[i * n + j] += a.data()[i * k + p] * b.data()[p * n + j];
    return c;
}

// Expects equal shapes, as the loop runs over a's size alone. Empty input gives 0.
inline double max_abs_diff(const Array<double>& a, const Array<double>& b) {
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a.data()[i] - b.data()[i]));
    return d;
}

inline Array<double> identity(size_t n) {
    Array<double> a({n, n});
    for (size_t i = 0; i < n; ++i) a.data()[i * n + i] = 1.0;
    return a;
}

} // namespace test_matrix
