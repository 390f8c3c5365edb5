// sort, argsort and searchsorted. Arguments are checked and converted first,
// the engine sorts without the interpreter lock for large work, and the Python
// results are built after.
#include "arguments.hpp"
#include "sort_docs.hpp"
#include "registry.hpp"

#include "velmora/elementwise/promotion.hpp"
#include "velmora/sort/searchsorted.hpp"
#include "velmora/sort/sorting.hpp"

#include <string>

namespace velmora::bindings {
namespace {

// The arguments are taken in the order axis, descending, stable, x, which decides the error that
// is reported when several are wrong. The axis is passed on with its sign, so -1 is left to the
// engine to resolve.
VelArray sort(nb::handle x, nb::handle axis, nb::handle descending, nb::handle stable) {
    const int64_t ax = int_arg(axis, "sort", "axis");
    const bool down = bool_arg(descending, "sort", "descending");
    bool_arg(stable, "sort", "stable"); // every sort is stable
    const VelArray& a = array_arg(x, "sort", "x");
    // The array is used in place through a reference into x, which the Python call keeps alive
    // while the lock is released.
    return unlocked_if(large_work(static_cast<double>(size_of(a))), [&] {
        return visit([&](const auto& v) { return VelArray(sorting::sort(v, ax, down)); }, a);
    });
}

// Takes the same path as sort and must keep the same argument order and defaults, so that both
// describe one ordering.
VelArray argsort(nb::handle x, nb::handle axis, nb::handle descending, nb::handle stable) {
    const int64_t ax = int_arg(axis, "argsort", "axis");
    const bool down = bool_arg(descending, "argsort", "descending");
    // The value is dropped: both settings give the same stable order.
    bool_arg(stable, "argsort", "stable");
    const VelArray& a = array_arg(x, "argsort", "x");
    return unlocked_if(large_work(static_cast<double>(size_of(a))), [&] {
        return visit([&](const auto& v) { return VelArray(sorting::argsort(v, ax, down)); }, a);
    });
}

// Turns the side into the engine's flag: false for 'left', true for 'right'. Another string and an
// object that is not a string both fall through to the same ValueError.
bool side_arg(nb::handle side) {
    if (PyUnicode_Check(side.ptr())) {
        const std::string s = nb::cast<std::string>(side);
        if (s == "left") return false;
        if (s == "right") return true;
    }
    // The repr shows a wrong string with its quotes and also works for other objects. It may run
    // Python code and fail, and that exception is then passed on.
    nb::object text = nb::steal(PyObject_Repr(side.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    throw nb::value_error(("searchsorted: side must be 'left' or 'right', not " + nb::cast<std::string>(text)).c_str());
}

VelArray searchsorted(nb::handle x1, nb::handle x2, nb::handle side, nb::handle sorter) {
    const bool right = side_arg(side);
    const VelArray& a = array_arg(x1, "searchsorted", "x1");
    const VelArray& b = array_arg(x2, "searchsorted", "x2");
    // Stays null without a sorter, which tells the engine to read x1 in its own order.
    const VelArray* order = nullptr;
    if (!sorter.is_none()) {
        order = &array_arg(sorter, "searchsorted", "sorter");
        const DType t = dtype_code(*order);
        if (t != DType::Int32 && t != DType::Int64)
            throw nb::type_error(("searchsorted: sorter must be integers, not " + dtype_name(t)).c_str());
    }
    // Both arrays are compared in one common element type, chosen before the dispatch.
    const DType t = common_dtype(dtype_code(a), dtype_code(b));
    // Summed as doubles, so two large sizes cannot wrap around.
    const double work = static_cast<double>(size_of(a)) + static_cast<double>(size_of(b));
    return dispatch_dtype(t, [&](auto tag) {
        using T = decltype(tag);
        return unlocked_if(large_work(work), [&] {
            // These give array_as a place for converted arrays and live until the search has
            // returned. Declared inside the lambda, they let the conversions run without the lock
            // as well.
            std::optional<Array<T>> as, bs;
            std::optional<Array<int64_t>> os;
            const Array<int64_t>* o = order ? &array_as<int64_t>(*order, os) : nullptr;
            return VelArray(sorting::searchsorted(array_as<T>(a, as), array_as<T>(b, bs), right, o));
        });
    });
}

} // namespace

// The none() marks let None through to the functions, which do their own argument handling; for
// sorter it is a real value, meaning no reordering. Options after kw_only can be given by name
// alone.
void register_sort_functions(nb::module_& m) {
    m.def("sort", &sort, nb::arg("x").none(), nb::kw_only(), nb::arg("axis").none() = -1,
          nb::arg("descending").none() = false, nb::arg("stable").none() = true,
          nb::sig("def sort(x: Array, /, *, axis: int = -1, descending: bool = False, stable: bool = True) -> Array"),
          doc::sort);
    m.def("argsort", &argsort, nb::arg("x").none(), nb::kw_only(), nb::arg("axis").none() = -1,
          nb::arg("descending").none() = false, nb::arg("stable").none() = true,
          nb::sig("def argsort(x: Array, /, *, axis: int = -1, descending: bool = False, stable: bool = True) -> Array"),
          doc::argsort);
    m.def("searchsorted", &searchsorted, nb::arg("x1").none(), nb::arg("x2").none(), nb::kw_only(),
          nb::arg("side").none() = "left", nb::arg("sorter").none() = nb::none(),
          nb::sig("def searchsorted(x1: Array, x2: Array, /, *, side: str = 'left', sorter: Array | None = None) "
                  "-> Array"),
          doc::searchsorted);
}

} // namespace velmora::bindings
