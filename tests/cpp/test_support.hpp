#pragma once
// Builders and comparisons shared by the engine tests.
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <doctest/doctest.h>

#include "velmora/core/array.hpp"

namespace test_support {

using velmora::Array;
using Shape = std::vector<size_t>;

// An array of `shape` holding `values` in row-major order.
template <class T>
Array<T> make(Shape shape, const std::vector<T>& values) {
    Array<T> a(std::move(shape));
    REQUIRE(values.size() == a.size());
    for (size_t i = 0; i < values.size(); ++i) a.flat(i) = values[i];
    return a;
}

template <class T>
Array<T> vec(const std::vector<T>& values) {
    Array<T> a({values.size()});
    for (size_t i = 0; i < values.size(); ++i) a.flat(i) = values[i];
    return a;
}

template <class T>
std::vector<T> elements(const Array<T>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

// Bitwise equality: tells -0.0 from 0.0 and compares NaN payloads.
template <class T>
    requires std::is_arithmetic_v<T>
bool same_bits(T x, T y) {
    return std::memcmp(&x, &y, sizeof(T)) == 0;
}

template <class T>
bool same_bits(const std::vector<T>& x, const std::vector<T>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0;
}

template <class T>
bool same_bits(const Array<T>& a, const Array<T>& b) {
    return a.shape() == b.shape() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// What `f` throws, or "no exception".
template <class F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// The accumulation rule of whole-vector float sums, written plainly: blocks of
// `block` elements, each summed in `lanes` running lanes (element i of the block
// in lane i mod lanes, the rest after the last whole group in lanes 0, 1, ...),
// lanes folded as a tree, block sums combined pairwise.
template <class T, class Term>
T block_rule_reference(size_t n, Term term, size_t block = 4096, size_t lanes = 128 / sizeof(T)) {
    std::vector<T> sums;
    for (size_t b = 0; b < n; b += block) {
        const size_t len = n - b < block ? n - b : block;
        std::vector<T> lane(lanes, T(0));
        size_t i = 0;
        for (; i + lanes <= len; i += lanes)
            for (size_t k = 0; k < lanes; ++k) lane[k] += term(b + i + k);
        for (size_t k = 0; i + k < len; ++k) lane[k] += term(b + i + k);
        for (size_t w = lanes / 2; w > 0; w /= 2)
            for (size_t k = 0; k < w; ++k) lane[k] += lane[k + w];
        sums.push_back(lane[0]);
    }
    while (sums.size() > 1) {
        std::vector<T> next;
        for (size_t k = 0; k + 1 < sums.size(); k += 2) next.push_back(sums[k] + sums[k + 1]);
        if (sums.size() % 2) next.push_back(sums.back());
        sums.swap(next);
    }
    return sums.empty() ? T(0) : sums[0];
}

} // namespace test_support
