// Subscripts: reading and writing with ints, slices, None, ..., index arrays and
// masks. The key is parsed here; the engine plans, checks, gathers and scatters.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "velmora/indexing/indexing.hpp"

#include <deque>

namespace velmora::bindings {
namespace {

// The components of a key and the arrays they borrow: index arrays the key
// converted or widened are owned here, arrays passed in the key are kept alive
// by `held`.
struct ParsedKey {
    std::vector<KeyItem> items;
    std::deque<VelArray> owned;       // deque: growing it moves no element
    std::deque<Array<int64_t>> widened;
    std::vector<nb::object> held;
    size_t array_elements = 0;        // of all index arrays and masks
    bool all_integers = true;
};

void add_array(const VelArray& h, bool from_sequence, ParsedKey& k) {
    const DType code = dtype_code(h);
    const size_t n = size_of(h);
    k.array_elements += n;
    if (code == DType::Bool) {
        k.all_integers = false;
        k.items.push_back(KeyItem::of(held<Array<bool>>(h)));
        return;
    }
    if (code == DType::Int64 || code == DType::Int32) {
        // A 0-d integer array indexes as the integer it holds, as in NumPy.
        if (ndim_of(h) == 0) {
            k.items.push_back(KeyItem::integer(code == DType::Int64 ? held<Array<int64_t>>(h).data()[0]
                                                                    : held<Array<int32_t>>(h).data()[0]));
            return;
        }
        k.all_integers = false;
        if (code == DType::Int64) k.items.push_back(KeyItem::of(held<Array<int64_t>>(h)));
        else k.items.push_back(KeyItem::of(k.widened.emplace_back(held<Array<int32_t>>(h).astype<int64_t>())));
        return;
    }
    // `[]` converts to an empty f64 array; as a key it selects nothing.
    if (from_sequence && n == 0) {
        k.all_integers = false;
        k.items.push_back(KeyItem::of(k.widened.emplace_back(shape_of(h), Layout::RowMajor)));
        return;
    }
    throw nb::index_error("arrays used as indices must be of integer (or boolean) type");
}

void add_component(nb::handle c, ParsedKey& k) {
    PyObject* p = c.ptr();
    if (PySlice_Check(p)) {
        Py_ssize_t start, stop, step;
        if (PySlice_Unpack(p, &start, &stop, &step) < 0) throw nb::python_error();
        k.all_integers = false;
        k.items.push_back(KeyItem::slice(start, stop, step));
    } else if (PyLong_Check(p)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow) throw std::bad_cast();
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        k.items.push_back(KeyItem::integer(v));
    } else if (p == Py_None) {
        k.all_integers = false;
        k.items.push_back(KeyItem::new_axis());
    } else if (p == Py_Ellipsis) {
        k.all_integers = false;
        k.items.push_back(KeyItem::ellipsis());
    } else if (is_array(c)) {
        k.held.push_back(nb::borrow(c));
        add_array(handle_of(c), false, k);
    } else if (PyObject_CheckBuffer(p) || PyList_Check(p) || PyTuple_Check(p)) {
        const bool sequence = PyList_Check(p) || PyTuple_Check(p);
        add_array(k.owned.emplace_back(to_array(c, nb::none())), sequence, k);
    } else if (PyIndex_Check(p)) {
        nb::object i = nb::steal(PyNumber_Index(p));
        if (!i.is_valid()) throw nb::python_error();
        add_component(i, k);
    } else {
        throw nb::type_error("indices must be integers or slices");
    }
}

void parse_key(nb::handle key, ParsedKey& k) {
    PyObject* p = key.ptr();
    if (PyTuple_Check(p)) {
        // The tuple holds its items for as long as the key is parsed and used.
        const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(p));
        for (size_t i = 0; i < n; ++i) add_component(PyTuple_GET_ITEM(p, i), k);
    } else {
        add_component(key, k);
    }
}

// The mask when the key is one boolean array over the leading axes of `a`: then
// reading packs rows and writing a scalar fills them, with no list of offsets.
template <class T>
const Array<bool>* leading_mask(const ParsedKey& k, const Array<T>& a) {
    if (k.items.size() != 1 || k.items[0].kind != KeyItem::Kind::Mask) return nullptr;
    const Array<bool>& m = *k.items[0].mask;
    if (m.ndim() == 0 || m.ndim() > a.ndim()) return nullptr;
    if (!std::equal(m.shape().begin(), m.shape().end(), a.shape().begin())) return nullptr;
    return &m;
}

bool large_work(const ParsedKey& k, size_t size) {
    return static_cast<double>(size) >= release_threshold || static_cast<double>(k.array_elements) >= release_threshold;
}

// a[i, j, ...] with one plain int per axis: the offset straight from the key.
bool integer_key_offset(const VelArray& h, PyObject* key, size_t& offset) {
    const auto& shape = shape_of(h);
    const auto& strides = strides_of(h);
    const size_t nd = shape.size();
    // An array with no axes has no integer index: its key () selects the whole array.
    if (nd == 0) return false;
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
    offset = 0;
    for (size_t ax = 0; ax < nd; ++ax) {
        const size_t p = indexing_detail::wrap_index(index[ax], shape[ax]);
        if (p == SIZE_MAX) throw nb::index_error("index out of bounds");
        offset += p * strides[ax];
    }
    return true;
}

nb::object getitem(const VelArray& h, nb::handle key) {
    size_t offset;
    if (integer_key_offset(h, key.ptr(), offset))
        return visit([&](const auto& a) { return scalar_object(a.data()[offset]); }, h);
    ParsedKey k;
    parse_key(key, k);
    return visit([&](const auto& a) -> nb::object {
        const bool large = large_work(k, a.size());
        if (k.all_integers) {
            const Selection s = plan_selection(a.shape(), a.strides(), k.items, false);
            if (s.scalar) return scalar_object(a.data()[s.base]);
        }
        if (const Array<bool>* m = leading_mask(k, a))
            return nb::cast(unlocked_if(large, [&] { return VelArray(compress_leading(a, *m, large)); }));
        return nb::cast(unlocked_if(large, [&] {
            return VelArray(gather(a, plan_selection(a.shape(), a.strides(), k.items, large, true), large));
        }));
    }, h);
}

// A scalar value converted by the element type's rules for single elements.
template <class T>
T assigned_value(nb::handle v) {
    if constexpr (std::is_same_v<T, bool>) return nb::cast<bool>(v);
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(nb::cast<double>(v));
    else return convert_element<T>(nb::cast<int64_t>(v));
}

void setitem(VelArray& h, nb::handle key, nb::handle value) {
    size_t offset;
    if (scalar_kind(value) != 0 && integer_key_offset(h, key.ptr(), offset)) {
        visit([&](auto& a) { a.data()[offset] = assigned_value<element_of<decltype(a)>>(value); }, h);
        return;
    }
    ParsedKey k;
    parse_key(key, k);
    PyObject* v = value.ptr();
    const bool scalar = scalar_kind(value) != 0;
    if (!scalar && !is_array(value) && !PyObject_CheckBuffer(v) && !PyList_Check(v) && !PyTuple_Check(v))
        throw nb::type_error("assignment value must be a scalar");
    visit([&](auto& a) {
        using T = element_of<decltype(a)>;
        // The value in the array's element type. An array of that type is used as it
        // is, unless it is the target itself: a copy then keeps what is read apart
        // from what is written. Everything else converts by the rules of `array`.
        std::optional<T> one;
        std::optional<VelArray> converted;
        const Array<T>* values = nullptr;
        if (scalar) {
            one = assigned_value<T>(value);
        } else {
            const Array<T>* same = is_array(value) ? std::get_if<Array<T>>(&handle_of(value).value) : nullptr;
            if (same && same != &a) {
                k.held.push_back(nb::borrow(value));
                values = same;
            } else {
                converted.emplace(to_array(value, dtype_object(a.dtype())));
                values = &held<Array<T>>(*converted);
            }
        }
        const bool large = large_work(k, a.size());
        if (one) {
            if (const Array<bool>* m = leading_mask(k, a)) {
                unlocked_if(large, [&] { fill_leading(a, *m, *one, large); });
                return;
            }
        }
        unlocked_if(large, [&] {
            const Selection s = plan_selection(a.shape(), a.strides(), k.items, large);
            if (one) scatter_value(a, s, *one, large);
            else scatter(a, s, *values, large);
        });
    }, h);
}

} // namespace

void bind_indexing(ArrayClass& cls) {
    cls.def("__getitem__", &getitem, nb::arg().none(), nb::sig("def __getitem__(self, key: object, /) -> typing.Any"), doc::array_getitem)
        .def("__setitem__", &setitem, nb::arg().none(), nb::arg().none(),
             nb::sig("def __setitem__(self, key: object, value: object, /) -> None"), doc::array_setitem);
}

} // namespace velmora::bindings
