// Multiply-subtract row kernels for the baseline instruction set (16-byte
// vectors), and the choice of kernels: the instruction set's subtracting
// register tile (gemm_blocked.hpp) with its row kernels. Built for any x86-64,
// which has no fused multiply-add to contract into.
#include <cstdint>
#include <type_traits>

#define VELMORA_VECTOR_BYTES 16
#include "multiply_subtract_body.hpp"

#include "isa_tables.hpp"
#include "gemm_blocked.hpp"

namespace velmora::kernels {
namespace {

// Rows in chunks of 4 vectors, projections 2 vectors wide.
constexpr size_t row_vectors = 4, project_vectors = 2;

template <class T>
RowKernels<T> baseline_rows() {
    if constexpr (std::is_floating_point_v<T>) return row_kernels_at_this_width<T, row_vectors, project_vectors>();
    else return wrapping_row_kernels_at_this_width<T, std::make_unsigned_t<T>, row_vectors, project_vectors>();
}

template <class T>
MultiplySubtractKernels<T> combine(const GemmMicroKernel<T>& tile, const RowKernels<T>& rows) {
    return {tile, rows.row_width, rows.row, rows.project};
}

} // namespace

template <class T>
MultiplySubtractKernels<T> multiply_subtract_kernels(cpu::Isa isa) {
    const BaselineSubtractTiles& baseline = baseline_subtract_tiles();
    if constexpr (std::is_same_v<T, int32_t>) return combine(baseline.i32, baseline_rows<T>());
    else if constexpr (std::is_same_v<T, int64_t>) return combine(baseline.i64, baseline_rows<T>());
    else {
        const GemmMicroKernels* tiles = wider_table<GemmFamily>(isa);
        const MultiplySubtractTable* rows = wider_table<MultiplySubtractFamily>(isa);
        if constexpr (std::is_same_v<T, float>)
            return tiles ? combine(tiles->f32_subtract, rows->f32) : combine(baseline.f32, baseline_rows<T>());
        else return tiles ? combine(tiles->f64_subtract, rows->f64) : combine(baseline.f64, baseline_rows<T>());
    }
}

template MultiplySubtractKernels<float> multiply_subtract_kernels(cpu::Isa);
template MultiplySubtractKernels<double> multiply_subtract_kernels(cpu::Isa);
template MultiplySubtractKernels<int32_t> multiply_subtract_kernels(cpu::Isa);
template MultiplySubtractKernels<int64_t> multiply_subtract_kernels(cpu::Isa);

} // namespace velmora::kernels
