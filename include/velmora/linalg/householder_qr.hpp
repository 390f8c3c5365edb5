#pragma once
// QR factorisation of any matrix by Householder reflections.
//
// Each step reflects the rest of one column onto the axis, so Q is orthogonal to
// working precision whatever the conditioning of A, and a zero or dependent
// column only makes a zero on R's diagonal (the reflection is the identity
// there): nothing is refused. (qr() keeps its documented Gram-Schmidt form.)
// Columns are stored contiguously while the reflections are applied, and every
// step runs in a fixed order, so the bits depend on nothing but A.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/linalg/linalg_element.hpp"

namespace velmora {

template <RealElement T>
struct HouseholderQR {
    Array<T> Q;  // m x k, or m x m when complete (k = min(m, n))
    Array<T> R;  // k x n, or m x n when complete; zeros below the diagonal
};

namespace householder_detail {

template <class T>
T dot(const T* a, const T* b, size_t n) {
    T s = T(0);
    for (size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// The length of x without squaring its entries out of range.
template <class T>
T length(const T* x, size_t n) {
    T big = T(0);
    for (size_t i = 0; i < n; ++i) big = std::max(big, std::fabs(x[i]));
    if (big == T(0) || !std::isfinite(big)) return big;
    T s = T(0);
    for (size_t i = 0; i < n; ++i) s += (x[i] / big) * (x[i] / big);
    return big * std::sqrt(s);
}

// y -= 2 v (v . y) over n entries: the reflection I - 2 v v^T for a unit v.
template <class T>
void reflect(const T* v, T* y, size_t n) {
    const T d = T(2) * dot(v, y, n);
    for (size_t i = 0; i < n; ++i) y[i] -= d * v[i];
}

} // namespace householder_detail

template <RealElement T>
HouseholderQR<T> householder_qr(const Array<T>& A, bool complete) {
    using namespace householder_detail;
    if (A.ndim() != 2) throw std::invalid_argument("qr requires 2-D");
    const size_t m = A.shape()[0], n = A.shape()[1], k = std::min(m, n);
    // Columns of A as contiguous rows.
    std::vector<T> cols(n * m);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) cols[j * m + i] = A.data()[i * n + j];
    // The unit reflection vectors, each over rows j..m-1 (stored from row j);
    // an all-zero vector stands for the identity.
    std::vector<T> vs(k * m, T(0));
    for (size_t j = 0; j < k; ++j) {
        T* x = cols.data() + j * m + j;
        const size_t len = m - j;
        const T norm = length(x, len);
        T* v = vs.data() + j * m + j;
        if (norm == T(0)) continue;
        // x goes to alpha e1 with alpha of the sign opposite x[0], so x - alpha e1
        // adds magnitudes and loses nothing to cancellation.
        const T alpha = x[0] < T(0) ? norm : -norm;
        for (size_t i = 0; i < len; ++i) v[i] = x[i];
        v[0] -= alpha;
        const T vlen = length(v, len);
        if (vlen == T(0)) continue;
        for (size_t i = 0; i < len; ++i) v[i] /= vlen;
        for (size_t c = j; c < n; ++c) reflect(v, cols.data() + c * m + j, len);
        // The reflection sends the column to alpha e1 exactly in exact arithmetic.
        x[0] = alpha;
        for (size_t i = 1; i < len; ++i) x[i] = T(0);
    }
    const size_t q = complete ? m : k;
    HouseholderQR<T> out{Array<T>({m, q}), Array<T>({q, n})};
    for (size_t i = 0; i < q; ++i)
        for (size_t j = i; j < n; ++j) out.R.data()[i * n + j] = i < m ? cols[j * m + i] : T(0);
    // Q = H_0 H_1 ... H_{k-1} applied to the first q columns of the identity.
    std::vector<T> qcols(q * m, T(0));
    for (size_t c = 0; c < q; ++c) qcols[c * m + c] = T(1);
    for (size_t j = k; j-- > 0;) {
        const T* v = vs.data() + j * m + j;
        for (size_t c = 0; c < q; ++c) reflect(v, qcols.data() + c * m + j, m - j);
    }
    for (size_t i = 0; i < m; ++i)
        for (size_t c = 0; c < q; ++c) out.Q.data()[i * q + c] = qcols[c * m + i];
    return out;
}

} // namespace velmora
