/*
 * Maps element types to numeric codes in both directions: at run time a code gives its byte size
 * or short name, and at compile time a C++ type gives its code.
 */
#pragma once
// Element types and their codes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora {

enum class DType : uint32_t {
    Int32 = 3,
    Int64 = 4,
    Float32 = 16,
    Float64 = 17,
    Bool = 28,
};

inline constexpr uint32_t dtype_code_count = 30;

inline size_t dtype_size(DType code) {
    // Indexed by the code itself, so entry order matters: Float32 is 16, the third entry of the
    // 14..20 row, giving 4 bytes.
    static constexpr unsigned char sizes[dtype_code_count] = {
        1, 1, 2, 4, 8, 16, 32,    // 0..6
        1, 1, 2, 4, 8, 16, 32,    // 7..13
        1, 2, 4, 8, 16, 32, 64,   // 14..20
        2, 4, 8, 16, 32, 64, 128, // 21..27
        1, 1,                     // 28, 29
    };
    auto c = static_cast<uint32_t>(code);
    // Codes without an enumerator still pass if below the count: 5 yields 16, while 30 throws.
    if (c >= dtype_code_count) throw std::invalid_argument("Unknown DType");
    return sizes[c];
}

inline std::string dtype_name(DType code) {
    switch (code) {
    case DType::Int32: return "i32";
    case DType::Int64: return "i64";
    case DType::Float32: return "f32";
    case DType::Float64: return "f64";
    case DType::Bool: return "bool";
    }
    // Reached by codes without an enumerator, which get this text rather than an exception.
    return "unimplemented";
}

// Left undefined, so an unlisted element type fails to compile.
template <class T> struct dtype_of_t;
template <> struct dtype_of_t<float> { static constexpr DType value = DType::Float32; };
template <> struct dtype_of_t<double> { static constexpr DType value = DType::Float64; };
template <> struct dtype_of_t<int32_t> { static constexpr DType value = DType::Int32; };
template <> struct dtype_of_t<int64_t> { static constexpr DType value = DType::Int64; };
template <> struct dtype_of_t<bool> { static constexpr DType value = DType::Bool; };

template <class T> inline constexpr DType dtype_of = dtype_of_t<T>::value;

} // namespace velmora
