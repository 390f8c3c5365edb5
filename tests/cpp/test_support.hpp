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

#include "velmora/array.hpp"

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

} // namespace test_support
