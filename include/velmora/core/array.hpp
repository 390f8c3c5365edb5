#pragma once
// Array<T>: a dense n-d array that owns its storage, stored row-major.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "velmora/core/block_cache.hpp"
#include "velmora/core/dtype.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/kernels/vector_kernels.hpp"

namespace velmora {

// Storage order. Every array is stored row-major: element-wise kernels, axis folds,
// conversions and copies all read storage in row-major order, so the constructor
// refuses ColMajor rather than build an array they would misread.
enum class Layout : uint8_t { RowMajor = 0, ColMajor = 1 };

struct no_fill_t {};
inline constexpr no_fill_t no_fill{};

// Contiguous element storage from the C allocator, which recycles freed blocks
// without new page faults, and hands large zeroed blocks out as fresh pages that
// are only zeroed when first touched. Elements start on a 64-byte boundary, so a
// full-width vector load or store never straddles two cache lines: the C
// allocator aligns to 16 bytes only (large blocks sit 16 bytes past a page
// start), and a dot of 10^5 doubles measured 15-20% slower at those offsets.
// Large blocks are offered huge pages, since first-touch page faults otherwise
// dominate one pass over fresh memory; freed large blocks go to the block cache
// (block_cache.hpp) for the next array of about their size. `bool` is stored one
// byte per element so element addresses can be handed out.
template <class T>
class Buffer {
public:
    static constexpr size_t huge_page_threshold = size_t(1) << 22;
    static constexpr size_t alignment = 64;

    Buffer() = default;
    Buffer(size_t n, bool zero) { allocate(n, zero); }
    Buffer(const Buffer& o) {
        allocate(o.n_, false);
        if (n_) std::memcpy(static_cast<void*>(ptr_), o.ptr_, n_ * sizeof(T));
    }
    Buffer(Buffer&& o) noexcept
        : block_(std::exchange(o.block_, nullptr)), ptr_(std::exchange(o.ptr_, nullptr)), n_(std::exchange(o.n_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    Buffer& operator=(const Buffer& o) {
        if (this != &o) { Buffer tmp(o); swap(tmp); }
        return *this;
    }
    Buffer& operator=(Buffer&& o) noexcept {
        if (this != &o) { Buffer tmp(std::move(o)); swap(tmp); }
        return *this;
    }
    ~Buffer() {
        if (!block_) return;
        if constexpr (block_cache_enabled) block_cache().give(block_, capacity_);
        else std::free(block_);
    }

    void swap(Buffer& o) noexcept {
        std::swap(block_, o.block_);
        std::swap(ptr_, o.ptr_);
        std::swap(n_, o.n_);
        std::swap(capacity_, o.capacity_);
    }
    T* data() noexcept { return ptr_; }
    const T* data() const noexcept { return ptr_; }
    size_t size() const noexcept { return n_; }
    T& operator[](size_t i) noexcept { return ptr_[i]; }
    const T& operator[](size_t i) const noexcept { return ptr_[i]; }

private:
    // An empty buffer still holds one (unused) element, so data() is never null:
    // copying zero elements from or to it is then defined.
    void allocate(size_t n, bool zero) {
        const size_t bytes = std::max<size_t>(n, 1) * sizeof(T); // checked by the caller: at most PTRDIFF_MAX
        const size_t padded = bytes + (alignment - 1);
        size_t capacity = padded;
        // Zeroed storage comes fresh from the system, zeroed as it is touched;
        // other large storage may reuse a block with its pages mapped.
        void* block = nullptr;
        if constexpr (block_cache_enabled)
            if (!zero && padded >= BlockCache::min_block) block = block_cache().take(padded, capacity);
        const bool reused = block != nullptr;
        if (!reused) block = zero ? std::calloc(1, padded) : std::malloc(padded);
        if (!block) throw std::bad_alloc();
        const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + (alignment - 1)) & ~uintptr_t(alignment - 1);
        void* p = static_cast<char*>(block) + (start - reinterpret_cast<uintptr_t>(block));
#ifdef MADV_HUGEPAGE
        if (bytes >= huge_page_threshold && !reused) {
            constexpr uintptr_t page = 4096;
            uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
            uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
            if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
        }
#endif
        block_ = block;
        ptr_ = static_cast<T*>(p);
        n_ = n;
        capacity_ = capacity;
    }

    void* block_ = nullptr; // what the allocator returned, and what is freed
    T* ptr_ = nullptr;      // the first element: block_ rounded up to the alignment
    size_t n_ = 0;
    size_t capacity_ = 0;   // bytes in block_
};

// Conversion of one element between element types. Float-to-integer conversion of
// NaN, infinities and out-of-range values yields the most negative value of the
// target, as the x86-64 truncating instructions do, but without undefined behaviour.
template <class U, class T>
inline U convert_element(T x) noexcept {
    if constexpr (std::is_same_v<U, T>) {
        return x;
    } else if constexpr (std::is_same_v<U, bool>) {
        return x != T(0);
    } else if constexpr (std::is_same_v<T, bool>) {
        return x ? U(1) : U(0);
    } else if constexpr (std::is_floating_point_v<T> && std::is_integral_v<U>) {
        // 2^(bits-1) as a double is exact; the lower bound is exact too.
        constexpr double hi = -static_cast<double>(std::numeric_limits<U>::min());
        constexpr double lo = static_cast<double>(std::numeric_limits<U>::min());
        double d = static_cast<double>(x);
        if (d >= lo && d < hi) return static_cast<U>(d);
        return std::numeric_limits<U>::min();
    } else if constexpr (std::is_integral_v<T> && std::is_integral_v<U>) {
        using UU = std::make_unsigned_t<U>;
        return static_cast<U>(static_cast<UU>(x)); // keep the low bits
    } else {
        return static_cast<U>(x);
    }
}

template <class T>
class Array {
    static_assert(is_element_v<T>, "unsupported element type");

public:
    using value_type = T;

    Array(std::vector<size_t> shape, Layout layout = Layout::RowMajor)
        : Array(std::move(shape), layout, true) {}
    Array(std::vector<size_t> shape, Layout layout, no_fill_t) : Array(std::move(shape), layout, false) {}

    Array(const Array&) = default;
    Array(Array&&) noexcept = default;
    Array& operator=(const Array&) = default;
    Array& operator=(Array&&) noexcept = default;
    ~Array() = default;

    T* data() noexcept { return data_.data(); }
    const T* data() const noexcept { return data_.data(); }
    size_t size() const noexcept { return size_; }
    size_t ndim() const noexcept { return shape_.size(); }
    const std::vector<size_t>& shape() const noexcept { return shape_; }
    const std::vector<size_t>& strides() const noexcept { return strides_; }
    DType dtype() const noexcept { return dtype_of<T>; }
    Layout layout() const noexcept { return Layout::RowMajor; }

    T& flat(size_t i) {
        if (i >= size_) throw std::out_of_range("Array index out of bounds");
        return data_[i];
    }
    const T& flat(size_t i) const { return const_cast<Array*>(this)->flat(i); }

    T& at(size_t i, size_t j) {
        if (ndim() != 2) throw std::logic_error("at(i,j) requires ndim==2");
        if (i >= shape_[0] || j >= shape_[1]) throw std::out_of_range("at(i,j) out of bounds");
        return data_[i * strides_[0] + j * strides_[1]];
    }
    const T& at(size_t i, size_t j) const { return const_cast<Array*>(this)->at(i, j); }

    // In place. A different element count keeps the leading elements and pads with
    // zeros. The new shape has at least one axis and no zero extent.
    void reshape(std::vector<size_t> new_shape) {
        require_positive_extents(new_shape);
        size_t n = checked_element_count(new_shape, sizeof(T));
        if (n != size_) {
            Buffer<T> fresh(n, true);
            std::memcpy(static_cast<void*>(fresh.data()), data_.data(), std::min(n, size_) * sizeof(T));
            data_.swap(fresh);
            size_ = n;
        }
        shape_ = std::move(new_shape);
        compute_strides();
    }

    // Copy of the array with the same elements under another (checked) shape, with
    // at least one axis and no zero extent.
    Array reshaped(std::vector<size_t> new_shape) const {
        require_positive_extents(new_shape);
        Array out(std::move(new_shape), Layout::RowMajor, no_fill);
        size_t common = std::min(out.size_, size_);
        std::memcpy(static_cast<void*>(out.data()), data(), common * sizeof(T));
        if (out.size_ > common)
            std::memset(static_cast<void*>(out.data() + common), 0, (out.size_ - common) * sizeof(T));
        return out;
    }

    Array transpose() const {
        if (ndim() != 2) throw std::logic_error("transpose requires 2-D");
        const size_t rows = shape_[0], cols = shape_[1];
        Array out({cols, rows}, Layout::RowMajor, no_fill);
        // Tiled so both sides stay in cache; every element is written exactly once.
        constexpr size_t tile = 32;
        const size_t rs = strides_[0], cs = strides_[1];
        const T* src = data();
        T* dst = out.data();
        for (size_t i0 = 0; i0 < rows; i0 += tile)
            for (size_t j0 = 0; j0 < cols; j0 += tile) {
                size_t i1 = std::min(i0 + tile, rows), j1 = std::min(j0 + tile, cols);
                for (size_t i = i0; i < i1; ++i)
                    for (size_t j = j0; j < j1; ++j) dst[j * rows + i] = src[i * rs + j * cs];
            }
        return out;
    }

    template <class U>
    Array<U> astype() const {
        Array<U> out(shape_, Layout::RowMajor, no_fill);
        const T* src = data();
        U* dst = out.data();
        // Between the float types the vector kernels round exactly as the cast does.
        if constexpr (std::is_same_v<T, float> && std::is_same_v<U, double>)
            kernels::map_table().widen_f32(src, dst, size_);
        else if constexpr (std::is_same_v<T, double> && std::is_same_v<U, float>)
            kernels::map_table().narrow_f64(src, dst, size_);
        else
            for (size_t i = 0; i < size_; ++i) dst[i] = convert_element<U>(src[i]);
        return out;
    }

private:
    Array(std::vector<size_t> shape, Layout layout, bool zero) : shape_(std::move(shape)) {
        if (layout != Layout::RowMajor) throw std::invalid_argument("Array: only row-major storage is supported");
        size_ = checked_element_count(shape_, sizeof(T));
        data_ = Buffer<T>(size_, zero);
        compute_strides();
    }

    void compute_strides() { strides_ = row_major_strides(shape_); }

    Buffer<T> data_;
    size_t size_ = 0;
    std::vector<size_t> shape_;
    std::vector<size_t> strides_;
};

} // namespace velmora
