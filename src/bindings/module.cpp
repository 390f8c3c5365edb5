// Module entry: registers the classes, constants and functions in the order
// Python sees them.
#include "handle.hpp"
#include "registry.hpp"

using namespace velmora;
using namespace velmora::bindings;

NB_MODULE(_velmora_nb, m) {
    m.attr("__doc__") = nb::str(
        "Velmora - a scientific computing runtime with a zero-NumPy Python API "
        "(interoperates via the PEP 3118 buffer protocol).");
    m.attr("__version__") = nb::str("0.2.0");

    register_dtype_class(m);

    ArrayClass cls = make_array_class(m);
    bind_array_attributes(cls);
    bind_array_sequence(cls);
    bind_indexing(cls);
    bind_array_text(cls);
    bind_array_methods(cls);
    bind_tolist(cls);
    bind_reductions(cls);
    bind_operators(cls);
    bind_matmul_operators(cls);
    bind_array_pickling(cls);
    bind_dlpack_export(cls);
    bind_array_namespace(cls);

    register_sparse_classes(m);

    // One constant per element type, named by its name: f32, f64, i32, i64, bool.
    for (const ElementInfo& e : element_infos) m.attr(std::string(e.name).c_str()) = nb::cast(VelDType{e.code});

    register_input_functions(m);
    register_creation_functions(m);
    register_manipulation_functions(m);
    register_product_functions(m);
    register_linalg_functions(m);
    register_sparse_functions(m);
    register_elementwise_functions(m);

    // Statistics and searching.
    register_statistics_functions(m);

    // Sorting and sets.
    register_sort_functions(m);
    register_set_functions(m);
    register_dask_support(m);
    register_dlpack_functions(m);

    array_type = reinterpret_cast<PyTypeObject*>(nb::type<VelArray>().ptr());
    dtype_type = reinterpret_cast<PyTypeObject*>(nb::type<VelDType>().ptr());
    cache_sparse_types();
    register_exit_hook();
}
