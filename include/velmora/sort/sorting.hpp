#pragma once
// sort and argsort along one axis, ascending or descending, always stable.
//
// Each line along the axis is sorted on its order keys (order_keys.hpp) by the
// stable radix sort (radix_sort.hpp): the one stable order, so results do not
// depend on the line length, the thread count or the instruction set. Lines are read and
// written through their stride, so an axis other than the last costs no
// separate gather. A long line is sorted by all threads together; many short
// lines are shared out between the threads, a line to one thread.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "velmora/core/array.hpp"
#include "velmora/core/work_split.hpp"
#include "velmora/manipulation/rearrange.hpp"
#include "velmora/sort/lsd_sort.hpp"
#include "velmora/sort/order_keys.hpp"
#include "velmora/sort/radix_sort.hpp"

namespace velmora::sorting {

// Lines at least this long are sorted by all of the pool's threads together.
inline constexpr size_t parallel_line_length = size_t(1) << 16;
// Work (elements) from which many short lines are shared between threads.
inline constexpr size_t parallel_lines_work = size_t(1) << 15;
// Lines of 32-bit values at least this long are sorted least significant digit first.
inline constexpr size_t lsd_line_length = size_t(1) << 16;

// One line sorted on its keys, with the scratch it reuses for the next line.
// I is the type of the positions carried along (32 bits when the line allows).
template <class T, class I>
class LineSort {
public:
    using K = key_t<T>;

    // Sorts the n elements x[0], x[step], ...: ascending, or descending (the
    // complemented keys, so ties still keep their order), carrying positions when
    // `positions` holds. With a pool the work is shared by its threads.
    void run(const T* x, ptrdiff_t step, size_t n, bool descending, bool positions, ThreadPool* pool) {
        n_ = n;
        descending_ = descending;
        nan_count_ = 0;
        in_spare_ = false;
        reserve(n, positions);
        const K flip = descending ? K(~K(0)) : K(0);
        nan_key_ = K(nan_key<T> ^ flip);
        chunks_ = even_chunks(n, pool ? pool->thread_count() : 1, 64);
        // Keys, NaNs, and the bits in which the keys differ from the first one:
        // the sort needs to look at no higher bit.
        std::vector<size_t> nans(chunks_.size(), 0);
        std::vector<K> differ(chunks_.size(), 0);
        if (n == 0) return;
        const K first_key = K(order_key(x[0]) ^ flip);
        radix_detail::over_chunks(pool, chunks_, [&](size_t c, size_t first, size_t last) {
            K* keys = keys_.data();
            size_t found = 0;
            K bits = 0;
            for (size_t i = first; i < last; ++i) {
                const K k = K(order_key(x[static_cast<ptrdiff_t>(i) * step]) ^ flip);
                found += k == nan_key_;
                bits |= K(k ^ first_key);
                keys[i] = k;
            }
            nans[c] = found;
            differ[c] = bits;
        });
        nan_count_ = 0;
        K bits = 0;
        for (size_t c = 0; c < chunks_.size(); ++c) {
            nan_count_ += nans[c];
            bits |= differ[c];
        }
        if (!is_nan_possible()) nan_count_ = 0;
        in_spare_ = radix_sort<K, I>(keys_.data(), spare_.data(), positions ? index_.data() : nullptr,
                                     positions ? spare_index_.data() : nullptr, n,
                                     static_cast<unsigned>(std::bit_width(bits)), chunks_, pool);
    }

    // Sorts the n elements x[0], x[step], ... as run() does, writing the sorted
    // values into out[0], out[out_step], .... One pass makes the keys and counts
    // the places where a key is below the one before it: none, and the line is
    // copied as it is; few, and the keys out of order are set apart, sorted and
    // merged back; otherwise 32-bit keys are sorted least significant digit
    // first (lsd_sort.hpp), 64-bit ones by radix_sort. A sort of values needs
    // only the sorted keys: equal keys are equal values, except NaNs, which are
    // copied from x in their order afterwards.
    void sort_values(const T* x, ptrdiff_t step, size_t n, bool descending, T* out, ptrdiff_t out_step,
                     ThreadPool* pool) {
        if constexpr (sizeof(T) < 4) {
            run(x, step, n, descending, false, pool);
            write_values(x, step, out, out_step, pool);
        } else {
            if (n == 0) return;
            n_ = n;
            descending_ = descending;
            in_spare_ = false;
            reserve(n, false);
            const K flip = descending ? K(~K(0)) : K(0);
            nan_key_ = K(nan_key<T> ^ flip);
            chunks_ = even_chunks(n, pool ? pool->thread_count() : 1, 64);
            const size_t parts = chunks_.size();
            constexpr bool lsd = sizeof(K) == 4;
            std::vector<size_t> nans(parts, 0), descents(parts, 0);
            std::vector<K> differ(parts, 0);
            const K first_key = K(order_key(x[0]) ^ flip);
            radix_detail::over_chunks(pool, chunks_, [&](size_t c, size_t first, size_t last) {
                K* keys = keys_.data();
                size_t found = 0, down = 0;
                K bits = 0, prev = K(order_key(x[static_cast<ptrdiff_t>(first) * step]) ^ flip);
                for (size_t i = first; i < last; ++i) {
                    const K k = K(order_key(x[static_cast<ptrdiff_t>(i) * step]) ^ flip);
                    found += k == nan_key_;
                    bits |= K(k ^ first_key);
                    down += k < prev;
                    prev = k;
                    keys[i] = k;
                }
                nans[c] = found;
                differ[c] = bits;
                descents[c] = down;
            });
            nan_count_ = 0;
            size_t down = 0;
            K bits = 0;
            for (size_t c = 0; c < parts; ++c) {
                nan_count_ += nans[c];
                bits |= differ[c];
                down += descents[c] + (c > 0 && keys_[chunks_[c].first] < keys_[chunks_[c].first - 1]);
            }
            if (!is_nan_possible()) nan_count_ = 0;
            if (down == 0) {
                // A stable sort of a sorted line is the line itself, NaNs and all.
                for_range(pool, [&](size_t first, size_t last) {
                    for (size_t i = first; i < last; ++i)
                        out[static_cast<ptrdiff_t>(i) * out_step] = x[static_cast<ptrdiff_t>(i) * step];
                });
                return;
            }
            if (down <= n / nearly_sorted_share) {
                if (merge_out_of_order(out, out_step, flip)) {
                    copy_nans(x, step, out, out_step);
                    return;
                }
            }
            const unsigned high = static_cast<unsigned>(std::bit_width(bits));
            if (!lsd || (high <= counting_bits && n >= (size_t(1) << high))) {
                in_spare_ = radix_sort<K, I>(keys_.data(), spare_.data(), nullptr, nullptr, n, high, chunks_, pool);
                write_values(x, step, out, out_step, pool);
                return;
            }
            const LsdDigits digits = lsd_digits<K>(bits);
            lsd_sort(keys_.data(), spare_.data(), digits, chunks_, pool,
                     [out, out_step, flip](size_t slot, K k) {
                         out[static_cast<ptrdiff_t>(slot) * out_step] = value_of_key<T>(K(k ^ flip));
                     });
            copy_nans(x, step, out, out_step);
        }
    }

    size_t size() const noexcept { return n_; }
    // The sorted keys (complemented when descending) and the original positions.
    const K* keys() const noexcept { return in_spare_ ? spare_.data() : keys_.data(); }
    const I* positions() const noexcept { return in_spare_ ? spare_index_.data() : index_.data(); }
    // How many NaNs the line holds: they are last (first when descending).
    size_t nan_count() const noexcept { return nan_count_; }

    // The sorted values into out[0], out[out_step], ...; x is the line that was
    // sorted, whose NaNs are copied as they are (sign and payload kept), in
    // their order, into the NaN slots.
    void write_values(const T* x, ptrdiff_t step, T* out, ptrdiff_t out_step, ThreadPool* pool) const {
        const K* k = keys();
        const K flip = descending_ ? K(~K(0)) : K(0);
        for_range(pool, [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) out[static_cast<ptrdiff_t>(i) * out_step] = value_of_key<T>(K(k[i] ^ flip));
        });
        copy_nans(x, step, out, out_step);
    }

    // The NaNs of x, as they are (sign and payload kept), in their order, into
    // the NaN slots of out.
    void copy_nans(const T* x, ptrdiff_t step, T* out, ptrdiff_t out_step) const {
        if (nan_count_ == 0) return;
        size_t slot = descending_ ? 0 : n_ - nan_count_;
        for (size_t i = 0; i < n_; ++i) {
            const T v = x[static_cast<ptrdiff_t>(i) * step];
            if (is_nan_element(v)) out[static_cast<ptrdiff_t>(slot++) * out_step] = v;
        }
    }

    // The original positions into out[0], out[out_step], ...
    void write_positions(int64_t* out, ptrdiff_t out_step, ThreadPool* pool) const {
        const I* p = positions();
        for_range(pool, [&](size_t first, size_t last) {
            for (size_t i = first; i < last; ++i) out[static_cast<ptrdiff_t>(i) * out_step] = static_cast<int64_t>(p[i]);
        });
    }

private:
    // The share of descents up to which a line counts as nearly sorted.
    static constexpr size_t nearly_sorted_share = 32;

    // Keys with few descents: an ascending run is kept in keys_ (a key below
    // the run's last replaces that last when it is not below the one before,
    // else it is set apart); the keys set apart go to spare_, are sorted and
    // merged with the run into out as values. When more than a share of the
    // keys would be set apart, returns false with keys_ holding the same keys
    // in another order (the run, the rest, the keys set apart) for another sort.
    bool merge_out_of_order(T* out, ptrdiff_t out_step, K flip) {
        K* keys = keys_.data();
        K* apart = spare_.data();
        const size_t limit = n_ / nearly_sorted_share;
        size_t kept = 0, set = 0;
        for (size_t i = 0; i < n_; ++i) {
            const K k = keys[i];
            if (kept == 0 || keys[kept - 1] <= k) {
                keys[kept++] = k;
                continue;
            }
            if (set == limit) {
                std::memmove(keys + kept, keys + i, (n_ - i) * sizeof(K));
                std::memcpy(keys + kept + (n_ - i), apart, set * sizeof(K));
                return false;
            }
            if (kept < 2 || keys[kept - 2] <= k) {
                apart[set++] = keys[kept - 1];
                keys[kept - 1] = k;
            } else {
                apart[set++] = k;
            }
        }
        std::sort(apart, apart + set);
        size_t a = 0, b = 0;
        for (size_t i = 0; i < n_; ++i) {
            const bool from_run = b == set || (a < kept && keys[a] <= apart[b]);
            const K k = from_run ? keys[a++] : apart[b++];
            out[static_cast<ptrdiff_t>(i) * out_step] = value_of_key<T>(K(k ^ flip));
        }
        return true;
    }

    static constexpr bool is_nan_possible() noexcept { return std::is_floating_point_v<T>; }

    void reserve(size_t n, bool positions) {
        if (keys_.size() < n) {
            keys_ = Buffer<K>(n, false);
            spare_ = Buffer<K>(n, false);
        }
        if (positions && index_.size() < n) {
            index_ = Buffer<I>(n, false);
            spare_index_ = Buffer<I>(n, false);
        }
    }

    template <class Work>
    void for_range(ThreadPool* pool, const Work& work) const {
        if (!pool || chunks_.size() < 2) {
            work(size_t(0), n_);
            return;
        }
        run_chunks(*pool, chunks_, [&](size_t, size_t first, size_t last) { work(first, last); });
    }

    size_t n_ = 0, nan_count_ = 0;
    bool descending_ = false, in_spare_ = false;
    K nan_key_ = 0;
    Buffer<K> keys_, spare_;
    Buffer<I> index_, spare_index_;
    std::vector<Chunk> chunks_;
};

namespace sort_detail {

// The lines of x along axis k: line l starts at (l / inner) * extent * inner + l % inner
// and steps by inner.
struct Lines {
    size_t count, extent, inner;
    size_t start(size_t l) const noexcept { return (l / inner) * extent * inner + l % inner; }
};

inline Lines lines_of(const std::vector<size_t>& shape, size_t k) {
    const size_t inner = extent_product(shape, k + 1, shape.size());
    const size_t extent = shape[k];
    const size_t count = extent == 0 ? 0 : extent_product(shape, 0, k) * inner;
    return {count, extent, inner};
}

// f(sorter, line start, pool) for every line, with a sorter per thread: a long
// line is sorted by all threads, many short ones are shared between them.
template <class T, class I, class F>
void for_each_line(const Lines& lines, F&& f) {
    if (lines.count == 0) return;
    if (lines.extent >= parallel_line_length) {
        LineSort<T, I> sorter;
        ThreadPool& pool = default_pool();
        for (size_t l = 0; l < lines.count; ++l) f(sorter, lines.start(l), &pool);
        return;
    }
    const bool on_pool = lines.count > 1 && lines.count * lines.extent >= parallel_lines_work;
    for_even_chunks(on_pool, lines.count, 1, [&](size_t first, size_t last) {
        LineSort<T, I> sorter;
        for (size_t l = first; l < last; ++l) f(sorter, lines.start(l), nullptr);
    });
}

// The narrowest position type a line of `extent` elements allows.
template <class F>
decltype(auto) with_position_type(size_t extent, F&& f) {
    if (extent <= std::numeric_limits<uint32_t>::max()) return f(uint32_t{});
    return f(uint64_t{});
}

} // namespace sort_detail

// x's lines along `axis` sorted ascending, or descending (ties keep their order
// either way). Floats in the total order -inf < ... < -0 < +0 < ... < +inf < NaN.
// An array without axes has no axis to sort along (std::out_of_range).
template <class T>
Array<T> sort(const Array<T>& x, int64_t axis, bool descending) {
    const size_t k = checked_axis(axis, x.ndim(), "sort");
    Array<T> out(x.shape(), Layout::RowMajor, no_fill);
    const sort_detail::Lines lines = sort_detail::lines_of(x.shape(), k);
    const ptrdiff_t step = static_cast<ptrdiff_t>(lines.inner);
    sort_detail::with_position_type(lines.extent, [&](auto position) {
        using I = decltype(position);
        sort_detail::for_each_line<T, I>(lines, [&](LineSort<T, I>& sorter, size_t start, ThreadPool* pool) {
            if (lines.extent >= lsd_line_length) {
                sorter.sort_values(x.data() + start, step, lines.extent, descending, out.data() + start, step, pool);
                return;
            }
            sorter.run(x.data() + start, step, lines.extent, descending, false, pool);
            sorter.write_values(x.data() + start, step, out.data() + start, step, pool);
        });
    });
    return out;
}

// The positions along `axis` that sort x's lines as sort() does (the stable order).
template <class T>
Array<int64_t> argsort(const Array<T>& x, int64_t axis, bool descending) {
    const size_t k = checked_axis(axis, x.ndim(), "argsort");
    Array<int64_t> out(x.shape(), Layout::RowMajor, no_fill);
    const sort_detail::Lines lines = sort_detail::lines_of(x.shape(), k);
    const ptrdiff_t step = static_cast<ptrdiff_t>(lines.inner);
    sort_detail::with_position_type(lines.extent, [&](auto position) {
        using I = decltype(position);
        sort_detail::for_each_line<T, I>(lines, [&](LineSort<T, I>& sorter, size_t start, ThreadPool* pool) {
            sorter.run(x.data() + start, step, lines.extent, descending, true, pool);
            sorter.write_positions(out.data() + start, step, pool);
        });
    });
    return out;
}

} // namespace velmora::sorting
