#pragma once
// Registration entry points, one per binding file, called by the module in
// the order Python sees the members.
#include "handle.hpp"

namespace velmora::bindings {

using ArrayClass = nb::class_<VelArray>;

void register_dtype_class(nb::module_& m);
nb::class_<VelArray> make_array_class(nb::module_& m);
void bind_array_attributes(ArrayClass& cls);  // dtype ... T
void bind_array_sequence(ArrayClass& cls);    // __len__, __bool__, __int__, __float__, __index__, __iter__
void bind_indexing(ArrayClass& cls);          // __getitem__, __setitem__
void bind_array_text(ArrayClass& cls);        // __repr__, __str__
void bind_array_methods(ArrayClass& cls);     // copy, astype, reshape, transpose
void bind_tolist(ArrayClass& cls);            // tolist
void bind_reductions(ArrayClass& cls);         // sum, min, max, mean
void bind_operators(ArrayClass& cls);          // + - * / neg == != < <= > >= & | ^ // % ** << >> abs + ~
void bind_matmul_operators(ArrayClass& cls);   // @
void bind_array_pickling(ArrayClass& cls);     // __getstate__, __setstate__, __copy__, __deepcopy__
void bind_dlpack_export(ArrayClass& cls);      // __dlpack__, __dlpack_device__
void bind_array_namespace(ArrayClass& cls);    // __array_namespace__, device, to_device
void register_dlpack_functions(nb::module_& m);  // from_dlpack
void register_product_functions(nb::module_& m);  // matmul ... diag
void register_linalg_functions(nb::module_& m);  // lu ... svd
void register_sparse_classes(nb::module_& m);    // CsrMatrix, CscMatrix
void register_sparse_functions(nb::module_& m);  // cg_solve
void register_dask_support(nb::module_& m);      // _block_sums ... _cg_turn, for velmora.dask
void cache_sparse_types();
void register_input_functions(nb::module_& m);     // array, asarray
void register_creation_functions(nb::module_& m);  // zeros ... arange, eye ... full_like
void register_manipulation_functions(nb::module_& m);  // concat ... reshape_exact, where ... diff
void register_elementwise_functions(nb::module_& m);  // exp ... bitwise_invert, negative, add ... logaddexp
// Sorting and sets.
void register_sort_functions(nb::module_& m);  // sort, argsort, searchsorted
void register_set_functions(nb::module_& m);   // unique_all, unique_counts, unique_inverse, unique_values

// Statistics and searching.
void register_statistics_functions(nb::module_& m);  // sum ... cumulative_prod, argmax, argmin, nonzero

} // namespace velmora::bindings
