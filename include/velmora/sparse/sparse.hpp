#pragma once
// Compressed sparse matrices: CsrMatrix<T> (row-major slices) and CscMatrix<T>
// (column-major slices) over float, double, int32_t and int64_t.
//
// Both formats are the same storage seen along a different axis, so everything
// that builds or reshapes storage is written once below in terms of a *major*
// index (the slice: row for CSR, column for CSC) and a *minor* index (the
// position inside a slice).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

#include "velmora/core/array.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/core/wrapping.hpp"

namespace velmora {

// The element types of sparse matrices: those with arithmetic.
using SparseElementTypes = NumericElementTypes;
template <class T>
inline constexpr bool is_sparse_element_v = list_contains_v<T, SparseElementTypes>;

template <class T> struct CsrMatrix;
template <class T> struct CscMatrix;

namespace sparse_detail {

inline constexpr uint64_t no_index = std::numeric_limits<uint64_t>::max();
// Slices at most this long are put in order by insertion sort.
inline constexpr size_t insertion_sort_limit = 24;
// A product row whose touched columns cost less than this many summary-word
// steps per sort step is emitted by sorting those columns.
inline constexpr uint64_t scan_steps_per_sort_step = 8;

// Products with a vector of at least this many stored entries share their rows
// between threads.
inline constexpr uint64_t parallel_matvec_entries = uint64_t(1) << 18;

// Integer sums and products wrap around in two's complement.
using wrap::add;
using wrap::mul;

// No single vector sized by a matrix extent may exceed physical memory: a larger
// request could only fail later, or be granted by overcommit and kill the
// process when it is filled.
inline size_t max_extent_bytes() noexcept {
    static const size_t limit = [] {
        constexpr size_t fallback = static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max());
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page = ::sysconf(_SC_PAGESIZE);
        size_t bytes;
        if (pages <= 0 || page <= 0 ||
            __builtin_mul_overflow(static_cast<size_t>(pages), static_cast<size_t>(page), &bytes))
            return fallback;
        return std::min(bytes, fallback);
    }();
    return limit;
}

inline void check_extent_bytes(uint64_t count, size_t itemsize) {
    uint64_t bytes;
    if (__builtin_mul_overflow(count, itemsize, &bytes) || bytes > max_extent_bytes())
        throw std::bad_alloc();
}

template <class U>
inline std::vector<U> extent_vector(uint64_t count, U fill) {
    check_extent_bytes(count, sizeof(U));
    return std::vector<U>(static_cast<size_t>(count), fill);
}

// A pointer vector needs one entry more than there are slices.
inline void check_pointer_extent(uint64_t n_slices, const char* too_large) {
    if (n_slices == no_index) throw std::length_error(too_large);
}

inline std::vector<uint64_t> pointer_vector(uint64_t n_slices, const char* too_large) {
    check_pointer_extent(n_slices, too_large);
    return extent_vector<uint64_t>(n_slices + 1, 0);
}

template <class T>
struct Storage {
    std::vector<uint64_t> ptr;
    std::vector<uint64_t> ind;
    std::vector<T> vals;
};

template <class T>
struct Entry {
    uint64_t minor;
    T value;
};

// Triplets a rows x cols matrix can be built from. Either format of the matrix
// must be representable, since it may be converted later.
inline void check_coo(uint64_t rows, uint64_t cols, const std::vector<uint64_t>& row_ind,
                      const std::vector<uint64_t>& col_ind, size_t n_values, const char* out_of_bounds,
                      const char* too_large) {
    if (row_ind.size() != col_ind.size() || row_ind.size() != n_values)
        throw std::invalid_argument("COO triplets must have equal length");
    const size_t n = row_ind.size();
    const uint64_t* r = row_ind.data();
    const uint64_t* c = col_ind.data();
    for (size_t k = 0; k < n; ++k)
        if (r[k] >= rows || c[k] >= cols) throw std::out_of_range(out_of_bounds);
    check_pointer_extent(rows, too_large);
    check_pointer_extent(cols, too_large);
}

// Triplets viewed as parallel arrays, or as an array of entries.
template <class T>
struct ParallelView {
    const uint64_t* minors;
    const T* vals;
    uint64_t minor(size_t k) const noexcept { return minors[k]; }
    T value(size_t k) const noexcept { return vals[k]; }
};

template <class T>
struct EntryView {
    const Entry<T>* entries;
    uint64_t minor(size_t k) const noexcept { return entries[k].minor; }
    T value(size_t k) const noexcept { return entries[k].value; }
};

// Counting sort by major index, keeping input order inside each slice. On return
// ptr[M] is the end of slice M (and so the start of slice M + 1).
template <class T>
inline std::unique_ptr<Entry<T>[]> bucket_by_major(std::vector<uint64_t>& ptr, const uint64_t* major,
                                                   const uint64_t* minor, const T* vals, size_t n) {
    uint64_t* p = ptr.data();
    for (size_t k = 0; k < n; ++k) ++p[major[k] + 1];
    const size_t n_major = ptr.size() - 1;
    for (size_t m = 1; m <= n_major; ++m) p[m] += p[m - 1];
    std::unique_ptr<Entry<T>[]> out(new Entry<T>[n]);
    for (size_t k = 0; k < n; ++k) out[p[major[k]]++] = Entry<T>{minor[k], vals[k]};
    return out;
}

// Slice ends of triplets already in major order, the layout bucket_by_major leaves.
inline void mark_slice_ends(std::vector<uint64_t>& ptr, const uint64_t* major, size_t n) {
    uint64_t* p = ptr.data();
    for (size_t k = 0; k < n; ++k) ++p[major[k]];
    const size_t n_major = ptr.size() - 1;
    for (size_t m = 1; m < n_major; ++m) p[m] += p[m - 1];
}

template <class T>
inline void insertion_sort_by_minor(Entry<T>* first, Entry<T>* last) {
    for (Entry<T>* it = first + 1; it < last; ++it) {
        Entry<T> e = *it;
        Entry<T>* hole = it;
        for (; hole > first && hole[-1].minor > e.minor; --hole) *hole = hole[-1];
        *hole = e;
    }
}

// Stable, so duplicates of one position keep their input order.
template <class T>
inline void sort_by_minor(Entry<T>* first, Entry<T>* last) {
    auto by_minor = [](const Entry<T>& a, const Entry<T>& b) { return a.minor < b.minor; };
    if (static_cast<size_t>(last - first) <= insertion_sort_limit) insertion_sort_by_minor(first, last);
    else if (!std::is_sorted(first, last, by_minor)) std::stable_sort(first, last, by_minor);
}

// Appends one slice of minor-sorted triplets [begin, end): duplicates of a position
// are summed in order; with drop_zeros a zero entry is never kept, and a running
// sum that reaches zero removes its entry, so a later duplicate starts afresh.
template <class T, class View>
inline void compress_slice(View src, size_t begin, size_t end, bool drop_zeros, Storage<T>& out) {
    const size_t slice_start = out.vals.size();
    for (size_t k = begin; k < end; ++k) {
        const uint64_t m = src.minor(k);
        const T v = src.value(k);
        if (out.vals.size() > slice_start && out.ind.back() == m) {
            const T sum = add(out.vals.back(), v);
            if (drop_zeros && sum == T(0)) {
                out.ind.pop_back();
                out.vals.pop_back();
            } else {
                out.vals.back() = sum;
            }
        } else if (!drop_zeros || v != T(0)) {
            out.ind.push_back(m);
            out.vals.push_back(v);
        }
    }
}

// Walks the slices whose ends out.ptr holds, replacing each end by the slice's
// start in the output. `sort_slice(begin, end, emit)` hands `emit` a view of the
// slice's triplets in minor order.
template <class T, class SortSlice>
inline void compress_grouped(uint64_t n_major, bool drop_zeros, Storage<T>& out, SortSlice sort_slice) {
    uint64_t* p = out.ptr.data();
    uint64_t begin = 0;
    for (uint64_t m = 0; m < n_major; ++m) {
        const uint64_t end = p[m];
        p[m] = out.vals.size();
        sort_slice(begin, end, [&](auto view, size_t b, size_t e) { compress_slice(view, b, e, drop_zeros, out); });
        begin = end;
    }
    p[n_major] = out.vals.size();
}

// Builds sorted, duplicate-free storage from triplets whose indices are in range.
// Input already in major order (dense scans, sorted data) is read in place.
template <class T>
inline Storage<T> compress_triplets(uint64_t n_major, const std::vector<uint64_t>& major,
                                    const std::vector<uint64_t>& minor, const std::vector<T>& vals,
                                    bool drop_zeros, const char* too_large) {
    const size_t n = vals.size();
    Storage<T> out;
    out.ptr = pointer_vector(n_major, too_large);
    out.ind.reserve(n);
    out.vals.reserve(n);
    if (std::is_sorted(major.begin(), major.end())) {
        mark_slice_ends(out.ptr, major.data(), n);
        const ParallelView<T> in{minor.data(), vals.data()};
        std::vector<Entry<T>> scratch;
        compress_grouped(n_major, drop_zeros, out, [&](size_t b, size_t e, auto emit) {
            if (std::is_sorted(in.minors + b, in.minors + e)) return emit(in, b, e);
            scratch.clear();
            for (size_t k = b; k < e; ++k) scratch.push_back(Entry<T>{in.minor(k), in.value(k)});
            sort_by_minor(scratch.data(), scratch.data() + scratch.size());
            emit(EntryView<T>{scratch.data()}, 0, scratch.size());
        });
    } else {
        auto grouped = bucket_by_major(out.ptr, major.data(), minor.data(), vals.data(), n);
        Entry<T>* g = grouped.get();
        compress_grouped(n_major, drop_zeros, out, [&](size_t b, size_t e, auto emit) {
            sort_by_minor(g + b, g + e);
            emit(EntryView<T>{g}, b, e);
        });
    }
    return out;
}

// The same entries regrouped along the other axis (counting sort). Slices are
// walked in ascending order, so the new minor indices come out strictly increasing.
template <class T>
inline Storage<T> regroup(uint64_t n_minor, const std::vector<uint64_t>& ptr, const std::vector<uint64_t>& ind,
                          const std::vector<T>& vals, const char* too_large) {
    const size_t nnz = vals.size();
    Storage<T> out;
    out.ptr = pointer_vector(n_minor, too_large);
    uint64_t* q = out.ptr.data();
    const uint64_t* src_ind = ind.data();
    for (size_t k = 0; k < nnz; ++k) ++q[src_ind[k] + 1];
    for (uint64_t c = 1; c <= n_minor; ++c) q[c] += q[c - 1];
    out.ind.resize(nnz);
    out.vals.resize(nnz);
    uint64_t* dst_ind = out.ind.data();
    T* dst_vals = out.vals.data();
    const T* src_vals = vals.data();
    const uint64_t* p = ptr.data();
    const uint64_t n_major = ptr.size() - 1;
    for (uint64_t m = 0; m < n_major; ++m)
        for (uint64_t k = p[m]; k < p[m + 1]; ++k) {
            const uint64_t at = q[src_ind[k]]++;
            dst_ind[at] = m;
            dst_vals[at] = src_vals[k];
        }
    // Each q[c] now holds the start of slice c + 1; shift back into place.
    std::copy_backward(q, q + n_minor, q + n_minor + 1);
    q[0] = 0;
    return out;
}

template <class T>
inline T lookup(const std::vector<uint64_t>& ptr, const std::vector<uint64_t>& ind, const std::vector<T>& vals,
                uint64_t major, uint64_t minor) {
    const uint64_t* first = ind.data() + ptr[major];
    const uint64_t* last = ind.data() + ptr[major + 1];
    const uint64_t* it = std::lower_bound(first, last, minor);
    if (it != last && *it == minor) return vals[static_cast<size_t>(it - ind.data())];
    return T(0);
}

// Dense rows x cols result; a merely huge matrix is refused before allocating,
// and a matrix without rows or columns has no dense form.
template <class T>
inline Array<T> zero_dense(uint64_t rows, uint64_t cols) {
    require_positive_extents({rows, cols});
    uint64_t count;
    if (__builtin_mul_overflow(rows, cols, &count)) throw std::bad_alloc();
    check_extent_bytes(count, sizeof(T));
    return Array<T>({rows, cols});
}

// Writes stored entries into a zeroed row-major array; `major_stride` and
// `minor_stride` say how a slice and a position inside it map to the array.
template <class T>
inline void scatter_dense(const std::vector<uint64_t>& ptr, const std::vector<uint64_t>& ind,
                          const std::vector<T>& vals, uint64_t major_stride, uint64_t minor_stride, T* dst) {
    const uint64_t n_major = ptr.size() - 1;
    const uint64_t* p = ptr.data();
    const uint64_t* ix = ind.data();
    const T* v = vals.data();
    for (uint64_t m = 0; m < n_major; ++m)
        for (uint64_t k = p[m]; k < p[m + 1]; ++k) dst[m * major_stride + ix[k] * minor_stride] = v[k];
}

// Scratch space of a sparse product, reused for every row: one accumulator slot
// per result column, a bit per column telling whether the current row has touched
// it, a bit per word of those telling which words are non-zero, and the list of
// touched columns. The two bit levels yield the touched columns in ascending order
// at a cost of one step per 4096 columns plus one per touched column.
template <class T>
struct ProductScratch {
    std::vector<T> acc;
    std::vector<uint64_t> seen;
    std::vector<uint64_t> seen_words;
    std::vector<uint64_t> touched; // the first n_touched entries are this row's
    uint64_t n_touched = 0;

    static constexpr uint64_t words_for(uint64_t bits) noexcept { return bits / 64 + (bits % 64 != 0); }

    ProductScratch(uint64_t n_cols, uint64_t widest_row)
        : acc(extent_vector<T>(n_cols, T(0))), seen(words_for(n_cols), 0),
          seen_words(words_for(words_for(n_cols)), 0), touched(extent_vector<uint64_t>(widest_row, 0)) {}
};

// Rows of B are visited in no particular order, so their storage is requested
// ahead of use: the pointer entries this many A entries ahead, the row contents
// half as far ahead.
inline constexpr uint64_t product_prefetch_distance = 8;

// Accumulates one row of A @ B from A's entries [a_begin, a_end): every element
// is summed in ascending order of the inner index, starting from its first product.
template <class T>
inline void accumulate_row(const uint64_t* a_ind, const T* a_val, uint64_t a_begin, uint64_t a_end, uint64_t a_nnz,
                           const uint64_t* b_ptr, const uint64_t* b_ind, const T* b_val, ProductScratch<T>& s) {
    T* acc = s.acc.data();
    uint64_t* seen = s.seen.data();
    uint64_t* seen_words = s.seen_words.data();
    uint64_t* touched = s.touched.data();
    uint64_t n_touched = 0;
    for (uint64_t ka = a_begin; ka < a_end; ++ka) {
        // Written out here: a helper holding only prefetches gets discarded as
        // a function without effects.
        if (ka + product_prefetch_distance < a_nnz) __builtin_prefetch(b_ptr + a_ind[ka + product_prefetch_distance]);
        if (ka + product_prefetch_distance / 2 < a_nnz) {
            const uint64_t ahead = b_ptr[a_ind[ka + product_prefetch_distance / 2]];
            __builtin_prefetch(b_ind + ahead);
            __builtin_prefetch(b_val + ahead);
        }
        const uint64_t a = a_ind[ka];
        const T c = a_val[ka];
        for (uint64_t kb = b_ptr[a], end = b_ptr[a + 1]; kb < end; ++kb) {
            const uint64_t k = b_ind[kb];
            const T prod = mul(c, b_val[kb]);
            const uint64_t w = k / 64, bit = uint64_t(1) << (k % 64);
            if (seen[w] & bit) {
                acc[k] = add(acc[k], prod);
            } else {
                seen[w] |= bit;
                seen_words[w / 64] |= uint64_t(1) << (w % 64);
                acc[k] = prod;
                touched[n_touched++] = k;
            }
        }
    }
    s.n_touched = n_touched;
}

template <class T>
inline void emit_entry(uint64_t k, const T* acc, Storage<T>& out) {
    if (acc[k] == T(0)) return; // cancelled; NaN is kept
    out.ind.push_back(k);
    out.vals.push_back(acc[k]);
}

// Emits the accumulated row in ascending column order and clears its bits. A row
// that touched few columns of a very wide result sorts them instead of walking
// the bit levels.
template <class T>
inline void emit_row(ProductScratch<T>& s, Storage<T>& out) {
    const T* acc = s.acc.data();
    uint64_t* seen = s.seen.data();
    uint64_t* seen_words = s.seen_words.data();
    const uint64_t n_touched = s.n_touched;
    const uint64_t n_summary = s.seen_words.size();
    const uint64_t sort_steps = n_touched * static_cast<uint64_t>(std::bit_width(n_touched));
    if (sort_steps < n_summary / scan_steps_per_sort_step) {
        uint64_t* touched = s.touched.data();
        std::sort(touched, touched + n_touched);
        for (uint64_t t = 0; t < n_touched; ++t) {
            const uint64_t k = touched[t];
            emit_entry(k, acc, out);
            seen[k / 64] = 0;
            seen_words[k / 64 / 64] = 0;
        }
        return;
    }
    for (uint64_t sw = 0; sw < n_summary; ++sw) {
        for (uint64_t words = seen_words[sw]; words != 0; words &= words - 1) {
            const uint64_t w = sw * 64 + static_cast<uint64_t>(std::countr_zero(words));
            for (uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
                emit_entry(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)), acc, out);
            seen[w] = 0;
        }
        seen_words[sw] = 0;
    }
}

// Entries the product can hold at most, in all and in its widest row: per row,
// no more than its scalar products and no more than the result's columns.
struct ProductBound {
    uint64_t total = 0;
    uint64_t widest_row = 0;
};

inline ProductBound product_bound(const std::vector<uint64_t>& a_ptr, const std::vector<uint64_t>& a_ind,
                                  const std::vector<uint64_t>& b_ptr, uint64_t n_cols) {
    ProductBound bound;
    const uint64_t n_rows = a_ptr.size() - 1;
    for (uint64_t i = 0; i < n_rows; ++i) {
        uint64_t row = 0;
        for (uint64_t k = a_ptr[i]; k < a_ptr[i + 1] && row < n_cols; ++k)
            row += b_ptr[a_ind[k] + 1] - b_ptr[a_ind[k]];
        row = std::min(row, n_cols);
        bound.widest_row = std::max(bound.widest_row, row);
        if (__builtin_add_overflow(bound.total, row, &bound.total)) bound.total = no_index;
    }
    return bound;
}

// Reserves the whole result up front when that is affordable, so the output is
// never copied while it grows.
template <class T>
inline void reserve_product(Storage<T>& out, uint64_t bound, size_t fallback) {
    uint64_t bytes;
    const bool affordable = !__builtin_mul_overflow(bound, sizeof(uint64_t) + sizeof(T), &bytes) &&
                            bytes <= max_extent_bytes() / 2;
    const size_t reserve = affordable ? bound : std::min<uint64_t>(bound, fallback);
    out.ind.reserve(reserve);
    out.vals.reserve(reserve);
}

template <class T>
struct Triplets {
    std::vector<uint64_t> rows;
    std::vector<uint64_t> cols;
    std::vector<T> vals;
};

// Non-zero elements of a 2-D array in row-major order (NaN counts as non-zero).
template <class T>
inline Triplets<T> nonzero_triplets(const Array<T>& a) {
    if (a.ndim() != 2) throw std::invalid_argument("from_dense requires 2-D");
    if (a.size() == 0) throw std::invalid_argument("from_dense: empty matrix not supported");
    const size_t rows = a.shape()[0], cols = a.shape()[1];
    const size_t rs = a.strides()[0], cs = a.strides()[1];
    const T* src = a.data();
    size_t count = 0;
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) count += src[i * rs + j * cs] != T(0);
    Triplets<T> t;
    t.rows.reserve(count);
    t.cols.reserve(count);
    t.vals.reserve(count);
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < cols; ++j) {
            const T x = src[i * rs + j * cs];
            if (x == T(0)) continue;
            t.rows.push_back(i);
            t.cols.push_back(j);
            t.vals.push_back(x);
        }
    return t;
}

// A CSR or CSC matrix of the non-zero elements of a 2-D array.
template <class Matrix, class T>
inline Matrix compress_dense(const Array<T>& dense) {
    auto t = nonzero_triplets(dense);
    return Matrix::from_coo(dense.shape()[0], dense.shape()[1], t.rows, t.cols, std::move(t.vals), true);
}

} // namespace sparse_detail

// Compressed sparse row matrix. The fields are read directly; a matrix is never
// changed after it is built, every operation returns a new value.
template <class T>
struct CsrMatrix {
    static_assert(is_sparse_element_v<T>, "sparse matrices hold float, double, int32_t or int64_t");
    using value_type = T;

    uint64_t rows = 0;
    uint64_t cols = 0;
    std::vector<uint64_t> row_ptr; // rows + 1 entries
    std::vector<uint64_t> col_ind;
    std::vector<T> values;

    // All-zero matrix.
    CsrMatrix(uint64_t rows_, uint64_t cols_) : rows(rows_), cols(cols_) {
        sparse_detail::check_pointer_extent(cols_, too_large);
        row_ptr = sparse_detail::pointer_vector(rows_, too_large);
    }

    size_t nnz() const noexcept { return values.size(); }

    static CsrMatrix from_coo(uint64_t rows, uint64_t cols, const std::vector<uint64_t>& row_ind,
                              const std::vector<uint64_t>& col_ind, std::vector<T> values, bool drop_zeros) {
        sparse_detail::check_coo(rows, cols, row_ind, col_ind, values.size(), "CsrMatrix::from_coo index out of bounds",
                                 coo_too_large);
        return CsrMatrix(rows, cols,
                         sparse_detail::compress_triplets(rows, row_ind, col_ind, values, drop_zeros, coo_too_large));
    }

    static CsrMatrix from_dense(const Array<T>& dense) { return sparse_detail::compress_dense<CsrMatrix>(dense); }

    T at(uint64_t i, uint64_t j) const {
        if (i >= rows || j >= cols) throw std::out_of_range("CsrMatrix::at OOB");
        return sparse_detail::lookup(row_ptr, col_ind, values, i, j);
    }

    Array<T> to_dense() const {
        Array<T> out = sparse_detail::zero_dense<T>(rows, cols);
        sparse_detail::scatter_dense(row_ptr, col_ind, values, cols, 1, out.data());
        return out;
    }

    CsrMatrix to_csr() const { return *this; }
    CscMatrix<T> to_csc() const;
    CscMatrix<T> transpose() const;

    // y = A x; each row is summed in storage order as value * x + sum.
    Array<T> matvec(const Array<T>& x) const {
        if (x.ndim() != 1 || x.size() != cols)
            throw std::invalid_argument("CsrMatrix::matvec: x must have length cols");
        Array<T> y({rows}, Layout::RowMajor, no_fill);
        if (nnz() < sparse_detail::parallel_matvec_entries) {
            matvec_into(x.data(), y.data());
            return y;
        }
        // Rows split between threads with about equal numbers of entries; every
        // row is still summed by one thread in the same order.
        ThreadPool& pool = default_pool();
        const size_t parts = pool.thread_count();
        const std::vector<Chunk> chunks = chunks_at(rows, parts, [&](size_t i) {
            const uint64_t target = nnz() / parts * i;
            return size_t(std::lower_bound(row_ptr.begin(), row_ptr.end() - 1, target) - row_ptr.begin());
        });
        run_chunks(pool, chunks, [&](size_t, size_t r0, size_t r1) { matvec_rows(x.data(), y.data(), r0, r1); });
        return y;
    }

    // Row-by-row product with a dense accumulator (Gustavson). Each element is
    // summed in ascending order of the inner index; rows come out sorted and
    // sums that cancel to exactly zero are not stored.
    CsrMatrix matmul(const CsrMatrix& b) const;

    // Sparse @ 2-D dense (a 1-D operand is matvec's). The dense operand is
    // compressed first, so its zeros take no part: 0 x inf contributes nothing.
    Array<T> matmul(const Array<T>& dense) const { return matmul(from_dense(dense)).to_dense(); }

    // 2-D dense @ this, compressed the same way.
    Array<T> rmatmul(const Array<T>& dense) const { return from_dense(dense).matmul(*this).to_dense(); }

    // matvec on raw storage of cols and rows elements, without checks; lets an
    // iterative solver reuse its vectors.
    void matvec_into(const T* x, T* y) const noexcept { matvec_rows(x, y, 0, rows); }

    // y[i] for the rows in [first, last), each summed in storage order.
    void matvec_rows(const T* x, T* y, uint64_t first, uint64_t last) const noexcept {
        const uint64_t* p = row_ptr.data();
        const uint64_t* ci = col_ind.data();
        const T* v = values.data();
        for (uint64_t i = first; i < last; ++i) {
            T sum = T(0);
            for (uint64_t k = p[i], end = p[i + 1]; k < end; ++k)
                sum = sparse_detail::add(sparse_detail::mul(v[k], x[ci[k]]), sum);
            y[i] = sum;
        }
    }

private:
    friend struct CscMatrix<T>;
    static constexpr const char* too_large = "CsrMatrix dimensions too large";
    static constexpr const char* coo_too_large = "CsrMatrix::from_coo dimensions too large";

    CsrMatrix(uint64_t rows_, uint64_t cols_, sparse_detail::Storage<T>&& s)
        : rows(rows_), cols(cols_), row_ptr(std::move(s.ptr)), col_ind(std::move(s.ind)),
          values(std::move(s.vals)) {}

    sparse_detail::Storage<T> storage_copy() const { return {row_ptr, col_ind, values}; }
};

// Compressed sparse column matrix; mirror image of CsrMatrix.
template <class T>
struct CscMatrix {
    static_assert(is_sparse_element_v<T>, "sparse matrices hold float, double, int32_t or int64_t");
    using value_type = T;

    uint64_t rows = 0;
    uint64_t cols = 0;
    std::vector<uint64_t> col_ptr; // cols + 1 entries
    std::vector<uint64_t> row_ind;
    std::vector<T> values;

    // All-zero matrix.
    CscMatrix(uint64_t rows_, uint64_t cols_) : rows(rows_), cols(cols_) {
        sparse_detail::check_pointer_extent(rows_, too_large);
        col_ptr = sparse_detail::pointer_vector(cols_, too_large);
    }

    size_t nnz() const noexcept { return values.size(); }

    static CscMatrix from_coo(uint64_t rows, uint64_t cols, const std::vector<uint64_t>& row_ind,
                              const std::vector<uint64_t>& col_ind, std::vector<T> values, bool drop_zeros) {
        sparse_detail::check_coo(rows, cols, row_ind, col_ind, values.size(), "CscMatrix::from_coo index out of bounds",
                                 coo_too_large);
        return CscMatrix(rows, cols,
                         sparse_detail::compress_triplets(cols, col_ind, row_ind, values, drop_zeros, coo_too_large));
    }

    static CscMatrix from_dense(const Array<T>& dense) { return sparse_detail::compress_dense<CscMatrix>(dense); }

    T at(uint64_t i, uint64_t j) const {
        if (i >= rows || j >= cols) throw std::out_of_range("CscMatrix::at OOB");
        return sparse_detail::lookup(col_ptr, row_ind, values, j, i);
    }

    Array<T> to_dense() const {
        Array<T> out = sparse_detail::zero_dense<T>(rows, cols);
        sparse_detail::scatter_dense(col_ptr, row_ind, values, 1, cols, out.data());
        return out;
    }

    CscMatrix to_csc() const { return *this; }

    CsrMatrix<T> to_csr() const {
        return CsrMatrix<T>(rows, cols,
                            sparse_detail::regroup(rows, col_ptr, row_ind, values, CsrMatrix<T>::too_large));
    }

    CsrMatrix<T> transpose() const { return CsrMatrix<T>(cols, rows, storage_copy()); }

    // y = A x computed from the columns, without a CSR copy: columns are walked in
    // ascending order and each entry does y[row] = value * x[col] + y[row] from a
    // zero start, so every y[row] receives exactly the terms, order and roundings
    // of the row-wise sum of to_csr().matvec(x).
    Array<T> matvec(const Array<T>& x) const {
        if (x.ndim() != 1 || x.size() != cols)
            throw std::invalid_argument("CsrMatrix::matvec: x must have length cols");
        Array<T> y({rows});
        T* out = y.data();
        const T* in = x.data();
        const uint64_t* p = col_ptr.data();
        const uint64_t* ri = row_ind.data();
        const T* v = values.data();
        for (uint64_t c = 0; c < cols; ++c) {
            const T xc = in[c];
            for (uint64_t k = p[c], end = p[c + 1]; k < end; ++k) {
                T& yr = out[ri[k]];
                yr = sparse_detail::add(sparse_detail::mul(v[k], xc), yr);
            }
        }
        return y;
    }

private:
    friend struct CsrMatrix<T>;
    static constexpr const char* too_large = "CscMatrix dimensions too large";
    static constexpr const char* coo_too_large = "CscMatrix::from_coo dimensions too large";

    CscMatrix(uint64_t rows_, uint64_t cols_, sparse_detail::Storage<T>&& s)
        : rows(rows_), cols(cols_), col_ptr(std::move(s.ptr)), row_ind(std::move(s.ind)),
          values(std::move(s.vals)) {}

    sparse_detail::Storage<T> storage_copy() const { return {col_ptr, row_ind, values}; }
};

template <class T>
CscMatrix<T> CsrMatrix<T>::to_csc() const {
    return CscMatrix<T>(rows, cols, sparse_detail::regroup(cols, row_ptr, col_ind, values, CscMatrix<T>::too_large));
}

template <class T>
CscMatrix<T> CsrMatrix<T>::transpose() const {
    return CscMatrix<T>(cols, rows, storage_copy());
}

template <class T>
CsrMatrix<T> CsrMatrix<T>::matmul(const CsrMatrix& b) const {
    if (b.rows != cols) throw std::invalid_argument("CsrMatrix::matmul: inner dims mismatch");
    const auto bound = sparse_detail::product_bound(row_ptr, col_ind, b.row_ptr, b.cols);
    sparse_detail::ProductScratch<T> scratch(b.cols, bound.widest_row);
    sparse_detail::Storage<T> out;
    out.ptr = sparse_detail::pointer_vector(rows, too_large);
    sparse_detail::reserve_product(out, bound.total, nnz() * 2);
    const uint64_t* p = row_ptr.data();
    for (uint64_t i = 0; i < rows; ++i) {
        sparse_detail::accumulate_row(col_ind.data(), values.data(), p[i], p[i + 1], nnz(), b.row_ptr.data(),
                                      b.col_ind.data(), b.values.data(), scratch);
        sparse_detail::emit_row(scratch, out);
        out.ptr[i + 1] = out.vals.size();
    }
    return CsrMatrix(rows, b.cols, std::move(out));
}

} // namespace velmora
