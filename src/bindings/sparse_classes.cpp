// The CsrMatrix and CscMatrix classes, their products and the CG solver entries.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "state.hpp"

#include "velmora/sparse/cg.hpp"
#include "velmora/sparse/sparse.hpp"

#include <nanobind/stl/string.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace velmora::bindings {

// One sparse matrix of any sparse element type, in the order of SparseElementTypes.
struct VelCsr {
    // The active alternative is the element type; no separate tag is stored that could disagree
    // with it.
    list_apply_t<std::variant, CsrMatrix, SparseElementTypes> value;
};
// The column-wise counterpart, with the same element types in the same order.
struct VelCsc {
    list_apply_t<std::variant, CscMatrix, SparseElementTypes> value;
};

namespace {

// Limit on the iterations of a solve. cg_solve_checked also compares against it to tell a
// breakdown from running out of iterations.
constexpr int32_t cg_max_iter = 1000;
// Tolerance passed to the solver and quoted in the warning; the Python entries have no argument
// for it.
constexpr double cg_tol = 1e-8;

// Reads the element type from the static type of the active alternative, so an empty matrix has a
// dtype too.
template <class H>
DType sparse_dtype(const H& h) {
    return with_any(h, [](const auto& m) { return dtype_of<element_of<decltype(m)>>; });
}

// Returns a reference to the matrix inside the Python object, so that object must stay alive while
// the reference is used.
const VelCsr& csr_handle_of(nb::handle o) { return constructed_value<VelCsr>(o, "CsrMatrix"); }
const VelCsc& csc_handle_of(nb::handle o) { return constructed_value<VelCsc>(o, "CscMatrix"); }

// Builds a whole new matrix in the same element type, which is why callers with large input do
// this without the lock.
VelCsr csr_of(const VelCsc& c) {
    return visit([](const auto& m) { return VelCsr{m.to_csr()}; }, c);
}

// An Array argument is used in place; anything else goes through the input conversion.
struct DenseOperand {
    // Filled when the operand had to be converted. Since ptr may point in here, an object of this
    // type must stay where it is: a copy would still point into the original.
    std::optional<VelArray> owned;
    const VelArray* ptr;
    // May convert Python objects, so it has to run while the interpreter lock is held.
    explicit DenseOperand(nb::handle o) {
        if (is_array(o)) {
            ptr = &handle_of(o);
        } else {
            owned.emplace(to_array(o, nb::none()));
            ptr = &*owned;
        }
    }
    const VelArray& operator*() const { return *ptr; }
};

// Separates operands worth converting from foreign ones. A plain number fails the test, so the @
// operators answer NotImplemented and Python can try the other operand or raise its own TypeError.
bool array_like(nb::handle o) {
    PyObject* p = o.ptr();
    return is_array(o) || PyObject_CheckBuffer(p) || PyList_Check(p) || PyTuple_Check(p);
}

// Refuses bool entries, the one element type sparse matrices do not hold.
void require_sparse_entries(const VelArray& a) {
    // Has to run before visit_in<SparseElementTypes>, whose type list has no bool alternative.
    if (dtype_code(a) == DType::Bool) throw nb::type_error("sparse matrices do not support bool entries");
}

// Builds from a dense 2-D array of a numeric type.
template <class H, class Build>
H from_dense_handle(const VelArray& a, const char* rank_message) {
    // The rank is checked before the element type, so a 1-D bool array is refused for its rank.
    // The message comes from the caller, as it names the class being built.
    if (ndim_of(a) != 2) throw nb::type_error(rank_message);
    require_sparse_entries(a);
    // The array's element type becomes the matrix's; nothing is promoted here.
    return visit_in<SparseElementTypes>(a, [](const auto& x) {
        return H{Build::template build<element_of<decltype(x)>>(x)};
    });
}

// Wraps the static from_dense in a class, so that the format can be passed as a template argument
// while the element type is still open.
struct BuildCsr { template <class T> static CsrMatrix<T> build(const Array<T>& x) { return CsrMatrix<T>::from_dense(x); } };
struct BuildCsc { template <class T> static CscMatrix<T> build(const Array<T>& x) { return CscMatrix<T>::from_dense(x); } };

// Copies row or column indices into the unsigned form the matrices store. Accepts a 1-D Array, a
// list or a tuple; the upper bound is not checked here, because the extents are not known at this
// point.
std::vector<uint64_t> to_index_vector(nb::handle o) {
    std::vector<uint64_t> out;
    if (is_array(o)) {
        const VelArray& h = handle_of(o);
        if (ndim_of(h) != 1) throw nb::value_error("index arrays must be 1-D");
        visit([&](const auto& a) {
            out.reserve(a.size());
            for (size_t i = 0; i < a.size(); ++i) {
                const int64_t v = convert_element<int64_t>(a.data()[i]);
                // Tested while still signed: cast first, -1 would become 18446744073709551615 and
                // look like a huge index.
                if (v < 0) throw nb::value_error("indices must be non-negative");
                out.push_back(static_cast<uint64_t>(v));
            }
        }, h);
        return out;
    }
    PyObject* p = o.ptr();
    if (PyList_Check(p) || PyTuple_Check(p)) {
        nb::sequence seq = nb::borrow<nb::sequence>(o);
        out.reserve(nb::len(seq));
        for (nb::handle item : seq) {
            // Each item goes through nanobind's cast, so one that does not fit a signed 64-bit
            // integer raises instead of wrapping.
            const int64_t v = nb::cast<int64_t>(item);
            if (v < 0) throw nb::value_error("indices must be non-negative");
            out.push_back(static_cast<uint64_t>(v));
        }
        return out;
    }
    throw nb::type_error("indices must be a list/tuple/array of ints");
}

// Collects everything from Python first, then builds the matrix from plain C++ data. The element
// type of values decides that of the matrix.
template <class H, class Matrix>
H from_coo(uint64_t rows, uint64_t cols, nb::handle row_ind, nb::handle col_ind, nb::handle values, bool drop_zeros) {
    VelArray vals = to_array(values, nb::none());
    require_sparse_entries(vals);
    std::vector<uint64_t> ri = to_index_vector(row_ind);
    std::vector<uint64_t> ci = to_index_vector(col_ind);
    // The three arrays describe one entry per position, so 3 rows, 3 columns and 2 values cannot
    // be paired up and are refused.
    if (ri.size() != ci.size() || ri.size() != size_of(vals))
        throw nb::value_error("COO triplet arrays must have equal length");
    return visit_in<SparseElementTypes>(vals, [&](const auto& v) {
        using T = element_of<decltype(v)>;
        // The extents count as well as the entries: a matrix of a million rows with one entry
        // still needs a pointer for each row.
        return unlocked_if(static_cast<double>(v.size()) + double(rows) + double(cols) >= release_threshold, [&] {
            // The values are copied because from_coo takes over the vector it is given, while v
            // may be the caller's own array.
            std::vector<T> data(v.data(), v.data() + v.size());
            return H{Matrix::template type<T>::from_coo(rows, cols, ri, ci, std::move(data), drop_zeros)};
        });
    });
}

// Map an element type to the matrix type of one format, so that the binding templates can name
// CsrMatrix or CscMatrix for a type they learn later.
struct CsrFamily { template <class T> using type = CsrMatrix<T>; };
struct CscFamily { template <class T> using type = CscMatrix<T>; };

// The stored vectors as 1-D arrays. A matrix without entries has empty index and
// value vectors, which are refused with the message of an empty axis (the
// pointer vectors always have an entry).
VelArray index_array(const std::vector<uint64_t>& v) {
    require_positive_extents({v.size()});
    // Left unfilled, since the loop below writes every element.
    Array<int64_t> out({v.size()}, Layout::RowMajor, no_fill);
    // The stored indices are unsigned, while the Array holds signed 64-bit integers, so each one
    // is converted.
    for (size_t i = 0; i < v.size(); ++i) out.data()[i] = static_cast<int64_t>(v[i]);
    return VelArray(std::move(out));
}

// Copies the values without changing their type, so the Array has the matrix's dtype.
template <class T>
VelArray values_array(const std::vector<T>& v) {
    require_positive_extents({v.size()});
    Array<T> out({v.size()}, Layout::RowMajor, no_fill);
    std::copy(v.begin(), v.end(), out.data());
    return VelArray(std::move(out));
}

// Stored entries plus both extents: the size of a conversion, and the yardstick
// for releasing the interpreter lock around sparse work.
template <class H>
double sparse_work(const H& h) {
    // A 3 x 4 matrix with 5 stored entries counts as 12. The extents keep a nearly empty but very
    // long matrix from passing as little work.
    return with_any(h, [](const auto& m) { return static_cast<double>(m.nnz() + m.rows + m.cols); });
}

// A sparse operand of either class, taken from its Python object under the lock;
// its CSR form (a CscMatrix is converted) is made when needed, lock or not.
struct SparseRef {
    // Exactly one of the two pointers is set by each constructor, and the other members rely on
    // it. Neither owns its matrix, so the referenced handle must outlive this object.
    const VelCsr* csr = nullptr;
    const VelCsc* csc = nullptr;
    explicit SparseRef(const VelCsr& h) : csr(&h) {}
    explicit SparseRef(const VelCsc& h) : csc(&h) {}
    // Whatever is not a CsrMatrix is taken as a CscMatrix, so callers check with is_csr and is_csc
    // first.
    explicit SparseRef(nb::handle o) {
        if (is_csr(o)) csr = &csr_handle_of(o);
        else csc = &csc_handle_of(o);
    }
    DType dtype() const { return csr ? sparse_dtype(*csr) : sparse_dtype(*csc); }
    double work() const { return csr ? sparse_work(*csr) : sparse_work(*csc); }
    // Calls f with the CSR form. A converted matrix lives just until f returns, so f must return a
    // value of its own and no reference into its argument.
    template <class F>
    decltype(auto) with_csr(F&& f) const {
        if (csr) return f(*csr);
        const VelCsr converted = csr_of(*csc);
        return f(converted);
    }
};

// A @ other: sparse, dense vector or dense matrix; NotImplemented otherwise.
// Products run in CSR form, except a CSC matrix times a vector.
nb::object sparse_matmul_object(const SparseRef& A, nb::handle other) {
    // Tested first, so that a sparse operand never reaches the dense conversion below.
    if (is_csr(other) || is_csc(other)) {
        const SparseRef B(other);
        // Equal dtypes are what lets held pick the same element type in b as the visit finds in a.
        // The check runs before the lock is released and before a CSC operand is converted.
        if (B.dtype() != A.dtype()) throw nb::type_error("sparse @ sparse requires matching dtypes");
        // Only the product runs inside; nb::cast wraps the finished matrix once the lock is held
        // again.
        return nb::cast(unlocked_if(A.work() + B.work() >= release_threshold, [&] {
            return A.with_csr([&](const VelCsr& a) {
                return B.with_csr([&](const VelCsr& b) {
                    return visit([&](const auto& am) {
                        return VelCsr{am.matmul(held<std::decay_t<decltype(am)>>(b))};
                    }, a);
                });
            });
        }));
    }
    // Lets Python try the other operand's __rmatmul__ before it gives up with a TypeError.
    if (!array_like(other)) return nb::borrow(Py_NotImplemented);
    // A list, tuple or buffer is converted here under the lock; x must outlive the product, which
    // reads through it.
    DenseOperand x(other);
    if (dtype_code(*x) == DType::Bool) throw nb::type_error("sparse @ dense does not support bool arrays");
    if (dtype_code(*x) != A.dtype()) throw nb::type_error("sparse @ dense requires matching dtypes");
    const size_t nd = ndim_of(*x);
    if (nd != 1 && nd != 2) throw nb::type_error("sparse @ dense: dense operand must be 1-D or 2-D");
    // Each dense column costs one pass over the sparse matrix. A matrix with work 700 times a 100
    // x 3 array counts as 700 * 3 + 300 = 2400.
    const double cols = nd == 2 ? static_cast<double>(shape_of(*x)[1]) : 1.0;
    return nb::cast(unlocked_if(A.work() * cols + static_cast<double>(size_of(*x)) >= release_threshold, [&] {
        // A CSC matrix times a vector runs from the columns, with the bits of the CSR route.
        if (nd == 1 && A.csc) {
            // Works on the CSC matrix directly, which saves building a CSR copy for a single pass.
            return visit([&](const auto& am) {
                return VelArray(am.matvec(held<Array<element_of<decltype(am)>>>(*x)));
            }, *A.csc);
        }
        return A.with_csr([&](const VelCsr& a) {
            return visit([&](const auto& am) {
                const auto& d = held<Array<element_of<decltype(am)>>>(*x);
                // The rank was limited to 1 or 2 above, so what is not a vector here is a matrix.
                return VelArray(nd == 1 ? am.matvec(d) : am.matmul(d));
            }, a);
        });
    }));
}

// dense @ sparse, whichever of the two plain objects is the sparse one.
nb::object dense_matmul_sparse(nb::handle self, nb::handle other) {
    // As __rmatmul__, self is the sparse matrix although it stands on the right of the @. Testing
    // self first therefore makes other the dense operand.
    nb::handle dense, sparse;
    if (is_csr(self) || is_csc(self)) { dense = other; sparse = self; }
    else if (is_csr(other) || is_csc(other)) { dense = self; sparse = other; }
    else return nb::borrow(Py_NotImplemented);
    if (!array_like(dense)) return nb::borrow(Py_NotImplemented);
    DenseOperand d(dense);
    if (dtype_code(*d) == DType::Bool) throw nb::type_error("dense @ sparse does not support bool arrays");
    // Unlike sparse @ dense, this side takes no vector; a row has to be given as a 1 x n array.
    if (ndim_of(*d) != 2) throw nb::type_error("dense @ sparse requires a 2-D dense array");
    const SparseRef B(sparse);
    if (dtype_code(*d) != B.dtype()) throw nb::type_error("dense @ sparse requires matching dtypes");
    // Each dense row costs one pass over the sparse matrix, as each column does in
    // sparse_matmul_object.
    const double rows = static_cast<double>(shape_of(*d)[0]);
    return nb::cast(unlocked_if(B.work() * rows + static_cast<double>(size_of(*d)) >= release_threshold, [&] {
        return B.with_csr([&](const VelCsr& b) {
            return visit([&](const auto& bm) {
                // rmatmul multiplies with the dense array on the left, so bm is the right-hand
                // factor although it is the object called.
                return VelArray(bm.rmatmul(held<Array<element_of<decltype(bm)>>>(*d)));
            }, b);
        });
    }));
}

// The right-hand side of a solve, checked against the matrix's element type.
VelArray solve_rhs(nb::handle b_obj, DType matrix_dtype) {
    // The conversion gets no dtype, so a right-hand side of another type is refused below, not
    // converted to the matrix's type.
    VelArray b = to_array(b_obj, nb::none());
    if (dtype_code(b) == DType::Bool) throw nb::type_error("cg_solve does not support bool arrays");
    if (dtype_code(b) != matrix_dtype) throw nb::type_error("cg_solve requires matching dtypes");
    return b;
}

// Runs the solver without the interpreter lock; once it is held again, a solve
// that stopped short of the tolerance says so with a RuntimeWarning (x is
// returned all the same).
nb::object cg_solve_checked(const SparseRef& A, const VelArray& b) {
    // Declared outside the lambda because the solver fills it through a pointer without the lock
    // and it is read after the lock is back.
    CgOutcome outcome;
    // Released whatever the size: even a small system may take many iterations.
    VelArray x = unlocked_if(true, [&] {
        return A.with_csr([&](const VelCsr& a) {
            return visit([&](const auto& am) {
                // The dtypes must already match, which solve_rhs has checked; held relies on it to
                // find the array in b.
                return VelArray(cg_solve(am, held<Array<element_of<decltype(am)>>>(b), cg_max_iter, cg_tol, &outcome));
            }, a);
        });
    });
    if (!outcome.converged) {
        char message[200];
        // Without convergence, stopping early means the iteration could not go on. At 12
        // iterations the text reads "(breakdown) after 12 iterations", at 1000 it reads "in 1000
        // iterations".
        const bool breakdown = outcome.iterations < cg_max_iter;
        std::snprintf(message, sizeof message,
                      "cg_solve: did not converge %s %d iterations (residual norm %.6g, tolerance %g)",
                      breakdown ? "(breakdown) after" : "in", static_cast<int>(outcome.iterations),
                      outcome.residual_norm, cg_tol);
        // A warning filter may turn the warning into an exception. The call then returns nonzero,
        // and the error is raised in place of returning x.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) != 0) throw nb::python_error();
    }
    return nb::cast(std::move(x));
}

// The prefix brings the opening parenthesis and the closing one is added here: "csr_matrix(" gives
// "csr_matrix(3 x 4, nnz=5)".
template <class H>
std::string sparse_repr(const H& h, const char* prefix) {
    return with_any(h, [&](const auto& m) {
        return std::string(prefix) + std::to_string(m.rows) + " x " + std::to_string(m.cols) +
               ", nnz=" + std::to_string(m.nnz()) + ")";
    });
}

// The leading members, common to both classes: construction and sizes.
template <class H, class Family, class BuildDense>
void bind_construction_and_sizes(nb::class_<H>& cls, const char* init_message) {
    // Known at compile time from the handle type; it selects the names and signatures in the texts
    // below.
    constexpr bool csr = std::is_same_v<H, VelCsr>;
    cls.def("__init__", [init_message, csr](H* self, nb::handle data, nb::handle dtype) {
        // Reads Python data, so it runs before the lock may be released.
        VelArray a = to_array(data, dtype);
        H built = unlocked_if(static_cast<double>(size_of(a)) >= release_threshold,
                              [&] { return from_dense_handle<H, BuildDense>(a, init_message); });
        // The matrix is complete before self is touched, so refused input leaves the object
        // unconstructed.
        construct_once(self, std::move(built), csr ? "CsrMatrix" : "CscMatrix");
    }, nb::arg("data").none(), nb::arg("dtype") = nb::none(),
       nb::sig("def __init__(self, data: object, dtype: DType | None = None) -> None"), doc::sparse_init);
    // drop_zeros defaults to true here; a caller who wants explicit zeros stored has to pass
    // False.
    cls.def_static("from_coo", &from_coo<H, Family>, nb::arg("rows"), nb::arg("cols"), nb::arg("row_ind").none(),
                   nb::arg("col_ind").none(), nb::arg("values").none(), nb::arg("drop_zeros") = true,
                   nb::sig(csr ? "def from_coo(rows: int, cols: int, row_ind: object, col_ind: object, values: object, "
                                 "drop_zeros: builtins.bool = True) -> CsrMatrix"
                               : "def from_coo(rows: int, cols: int, row_ind: object, col_ind: object, values: object, "
                                 "drop_zeros: builtins.bool = True) -> CscMatrix"), doc::sparse_from_coo);
    cls.def_prop_ro("dtype", [](const H& h) { return dtype_object(sparse_dtype(h)); },
                    nb::for_getter(nb::sig("def dtype(self) -> DType")), doc::sparse_dtype);
    // The tuple is a Python object and is made under the lock, in the order rows, columns for both
    // formats.
    cls.def_prop_ro("shape", [](const H& h) {
        return with_any(h, [](const auto& m) { return nb::make_tuple(m.rows, m.cols); });
    }, nb::for_getter(nb::sig("def shape(self) -> tuple[int, int]")), doc::sparse_shape);
    cls.def_prop_ro("rows", [](const H& h) { return with_any(h, [](const auto& m) { return m.rows; }); },
                    nb::for_getter(nb::sig("def rows(self) -> int")), doc::sparse_rows);
    cls.def_prop_ro("cols", [](const H& h) { return with_any(h, [](const auto& m) { return m.cols; }); },
                    nb::for_getter(nb::sig("def cols(self) -> int")), doc::sparse_cols);
    cls.def_prop_ro("nnz", [](const H& h) { return with_any(h, [](const auto& m) { return m.nnz(); }); },
                    nb::for_getter(nb::sig("def nnz(self) -> int")), doc::sparse_nnz);
}

// The stored vectors: `get` picks the pointer or index vector of a typed matrix.
template <class H, class Get>
void bind_index_vector(nb::class_<H>& cls, const char* name, Get get, const char* sig, const char* index_doc) {
    // Each access builds a new Array, so writing to the result leaves the matrix unchanged, and
    // code that reads it in a loop should keep the array.
    cls.def_prop_ro(name, [get](const H& h) {
        return with_any(h, [&](const auto& m) { return index_array(get(m)); });
    }, nb::for_getter(nb::sig(sig)), index_doc);
}

template <class H>
void bind_values(nb::class_<H>& cls) {
    // A fresh copy on each access, like the index vectors, and in the same storage order, so that
    // entry k of values belongs to entry k of the index vector.
    cls.def_prop_ro("values", [](const H& h) {
        return visit([](const auto& m) { return values_array(m.values); }, h);
    }, nb::for_getter(nb::sig("def values(self) -> Array")), doc::sparse_values);
}

// ---- pickling ----------------------------------------------------------------
// State: (dtype code, rows, cols, pointers, indices, values), the three vectors
// as raw bytes in storage order, so explicit zeros and every bit of the values
// travel unchanged. A state from outside is checked to be a well-formed matrix
// (pointers from 0 to nnz, never decreasing; indices in range and strictly
// increasing within each row or column) before it is used.

constexpr const char* bad_sparse_state = "invalid sparse matrix state";

// Chooses the member by whether it exists, so the pickling code is written once for both formats.
// It returns a mutable reference, so that sparse_from_state can fill the vector through it.
template <class M> std::vector<uint64_t>& pointers(M& m) {
    if constexpr (requires { m.row_ptr; }) return m.row_ptr; else return m.col_ptr;
}
// The index vector that goes with pointers: column indices for a matrix stored by row, row indices
// for one stored by column.
template <class M> std::vector<uint64_t>& indices(M& m) {
    if constexpr (requires { m.col_ind; }) return m.col_ind; else return m.row_ind;
}

// The length is in bytes: four 64-bit pointers give 32. The bytes are in the machine's own order.
template <class V>
nb::bytes raw_bytes(const V& v) {
    return nb::bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(typename V::value_type));
}

template <class H>
nb::tuple sparse_state(nb::handle self, PyTypeObject* type, const char* name) {
    // Must come before inst_ptr, which hands out the C++ storage without asking whether a matrix
    // has been constructed in it.
    require_ready(self, type, name);
    // Takes a mutable reference because pointers and indices return one; nothing is changed here.
    return visit([](auto& m) {
        return nb::make_tuple(static_cast<uint32_t>(dtype_of<element_of<decltype(m)>>), m.rows, m.cols,
                              raw_bytes(pointers(m)), raw_bytes(indices(m)), raw_bytes(m.values));
    }, *nb::inst_ptr<H>(self));
}

// Copies a bytes object into out after checking that it holds exactly count elements.
template <class V>
void fill_vector(V& out, nb::handle b, size_t count) {
    auto [data, nbytes] = state_bytes(b, bad_sparse_state);
    using E = typename V::value_type;
    // With count 3 and 8-byte elements exactly 24 bytes pass: 20 fails the remainder, 32 the
    // quotient. Dividing, rather than multiplying count by the size, keeps a huge count from
    // wrapping around to a match.
    if (nbytes % sizeof(E) != 0 || nbytes / sizeof(E) != count) throw nb::value_error(bad_sparse_state);
    out.resize(count);
    // Copied bytewise, since the source need not be aligned for E.
    if (nbytes) std::memcpy(static_cast<void*>(out.data()), data, nbytes);
}

template <class H, template <class> class Matrix>
H sparse_from_state(nb::handle state) {
    // A state of the wrong form is a TypeError; wrong contents found later give a ValueError.
    if (!PyTuple_Check(state.ptr()) || PyTuple_GET_SIZE(state.ptr()) != 6) throw nb::type_error(bad_sparse_state);
    nb::tuple t = nb::borrow<nb::tuple>(state);
    std::vector<uint64_t> head = state_integers(nb::make_tuple(t[0], t[1], t[2]), bad_sparse_state);
    // sparse_state writes the code as a 32-bit number, so a larger one is refused before the cast
    // to DType.
    if (head[0] > UINT32_MAX) throw nb::value_error(bad_sparse_state);
    const uint64_t rows = head[1], cols = head[2];
    return dispatch_in<SparseElementTypes>(static_cast<DType>(head[0]), [&](auto tag) -> H {
        using T = decltype(tag);
        // True for CSR. The test asks for the member, so the same code rebuilds both formats.
        const bool by_row = requires(Matrix<T> m) { m.row_ptr; };
        // Major is the direction the pointers run along, minor the range of the indices. A 3 x 4
        // matrix in CSR has major 3 and minor 4, in CSC the reverse.
        const uint64_t major = by_row ? rows : cols, minor = by_row ? cols : rows;
        // The pointer vector's length is checked against the bytes given before
        // anything is sized by the extents.
        auto [pdata, pbytes] = state_bytes(t[3], bad_sparse_state);
        // Major 3 needs 32 bytes: 32 / 8 - 1 = 3. Zero entries are refused before the subtraction,
        // which would wrap, and major + 1 is avoided because it would wrap for the largest extent.
        if (pbytes % 8 != 0 || pbytes / 8 == 0 || pbytes / 8 - 1 != major) throw nb::value_error(bad_sparse_state);
        (void)pdata;
        Matrix<T> m(rows, cols);
        std::vector<uint64_t>& ptr = pointers(m);
        std::vector<uint64_t>& ind = indices(m);
        fill_vector(ptr, t[3], major + 1);
        // The last pointer is the number of entries. It comes from the state too, but fill_vector
        // compares it with the bytes present before it resizes anything.
        const uint64_t nnz = ptr[major];
        if (ptr[0] != 0) throw nb::value_error(bad_sparse_state);
        // Starting at 0 and not decreasing, the pointers all lie between 0 and nnz, so the index
        // loop below stays inside ind.
        for (uint64_t k = 0; k < major; ++k)
            if (ptr[k + 1] < ptr[k]) throw nb::value_error(bad_sparse_state);
        fill_vector(ind, t[4], nnz);
        fill_vector(m.values, t[5], nnz);
        // Within one row or column the indices 0, 2, 2 and 1, 0 are both refused. The first entry
        // of each is not compared with its predecessor, which belongs to the row or column before.
        for (uint64_t k = 0; k < major; ++k)
            for (uint64_t p = ptr[k]; p < ptr[k + 1]; ++p)
                if (ind[p] >= minor || (p > ptr[k] && ind[p] <= ind[p - 1])) throw nb::value_error(bad_sparse_state);
        return H{std::move(m)};
    });
}

template <class H, template <class> class Matrix>
void bind_sparse_pickling(nb::class_<H>& cls, const char* name) {
    constexpr bool csr = std::is_same_v<H, VelCsr>;
    // The address of the cached type pointer is kept and read at each call, so cache_sparse_types
    // may fill it after the methods have been bound.
    PyTypeObject** type = std::is_same_v<H, VelCsr> ? &csr_type : &csc_type;
    // The protocol number is ignored; the state is the same for each protocol.
    cls.def("__reduce_ex__", [type, name](nb::handle self, nb::handle) {
            return reduce_with_state(self, sparse_state<H>(self, *type, name));
        }, nb::arg().none(),
        nb::sig("def __reduce_ex__(self, protocol: typing.SupportsIndex, /) -> tuple[typing.Any, ...]"),
        doc::sparse_reduce_ex)
        .def("__getstate__", [type, name](nb::handle self) { return sparse_state<H>(self, *type, name); },
            nb::sig("def __getstate__(self) -> tuple[int, int, int, bytes, bytes, bytes]"), doc::sparse_getstate)
        .def("__setstate__", [name](H* self, nb::handle state) {
                 // The state is parsed and checked in full before self is touched, so a bad one
                 // leaves the object unconstructed.
                 construct_once(self, sparse_from_state<H, Matrix>(state), name);
             }, nb::arg().none(),
             nb::sig("def __setstate__(self, state: tuple[int, int, int, bytes, bytes, bytes], /) -> None"), doc::sparse_setstate)
        .def("__copy__", [type, name](nb::handle self) {
            require_ready(self, *type, name);
            // Copies the whole matrix, vectors included, so the two objects share no storage.
            return H(*nb::inst_ptr<H>(self));
        }, nb::sig(csr ? "def __copy__(self) -> CsrMatrix" : "def __copy__(self) -> CscMatrix"), doc::sparse_copy_hook)
        .def("__deepcopy__", [type, name](nb::handle self, nb::handle) {
            // The same copy as __copy__: a matrix holds no Python objects, so there is nothing
            // deeper to follow and the memo is not needed.
            require_ready(self, *type, name);
            return H(*nb::inst_ptr<H>(self));
        }, nb::arg().none(), nb::sig(csr ? "def __deepcopy__(self, memo: object, /) -> CsrMatrix"
                           : "def __deepcopy__(self, memo: object, /) -> CscMatrix"), doc::sparse_deepcopy_hook);
}

} // namespace

namespace {

// Either class seen as CSR or CSC: the matrix itself when it already has that
// format, otherwise its conversion.
const VelCsr& as_csr(const VelCsr& h) { return h; }
// Returns a value where the overload above returns a reference, so a caller that needs a result to
// keep has to store it as a VelCsr.
VelCsr as_csr(const VelCsc& h) { return csr_of(h); }
// The element type carries over; only the storage order changes.
VelCsc as_csc(const VelCsr& h) { return visit([](const auto& m) { return VelCsc{m.to_csc()}; }, h); }
const VelCsc& as_csc(const VelCsc& h) { return h; }

// Registers one sparse class; H is its handle, Other the handle of its transpose.
template <class H, class Other, class Family, class Build, class GetPtr, class GetInd>
void bind_sparse_class(nb::module_& m, const char* name, const char* init_message, const char* repr_prefix,
                       const char* ptr_name, GetPtr get_ptr, const char* ind_name, GetInd get_ind) {
    // Picks the documentation and signatures; the behaviour itself comes from the other template
    // arguments.
    constexpr bool csr = std::is_same_v<H, VelCsr>;
    nb::class_<H> cls(m, name, csr ? doc::csr_class : doc::csc_class);
    bind_construction_and_sizes<H, Family, Build>(cls, init_message);
    bind_index_vector(cls, ptr_name, get_ptr, csr ? "def row_ptr(self) -> Array" : "def col_ptr(self) -> Array",
                      csr ? doc::csr_row_ptr : doc::csc_col_ptr);
    bind_index_vector(cls, ind_name, get_ind, csr ? "def col_ind(self) -> Array" : "def row_ind(self) -> Array",
                      csr ? doc::csr_col_ind : doc::csc_row_ind);
    bind_values(cls);
    cls.def_prop_ro("T", [](const H& h) {
           // The transpose is of the other class, since the rows of one are the columns of the
           // other; taking T twice leads back to the class H.
           return unlocked_if(sparse_work(h) >= release_threshold, [&] {
               return visit([](const auto& x) { return Other{x.transpose()}; }, h);
           });
       }, nb::for_getter(nb::sig(csr ? "def T(self) -> CscMatrix" : "def T(self) -> CsrMatrix")), csr ? doc::csr_T : doc::csc_T)
        .def("to_dense", [](const H& h) {
            // The dense result has a cell for each row and column pair, however few entries are
            // stored. Multiplied as doubles, as the integer product of two large extents could
            // wrap around.
            const double cells = with_any(h, [](const auto& x) { return double(x.rows) * double(x.cols); });
            return unlocked_if(cells + sparse_work(h) >= release_threshold, [&] {
                return visit([](const auto& x) { return VelArray(x.to_dense()); }, h);
            });
        }, nb::sig("def to_dense(self) -> Array"), doc::sparse_to_dense)
        .def("to_csr", [](const H& h) {
            // The explicit VelCsr makes a copy even when h is CSR already, so the caller gets a
            // matrix independent of this one.
            return unlocked_if(sparse_work(h) >= release_threshold, [&] { return VelCsr(as_csr(h)); });
        }, nb::sig("def to_csr(self) -> CsrMatrix"), doc::sparse_to_csr)
        .def("to_csc", [](const H& h) {
            // Likewise a copy for a matrix that is CSC already.
            return unlocked_if(sparse_work(h) >= release_threshold, [&] { return VelCsc(as_csc(h)); });
        }, nb::sig("def to_csc(self) -> CscMatrix"), doc::sparse_to_csc)
        .def("at", [](const H& h, int64_t i, int64_t j) {
            // Indices do not count from the end as in Python: -1 reaches at as
            // 18446744073709551615.
            return visit([&](const auto& x) { return scalar_object(x.at(uint64_t(i), uint64_t(j))); }, h);
        }, nb::sig("def at(self, i: int, j: int, /) -> int | float"), doc::sparse_at)
        .def("solve", [](const H& h, nb::handle b) {
            // The right-hand side is checked before a CSC matrix is converted.
            VelArray rhs = solve_rhs(b, sparse_dtype(h));
            // Takes the same route as the cg_solve function, with the same iteration limit and
            // tolerance.
            return cg_solve_checked(SparseRef(h), rhs);
        }, nb::arg("b").none(), nb::sig("def solve(self, b: object) -> Array"), doc::sparse_solve)
        // Sparse @ sparse gives a CsrMatrix, sparse @ dense an Array (the stubs
        // spell the two cases out as overloads).
        .def("__matmul__", [](const H& h, nb::handle other) { return sparse_matmul_object(SparseRef(h), other); },
             nb::arg().none(),
             nb::sig("def __matmul__(self, other: CsrMatrix | CscMatrix | Array, /) -> CsrMatrix | Array"), doc::sparse_matmul)
        .def("__rmatmul__", &dense_matmul_sparse, nb::arg().none(),
             nb::sig("def __rmatmul__(self, other: Array, /) -> Array"), doc::sparse_rmatmul)
        .def_prop_ro_static("__array_ufunc__", [](nb::handle) { return nb::none(); },
                            nb::for_getter(nb::sig("def __array_ufunc__(self) -> None")), doc::sparse_array_ufunc)
        .def("__repr__", [repr_prefix](const H& h) { return sparse_repr(h, repr_prefix); },
             nb::sig("def __repr__(self) -> str"), doc::sparse_repr);
    // Family::template type is passed as a template, because the element type becomes known when a
    // state is read.
    bind_sparse_pickling<H, Family::template type>(cls, name);
}

} // namespace

// Both calls must stay mirror images: the handle, its transpose's handle, the family, the builder
// and the two member names all belong to one format. The getters spell out a reference return
// type, as a plain auto would copy each vector before index_array copies it again.
void register_sparse_classes(nb::module_& m) {
    bind_sparse_class<VelCsr, VelCsc, CsrFamily, BuildCsr>(
        m, "CsrMatrix", "csr_matrix() requires a 2-D array", "csr_matrix(",
        "row_ptr", [](const auto& x) -> const std::vector<uint64_t>& { return x.row_ptr; },
        "col_ind", [](const auto& x) -> const std::vector<uint64_t>& { return x.col_ind; });
    bind_sparse_class<VelCsc, VelCsr, CscFamily, BuildCsc>(
        m, "CscMatrix", "csc_matrix() requires a 2-D array", "csc_matrix(",
        "col_ptr", [](const auto& x) -> const std::vector<uint64_t>& { return x.col_ptr; },
        "row_ind", [](const auto& x) -> const std::vector<uint64_t>& { return x.row_ind; });
}

// Takes a CsrMatrix alone; a CscMatrix is solved through its solve method, which converts it.
void register_sparse_functions(nb::module_& m) {
    m.def("cg_solve", [](const VelCsr& A, nb::handle b) {
        return cg_solve_checked(SparseRef(A), solve_rhs(b, sparse_dtype(A)));
    }, nb::arg("A"), nb::arg("b").none(), nb::sig("def cg_solve(A: CsrMatrix, b: object) -> Array"), doc::cg_solve);
}

// Has to run after register_sparse_classes, because nb::type finds a class only once it is bound.
// The pickling and copy methods read these pointers when they are called.
void cache_sparse_types() {
    csr_type = reinterpret_cast<PyTypeObject*>(nb::type<VelCsr>().ptr());
    csc_type = reinterpret_cast<PyTypeObject*>(nb::type<VelCsc>().ptr());
}

} // namespace velmora::bindings
