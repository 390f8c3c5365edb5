// Data entering as arrays: existing Arrays, PEP 3118 buffers and nested sequences.
#include "handle.hpp"
#include "docstrings.hpp"
#include "raw_integer.hpp"
#include "registry.hpp"
#include "velmora/core/shape.hpp"
#include "velmora/core/strided_copy.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace velmora::bindings {
namespace {

// ---- buffers ---------------------------------------------------------------

// Owns an acquired view so it is released on every path.
struct BufferView {
    Py_buffer view{};
    bool held = false;
    explicit BufferView(PyObject* o) {
        // Strides are asked for, so transposed, sliced and column-major exporters
        // hand over their memory as it lies; the import walks it and copies.
        if (PyObject_GetBuffer(o, &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) throw nb::python_error();
        held = true;
    }
    ~BufferView() { if (held) PyBuffer_Release(&view); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
};

bool is_unsigned_format(char f) {
    return f == 'B' || f == 'H' || f == 'I' || f == 'L' || f == 'N' || f == 'Q';
}
bool is_float_format(char f) { return f == 'd' || f == 'e' || f == 'f'; }

// The element type whose exported buffers have this format and item size.
std::optional<DType> own_buffer_type(char f, size_t s) {
    for (const ElementInfo& e : element_infos)
        if (e.buffer_format == f && e.size == s) return e.code;
    return std::nullopt;
}

// The natural element type of a format's first character, or nothing when the
// format cannot be read element by element at this item size: an element
// type's own format as that type, other integers and halves widened.
std::optional<DType> natural_buffer_type(char f, size_t s, bool format_missing) {
    if (format_missing) return s == 1 ? std::optional(DType::Int32) : std::nullopt;
    if (std::optional<DType> own = own_buffer_type(f, s)) return own;
    const bool int_size = s == 1 || s == 2 || s == 4 || s == 8;
    switch (f) {
    case 'b': case 'h': case 'n': case 'B': case 'H': case 'I':
        return int_size ? std::optional(DType::Int32) : std::nullopt;
    case 'i': case 'l':
        if (!int_size) return std::nullopt;
        return s <= 7 ? DType::Int32 : DType::Int64;
    case 'q': case 'L': case 'N': case 'Q':
        return int_size ? std::optional(DType::Int64) : std::nullopt;
    case 'e': return s == 2 ? std::optional(DType::Float32) : std::nullopt;
    default: return std::nullopt;
    }
}

int64_t read_buffer_integer(const unsigned char* p, char f, size_t s) {
    if (f == '?') return *p;
    return read_integer(p, s, is_unsigned_format(f));
}

double half_to_double(uint16_t h) {
    const int sign = h >> 15, e = (h >> 10) & 0x1f, m = h & 0x3ff;
    double v;
    if (e == 0) v = std::ldexp(static_cast<double>(m), -24);
    else if (e == 31) v = m == 0 ? HUGE_VAL : std::nan("");
    else v = std::ldexp(static_cast<double>(m + 1024), e - 25);
    return sign ? -v : v;
}

double read_buffer_float(const unsigned char* p, char f, size_t) {
    switch (f) {
    case '?': return *p ? 1.0 : 0.0;
    case 'd': { double v; std::memcpy(&v, p, 8); return v; }
    case 'f': { float v; std::memcpy(&v, p, 4); return v; }
    default: { uint16_t v; std::memcpy(&v, p, 2); return half_to_double(v); }
    }
}

template <class T>
T read_element(const unsigned char* p, char f, size_t s) {
    if constexpr (std::is_same_v<T, bool>) {
        // Whether the element's own value is non-zero (a NaN is), read at its own
        // width: never through a wider type than the element.
        if (f == '?') return *p != 0;
        if (is_float_format(f)) return read_buffer_float(p, f, s) != 0.0;
        return read_buffer_integer(p, f, s) != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (is_float_format(f) || f == '?') return static_cast<T>(read_buffer_float(p, f, s));
        return static_cast<T>(read_buffer_integer(p, f, s));
    } else {
        // Floating buffers convert by value (truncation toward zero), never by bytes.
        if (is_float_format(f)) return convert_element<T>(read_buffer_float(p, f, s));
        return convert_element<T>(read_buffer_integer(p, f, s));
    }
}

// True when the buffer's bytes already are the element representation of T.
template <class T>
bool same_representation(char f, size_t s) {
    if (s != sizeof(T)) return false;
    if constexpr (element_traits<T>.is_float) return f == element_traits<T>.buffer_format;
    else if constexpr (element_traits<T>.is_bool) return false; // bytes other than 0/1 must be normalised
    else return f == 'i' || f == 'l' || f == 'q' || f == 'n' || f == 'b' || f == 'h';
}

template <class T>
Array<T> import_buffer(const Py_buffer& v, char f, size_t s, bool on_pool) {
    std::vector<size_t> shape(static_cast<size_t>(v.ndim));
    for (int k = 0; k < v.ndim; ++k) shape[k] = static_cast<size_t>(v.shape[k]);
    if (shape.size() > max_ndim) throw std::invalid_argument("too many dimensions (at most 64)");
    Array<T> out(std::move(shape), Layout::RowMajor, no_fill);
    const size_t n = out.size(), nd = out.ndim();
    // Nothing to read (and an empty view's address may be null).
    if (n == 0) return out;
    T* dst = out.data();
    const auto* src = static_cast<const unsigned char*>(v.buf);

    const auto& shp = out.shape();
    const Py_ssize_t item = static_cast<Py_ssize_t>(s);
    const std::vector<Py_ssize_t> bstride =
        v.strides ? std::vector<Py_ssize_t>(v.strides, v.strides + nd) : row_major_strides(shp, item);
    // Without axes the one element is at the start: that is contiguous too.
    if (is_row_major_contiguous(shp, bstride, item)) {
        if (same_representation<T>(f, s)) {
            std::memcpy(static_cast<void*>(dst), src, n * sizeof(T));
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = read_element<T>(src + i * s, f, s);
        }
        return out;
    }
    if (same_representation<T>(f, s)) {
        copy_strided(src, shp, bstride, dst, on_pool, [](const unsigned char* p) {
            T x;
            std::memcpy(static_cast<void*>(&x), p, sizeof(T));
            return x;
        });
    } else {
        copy_strided(src, shp, bstride, dst, on_pool, [f, s](const unsigned char* p) { return read_element<T>(p, f, s); });
    }
    return out;
}

// The format's type character after an optional byte-order prefix that names
// this machine's own order ('@' and '=' always, '<' on little-endian and '>' or
// '!' on big-endian machines): such a prefix changes nothing about how the bytes
// are read. A prefix naming the other order leaves '\1', which no type matches.
// (Item widths come from the view's itemsize, so '=' and '@' need no more.)
char format_type(const char* format) {
    const char c = format[0];
    const bool little = std::endian::native == std::endian::little;
    const bool native = c == '@' || c == '=' || c == (little ? '<' : '>') || (!little && c == '!');
    if (native) return format[1];
    if (c == '<' || c == '>' || c == '!') return '\1';
    return c;
}

VelArray from_buffer(PyObject* o, std::optional<DType> dtype) {
    BufferView b(o);
    const Py_buffer& v = b.view;
    const bool missing = v.format == nullptr || v.format[0] == '\0';
    const char f = missing ? 'B' : format_type(v.format);
    const size_t s = static_cast<size_t>(v.itemsize);
    if (v.ndim > 0 && !v.shape) throw nb::type_error("unsupported buffer format");
    std::optional<DType> natural = natural_buffer_type(f, s, missing);
    // With an explicit dtype the format must still be one we know how to read.
    if (!natural && !(dtype && missing && (s == 1 || s == 2 || s == 4 || s == 8)))
        throw nb::type_error("unsupported buffer format");
    const DType code = dtype ? *dtype : *natural;
    return dispatch_dtype(code, [&](auto tag) {
        using T = decltype(tag);
        double n = 1.0;
        for (int k = 0; k < v.ndim; ++k) n *= static_cast<double>(v.shape[k]);
        // The view pins the exporter's memory until it is released, after this.
        const bool large = n >= release_threshold;
        return unlocked_if(large, [&] { return VelArray(import_buffer<T>(v, f, s, large)); });
    });
}

// ---- nested sequences ------------------------------------------------------

struct SequenceWalk {
    std::vector<size_t> shape;
    // Strong references: converting a leaf may run Python code (__float__,
    // __index__) that empties or rewrites the lists being read.
    std::vector<nb::object> leaves;
    bool seen_bool = false, seen_int = false, seen_float = false;
    int leaf_depth = -1;

    void walk(PyObject* seq, size_t depth) {
        if (depth >= max_ndim) throw nb::value_error("too many dimensions (at most 64)");
        if (leaf_depth >= 0 && depth > static_cast<size_t>(leaf_depth))
            throw nb::value_error("ragged nested sequence");
        const bool is_list = PyList_Check(seq);
        const size_t n = static_cast<size_t>(is_list ? PyList_GET_SIZE(seq) : PyTuple_GET_SIZE(seq));
        if (shape.size() <= depth) shape.push_back(n);
        else if (shape[depth] != n) throw nb::value_error("ragged nested sequence");
        for (size_t i = 0; i < n; ++i) {
            PyObject* item = is_list ? PyList_GET_ITEM(seq, i) : PyTuple_GET_ITEM(seq, i);
            if (PyList_Check(item) || PyTuple_Check(item)) {
                walk(item, depth + 1);
                continue;
            }
            switch (scalar_kind(item)) {
            case 1: seen_bool = true; break;
            case 2: seen_int = true; break;
            case 3: seen_float = true; break;
            default: throw nb::type_error("velmora arrays only support bool, int and float elements");
            }
            // A number beside a list at one depth is as ragged as two lengths.
            if (leaf_depth < 0) leaf_depth = static_cast<int>(depth);
            if (leaf_depth != static_cast<int>(depth) || shape.size() > depth + 1)
                throw nb::value_error("ragged nested sequence");
            leaves.push_back(nb::borrow(item));
        }
    }
};

template <class T>
T sequence_leaf(PyObject* item) {
    if constexpr (std::is_same_v<T, bool>) {
        return nb::cast<bool>(nb::handle(item));
    } else if constexpr (std::is_floating_point_v<T>) {
        if (PyFloat_CheckExact(item)) return static_cast<T>(PyFloat_AS_DOUBLE(item));
        return static_cast<T>(nb::cast<double>(nb::handle(item)));
    } else {
        if (PyFloat_Check(item)) {
            double d = PyFloat_AS_DOUBLE(item);
            if (std::isnan(d) || std::trunc(d) != d)
                throw nb::type_error("cannot convert non-integral float to integer dtype");
            return convert_element<T>(d);
        }
        if (PyLong_CheckExact(item)) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
            if (overflow) throw std::bad_cast();
            return convert_element<T>(static_cast<int64_t>(v));
        }
        return convert_element<T>(nb::cast<int64_t>(nb::handle(item)));
    }
}

VelArray from_sequence(PyObject* o, std::optional<DType> dtype) {
    SequenceWalk w;
    w.walk(o, 0);
    // Without leaves (only empty lists) nothing names a type: f64, as in NumPy.
    DType code = dtype ? *dtype
                 : w.seen_float || w.leaves.empty() ? DType::Float64
                 : w.seen_int                        ? DType::Int64
                                                     : DType::Bool;
    return dispatch_dtype(code, [&](auto tag) {
        using T = decltype(tag);
        Array<T> out(std::move(w.shape), Layout::RowMajor, no_fill);
        T* dst = out.data();
        const size_t n = w.leaves.size();
        for (size_t i = 0; i < n; ++i) dst[i] = sequence_leaf<T>(w.leaves[i].ptr());
        return VelArray(std::move(out));
    });
}

} // namespace

VelArray to_array(nb::handle data, nb::handle dtype_arg) {
    std::optional<DType> dtype = parse_dtype(dtype_arg);
    PyObject* o = data.ptr();
    if (is_array(data)) {
        const VelArray& h = handle_of(data);
        return unlocked_if(static_cast<double>(size_of(h)) >= release_threshold,
                           [&] { return dtype ? convert(h, *dtype) : VelArray(h); });
    }
    if (PyObject_CheckBuffer(o)) return from_buffer(o, dtype);
    if (PyList_Check(o) || PyTuple_Check(o)) return from_sequence(o, dtype);
    throw nb::type_error("expected a sequence, buffer, or velmora Array");
}

void register_input_functions(nb::module_& m) {
    m.def("array", [](nb::handle data, nb::handle dtype) { return to_array(data, dtype); },
          nb::arg("data").none(), nb::arg("dtype") = nb::none(),
          nb::sig("def array(data: object, dtype: DType | None = None) -> Array"), doc::array);
    m.def("asarray", [](nb::handle data, nb::handle dtype_arg) -> nb::object {
        std::optional<DType> dtype = parse_dtype(dtype_arg);
        if (is_array(data)) {
            const VelArray& h = handle_of(data);
            if (dtype && *dtype != dtype_code(h))
                return nb::cast(unlocked_if(static_cast<double>(size_of(h)) >= release_threshold,
                                            [&] { return convert(h, *dtype); }));
            return nb::borrow(data);
        }
        return nb::cast(to_array(data, dtype_arg));
    }, nb::arg("data").none(), nb::arg("dtype") = nb::none(),
       nb::sig("def asarray(data: object, dtype: DType | None = None) -> Array"), doc::asarray);
}

} // namespace velmora::bindings
