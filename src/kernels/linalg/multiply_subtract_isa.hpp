#pragma once
// The multiply-subtract row kernels compiled for each wider instruction set,
// each table defined in its own unit (built with that instruction set, from
// multiply_subtract_body.hpp) and chosen through wider_table (isa_tables.hpp).
// Their register tiles come with the product's (gemm_blocked.hpp).
#include <cstddef>

#include "velmora/linalg/multiply_subtract.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

// MultiplySubtractKernels without the register tile.
template <class T>
struct RowKernels {
    size_t row_width;
    void (*row)(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len);
    void (*project)(size_t count, const T* qi, const T* proj, const T* negq, T* rows, size_t stride, T* next,
                    size_t len);
};

struct MultiplySubtractTable {
    RowKernels<float> f32;
    RowKernels<double> f64;
};

struct MultiplySubtractFamily {
    using Table = MultiplySubtractTable;
    VELMORA_SET_ACCESSORS
};

} // namespace velmora::kernels
