#pragma once
// The element types the dense factorisations accept: bool has no field
// arithmetic, so it is refused at compile time.
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace velmora {

template <class T>
concept LinalgElement = std::is_same_v<T, float> || std::is_same_v<T, double> ||
                        std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>;

// Element types accepted by the decompositions that always compute in double.
template <class T>
concept RealElement = std::is_same_v<T, float> || std::is_same_v<T, double>;

} // namespace velmora
