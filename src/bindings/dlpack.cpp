// DLPack exchange: Array.__dlpack__ lends the array's own storage (writable, no
// copy) to any DLPack consumer, and from_dlpack copies any CPU producer's tensor
// into a new Array. The structures are the DLPack ABI, versions 0.x (unversioned
// capsule "dltensor") and 1.x ("dltensor_versioned").
#include "handle.hpp"
#include "docstrings.hpp"
#include "raw_integer.hpp"
#include "registry.hpp"
#include "state.hpp"
#include "velmora/core/shape.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmora::bindings {
namespace {

// ---- the DLPack ABI ------------------------------------------------------------

struct DLDevice {
    int32_t device_type;
    int32_t device_id;
};
struct DLDataType {
    uint8_t code;
    uint8_t bits;
    uint16_t lanes;
};
struct DLTensor {
    void* data;
    DLDevice device;
    int32_t ndim;
    DLDataType dtype;
    int64_t* shape;
    int64_t* strides;  // in elements; null means compact row-major
    uint64_t byte_offset;
};
struct DLManagedTensor {
    DLTensor dl_tensor;
    void* manager_ctx;
    void (*deleter)(DLManagedTensor*);
};
struct DLPackVersion {
    uint32_t major;
    uint32_t minor;
};
struct DLManagedTensorVersioned {
    DLPackVersion version;
    void* manager_ctx;
    void (*deleter)(DLManagedTensorVersioned*);
    uint64_t flags;
    DLTensor dl_tensor;
};

constexpr int32_t dl_cpu = 1;
constexpr uint8_t dl_int = 0, dl_uint = 1, dl_float = 2, dl_bool = 6;
constexpr uint64_t dl_flag_is_copied = 1u << 1;
constexpr uint32_t dl_major = 1, dl_minor = 0;

template <class M> struct CapsuleNames;
template <> struct CapsuleNames<DLManagedTensor> {
    static constexpr const char* fresh = "dltensor";
    static constexpr const char* used = "used_dltensor";
};
template <> struct CapsuleNames<DLManagedTensorVersioned> {
    static constexpr const char* fresh = "dltensor_versioned";
    static constexpr const char* used = "used_dltensor_versioned";
};

// ---- export ----------------------------------------------------------------------

// Everything one exported tensor owns: the managed tensor itself, its shape and
// strides, and a reference to the Array whose storage it lends. Holding that
// reference pins the storage exactly as a buffer view does.
template <class M>
struct Export {
    M managed{};
    PyObject* owner = nullptr;
    std::vector<int64_t> shape, strides;
};

// Drops the export's reference to its Array. The consumer may call from any
// thread, with or without the interpreter lock, and also while the interpreter
// shuts down: a NumPy array left in a module's globals is freed during shutdown,
// after Py_IsInitialized() has turned false but while the interpreter still runs
// on the finalizing thread, and its reference must be dropped then (or the Array
// and with it the whole module is reported leaked). Once the binding library has
// been torn down, or from another thread during shutdown (which the interpreter
// would end when it asks for the lock), the reference is left alone.
void drop_owner(PyObject* owner) {
    if (!nb::is_alive()) return;
    if (Py_IsInitialized()) {
        PyGILState_STATE g = PyGILState_Ensure();
        Py_DECREF(owner);
        PyGILState_Release(g);
    } else if (PyGILState_Check()) {
        Py_DECREF(owner);
    }
}

// Called by the consumer when it is done, exactly once.
template <class M>
void release_export(M* managed) {
    auto* ctx = static_cast<Export<M>*>(managed->manager_ctx);
    if (ctx->owner) drop_owner(ctx->owner);
    delete ctx;
}

// A capsule nobody consumed still owns its tensor.
template <class M>
void capsule_destructor(PyObject* capsule) {
    if (PyCapsule_IsValid(capsule, CapsuleNames<M>::fresh)) {
        auto* managed = static_cast<M*>(PyCapsule_GetPointer(capsule, CapsuleNames<M>::fresh));
        managed->deleter(managed);
    }
}

// The DLPack description of an element type: its kind and width, one lane.
constexpr DLDataType dl_dtype(const ElementInfo& e) {
    const uint8_t kind = e.is_bool ? dl_bool : e.is_float ? dl_float : dl_int;
    return {kind, static_cast<uint8_t>(8 * e.size), 1};
}

template <class M>
nb::object export_capsule(nb::handle owner, bool copied) {
    const VelArray& h = handle_of(owner);
    auto ctx = std::make_unique<Export<M>>();
    // Storage even without axes, so no consumer meets a null shape or strides.
    ctx->shape.reserve(std::max<size_t>(ndim_of(h), 1));
    ctx->strides.reserve(std::max<size_t>(ndim_of(h), 1));
    for (size_t e : shape_of(h)) ctx->shape.push_back(static_cast<int64_t>(e));
    for (size_t s : strides_of(h)) ctx->strides.push_back(static_cast<int64_t>(s));
    DLTensor& t = ctx->managed.dl_tensor;
    t.data = with_any(h, [](const auto& a) { return const_cast<void*>(static_cast<const void*>(a.data())); });
    t.device = {dl_cpu, 0};
    t.ndim = static_cast<int32_t>(ctx->shape.size());
    t.dtype = dl_dtype(element_info(dtype_code(h)));
    t.shape = ctx->shape.data();
    t.strides = ctx->strides.data();
    t.byte_offset = 0;
    ctx->managed.manager_ctx = ctx.get();
    ctx->managed.deleter = &release_export<M>;
    if constexpr (std::is_same_v<M, DLManagedTensorVersioned>) {
        ctx->managed.version = {dl_major, dl_minor};
        ctx->managed.flags = copied ? dl_flag_is_copied : 0;  // writable
    }
    PyObject* capsule = PyCapsule_New(&ctx->managed, CapsuleNames<M>::fresh, &capsule_destructor<M>);
    if (!capsule) throw nb::python_error();
    Py_INCREF(owner.ptr());
    ctx->owner = owner.ptr();
    ctx.release();
    return nb::steal(capsule);
}

bool wants_versioned(nb::handle max_version) {
    if (max_version.is_none()) return false;
    if (!PyTuple_Check(max_version.ptr()) || PyTuple_GET_SIZE(max_version.ptr()) != 2)
        throw nb::type_error("max_version must be a tuple (major, minor)");
    return nb::cast<int64_t>(nb::borrow<nb::tuple>(max_version)[0]) >= 1;
}

nb::object dlpack_export(nb::handle self, nb::handle stream, nb::handle max_version, nb::handle dl_device,
                         nb::handle copy) {
    require_ready(self, array_type, "Array");
    if (!stream.is_none()) throw nb::buffer_error("velmora arrays live in CPU memory: stream must be None");
    if (!dl_device.is_none()) {
        if (!PyTuple_Check(dl_device.ptr()) || PyTuple_GET_SIZE(dl_device.ptr()) != 2)
            throw nb::type_error("dl_device must be a tuple (device_type, device_id)");
        nb::tuple d = nb::borrow<nb::tuple>(dl_device);
        if (nb::cast<int64_t>(d[0]) != dl_cpu || nb::cast<int64_t>(d[1]) != 0)
            throw nb::buffer_error("velmora arrays can only be exported to the CPU");
    }
    if (!copy.is_none() && !PyBool_Check(copy.ptr())) throw nb::type_error("copy must be True, False or None");
    const bool copied = copy.ptr() == Py_True;
    const bool versioned = wants_versioned(max_version);
    // copy=True lends a fresh copy; otherwise the array's own storage.
    nb::object owner = copied ? nb::cast(VelArray(handle_of(self))) : nb::borrow(self);
    return versioned ? export_capsule<DLManagedTensorVersioned>(owner, copied)
                     : export_capsule<DLManagedTensor>(owner, copied);
}

// ---- import ----------------------------------------------------------------------

// The element type an imported tensor becomes: the element types as they are,
// narrower integers widened as the buffer import widens them.
DType import_dtype(DLDataType t) {
    for (const ElementInfo& e : element_infos) {
        const DLDataType own = dl_dtype(e);
        if (own.code == t.code && own.bits == t.bits && own.lanes == t.lanes) return e.code;
    }
    if (t.lanes == 1) {
        switch (t.code) {
        case dl_int:
            if (t.bits == 8 || t.bits == 16) return DType::Int32;
            break;
        case dl_uint:
            if (t.bits == 8 || t.bits == 16) return DType::Int32;
            if (t.bits == 32 || t.bits == 64) return DType::Int64;
            break;
        }
    }
    throw nb::type_error("unsupported DLPack dtype");
}

template <class T>
T read_element(const unsigned char* p, DLDataType t) {
    if constexpr (std::is_same_v<T, bool>) {
        return *p != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        T v;
        std::memcpy(&v, p, sizeof(T));
        return v;
    } else {
        return static_cast<T>(read_integer(p, t.bits / 8, t.code == dl_uint));
    }
}

// A new row-major Array holding a copy of the tensor's elements.
VelArray copy_tensor(const DLTensor& t) {
    if (t.device.device_type != dl_cpu) throw nb::buffer_error("from_dlpack: only CPU tensors can be imported");
    if (t.ndim < 0) throw nb::value_error("from_dlpack: invalid tensor");
    if (t.ndim > static_cast<int32_t>(max_ndim)) throw nb::value_error("too many dimensions (at most 64)");
    const size_t nd = static_cast<size_t>(t.ndim);
    std::vector<size_t> shape(nd);
    for (size_t k = 0; k < nd; ++k) {
        if (t.shape[k] < 0) throw nb::value_error("from_dlpack: invalid tensor");
        shape[k] = static_cast<size_t>(t.shape[k]);
    }
    const size_t item = (static_cast<size_t>(t.dtype.bits) + 7) / 8;
    return dispatch_dtype(import_dtype(t.dtype), [&](auto tag) {
        using T = decltype(tag);
        Array<T> out(shape, Layout::RowMajor, no_fill);  // checks the element count
        // An empty tensor is not read (its address may be null); one without
        // axes is its first element, wherever its strides would point.
        if (out.size() == 0) return VelArray(std::move(out));
        const unsigned char* start = static_cast<const unsigned char*>(t.data) + t.byte_offset;
        if (nd == 0) {
            out.data()[0] = read_element<T>(start, t.dtype);
            return VelArray(std::move(out));
        }
        // Element strides, then the outer axes by the odometer and the last axis in a plain loop.
        const std::vector<int64_t> stride =
            t.strides ? std::vector<int64_t>(t.strides, t.strides + nd) : row_major_strides<int64_t>(shape);
        const int64_t item_bytes = static_cast<int64_t>(item);
        const size_t inner = shape[nd - 1];
        const int64_t inner_step = stride[nd - 1];
        T* dst = out.data();
        Odometer<int64_t, 1> rows(shape, nd - 1, {stride.data()});
        do {
            const int64_t row = rows.offset(0);
            for (size_t k = 0; k < inner; ++k)
                dst[k] = read_element<T>(start + (row + static_cast<int64_t>(k) * inner_step) * item_bytes, t.dtype);
            dst += inner;
        } while (rows.next());
        return VelArray(std::move(out));
    });
}

// Copies the capsule's tensor, then consumes the capsule and lets the producer go.
template <class M>
VelArray consume_capsule(nb::handle capsule) {
    auto* managed = static_cast<M*>(PyCapsule_GetPointer(capsule.ptr(), CapsuleNames<M>::fresh));
    if (!managed) throw nb::python_error();
    if constexpr (std::is_same_v<M, DLManagedTensorVersioned>) {
        if (managed->version.major != dl_major) throw nb::buffer_error("from_dlpack: unsupported DLPack version");
    }
    VelArray result = copy_tensor(managed->dl_tensor);
    if (PyCapsule_SetName(capsule.ptr(), CapsuleNames<M>::used) != 0) throw nb::python_error();
    if (managed->deleter) managed->deleter(managed);
    return result;
}

VelArray from_dlpack(nb::handle x) {
    if (!nb::hasattr(x, "__dlpack__")) throw nb::type_error("from_dlpack expects an object with a __dlpack__ method");
    if (nb::hasattr(x, "__dlpack_device__")) {
        nb::object device = x.attr("__dlpack_device__")();
        if (!PyTuple_Check(device.ptr()) || PyTuple_GET_SIZE(device.ptr()) != 2)
            throw nb::type_error("__dlpack_device__ must return a tuple (device_type, device_id)");
        if (nb::cast<int64_t>(nb::borrow<nb::tuple>(device)[0]) != dl_cpu)
            throw nb::buffer_error("from_dlpack: only CPU tensors can be imported");
    }
    nb::object capsule;
    try {
        capsule = x.attr("__dlpack__")(nb::arg("max_version") = nb::make_tuple(dl_major, dl_minor));
    } catch (nb::python_error& e) {
        // A producer older than DLPack 1.0 takes no max_version.
        if (!e.matches(PyExc_TypeError)) throw;
        capsule = x.attr("__dlpack__")();
    }
    if (PyCapsule_IsValid(capsule.ptr(), CapsuleNames<DLManagedTensorVersioned>::fresh))
        return consume_capsule<DLManagedTensorVersioned>(capsule);
    if (PyCapsule_IsValid(capsule.ptr(), CapsuleNames<DLManagedTensor>::fresh))
        return consume_capsule<DLManagedTensor>(capsule);
    throw nb::type_error("__dlpack__ did not return a DLPack capsule");
}

} // namespace

void bind_dlpack_export(ArrayClass& cls) {
    cls.def("__dlpack__", &dlpack_export, nb::kw_only(), nb::arg("stream").none() = nb::none(),
            nb::arg("max_version").none() = nb::none(), nb::arg("dl_device").none() = nb::none(),
            nb::arg("copy").none() = nb::none(),
            nb::sig("def __dlpack__(self, *, stream: object = None, max_version: tuple[int, int] | None = None, "
                    "dl_device: tuple[int, int] | None = None, copy: builtins.bool | None = None) -> typing_extensions.CapsuleType"), doc::array_dlpack)
        .def("__dlpack_device__", [](nb::handle self) {
            require_ready(self, array_type, "Array");
            return nb::make_tuple(dl_cpu, 0);
        }, nb::sig("def __dlpack_device__(self) -> tuple[int, int]"), doc::array_dlpack_device);
}

void register_dlpack_functions(nb::module_& m) {
    m.def("from_dlpack", &from_dlpack, nb::arg("x").none(), nb::sig("def from_dlpack(x: object) -> Array"), doc::from_dlpack);
}

} // namespace velmora::bindings
