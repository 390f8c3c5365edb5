#pragma once
// The element types the dense factorisations accept: bool has no field
// arithmetic, so it is refused at compile time.
#include "velmora/core/dtype.hpp"

namespace velmora {

template <class T>
concept LinalgElement = list_contains_v<T, NumericElementTypes>;

// Element types accepted by the decompositions that always compute in double.
template <class T>
concept RealElement = list_contains_v<T, FloatElementTypes>;

} // namespace velmora
