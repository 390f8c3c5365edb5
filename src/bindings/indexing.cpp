// Subscripts: integer and slice reads, single-element writes.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "velmora/core/shape.hpp"

#include <array>
#include <cstring>

namespace velmora::bindings {
namespace {

// Trivially constructible, so a key's stack storage costs nothing to set up.
struct IndexItem {
    bool is_slice;
    int64_t index;
    // Slice bounds as the interpreter unpacks them (clipped to 64 bits, None encoded).
    Py_ssize_t start, stop, step;
};

// A parsed key: at most max_ndim items, kept on the stack so that scalar
// reads allocate nothing.
struct ParsedKey {
    std::array<IndexItem, max_ndim> items;
    size_t count = 0;
    bool all_integers = true;
};

IndexItem parse_component(PyObject* c) {
    IndexItem item{false, 0, 0, 0, 1};
    if (PySlice_Check(c)) {
        item.is_slice = true;
        if (PySlice_Unpack(c, &item.start, &item.stop, &item.step) < 0) throw nb::python_error();
        return item;
    }
    if (PyLong_Check(c)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(c, &overflow);
        if (overflow) throw std::bad_cast();
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        item.index = v;
        return item;
    }
    throw nb::type_error("indices must be integers or slices");
}

void parse_index(nb::handle key, size_t ndim, ParsedKey& out) {
    PyObject* k = key.ptr();
    if (PyTuple_Check(k)) {
        const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(k));
        for (size_t i = 0; i < n; ++i) {
            IndexItem item = parse_component(PyTuple_GET_ITEM(k, i));
            if (i < max_ndim) out.items[i] = item;
        }
        if (n > ndim) throw nb::index_error("too many indices");
        out.count = n;
    } else {
        out.items[0] = parse_component(k);
        if (ndim < 1) throw nb::index_error("too many indices");
        out.count = 1;
    }
    for (size_t i = 0; i < out.count; ++i) out.all_integers = out.all_integers && !out.items[i].is_slice;
    for (; out.count < ndim; ++out.count) {
        out.items[out.count] = IndexItem{true, 0, 0, PY_SSIZE_T_MAX, 1};
        out.all_integers = false;
    }
}

size_t normalize_index(int64_t i, size_t n) {
    // Compare in unsigned after the shift so no sum can overflow.
    uint64_t u = static_cast<uint64_t>(i);
    if (i < 0) u += n;
    if ((i < 0 && static_cast<uint64_t>(-(i + 1)) >= n) || u >= n) throw nb::index_error("index out of bounds");
    return static_cast<size_t>(u);
}

struct SliceRange {
    size_t start;
    size_t length;
    int64_t step;
};

// Python's own slice rules; the interpreter's adjustment cannot overflow.
SliceRange normalize_slice(const IndexItem& item, size_t n) {
    Py_ssize_t start = item.start, stop = item.stop;
    Py_ssize_t len = PySlice_AdjustIndices(static_cast<Py_ssize_t>(n), &start, &stop, item.step);
    if (len == 0) return {0, 0, item.step};
    return {static_cast<size_t>(start), static_cast<size_t>(len), item.step};
}

// Offset of the element at index_at(ax) on each of the first `count` axes, every
// index checked against its extent.
template <class IndexAt>
size_t checked_offset(size_t count, const std::vector<size_t>& shape, const std::vector<size_t>& strides,
                      IndexAt index_at) {
    size_t off = 0;
    for (size_t ax = 0; ax < count; ++ax) off += normalize_index(index_at(ax), shape[ax]) * strides[ax];
    return off;
}

size_t element_offset(const ParsedKey& key, const std::vector<size_t>& shape, const std::vector<size_t>& strides) {
    return checked_offset(key.count, shape, strides, [&](size_t ax) { return key.items[ax].index; });
}

template <class T>
Array<T> select(const Array<T>& a, const ParsedKey& key) {
    const auto& shape = a.shape();
    const auto& strides = a.strides();
    size_t base = 0;
    std::vector<size_t> out_shape;
    std::vector<int64_t> step;   // element step of each kept axis
    for (size_t ax = 0; ax < key.count; ++ax) {
        const IndexItem& it = key.items[ax];
        if (!it.is_slice) {
            base += normalize_index(it.index, shape[ax]) * strides[ax];
            continue;
        }
        SliceRange r = normalize_slice(it, shape[ax]);
        base += r.start * strides[ax];
        out_shape.push_back(r.length);
        // With two or more positions start + k*step stays within the axis, so
        // |step| < extent and the product is in range. One position or none
        // never steps, and the step (up to 2^63 - 1) must not be multiplied at all.
        step.push_back(r.length <= 1 ? 0 : r.step * static_cast<int64_t>(strides[ax]));
    }
    Array<T> out(std::move(out_shape), Layout::RowMajor, no_fill);
    // An empty selection reads nothing (and an empty axis has no position whose
    // offset the base could be).
    if (out.size() == 0) return out;
    const size_t nd = out.ndim(), inner = out.shape()[nd - 1];
    const int64_t inner_step = step[nd - 1];
    const T* src = a.data() + base;
    T* dst = out.data();
    Odometer<int64_t, 1> rows(out.shape(), nd - 1, {step.data()});
    do {
        const T* s = src + rows.offset(0);
        if (inner_step == 1) {
            std::memcpy(static_cast<void*>(dst), s, inner * sizeof(T));
        } else {
            for (size_t k = 0; k < inner; ++k) dst[k] = s[static_cast<int64_t>(k) * inner_step];
        }
        dst += inner;
    } while (rows.next());
    return out;
}

// a[i, j, ...] with one plain int per axis: the offset straight from the key.
bool integer_key_offset(const VelArray& h, PyObject* key, size_t& offset) {
    const auto& shape = shape_of(h);
    const auto& strides = strides_of(h);
    const size_t nd = shape.size();
    PyObject* const* items = &key;
    if (PyTuple_CheckExact(key)) {
        if (static_cast<size_t>(PyTuple_GET_SIZE(key)) != nd) return false;
        items = &PyTuple_GET_ITEM(key, 0);
    } else if (nd != 1) {
        return false;
    }
    for (size_t ax = 0; ax < nd; ++ax)
        if (!PyLong_CheckExact(items[ax])) return false;
    // Every component is converted before any is bounds-checked, as in the general path.
    int64_t index[max_ndim];
    for (size_t ax = 0; ax < nd; ++ax) {
        int overflow = 0;
        index[ax] = PyLong_AsLongLongAndOverflow(items[ax], &overflow);
        if (overflow) throw std::bad_cast();
    }
    offset = checked_offset(nd, shape, strides, [&](size_t ax) { return index[ax]; });
    return true;
}

nb::object getitem(const VelArray& h, nb::handle key) {
    size_t offset;
    if (integer_key_offset(h, key.ptr(), offset))
        return visit([&](const auto& a) { return scalar_object(a.data()[offset]); }, h);
    ParsedKey k;
    parse_index(key, ndim_of(h), k);
    return visit([&](const auto& a) -> nb::object {
        if (k.all_integers) return scalar_object(a.data()[element_offset(k, a.shape(), a.strides())]);
        // The result's size is known only once the slices are normalised; the
        // source's size bounds it and decides whether to release the lock.
        const bool large = static_cast<double>(a.size()) >= release_threshold;
        return nb::cast(unlocked_if(large, [&] { return VelArray(select(a, k)); }));
    }, h);
}

template <class T>
T assigned_value(nb::handle v) {
    if constexpr (std::is_same_v<T, bool>) return nb::cast<bool>(v);
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(nb::cast<double>(v));
    else return convert_element<T>(nb::cast<int64_t>(v));
}

void setitem(VelArray& h, nb::handle key, nb::handle value) {
    size_t offset;
    if (scalar_kind(value) != 0 && integer_key_offset(h, key.ptr(), offset)) {
        visit([&](auto& a) {
            using T = std::remove_reference_t<decltype(a.data()[0])>;
            a.data()[offset] = assigned_value<T>(value);
        }, h);
        return;
    }
    ParsedKey k;
    parse_index(key, ndim_of(h), k);
    if (!k.all_integers) throw nb::type_error("slice assignment is not supported yet");
    if (scalar_kind(value) == 0) throw nb::type_error("assignment value must be a scalar");
    visit([&](auto& a) {
        using T = std::remove_reference_t<decltype(a.data()[0])>;
        const size_t off = element_offset(k, a.shape(), a.strides());
        a.data()[off] = assigned_value<T>(value);
    }, h);
}

} // namespace

void bind_indexing(ArrayClass& cls) {
    cls.def("__getitem__", &getitem, nb::arg().none(), nb::sig("def __getitem__(self, key: object, /) -> typing.Any"), doc::array_getitem)
        .def("__setitem__", &setitem, nb::arg().none(), nb::arg().none(),
             nb::sig("def __setitem__(self, key: object, value: object, /) -> None"), doc::array_setitem);
}

} // namespace velmora::bindings
