#pragma once
// Moving between vectors and diagonal matrices, and the vector norm.
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "velmora/core/array.hpp"

namespace velmora {

// n x n matrix with d on its main diagonal and zeros (false) elsewhere.
template <class T>
Array<T> diag(const Array<T>& d) {
    if (d.ndim() != 1) throw std::invalid_argument("diag requires 1-D");
    const size_t n = d.shape()[0], s = d.strides()[0];
    Array<T> out({n, n});
    const T* src = d.data();
    T* dst = out.data();
    const size_t step = out.strides()[0] + out.strides()[1];
    for (size_t i = 0; i < n; ++i) dst[i * step] = src[i * s];
    return out;
}

// The main diagonal, of length min(rows, cols).
template <class T>
Array<T> diagonal(const Array<T>& A) {
    if (A.ndim() != 2) throw std::invalid_argument("diagonal requires 2-D");
    const size_t len = A.shape()[0] < A.shape()[1] ? A.shape()[0] : A.shape()[1];
    Array<T> out({len}, Layout::RowMajor, no_fill);
    const T* src = A.data();
    T* dst = out.data();
    const size_t step = A.strides()[0] + A.strides()[1];
    for (size_t i = 0; i < len; ++i) dst[i] = src[i * step];
    return out;
}

// Vector norm computed in double: p = 0 is the largest magnitude (NaN elements
// never win a comparison and are skipped), p = 1 the sum of magnitudes, p = 2 the
// Euclidean length. Elements are summed in order, without rescaling.
template <class T>
double norm(const Array<T>& a, int p) {
    if (a.ndim() != 1) throw std::invalid_argument("norm requires 1-D");
    if (a.size() == 0) throw std::logic_error("norm of empty");
    if (p != 0 && p != 1 && p != 2) throw std::invalid_argument("norm: only p=0(inf),1,2");
    const size_t n = a.shape()[0], s = a.strides()[0];
    const T* src = a.data();
    double r = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = convert_element<double>(src[i * s]);
        if (p == 0) {
            const double c = std::fabs(x);
            if (c > r) r = c;
        } else if (p == 1) {
            r += std::fabs(x);
        } else {
            r += x * x;
        }
    }
    return p == 2 ? std::sqrt(r) : r;
}

} // namespace velmora
