#pragma once
// Micro-kernels of the multiply-subtract update (see velmora/multiply_subtract.hpp
// for the contract), one pair per instruction set and element type, with their
// register-tile sizes. Call a set only when cpu::active_isa() allows it.
#include <cstddef>

namespace velmora::kernels {

// AVX2: 6 x 16 floats, 6 x 8 doubles; rows in chunks of 64 floats or 32 doubles.
inline constexpr size_t avx2_mr = 6;
inline constexpr size_t avx2_nr_f32 = 16;
inline constexpr size_t avx2_nr_f64 = 8;
inline constexpr size_t avx2_row_f32 = 64;
inline constexpr size_t avx2_row_f64 = 32;
void msub_tile_avx2_f32(size_t kc, const float* a, const float* b, size_t ldb, float* c, size_t ldc);
void msub_tile_avx2_f64(size_t kc, const double* a, const double* b, size_t ldb, double* c, size_t ldc);
void msub_row_avx2_f32(size_t count, const float* coef, const float* rows, size_t stride, float* dst, size_t len);
void msub_row_avx2_f64(size_t count, const double* coef, const double* rows, size_t stride, double* dst, size_t len);
void msub_project_avx2_f32(size_t count, const float* qi, const float* proj, const float* negq, float* rows,
                        size_t stride, float* next, size_t len);
void msub_project_avx2_f64(size_t count, const double* qi, const double* proj, const double* negq, double* rows,
                        size_t stride, double* next, size_t len);

// AVX-512: 8 x 48 floats, 8 x 24 doubles; rows in chunks of 128 floats or 64 doubles.
inline constexpr size_t avx512_mr = 8;
inline constexpr size_t avx512_nr_f32 = 48;
inline constexpr size_t avx512_nr_f64 = 24;
inline constexpr size_t avx512_row_f32 = 128;
inline constexpr size_t avx512_row_f64 = 64;
void msub_tile_avx512_f32(size_t kc, const float* a, const float* b, size_t ldb, float* c, size_t ldc);
void msub_tile_avx512_f64(size_t kc, const double* a, const double* b, size_t ldb, double* c, size_t ldc);
void msub_row_avx512_f32(size_t count, const float* coef, const float* rows, size_t stride, float* dst, size_t len);
void msub_row_avx512_f64(size_t count, const double* coef, const double* rows, size_t stride, double* dst, size_t len);
void msub_project_avx512_f32(size_t count, const float* qi, const float* proj, const float* negq, float* rows,
                        size_t stride, float* next, size_t len);
void msub_project_avx512_f64(size_t count, const double* qi, const double* proj, const double* negq, double* rows,
                        size_t stride, double* next, size_t len);

} // namespace velmora::kernels
