#pragma once
// Element arithmetic with two's-complement wrap-around for the integer element
// types. Signed overflow is undefined in C++, so integer results are formed in the
// unsigned type of the same width and converted back (modular since C++20).
// Floating-point types use their ordinary IEEE operations.
#include <type_traits>

namespace velmora::wrap {

// The type T's arithmetic is carried out in: for an integer the unsigned type of
// the same width (same object representation, overflow wraps), otherwise T.
// Vector kernels read integer storage as this type.
template <class T>
using arithmetic_t =
    typename std::conditional_t<std::is_integral_v<T>, std::make_unsigned<T>, std::type_identity<T>>::type;

template <class T>
inline T add(T a, T b) noexcept {
    using U = arithmetic_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <class T>
inline T sub(T a, T b) noexcept {
    using U = arithmetic_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}

template <class T>
inline T mul(T a, T b) noexcept {
    using U = arithmetic_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}

template <class T>
inline T neg(T a) noexcept {
    if constexpr (std::is_integral_v<T>) {
        using U = arithmetic_t<T>;
        return static_cast<T>(static_cast<U>(U(0) - static_cast<U>(a)));
    } else {
        return -a; // flips the sign bit only, NaN included
    }
}

// Integer quotients truncate toward zero. The one quotient that does not fit,
// the most negative value divided by -1, wraps back to the most negative value
// instead of trapping. The caller guarantees a non-zero integer divisor.
template <class T>
inline T div(T a, T b) noexcept {
    if constexpr (std::is_integral_v<T>) {
        if (b == T(-1)) return neg(a);
        return a / b;
    } else {
        return a / b;
    }
}

} // namespace velmora::wrap
