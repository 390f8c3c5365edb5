#pragma once
// Reading one integer element out of foreign memory (buffers and DLPack tensors).
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmora::bindings {

// The integer of `bytes` bytes (1, 2, 4, anything else read as 8) at p, which
// need not be aligned, signed or unsigned, as a 64-bit integer: narrower values
// keep their value, an unsigned 64-bit one keeps its bits.
inline int64_t read_integer(const unsigned char* p, size_t bytes, bool is_unsigned) {
    switch (bytes) {
    case 1: { uint8_t v; std::memcpy(&v, p, 1); return is_unsigned ? int64_t(v) : int64_t(int8_t(v)); }
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return is_unsigned ? int64_t(v) : int64_t(int16_t(v)); }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return is_unsigned ? int64_t(v) : int64_t(int32_t(v)); }
    default: { uint64_t v; std::memcpy(&v, p, 8); return static_cast<int64_t>(v); }
    }
}

} // namespace velmora::bindings
