// Choice of the multiply-subtract micro-kernels for the process-wide instruction
// set, and the portable ones for floating point (built for baseline x86-64, which
// has no fused multiply-add to contract into).
#include "velmora/multiply_subtract.hpp"

#include "velmora/cpu.hpp"
#include "multiply_subtract_isa.hpp"

namespace velmora::kernels {

MultiplySubtractKernels<float> multiply_subtract_kernels_f32(cpu::Isa isa) {
    switch (isa) {
    case cpu::Isa::Avx512:
        return {avx512_mr, avx512_nr_f32, &msub_tile_avx512_f32, avx512_row_f32, &msub_row_avx512_f32, &msub_project_avx512_f32};
    case cpu::Isa::Avx2:
        return {avx2_mr, avx2_nr_f32, &msub_tile_avx2_f32, avx2_row_f32, &msub_row_avx2_f32, &msub_project_avx2_f32};
    default:
        return {portable_mr, portable_nr, &portable_tile<float>, portable_row_width, &portable_row<float>, &portable_project<float>};
    }
}

MultiplySubtractKernels<double> multiply_subtract_kernels_f64(cpu::Isa isa) {
    switch (isa) {
    case cpu::Isa::Avx512:
        return {avx512_mr, avx512_nr_f64, &msub_tile_avx512_f64, avx512_row_f64, &msub_row_avx512_f64, &msub_project_avx512_f64};
    case cpu::Isa::Avx2:
        return {avx2_mr, avx2_nr_f64, &msub_tile_avx2_f64, avx2_row_f64, &msub_row_avx2_f64, &msub_project_avx2_f64};
    default:
        return {portable_mr, portable_nr, &portable_tile<double>, portable_row_width, &portable_row<double>, &portable_project<double>};
    }
}

} // namespace velmora::kernels
