// Choice of the multiply-subtract micro-kernels for the process-wide instruction
// set, and the portable ones for floating point (built for baseline x86-64, which
// has no fused multiply-add to contract into).
#include "velmora/linalg/multiply_subtract.hpp"

#include "velmora/kernels/cpu.hpp"
#include "multiply_subtract_isa.hpp"

namespace velmora::kernels {
namespace {

// The table of a wider instruction set, or null where the portable kernels serve.
const MultiplySubtractTable* table_of(cpu::Isa isa) {
    switch (isa) {
    case cpu::Isa::Avx512: return &multiply_subtract_table_avx512();
    case cpu::Isa::Avx2: return &multiply_subtract_table_avx2();
    default: return nullptr;
    }
}

} // namespace

MultiplySubtractKernels<float> multiply_subtract_kernels_f32(cpu::Isa isa) {
    const MultiplySubtractTable* table = table_of(isa);
    return table != nullptr ? table->f32 : portable_multiply_subtract_kernels<float>();
}

MultiplySubtractKernels<double> multiply_subtract_kernels_f64(cpu::Isa isa) {
    const MultiplySubtractTable* table = table_of(isa);
    return table != nullptr ? table->f64 : portable_multiply_subtract_kernels<double>();
}

} // namespace velmora::kernels
