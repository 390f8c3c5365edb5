// The blocked matrix product of velmora/kernels/blocked_product.hpp, written
// once for every instruction set, element type and update: the units only lend
// their micro-kernels. Built for the baseline instruction set; the packing here
// is plain copying.
//
// Five loops around the micro-kernel, outermost first: jc over panels of nc
// columns of B and C; pc over blocks of kc steps of k, in increasing order so
// each element's updates stay in increasing p; ic over blocks of mc rows of A
// and C; jr over nr-column micro-panels of the packed B panel; ir over mr-row
// micro-panels of the packed A block. Each B panel is packed once, by all the
// threads together, and then shared by them: they take the row blocks of the ic
// loop (or, for few rows, groups of the jr loop's columns) one at a time and
// pack their own A blocks. Which thread computes an element, and with which
// tile, never changes its sequence of fused updates. A product that sets C
// rather than adding to it starts the tiles of its first step of k from zero,
// so C is written before it is ever read.
#include "gemm_blocked.hpp"

#include "velmora/core/work_split.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velmora::kernels {
namespace {

size_t round_up(size_t x, size_t to) { return (x + to - 1) / to * to; }
size_t ceil_div(size_t x, size_t by) { return (x + by - 1) / by; }

// Products below this many multiply-adds run the micro-kernel on the operands
// in place: the strips of B they stream stay in cache, and packing would cost
// more than it saves (measured equal from about 160^3 on).
constexpr uint64_t direct_max_macs = uint64_t(1) << 22;
// With this few rows of C packing never pays: each B element is used only once
// or twice.
constexpr size_t direct_max_rows = 3;
// Products of at least 2^22 bytes' worth of multiply-adds (2^19 in double, 2^20
// in float: order 80 or 100) share their work between the calling thread and
// the pool, packed or not. Below that, handing work to a worker costs about
// what it saves: order 64 measured 6.5-9 us (double) and 3.3-4.5 us (float) on
// one thread, 7.5 and 5 us shared; order 96 22-33 and 11-15 us against 15-20
// and 10 us.
constexpr uint64_t parallel_min_bytes = uint64_t(1) << 22;

// Whether an m x k by k x n product packs its operands (else the tiles run on
// them in place).
bool packing_pays(size_t m, size_t k, size_t n) {
    return uint64_t(m) * uint64_t(k) * uint64_t(n) >= direct_max_macs && m > direct_max_rows;
}

// Packing storage, grown on demand and kept for the thread's life so repeated
// products allocate nothing.
template <class T>
class Workspace {
public:
    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() { std::free(ptr_); }

    // Null when the memory cannot be had.
    T* get(size_t count) {
        if (count <= capacity_) return ptr_;
        constexpr size_t align = 64;
        const size_t bytes = round_up(count * sizeof(T), align);
        void* fresh = std::aligned_alloc(align, bytes);
        if (!fresh) return nullptr;
        std::free(ptr_);
        ptr_ = static_cast<T*>(fresh);
        capacity_ = bytes / sizeof(T);
        return ptr_;
    }

private:
    T* ptr_ = nullptr;
    size_t capacity_ = 0;
};

// Each thread packs its own A blocks; the B panel lives in the storage of the
// thread that runs the product and is read by all.
template <class T>
Workspace<T>& a_workspace() {
    thread_local Workspace<T> ws;
    return ws;
}

template <class T>
Workspace<T>& b_workspace() {
    thread_local Workspace<T> ws;
    return ws;
}

// mc x kc block of A into mr-row micro-panels, step by step: A(r, p) of a
// micro-panel at out[p * mr + r]. Rows past mc are left unwritten; the
// micro-kernel is told how many rows are real and reads no others. When A's
// rows lie along memory a whole micro-panel walks its rows side by side, with
// the tile height known to the compiler for the usual tiles; otherwise the
// copy follows the steps of p.
template <size_t MR, class T>
void pack_a_panel(const T* A, size_t lda, size_t kc, T* out) {
    const T* rows[MR];
    for (size_t r = 0; r < MR; ++r) rows[r] = A + r * lda;
    for (size_t p = 0; p < kc; ++p, out += MR)
        for (size_t r = 0; r < MR; ++r) out[r] = rows[r][p];
}

template <class T>
void pack_a(size_t mr, ConstView<T> A, size_t mc, size_t kc, T* out) {
    const size_t lda = A.rs;
    for (size_t i0 = 0; i0 < mc; i0 += mr, out += kc * mr) {
        const size_t rows = std::min(mr, mc - i0);
        const T* a = A.p + i0 * lda;
        if (A.cs != 1) {
            for (size_t p = 0; p < kc; ++p)
                for (size_t r = 0; r < rows; ++r) out[p * mr + r] = a[r * lda + p * A.cs];
            continue;
        }
        if (rows == mr) {
            switch (mr) {
            case 6: pack_a_panel<6>(a, lda, kc, out); continue;
            case 8: pack_a_panel<8>(a, lda, kc, out); continue;
            case 12: pack_a_panel<12>(a, lda, kc, out); continue;
            case 14: pack_a_panel<14>(a, lda, kc, out); continue;
            default: break;
            }
        }
        for (size_t r = 0; r < rows; ++r) {
            const T* src = a + r * lda;
            T* dst = out + r;
            for (size_t p = 0; p < kc; ++p) dst[p * mr] = src[p];
        }
    }
}

// Columns [j_first, j_last) of a kc-row block of B into nr-column
// micro-panels; j_first is a multiple of nr and the micro-panel starting at
// column j sits at out + j * kc. Columns past j_last are zero: the
// micro-kernel loads whole vectors of a packed panel. The copy runs along B's
// rows when they lie along memory, else along its columns.
template <class T>
void pack_b(size_t nr, ConstView<T> B, size_t kc, size_t j_first, size_t j_last, T* out) {
    const size_t ldb = B.rs;
    for (size_t j0 = j_first; j0 < j_last; j0 += nr) {
        const size_t cols = std::min(nr, j_last - j0);
        T* dst = out + j0 * kc;
        if (B.cs != 1) {
            for (size_t q = 0; q < cols; ++q) {
                const T* src = B.p + (j0 + q) * B.cs;
                for (size_t p = 0; p < kc; ++p) dst[p * nr + q] = src[p * ldb];
            }
            for (size_t p = 0; p < kc; ++p) std::fill(dst + p * nr + cols, dst + (p + 1) * nr, T(0));
            continue;
        }
        for (size_t p = 0; p < kc; ++p) {
            const T* src = B.p + p * ldb + j0;
            std::copy(src, src + cols, dst);
            std::fill(dst + cols, dst + nr, T(0));
            dst += nr;
        }
    }
}

// The unpacked path, with `tile` uk.direct or uk.direct_set.
template <class T, class Tile>
void direct_tiles(const GemmMicroKernel<T>& uk, Tile tile, const T* A, size_t lda, const T* B, size_t ldb, T* C,
                  size_t ldc, size_t m, size_t k, size_t n) {
    // A column of tiles at a time: its strip of B stays in cache for every row.
    for (size_t j0 = 0; j0 < n; j0 += uk.nr) {
        const size_t cols = std::min(uk.nr, n - j0);
        for (size_t i0 = 0; i0 < m; i0 += uk.mr)
            tile(k, A + i0 * lda, lda, B + j0, ldb, C + i0 * ldc + j0, ldc, std::min(uk.mr, m - i0), cols);
    }
}

// Packed mc x kc A block times columns [j_first, j_last) of the packed B panel,
// into C (row stride ldc, column 0 of the panel).
template <class T>
void macro_kernel(const GemmMicroKernel<T>& uk, bool set, const T* Ap, const T* Bp, T* C, size_t ldc, size_t mc,
                  size_t kc, size_t j_first, size_t j_last) {
    const auto tile = set ? uk.packed_set : uk.packed;
    const size_t MR = uk.mr, NR = uk.nr;
    for (size_t j0 = j_first; j0 < j_last; j0 += NR) {
        const size_t cols = std::min(NR, j_last - j0);
        const T* b = Bp + j0 * kc;
        for (size_t i0 = 0; i0 < mc; i0 += MR) {
            const size_t rows = std::min(MR, mc - i0);
            T* c = C + i0 * ldc + j0;
            // Next in line: the tile below, or the top of the next column of
            // tiles; only whole tiles, so the prefetch stays inside C.
            const T* c_next = c;
            if (i0 + 2 * MR <= mc) c_next = c + MR * ldc;
            else if (i0 + MR >= mc && MR <= mc && j0 + 2 * NR <= j_last) c_next = C + j0 + NR;
            tile(kc, Ap + i0 * kc, b, c, ldc, rows, cols, c_next);
        }
    }
}

// One product's operands and the packed B panel of the current (jc, pc) step.
template <class T>
struct PanelStep {
    const GemmMicroKernel<T>* uk;
    ConstView<T> A; // from column pc of A
    ConstView<T> B; // from row pc, column jc of B, unpacked
    const T* Bp;    // the same block packed
    T* C;           // column jc of C
    size_t ldc;
    size_t kc;
    bool set;       // the tiles start from zero: the first step of a product that sets C
};

// A view moved to element (i, j).
template <class T>
ConstView<T> at(ConstView<T> v, size_t i, size_t j) {
    return {v.p + i * v.rs + j * v.cs, v.rs, v.cs};
}

// The unpacked path reads both operands along their rows.
template <class T>
bool rows_along_memory(ConstView<T> A, ConstView<T> B) {
    return A.cs == 1 && B.cs == 1;
}

// Rows [r0, r1) and panel columns [j0, j1) of one (jc, pc) step: pack this
// thread's A blocks and run the macro-kernel over them.
template <class T>
void run_part(const PanelStep<T>& s, size_t r0, size_t r1, size_t j0, size_t j1) {
    const GemmMicroKernel<T>& uk = *s.uk;
    T* Ap = a_workspace<T>().get(round_up(std::min(uk.mc, r1 - r0), uk.mr) * s.kc);
    if (!Ap) { // no memory for packing: the same updates from the operands in place
        if (!rows_along_memory(s.A, s.B)) throw std::bad_alloc();
        direct_tiles(uk, s.set ? uk.direct_set : uk.direct, s.A.p + r0 * s.A.rs, s.A.rs, s.B.p + j0, s.B.rs,
                     s.C + r0 * s.ldc + j0, s.ldc, r1 - r0, s.kc, j1 - j0);
        return;
    }
    for (size_t ic = r0; ic < r1; ic += uk.mc) {
        const size_t mc = std::min(uk.mc, r1 - ic);
        pack_a(uk.mr, at(s.A, ic, 0), mc, s.kc, Ap);
        macro_kernel(uk, s.set, Ap, s.Bp, s.C + ic * s.ldc, s.ldc, mc, s.kc, j0, j1);
    }
}

// With `set`, C is written by the first step of k without being read.
template <class T>
void gemm_packed(const GemmMicroKernel<T>& uk, ConstView<T> A, ConstView<T> B, T* C, size_t ldc, size_t m, size_t k,
                 size_t n, ThreadPool* pool, bool set) {
    const size_t MR = uk.mr, NR = uk.nr;
    // Steps of k as even as the block allows: a short last step would pay the
    // tiles' loads and stores of C for little work.
    const size_t kc_max = ceil_div(k, ceil_div(k, uk.kc));
    T* Bp = b_workspace<T>().get(round_up(std::min(uk.nc, n), NR) * kc_max);
    if (!Bp) {
        if (!rows_along_memory(A, B)) throw std::bad_alloc();
        direct_tiles(uk, set ? uk.direct_set : uk.direct, A.p, A.rs, B.p, B.rs, C, ldc, m, k, n);
        return;
    }
    const size_t threads = pool ? pool->thread_count() : 1;
    // Pieces small enough for several per thread, so the threads end together;
    // a piece of rows is still at most one A block.
    const size_t row_piece = std::min(uk.mc, round_up(ceil_div(m, 4 * threads), MR));
    for (size_t jc = 0; jc < n; jc += uk.nc) {
        const size_t nc = std::min(uk.nc, n - jc);
        const size_t col_piece = round_up(ceil_div(nc, 4 * threads), NR);
        for (size_t pc = 0; pc < k; pc += kc_max) {
            const size_t kc = std::min(kc_max, k - pc);
            const PanelStep<T> step{&uk, at(A, 0, pc), at(B, pc, jc), Bp, C + jc, ldc, kc, set && pc == 0};
            if (threads <= 1) {
                pack_b(NR, step.B, kc, 0, nc, Bp);
                run_part(step, 0, m, 0, nc);
                continue;
            }
            // The panel is packed and then used in one round of the pool. Enough
            // rows for every thread: share the ic loop, so each A block is packed
            // once. Otherwise share the panel's columns.
            auto pack = [&](size_t j0, size_t j1) { pack_b(NR, step.B, kc, j0, j1, Bp); };
            if (ceil_div(m, MR) >= 2 * threads) {
                share_pieces_then(*pool, nc, col_piece, pack, m, row_piece,
                                  [&](size_t r0, size_t r1) { run_part(step, r0, r1, 0, nc); });
            } else {
                share_pieces_then(*pool, nc, col_piece, pack, nc, col_piece,
                                  [&](size_t j0, size_t j1) { run_part(step, 0, m, j0, j1); });
            }
        }
    }
}

// A product too small to repay packing, with `tile` (uk.direct or
// uk.direct_set): on the calling thread, or, when `shared`, split between it
// and a worker in strips of whole tiles, across the rows when there are as many
// strips of rows as of columns.
template <class T, class Tile>
void direct_product(const GemmMicroKernel<T>& uk, Tile tile, bool shared, const T* A, size_t lda, const T* B,
                    size_t ldb, T* C, size_t ldc, size_t m, size_t k, size_t n) {
    if (!shared) {
        direct_tiles(uk, tile, A, lda, B, ldb, C, ldc, m, k, n);
        return;
    }
    const size_t row_strips = ceil_div(m, uk.mr), col_strips = ceil_div(n, uk.nr);
    if (row_strips >= col_strips) {
        share_from_both_ends(default_pool(), row_strips, [&](size_t s) {
            const size_t i0 = s * uk.mr;
            direct_tiles(uk, tile, A + i0 * lda, lda, B, ldb, C + i0 * ldc, ldc, std::min(uk.mr, m - i0), k, n);
        });
    } else {
        share_from_both_ends(default_pool(), col_strips, [&](size_t s) {
            const size_t j0 = s * uk.nr;
            direct_tiles(uk, tile, A, lda, B + j0, ldb, C + j0, ldc, m, k, std::min(uk.nr, n - j0));
        });
    }
}

// C += A * B, or C = A * B with `set`, for dense row-major operands (none of
// m, k, n is 0): packed or not, shared between threads or not.
template <class T>
void dense_product(const GemmMicroKernel<T>& uk, const T* A, const T* B, T* C, size_t m, size_t k, size_t n,
                   bool set) {
    const bool parallel = gemm_runs_parallel<T>(m, k, n);
    if (packing_pays(m, k, n))
        gemm_packed(uk, ConstView<T>{A, k, 1}, ConstView<T>{B, n, 1}, C, n, m, k, n, parallel ? &default_pool() : nullptr,
                    set);
    else direct_product(uk, set ? uk.direct_set : uk.direct, parallel, A, k, B, n, C, n, m, k, n);
}

} // namespace

template <class T>
void gemm_direct(const GemmMicroKernel<T>& uk, const T* A, size_t lda, const T* B, size_t ldb, T* C, size_t ldc,
                 size_t m, size_t k, size_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    direct_tiles(uk, uk.direct, A, lda, B, ldb, C, ldc, m, k, n);
}

template <class T>
void gemm_blocked(const GemmMicroKernel<T>& uk, const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    dense_product(uk, A, B, C, m, k, n, false);
}

template <class T>
void gemm_blocked_set(const GemmMicroKernel<T>& uk, const T* A, const T* B, T* C, size_t m, size_t k, size_t n) {
    if (m == 0 || n == 0) return;
    if (k == 0) std::fill(C, C + m * n, T(0)); // empty sums
    else dense_product(uk, A, B, C, m, k, n, true);
}

template <class T>
void gemm_blocked_here(const GemmMicroKernel<T>& uk, const T* A, size_t lda, const T* B, size_t ldb, T* C, size_t ldc,
                       size_t m, size_t k, size_t n) {
    if (m == 0 || k == 0 || n == 0) return;
    if (packing_pays(m, k, n)) gemm_packed(uk, ConstView<T>{A, lda, 1}, ConstView<T>{B, ldb, 1}, C, ldc, m, k, n, nullptr, false);
    else gemm_direct(uk, A, lda, B, ldb, C, ldc, m, k, n);
}

template <class T>
void blocked_product(const GemmMicroKernel<T>& uk, size_t m, size_t k, size_t n, ConstView<T> A, ConstView<T> B,
                     T* C, size_t ldc, bool parallel) {
    if (m == 0 || k == 0 || n == 0) return;
    const bool shared = parallel && gemm_runs_parallel<T>(m, k, n);
    if (rows_along_memory(A, B) && !packing_pays(m, k, n))
        direct_product(uk, uk.direct, shared, A.p, A.rs, B.p, B.rs, C, ldc, m, k, n);
    else gemm_packed(uk, A, B, C, ldc, m, k, n, shared ? &default_pool() : nullptr, false);
}

#define VELMORA_BLOCKED_PRODUCT(T)                                                                                    \
    template void blocked_product(const GemmMicroKernel<T>&, size_t, size_t, size_t, ConstView<T>, ConstView<T>, T*, \
                                  size_t, bool);
VELMORA_BLOCKED_PRODUCT(float)
VELMORA_BLOCKED_PRODUCT(double)
VELMORA_BLOCKED_PRODUCT(int32_t)
VELMORA_BLOCKED_PRODUCT(int64_t)
#undef VELMORA_BLOCKED_PRODUCT

template <class T>
bool gemm_runs_parallel(size_t m, size_t k, size_t n) {
    const uint64_t macs = uint64_t(m) * uint64_t(k) * uint64_t(n);
    return macs >= parallel_min_bytes / sizeof(T) && m > direct_max_rows;
}

template bool gemm_runs_parallel<float>(size_t, size_t, size_t);
template bool gemm_runs_parallel<double>(size_t, size_t, size_t);

template void gemm_direct(const GemmMicroKernel<float>&, const float*, size_t, const float*, size_t, float*, size_t,
                          size_t, size_t, size_t);
template void gemm_direct(const GemmMicroKernel<double>&, const double*, size_t, const double*, size_t, double*,
                          size_t, size_t, size_t, size_t);
template void gemm_blocked(const GemmMicroKernel<float>&, const float*, const float*, float*, size_t, size_t, size_t);
template void gemm_blocked_set(const GemmMicroKernel<float>&, const float*, const float*, float*, size_t, size_t,
                               size_t);
template void gemm_blocked_set(const GemmMicroKernel<double>&, const double*, const double*, double*, size_t, size_t,
                               size_t);
template void gemm_blocked_here(const GemmMicroKernel<double>&, const double*, size_t, const double*, size_t, double*,
                                size_t, size_t, size_t, size_t);
template void gemm_blocked(const GemmMicroKernel<double>&, const double*, const double*, double*, size_t, size_t,
                           size_t);

} // namespace velmora::kernels
