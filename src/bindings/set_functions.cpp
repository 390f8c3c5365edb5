// unique_all, unique_counts, unique_inverse and unique_values. Results of more
// than one array are the standard's named tuples (UniqueAllResult and the
// others), made once when the module loads.
#include "arguments.hpp"
#include "sort_docs.hpp"
#include "registry.hpp"

#include "velmora/sort/sets.hpp"

namespace velmora::bindings {
namespace {

// The named tuple types. They live as long as the process: the module keeps
// them from its initialisation on, and they are never released, so no
// destructor runs after the interpreter has gone.
PyObject* unique_all_type = nullptr;
PyObject* unique_counts_type = nullptr;
PyObject* unique_inverse_type = nullptr;

PyObject* named_tuple(const nb::object& factory, const char* name, nb::tuple fields) {
    return factory(name, fields, nb::arg("module") = "velmora").release().ptr();
}

// The parts of x's unique elements, as Python objects: values first, then
// indices, inverse_indices and counts, those asked for.
std::vector<nb::object> unique_parts(nb::handle x, const char* op, sorting::UniqueParts parts) {
    const VelArray& a = array_arg(x, op, "x");
    struct Parts {
        VelArray values;
        std::optional<VelArray> indices, inverse, counts;
    };
    Parts r = unlocked_if(large_work(static_cast<double>(size_of(a))), [&] {
        return visit([&](const auto& v) {
            auto u = sorting::unique(v, parts);
            Parts p{VelArray(std::move(u.values)), {}, {}, {}};
            if (u.indices) p.indices.emplace(std::move(*u.indices));
            if (u.inverse) p.inverse.emplace(std::move(*u.inverse));
            if (u.counts) p.counts.emplace(std::move(*u.counts));
            return p;
        }, a);
    });
    std::vector<nb::object> out{nb::cast(std::move(r.values))};
    for (auto* part : {&r.indices, &r.inverse, &r.counts})
        if (*part) out.push_back(nb::cast(std::move(**part)));
    return out;
}

nb::object make(PyObject* type, const std::vector<nb::object>& items) {
    nb::list args;
    for (const nb::object& o : items) args.append(o);
    PyObject* r = PyObject_CallObject(type, nb::tuple(args).ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object unique_all(nb::handle x) {
    return make(unique_all_type, unique_parts(x, "unique_all", {true, true, true}));
}

nb::object unique_counts(nb::handle x) {
    return make(unique_counts_type, unique_parts(x, "unique_counts", {false, false, true}));
}

nb::object unique_inverse(nb::handle x) {
    return make(unique_inverse_type, unique_parts(x, "unique_inverse", {false, true, false}));
}

nb::object unique_values(nb::handle x) { return unique_parts(x, "unique_values", {})[0]; }

} // namespace

void register_set_functions(nb::module_& m) {
    nb::object factory = nb::module_::import_("collections").attr("namedtuple");
    unique_all_type = named_tuple(factory, "UniqueAllResult",
                                  nb::make_tuple("values", "indices", "inverse_indices", "counts"));
    unique_counts_type = named_tuple(factory, "UniqueCountsResult", nb::make_tuple("values", "counts"));
    unique_inverse_type = named_tuple(factory, "UniqueInverseResult", nb::make_tuple("values", "inverse_indices"));

    m.def("unique_all", &unique_all, nb::arg("x").none(),
          nb::sig("def unique_all(x: Array, /) -> tuple[Array, Array, Array, Array]"), doc::unique_all);
    m.def("unique_counts", &unique_counts, nb::arg("x").none(),
          nb::sig("def unique_counts(x: Array, /) -> tuple[Array, Array]"), doc::unique_counts);
    m.def("unique_inverse", &unique_inverse, nb::arg("x").none(),
          nb::sig("def unique_inverse(x: Array, /) -> tuple[Array, Array]"), doc::unique_inverse);
    m.def("unique_values", &unique_values, nb::arg("x").none(),
          nb::sig("def unique_values(x: Array, /) -> Array"), doc::unique_values);
}

} // namespace velmora::bindings
