#pragma once
// The unique elements of an array, in sort order, with (on request) the first
// position of each, where each element of the array went, and how many each
// stands for.
//
// Equal values are one entry: -0 and +0 are one value (the entry shows the
// first in sort order, -0 when the array holds one), while every NaN is its own
// entry with a count of 1, as NaN equals nothing; the NaN entries come last, in
// the order of the array, with their bits as they are.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/sort/sorting.hpp"

namespace velmora::sorting {

// What unique() computes besides the values.
struct UniqueParts {
    bool indices = false; // first position of each entry in the flattened array
    bool inverse = false; // the entry of each element, in the array's shape
    bool counts = false;  // elements per entry
};

template <class T>
struct UniqueResult {
    Array<T> values;
    std::optional<Array<int64_t>> indices, inverse, counts;
};

namespace sets_detail {

// Whether two sorted keys are one value: equal keys, except NaN's, and the two zeros.
template <class T>
bool same_value(key_t<T> a, key_t<T> b) noexcept {
    if constexpr (std::is_floating_point_v<T>) return value_of_key<T>(a) == value_of_key<T>(b);
    else return a == b;
}

template <class T, class I>
UniqueResult<T> unique_with(const Array<T>& x, UniqueParts parts) {
    const size_t n = x.size();
    const bool positions = parts.indices || parts.inverse;
    LineSort<T, I> sorter;
    sorter.run(x.data(), 1, n, false, positions, n >= parallel_line_length ? &default_pool() : nullptr);
    const key_t<T>* keys = sorter.keys();
    const I* pos = positions ? sorter.positions() : nullptr;

    // Where each entry starts in the sorted order.
    std::vector<size_t> starts;
    for (size_t i = 0; i < n; ++i)
        if (i == 0 || !same_value<T>(keys[i], keys[i - 1])) starts.push_back(i);
    const size_t groups = starts.size();
    starts.push_back(n);

    UniqueResult<T> r{Array<T>({groups}, Layout::RowMajor, no_fill), {}, {}, {}};
    T* values = r.values.data();
    for (size_t g = 0; g < groups; ++g) values[g] = value_of_key<T>(keys[starts[g]]);
    if (sorter.nan_count() > 0) {
        // Each NaN is its own, last, entry: copied from x so its bits stay.
        size_t g = groups - sorter.nan_count();
        for (size_t i = 0; i < n; ++i)
            if (is_nan_element(x.data()[i])) values[g++] = x.data()[i];
    }
    if (parts.counts) {
        r.counts.emplace(std::vector<size_t>{groups}, Layout::RowMajor, no_fill);
        for (size_t g = 0; g < groups; ++g) r.counts->data()[g] = static_cast<int64_t>(starts[g + 1] - starts[g]);
    }
    if (parts.indices) {
        // The first position of an entry: the smallest of its elements'
        // (the stable order lists equal keys by position, but an entry of zeros
        // lists every -0 before every +0).
        r.indices.emplace(std::vector<size_t>{groups}, Layout::RowMajor, no_fill);
        for (size_t g = 0; g < groups; ++g) {
            I first = pos[starts[g]];
            for (size_t i = starts[g] + 1; i < starts[g + 1]; ++i) first = std::min(first, pos[i]);
            r.indices->data()[g] = static_cast<int64_t>(first);
        }
    }
    if (parts.inverse) {
        r.inverse.emplace(x.shape(), Layout::RowMajor, no_fill);
        int64_t* inv = r.inverse->data();
        for (size_t g = 0; g < groups; ++g)
            for (size_t i = starts[g]; i < starts[g + 1]; ++i) inv[pos[i]] = static_cast<int64_t>(g);
    }
    return r;
}

} // namespace sets_detail

// The unique elements of x (all of its elements, whatever its shape), sorted,
// and the parts asked for.
template <class T>
UniqueResult<T> unique(const Array<T>& x, UniqueParts parts) {
    return sort_detail::with_position_type(x.size(), [&](auto position) {
        return sets_detail::unique_with<T, decltype(position)>(x, parts);
    });
}

} // namespace velmora::sorting
