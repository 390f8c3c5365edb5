// Choice of the multiply-subtract micro-kernels for the process-wide instruction
// set, and the portable ones for floating point (built for baseline x86-64, which
// has no fused multiply-add to contract into).
#include "velmora/linalg/multiply_subtract.hpp"

#include "velmora/kernels/cpu.hpp"
#include "multiply_subtract_isa.hpp"
#include "isa_tables.hpp"

namespace velmora::kernels {

MultiplySubtractKernels<float> multiply_subtract_kernels_f32(cpu::Isa isa) {
    const MultiplySubtractTable* table = wider_table<MultiplySubtractFamily>(isa);
    return table != nullptr ? table->f32 : portable_multiply_subtract_kernels<float>();
}

MultiplySubtractKernels<double> multiply_subtract_kernels_f64(cpu::Isa isa) {
    const MultiplySubtractTable* table = wider_table<MultiplySubtractFamily>(isa);
    return table != nullptr ? table->f64 : portable_multiply_subtract_kernels<double>();
}

} // namespace velmora::kernels
