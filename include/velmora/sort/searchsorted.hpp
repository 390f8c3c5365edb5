#pragma once
// searchsorted: where the values of x2 would go in the sorted 1-D x1 to keep
// it sorted. Values compare in sort's order with the two zeros as one value:
// every number below NaN, and NaN equal to NaN, so a NaN goes before the NaNs
// of x1 (left) or after them (right). x1 is searched as given; when it is not
// sorted, the positions are unspecified but in [0, x1's length].
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/sort/order_keys.hpp"

namespace velmora::sorting {

// Values of x2 from which the search is shared between threads.
inline constexpr size_t parallel_search_count = size_t(1) << 14;

// For each value v of x2: the first position i of x1 with v <= x1[i] (left) or
// v < x1[i] (right); x1.size() when there is none. With a sorter, x1 is read in
// the order sorter gives (x1[sorter[0]], x1[sorter[1]], ...).
template <class T>
Array<int64_t> searchsorted(const Array<T>& x1, const Array<T>& x2, bool right, const Array<int64_t>* sorter) {
    if (x1.ndim() != 1)
        throw std::invalid_argument("searchsorted: x1 must have one axis, not " + std::to_string(x1.ndim()));
    const size_t n = x1.size();
    if (sorter) {
        if (sorter->ndim() != 1 || sorter->size() != n)
            throw std::invalid_argument("searchsorted: sorter must be 1-D with as many elements as x1 (" +
                                        std::to_string(n) + "), not of shape " + shape_text(sorter->shape()));
        for (size_t i = 0; i < n; ++i) {
            const int64_t s = sorter->data()[i];
            if (s < 0 || static_cast<uint64_t>(s) >= n)
                throw std::out_of_range("searchsorted: sorter index " + std::to_string(s) +
                                        " is out of bounds for x1 of length " + std::to_string(n));
        }
    }
    using K = key_t<T>;
    std::vector<K> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = value_key(x1.data()[sorter ? static_cast<size_t>(sorter->data()[i]) : i]);

    Array<int64_t> out(x2.shape(), Layout::RowMajor, no_fill);
    const T* v = x2.data();
    int64_t* o = out.data();
    const K* k = keys.data();
    const size_t m = x2.size();
    for_even_chunks(m >= parallel_search_count, m, 64, [&](size_t first, size_t last) {
        for (size_t j = first; j < last; ++j) {
            const K key = value_key(v[j]);
            // The first position whose key is not below (left) or above (right) key.
            size_t lo = 0, len = n;
            while (len > 0) {
                const size_t half = len / 2;
                const K probe = k[lo + half];
                const bool after = right ? !(key < probe) : probe < key;
                lo = after ? lo + half + 1 : lo;
                len = after ? len - half - 1 : half;
            }
            o[j] = static_cast<int64_t>(lo);
        }
    });
    return out;
}

} // namespace velmora::sorting
