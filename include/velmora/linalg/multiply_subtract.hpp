#pragma once
// C = C - A*B, one product at a time.
//
// Every element of C receives
//     c = c - a[i,p] * b[p,j]     for p = 0, 1, ..., k-1 in this order,
// the product rounded to the element type before the subtraction: never a fused
// multiply-add, never a reassociated sum. That is exactly the update sequence of
// the plain elimination loops (LU, Cholesky, triangular substitution), so those
// loops can be recast on this kernel and keep their bits. Integer elements wrap.
//
// Layout follows BLIS: column panels, depth blocks in increasing order, row
// blocks, then the register tile of a small micro-kernel that keeps a tile of C in
// registers for a whole depth block. The micro-kernels are written once over
// generic vectors (src/kernels/linalg/multiply_subtract_body.hpp) and the
// per-instruction-set files hold only their widths and tile sizes; everything
// else is here, once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "velmora/kernels/cpu.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora::kernels {

// The micro-kernels of one element type and instruction set.
//   tile(kc, a, b, ldb, c, ldc): c[i*ldc + j] -= a[p*mr + i] * b[p*ldb + j] for
//     p < kc in order, i < mr, j < nr; a is packed depth by depth, b is a packed
//     panel (ldb = nr) or rows of B read in place.
//   row(count, coef, rows, stride, dst, len): dst[j] -= coef[t] * rows[t*stride + j]
//     for t < count in order, j < len; dst must not overlap the rows. Widths of
//     row_width keep enough independent sums in flight to run at full rate.
//   project(count, qi, proj, negq, rows, stride, next, len): the projection step
//     of modified Gram-Schmidt; for t < count in order and j < len,
//       rows[t*stride + j] -= qi[t] * proj[j]      (skipped when proj is null)
//       next[j]            -= negq[t] * rows[t*stride + j]   (the updated value).
template <class T>
struct MultiplySubtractKernels {
    size_t mr;
    size_t nr;
    void (*tile)(size_t kc, const T* a, const T* b, size_t ldb, T* c, size_t ldc);
    size_t row_width;
    void (*row)(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len);
    void (*project)(size_t count, const T* qi, const T* proj, const T* negq, T* rows, size_t stride, T* next,
                    size_t len);
};

// The kernels of an instruction set the processor supports (by default the
// process-wide one, cpu::active_isa()).
MultiplySubtractKernels<float> multiply_subtract_kernels_f32(cpu::Isa isa = cpu::active_isa());
MultiplySubtractKernels<double> multiply_subtract_kernels_f64(cpu::Isa isa = cpu::active_isa());

// Portable micro-kernels, usable for every element type.
inline constexpr size_t portable_mr = 4;
inline constexpr size_t portable_nr = 8;
inline constexpr size_t portable_row_width = 32;

template <class T>
void portable_tile(size_t kc, const T* a, const T* b, size_t ldb, T* c, size_t ldc) {
    T acc[portable_mr][portable_nr];
    for (size_t i = 0; i < portable_mr; ++i)
        for (size_t j = 0; j < portable_nr; ++j) acc[i][j] = c[i * ldc + j];
    for (size_t p = 0; p < kc; ++p) {
        const T* ap = a + p * portable_mr;
        const T* bp = b + p * ldb;
        for (size_t i = 0; i < portable_mr; ++i)
            for (size_t j = 0; j < portable_nr; ++j) acc[i][j] = wrap::sub(acc[i][j], wrap::mul(ap[i], bp[j]));
    }
    for (size_t i = 0; i < portable_mr; ++i)
        for (size_t j = 0; j < portable_nr; ++j) c[i * ldc + j] = acc[i][j];
}

template <class T>
void portable_row(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len) {
    for (size_t j0 = 0; j0 < len; j0 += portable_row_width) {
        const size_t w = std::min(portable_row_width, len - j0);
        T acc[portable_row_width];
        for (size_t j = 0; j < w; ++j) acc[j] = dst[j0 + j];
        for (size_t t = 0; t < count; ++t) {
            const T m = coef[t];
            const T* r = rows + t * stride + j0;
            for (size_t j = 0; j < w; ++j) acc[j] = wrap::sub(acc[j], wrap::mul(m, r[j]));
        }
        for (size_t j = 0; j < w; ++j) dst[j0 + j] = acc[j];
    }
}

template <class T>
void portable_project(size_t count, const T* qi, const T* proj, const T* negq, T* rows, size_t stride, T* next,
                      size_t len) {
    for (size_t t = 0; t < count; ++t) {
        T* r = rows + t * stride;
        if (proj != nullptr)
            for (size_t j = 0; j < len; ++j) r[j] = wrap::sub(r[j], wrap::mul(qi[t], proj[j]));
        const T nq = negq[t];
        for (size_t j = 0; j < len; ++j) next[j] = wrap::sub(next[j], wrap::mul(nq, r[j]));
    }
}

template <class T>
constexpr MultiplySubtractKernels<T> portable_multiply_subtract_kernels() {
    return {portable_mr, portable_nr, &portable_tile<T>, portable_row_width, &portable_row<T>, &portable_project<T>};
}

template <class T>
inline MultiplySubtractKernels<T> multiply_subtract_kernels() {
    if constexpr (std::is_same_v<T, float>) return multiply_subtract_kernels_f32();
    else if constexpr (std::is_same_v<T, double>) return multiply_subtract_kernels_f64();
    else return portable_multiply_subtract_kernels<T>();
}

// A read-only matrix view: element (i, j) at p[i*rs + j*cs].
template <class T>
struct ConstView {
    const T* p;
    size_t rs;
    size_t cs;
    T operator()(size_t i, size_t j) const { return p[i * rs + j * cs]; }
};

namespace multiply_subtract_detail {

inline constexpr size_t depth_block = 256;   // kc: a packed A panel of rows stays in L2
inline constexpr size_t row_block = 96;      // mc, rounded down to the tile height
inline constexpr size_t column_block = 2048; // nc: the packed B block stays in L2/L3
// Largest span of B rows read in place rather than packed.
inline constexpr uint64_t direct_b_bytes = uint64_t(1) << 20;
// Below this many element updates a call stays on the calling thread.
inline constexpr uint64_t parallel_threshold = uint64_t(1) << 20;

template <class T>
struct Buffers {
    std::vector<T> a, b, c;
};

template <class T>
Buffers<T>& buffers() {
    thread_local Buffers<T> bufs;
    return bufs;
}

// Packs a depth x used block whose element (p, q) is at src[p*sp + q*sq] into
// dst[p*width + q], zero-filling q from used to width: an A panel (q a row of the
// tile) or a B panel (q a column). The loops follow the smaller stride, so the
// reads run along memory.
template <class T>
void pack_panel(T* dst, size_t width, const T* src, size_t sp, size_t sq, size_t depth, size_t used) {
    if (sq <= sp) {
        for (size_t p = 0; p < depth; ++p) {
            T* d = dst + p * width;
            const T* s = src + p * sp;
            for (size_t q = 0; q < used; ++q) d[q] = s[q * sq];
            for (size_t q = used; q < width; ++q) d[q] = T(0);
        }
    } else {
        for (size_t q = 0; q < used; ++q) {
            const T* s = src + q * sq;
            for (size_t p = 0; p < depth; ++p) dst[p * width + q] = s[p * sp];
        }
        for (size_t p = 0; p < depth; ++p)
            for (size_t q = used; q < width; ++q) dst[p * width + q] = T(0);
    }
}

template <class T>
void serial(const MultiplySubtractKernels<T>& kr, size_t m, size_t n, size_t k, ConstView<T> A,
            ConstView<T> B, T* c, size_t ldc) {
    const size_t mr = kr.mr, nr = kr.nr;
    const size_t mc_max = std::max(mr, row_block / mr * mr);
    // Rows of B that lie along memory in a small problem are read in place
    // instead of packed; large ones are packed so the panel stays cache- and
    // TLB-friendly.
    const bool direct_b = B.cs == 1 && uint64_t(k) * B.rs * sizeof(T) <= direct_b_bytes;
    Buffers<T>& buf = buffers<T>();
    buf.a.resize(mc_max * depth_block);
    buf.b.resize(((std::min(n, column_block) + nr - 1) / nr) * nr * depth_block);
    buf.c.resize(mr * nr);
    for (size_t jc = 0; jc < n; jc += column_block) {
        const size_t nc = std::min(column_block, n - jc);
        for (size_t pc = 0; pc < k; pc += depth_block) {
            const size_t kc = std::min(depth_block, k - pc);
            // Pack B[pc.., jc..] in panels of nr columns, zero-padded.
            T* bp = buf.b.data();
            for (size_t jr = 0; jr < nc; jr += nr) {
                const size_t w = std::min(nr, nc - jr);
                if (direct_b && w == nr) continue;
                pack_panel(bp + (jr / nr) * kc * nr, nr, B.p + pc * B.rs + (jc + jr) * B.cs, B.rs, B.cs, kc, w);
            }
            for (size_t ic = 0; ic < m; ic += mc_max) {
                const size_t mc = std::min(mc_max, m - ic);
                // Pack A[ic.., pc..] in panels of mr rows, zero-padded.
                T* ap = buf.a.data();
                for (size_t ir = 0; ir < mc; ir += mr) {
                    const size_t h = std::min(mr, mc - ir);
                    pack_panel(ap + (ir / mr) * kc * mr, mr, A.p + (ic + ir) * A.rs + pc * A.cs, A.cs, A.rs, kc, h);
                }
                for (size_t jr = 0; jr < nc; jr += nr) {
                    const size_t w = std::min(nr, nc - jr);
                    const bool in_place = direct_b && w == nr;
                    const T* bpanel = in_place ? B.p + pc * B.rs + jc + jr : bp + (jr / nr) * kc * nr;
                    const size_t ldb = in_place ? B.rs : nr;
                    for (size_t ir = 0; ir < mc; ir += mr) {
                        const size_t h = std::min(mr, mc - ir);
                        const T* apanel = ap + (ir / mr) * kc * mr;
                        T* ct = c + (ic + ir) * ldc + jc + jr;
                        if (h == mr && w == nr) {
                            kr.tile(kc, apanel, bpanel, ldb, ct, ldc);
                        } else {
                            // Edge tile: work on a full-size copy; the padding lanes
                            // are discarded.
                            T* s = buf.c.data();
                            std::fill(s, s + mr * nr, T(0));
                            for (size_t i = 0; i < h; ++i) std::copy_n(ct + i * ldc, w, s + i * nr);
                            kr.tile(kc, apanel, bpanel, ldb, s, nr);
                            for (size_t i = 0; i < h; ++i) std::copy_n(s + i * nr, w, ct + i * ldc);
                        }
                    }
                }
            }
        }
    }
}

} // namespace multiply_subtract_detail

// C (m x n, row stride ldc) = C - A (m x k) * B (k x n), each element's k updates
// applied in increasing p with separately rounded products. C must not overlap A or
// B. Large calls share C's rows or columns between the calling thread and the pool;
// each element is still updated by one thread in the same order, so the bits do
// not depend on the number of threads. `parallel` false keeps the call on this
// thread (for callers that are themselves running on the pool).
template <class T>
void multiply_subtract(const MultiplySubtractKernels<T>& kr, size_t m, size_t n, size_t k, ConstView<T> A,
                       ConstView<T> B, T* c, size_t ldc, bool parallel = true) {
    if (m == 0 || n == 0 || k == 0) return;
    const uint64_t work = uint64_t(m) * n * k;
    // Large calls split the longer side into whole tiles.
    const bool by_columns = n >= m;
    const bool large = parallel && work >= multiply_subtract_detail::parallel_threshold;
    for_even_chunks(large, by_columns ? n : m, by_columns ? kr.nr : kr.mr, [&](size_t first, size_t last) {
        if (by_columns) {
            ConstView<T> Bs{B.p + first * B.cs, B.rs, B.cs};
            multiply_subtract_detail::serial(kr, m, last - first, k, A, Bs, c + first, ldc);
        } else {
            ConstView<T> As{A.p + first * A.rs, A.rs, A.cs};
            multiply_subtract_detail::serial(kr, last - first, n, k, As, B, c + first * ldc, ldc);
        }
    });
}

// The same with the kernels of the process-wide instruction set.
template <class T>
void multiply_subtract(size_t m, size_t n, size_t k, ConstView<T> A, ConstView<T> B, T* c, size_t ldc,
                       bool parallel = true) {
    multiply_subtract(multiply_subtract_kernels<T>(), m, n, k, A, B, c, ldc, parallel);
}

// dst[j] -= coef[t] * rows[t*stride + j] for t < count in order, j < len.
template <class T>
inline void multiply_subtract_row(size_t count, const T* coef, const T* rows, size_t stride, T* dst, size_t len,
                                  const MultiplySubtractKernels<T>& kr) {
    if (count != 0 && len != 0) kr.row(count, coef, rows, stride, dst, len);
}

} // namespace velmora::kernels
