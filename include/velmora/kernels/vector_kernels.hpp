#pragma once
// Vector kernels behind the element-wise operations, the whole-array reductions
// and dot: one table of entry points per instruction set, chosen once per process
// through cpu::active_isa().
//
// Bit-for-bit contract: every table gives the same results. Element-wise IEEE
// operations round each element on its own, whatever the vector width. Float
// sums (whole-array sums and dot) follow one fixed rule: blocks of
// `sum_block_size` elements, each summed in `sum_lanes<T>` running lanes (element
// i of a block goes to lane i mod lanes; the elements after the last whole group
// go to lanes 0, 1, ...), the lanes folded as a tree (lane k takes lane
// k + width for width = lanes/2, lanes/4, ... 1), and products, where there are
// any, rounded before they are added (never fused). The block sums are then
// combined pairwise by the caller. Minimum and maximum return the value of the
// in-order strict scan. The portable table is the reference the wider ones are
// tested against.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "velmora/kernels/cpu.hpp"
#include "velmora/core/dtype.hpp"
#include "velmora/elementwise/operations.hpp"
#include "velmora/elementwise/unary_operations.hpp"

namespace velmora::kernels {

// Float sums add blocks of this many elements and then combine the block sums
// pairwise. The grouping depends only on the element count, never on how the
// work is split between threads or on the instruction set.
inline constexpr size_t sum_block_size = 4096;

// Running lanes of one block sum: 128 bytes of them, whatever the vector width.
template <class T>
inline constexpr size_t sum_lanes = 128 / sizeof(T);

// Column sums (statistics.hpp) take the columns of a block side by side, this
// many at a time: a thread then reads 2 to 4 KB of each row in one stretch,
// which the processor's prefetchers follow (strips of 64 columns read one at a
// time left half of the memory bandwidth unused), while the running lanes of
// the tile (sum_lanes<T> x 512 elements, 64 KB) stay in the second-level cache.
inline constexpr size_t sum_column_tile = 512;

template <class T>
struct ReduceKernels {
    // sums[j] = block sum of x[j * sum_block_size, ...) for every block of x[0, n).
    void (*block_sums)(const T* x, size_t n, T* sums);          // float, double
    // The same for the products a[i] * b[i].
    void (*dot_block_sums)(const T* a, const T* b, size_t n, T* sums); // float, double
    // The sum with two's complement wrap-around (any order gives these bits).
    T (*wrapping_sum)(const T* x, size_t n);                    // int32_t, int64_t
    // The scan from `start` over x[0, n): the smallest (largest) value, where a
    // NaN element never replaces the running value. `start` must not be NaN.
    T (*min_from)(const T* x, size_t n, T start);
    T (*max_from)(const T* x, size_t n, T start);
    // r[i] = the in-order sum over k of a[i * lda + k] * x[k], for i < m: the sum
    // starts at zero and adds each rounded product in increasing k (never fused).
    // Where two NaNs meet, a NaN sum keeps its own and a product the a element's.
    void (*row_dots)(const T* a, size_t lda, const T* x, size_t m, size_t d, T* r); // float, double
    // y[0 .. r1) += rows [r0, r1) of the symmetric matrix whose lower triangle
    // row i is b[i * ld .. i * ld + i], times v: each row used as a row and as a
    // column (the order is stated in src/kernels/reduce/symmetric_rows_body.hpp).
    void (*lower_symmetric_rows)(const T* b, size_t ld, const T* v, T* y, size_t r0, size_t r1); // float, double
    // block_sums of the terms (x[i] - center)^2, the difference and the square
    // each rounded.
    void (*deviation_block_sums)(const T* x, size_t n, T center, T* sums); // float, double
    // sums[c] = the block sum of column c of one block of rows: the terms
    // x[r * stride + c] for r < rows <= sum_block_size, each column summed in the
    // lanes of the block rule (row r to lane r mod sum_lanes), for c < cols <=
    // sum_column_tile. With `center`, the terms are (x[r * stride + c] -
    // center[c])^2 as in deviation_block_sums.
    void (*column_block_sums)(const T* x, size_t stride, size_t rows, size_t cols, const T* center,
                              T* sums); // float, double
};

// One set per element type with arithmetic; std::get<ReduceKernels<T>> picks one.
using ReduceTable = list_apply_t<std::tuple, ReduceKernels, NumericElementTypes>;

// One run of an element-wise operation over n elements: out[i] = a[i] op b[i].
// `a` or `b` points at a single value instead when the form repeats it.
using MapKernel = void (*)(const void* a, const void* b, void* out, size_t n);

// Operations in the order of ElementwiseOps.
inline constexpr size_t map_op_count = ElementwiseOps::size;
// Element types: all five (bool for the bitwise and logical operations), at their
// place in ElementTypes.
inline constexpr size_t map_type_count = ElementTypes::size;
template <class T>
inline constexpr size_t map_type_index = list_index_v<T, ElementTypes>;
// Forms: both operands walk; a walks and b repeats; a repeats and b walks.
enum class MapForm : uint8_t { Both = 0, ArrayScalar = 1, ScalarArray = 2 };
inline constexpr size_t map_form_count = 3;

// One run of a function of one operand: out[i] = f(a[i]) for i < n.
using UnaryKernel = void (*)(const void* a, void* out, size_t n);
inline constexpr size_t unary_op_count = UnaryOps::size;
// Floating element types, at their place in FloatElementTypes.
inline constexpr size_t unary_type_count = FloatElementTypes::size;
template <class T>
inline constexpr size_t unary_type_index = list_index_v<T, FloatElementTypes>;

struct MapTable {
    // Null where the operation does not apply (integer division) or where the
    // engine computes it one element at a time (see Impl in operations.hpp).
    MapKernel map[map_op_count][map_type_count][map_form_count];
    // Null where the engine computes the function one element at a time.
    UnaryKernel unary[unary_op_count][unary_type_count];
    // out[i] = float(a[i]) and out[i] = double(a[i]), rounding to nearest.
    void (*narrow_f64)(const double* a, float* out, size_t n);
    void (*widen_f32)(const float* a, double* out, size_t n);
};

// The tables of each instruction set this build contains. Asking for a set the
// processor lacks is the caller's fault; tests ask only for sets up to
// cpu::active_isa().
const ReduceTable& reduce_table(cpu::Isa isa);
const MapTable& map_table(cpu::Isa isa);

// The tables of the process-wide instruction set.
const ReduceTable& reduce_table();
const MapTable& map_table();

template <class T>
const ReduceKernels<T>& reduce_kernels() {
    return std::get<ReduceKernels<T>>(reduce_table());
}

} // namespace velmora::kernels
