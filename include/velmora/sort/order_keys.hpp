#pragma once
// Order keys: every element type mapped to an unsigned integer whose unsigned
// order is the sort order of the values, so that one radix sort and one binary
// search serve all five element types.
//
// The order is total: for floats -inf < ... < -0 < +0 < ... < +inf < NaN, every
// NaN (of either sign, any payload) on the one largest key. Signed integers
// have their sign bit flipped; bool is its byte. The complement of a key
// reverses the order, which is how a descending sort stays stable: ties keep
// their relative order under either key.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "velmora/core/dtype.hpp"

namespace velmora::sorting {

// The unsigned type of the keys of T: as wide as T.
template <class T>
using key_t = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint8_t>>;

template <class T>
inline constexpr key_t<T> key_sign_bit = key_t<T>(key_t<T>(1) << (8 * sizeof(T) - 1));

// The key every NaN gets: above +inf's.
template <class T>
inline constexpr key_t<T> nan_key = std::numeric_limits<key_t<T>>::max();

template <class T>
inline key_t<T> bits_of(T x) noexcept {
    key_t<T> u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

template <class T>
inline T value_of_bits(key_t<T> u) noexcept {
    T x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// The key of x in the total order above.
template <class T>
inline key_t<T> order_key(T x) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<uint8_t>(x ? 1 : 0);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x)) return nan_key<T>;
        const key_t<T> u = bits_of(x);
        // Negative values: all bits flipped, so larger magnitudes come first;
        // positive ones: the sign bit set, so they follow every negative one.
        return (u & key_sign_bit<T>) ? key_t<T>(~u) : key_t<T>(u | key_sign_bit<T>);
    } else {
        return static_cast<key_t<T>>(static_cast<key_t<T>>(x) ^ key_sign_bit<T>);
    }
}

// The value of a key made by order_key; NaN's key gives the default quiet NaN.
template <class T>
inline T value_of_key(key_t<T> k) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        return k != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (k == nan_key<T>) return std::numeric_limits<T>::quiet_NaN();
        return value_of_bits<T>((k & key_sign_bit<T>) ? key_t<T>(k ^ key_sign_bit<T>) : key_t<T>(~k));
    } else {
        return static_cast<T>(static_cast<key_t<T>>(k ^ key_sign_bit<T>));
    }
}

// The key of x where the two zeros are one value (comparisons, searching and
// sets): -0 takes +0's key.
template <class T>
inline key_t<T> value_key(T x) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        if (x == T(0)) return order_key(T(0));
    }
    return order_key(x);
}

template <class T>
inline bool is_nan_element(T x) noexcept {
    if constexpr (std::is_floating_point_v<T>) return std::isnan(x);
    else return false;
}

} // namespace velmora::sorting
