// The kernel tables compiled for each wider instruction set, each defined in its
// own unit (built with that instruction set) and chosen in the baseline units.
#pragma once

#include "velmora/kernels/vector_kernels.hpp"

namespace velmora::kernels {

const ReduceTable& reduce_table_avx2();
const ReduceTable& reduce_table_avx512();
const MapTable& map_table_avx2();
const MapTable& map_table_avx512();

} // namespace velmora::kernels
