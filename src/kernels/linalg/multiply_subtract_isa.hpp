#pragma once
// The multiply-subtract micro-kernels compiled for each wider instruction set,
// each table defined in its own unit (built with that instruction set, from
// multiply_subtract_body.hpp) and chosen through wider_table (isa_tables.hpp).
#include "velmora/linalg/multiply_subtract.hpp"

namespace velmora::kernels {

struct MultiplySubtractTable {
    MultiplySubtractKernels<float> f32;
    MultiplySubtractKernels<double> f64;
};

struct MultiplySubtractFamily {
    using Table = MultiplySubtractTable;
    static const Table& avx2();
    static const Table& avx512();
};

} // namespace velmora::kernels
