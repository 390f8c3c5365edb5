#pragma once
// The multiply-subtract micro-kernels compiled for each wider instruction set,
// each table defined in its own unit (built with that instruction set, from
// multiply_subtract_body.hpp) and chosen in multiply_subtract.cpp. Use a table
// only when cpu::active_isa() allows its set.
#include "velmora/linalg/multiply_subtract.hpp"

namespace velmora::kernels {

struct MultiplySubtractTable {
    MultiplySubtractKernels<float> f32;
    MultiplySubtractKernels<double> f64;
};

const MultiplySubtractTable& multiply_subtract_table_avx2();
const MultiplySubtractTable& multiply_subtract_table_avx512();

} // namespace velmora::kernels
