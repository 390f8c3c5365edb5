// lu, solve, det, inv, rank, qr, cholesky, eig and svd.
#include "operand.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/linalg/cholesky.hpp"
#include "velmora/linalg/eig.hpp"
#include "velmora/linalg/lu.hpp"
#include "velmora/linalg/qr.hpp"
#include "velmora/linalg/householder_qr.hpp"
#include "velmora/linalg/jacobi_svd.hpp"
#include "velmora/linalg/svd.hpp"

#include <string>

namespace velmora::bindings {
namespace {

// f(Array<T>) for the numeric element types; bool arrays get "<name> does not support bool arrays".
template <class F>
decltype(auto) with_numeric(const VelArray& h, const char* name, F&& f) {
    // The check runs before the visit, so a bool array raises a TypeError naming the operation and
    // f is instantiated only for the types in NumericElementTypes.
    if (dtype_code(h) == DType::Bool) throw nb::type_error((std::string(name) + " does not support bool arrays").c_str());
    return visit_in<NumericElementTypes>(h, f);
}

// f(Array<T>) for the floating element types only.
template <class F>
decltype(auto) with_float(const VelArray& h, const char* name, F&& f) {
    // The refusal and the visit below use the same type list, so an integer or bool array stops
    // here and f sees no type that passed one test but not the other.
    if (!list_has_code<FloatElementTypes>(dtype_code(h)))
        throw nb::type_error((std::string(name) + " requires a float array (f32 or f64)").c_str());
    return visit_in<FloatElementTypes>(h, f);
}

// Roughly n^3 operations for an n x n matrix: whether a factorisation is worth
// releasing the interpreter lock for.
bool large_matrix(const VelArray& h) {
    // Callers evaluate this while they still hold the lock, as the first argument of unlocked_if;
    // it reads only the shape and size.
    const std::vector<size_t>& shape = shape_of(h);
    // An array without axes is no matrix; the function itself refuses it.
    if (shape.empty()) return false;
    // For an m x n array this is m * n * n: 200 x 200 gives 40,000 * 200 = 8,000,000. The product
    // is taken in double so that huge extents cannot wrap around and look small.
    return static_cast<double>(size_of(h)) * static_cast<double>(shape.back()) >= release_threshold;
}

// Copies the size_t row indices into a 1-D int64 Array, since size_t is not used as an element
// type here. The storage starts unfilled (no_fill), so the loop has to write every element. An
// empty perm gives an Array of extent 0.
VelArray permutation_array(const std::vector<size_t>& perm) {
    Array<int64_t> out({perm.size()}, Layout::RowMajor, no_fill);
    for (size_t i = 0; i < perm.size(); ++i) out.data()[i] = static_cast<int64_t>(perm[i]);
    return VelArray(std::move(out));
}

// Only the factorisation runs inside unlocked_if. The tuple and its three Arrays are Python
// objects, so they are built after the lock is back; L and U are moved, not copied.
nb::object lu_object(const VelArray& A) {
    return with_numeric(A, "lu", [&](const auto& a) {
        auto f = unlocked_if(large_matrix(A), [&] { return velmora::lu(a); });
        return nb::make_tuple(VelArray(std::move(f.L)), VelArray(std::move(f.U)), permutation_array(f.perm));
    });
}

// Takes plain handles, so arguments that are not arrays reach to_operand and are refused with this
// function's own message.
nb::object solve_object(nb::handle A, nb::handle b) {
    Operand a, r;
    if (!to_operand(A, a) || !to_operand(b, r)) throw nb::type_error("solve expected arrays");
    // There is no promotion: an f32 matrix with an f64 right-hand side is an error. Because the
    // types are equal past this point, testing a alone for bool covers r as well.
    if (a.dtype() != r.dtype()) throw nb::type_error("solve requires matching dtypes");
    if (a.dtype() == DType::Bool) throw nb::type_error("solve does not support bool arrays");
    // The operand's array may be absent, so it is tested before being dereferenced. Only A decides
    // whether the lock is released; the size of b does not count.
    const bool large = a.array && large_matrix(*a.array);
    return dispatch_numeric(a.dtype(), [&](auto tag) {
        using T = decltype(tag);
        // Storage handed to as<T> for any converted operand. It is declared outside the engine
        // call so that it outlives the solve.
        std::optional<Array<T>> sa, sb;
        return nb::cast(unlocked_if(large, [&] { return VelArray(velmora::solve(a.as<T>(sa), r.as<T>(sb))); }));
    });
}

// The determinant comes back as a plain C++ value of the element type; scalar_object turns it into
// a Python number only after the lock has been retaken.
nb::object det_object(const VelArray& A) {
    return with_numeric(A, "det", [&](const auto& a) {
        return scalar_object(unlocked_if(large_matrix(A), [&] { return velmora::det(a); }));
    });
}

// Wrapping the result as VelArray inside the lambda gives every element type the same return type,
// which a visit over several types needs.
VelArray inverse_object(const VelArray& A) {
    return with_numeric(A, "inverse", [&](const auto& a) {
        return unlocked_if(large_matrix(A), [&] { return VelArray(velmora::inverse(a)); });
    });
}

}  // namespace

void register_linalg_functions(nb::module_& m) {
    m.def("lu", &lu_object, nb::arg("A"), nb::sig("def lu(A: Array) -> tuple[Array, Array, Array]"), doc::lu);
    m.def("solve", &solve_object, nb::arg("A").none(), nb::arg("b").none(),
          nb::sig("def solve(A: Array, b: Array) -> Array"), doc::solve);
    // Both names bind the same function, so an error raised through inv also says "inverse".
    m.def("inv", &inverse_object, nb::arg("A"), nb::sig("def inv(A: Array) -> Array"), doc::inv);
    m.def("inverse", &inverse_object, nb::arg("A"), nb::sig("def inverse(A: Array) -> Array"), doc::inv);
    m.def("det", &det_object, nb::arg("A"), nb::sig("def det(A: Array) -> int | float"), doc::det);
    m.def("determinant", &det_object, nb::arg("A"), nb::sig("def determinant(A: Array) -> int | float"), doc::det);
    m.def("rank", [](const VelArray& A, double tol) {
        // The result is a C++ number, so the conversion to a Python int happens after this lambda
        // returns, with the lock held.
        return with_numeric(A, "rank", [&](const auto& a) {
            return unlocked_if(large_matrix(A), [&] { return velmora::rank(a, tol); });
        });
    }, nb::arg("A"), nb::arg("tol") = 1e-09, nb::sig("def rank(A: Array, tol: float = 1e-09) -> int"), doc::rank);
    m.def("qr", [](const VelArray& A) {
        // Integer arrays are accepted here, unlike in _qr_householder below, which goes through
        // with_float.
        return with_numeric(A, "qr", [&](const auto& a) {
            auto f = unlocked_if(large_matrix(A), [&] { return velmora::qr(a); });
            return nb::make_tuple(VelArray(std::move(f.Q)), VelArray(std::move(f.R)));
        });
    }, nb::arg("A"), nb::sig("def qr(A: Array) -> tuple[Array, Array]"), doc::qr);
    m.def("cholesky", [](const VelArray& A) {
        return with_numeric(A, "cholesky", [&](const auto& a) {
            return unlocked_if(large_matrix(A), [&] { return VelArray(velmora::cholesky(a)); });
        });
    }, nb::arg("A"), nb::sig("def cholesky(A: Array) -> Array"), doc::cholesky);
    m.def("eig", [](const VelArray& A) {
        return with_float(A, "eig", [&](const auto& a) {
            auto r = unlocked_if(large_matrix(A), [&] { return velmora::eig(a); });
            return nb::make_tuple(VelArray(std::move(r.values)), VelArray(std::move(r.vectors)));
        });
    }, nb::arg("A"), nb::sig("def eig(A: Array) -> tuple[Array, Array]"), doc::eig);
    m.def("svd", [](const VelArray& A) {
        return with_float(A, "svd", [&](const auto& a) {
            auto r = unlocked_if(large_matrix(A), [&] { return velmora::svd(a); });
            return nb::make_tuple(VelArray(std::move(r.U)), VelArray(std::move(r.S)), VelArray(std::move(r.Vt)));
        });
    }, nb::arg("A"), nb::sig("def svd(A: Array) -> tuple[Array, Array, Array]"), doc::svd);
    // The standard namespace's slogdet: (sign, log |det|) as Python floats.
    m.def("_slogdet", [](const VelArray& A) {
        // The message says "slogdet", without the underscore of the bound name. Both parts are
        // cast to double, so f32 and f64 input give the same kind of tuple.
        return with_float(A, "slogdet", [&](const auto& a) {
            auto r = unlocked_if(large_matrix(A), [&] { return velmora::slogdet(a); });
            return nb::make_tuple(double(r.sign), double(r.logabsdet));
        });
    }, nb::arg("A"), nb::sig("def _slogdet(A: Array) -> tuple[float, float]"));
    // The standard namespace's qr: Householder, for any matrix (velmora.qr keeps
    // its documented Gram-Schmidt form).
    m.def("_qr_householder", [](const VelArray& A, bool complete) {
        return with_float(A, "qr", [&](const auto& a) {
            auto r = unlocked_if(large_matrix(A), [&] { return velmora::householder_qr(a, complete); });
            return nb::make_tuple(VelArray(std::move(r.Q)), VelArray(std::move(r.R)));
        });
    }, nb::arg("A"), nb::arg("complete"), nb::sig("def _qr_householder(A: Array, complete: bool) -> tuple[Array, Array]"));
    // The standard namespace's svd and svdvals: every singular value, accurate
    // when small (velmora.svd keeps its documented method). Results are f64.
    m.def("_svd_jacobi", [](const VelArray& A, bool full_matrices, bool compute_uv) {
        return with_float(A, "svd", [&](const auto& a) {
            auto r = unlocked_if(large_matrix(A), [&] {
                // An f32 matrix is widened before the decomposition. The astype sits inside the
                // unlocked section because it too walks the whole array, and if constexpr spares
                // f64 input the extra copy.
                if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Array<double>>)
                    return velmora::jacobi_svd(a, full_matrices, compute_uv);
                else
                    return velmora::jacobi_svd(a.template astype<double>(), full_matrices, compute_uv);
            });
            // The tuple has three entries whatever compute_uv says, so callers can unpack it the
            // same way in both cases.
            return nb::make_tuple(VelArray(std::move(r.U)), VelArray(std::move(r.S)), VelArray(std::move(r.Vt)));
        });
    }, nb::arg("A"), nb::arg("full_matrices"), nb::arg("compute_uv"),
       nb::sig("def _svd_jacobi(A: Array, full_matrices: bool, compute_uv: bool) -> tuple[Array, Array, Array]"));
}

}  // namespace velmora::bindings
