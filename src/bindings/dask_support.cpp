// Private pieces of the engine's float sum and conjugate-gradient solver for
// velmora.dask, which runs both task by task over the chunks of Dask arrays and
// promises the bits of velmora's sum and cg_solve: each entry here is the engine's
// own function, so the two cannot drift apart. Underscore names, not API.
#include "handle.hpp"
#include "registry.hpp"

#include "velmora/reduce/block_sum.hpp"
#include "velmora/sparse/cg.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::bindings {
namespace {

bool large(size_t elements) { return static_cast<double>(elements) >= release_threshold; }

// f(const Array<T>&) for a float array; anything else is a TypeError naming `what`.
template <class F>
decltype(auto) with_float_array(const VelArray& h, const char* what, F&& f) {
    if (!element_info(dtype_code(h)).is_float)
        throw nb::type_error((std::string(what) + " takes f32 or f64 arrays").c_str());
    return visit_in<FloatElementTypes>(h, std::forward<F>(f));
}

// The three pieces of the chunk x at flat positions [start, start + len(x)) of a
// sum over `size` elements: (head length, block sums, tail length), the sums None
// when there are none (an Array is never empty); None when no block edge lies in
// the chunk.
nb::object block_sums(const VelArray& h, uint64_t start, uint64_t size) {
    return with_float_array(h, "_block_sums", [&](const auto& x) -> nb::object {
        using T = element_of<decltype(x)>;
        const size_t n = x.size();
        // No array holds more than PTRDIFF_MAX bytes; the bound keeps the block
        // arithmetic clear of wrap-around.
        if (size > static_cast<uint64_t>(PTRDIFF_MAX) || start > size || n > size - start)
            throw nb::value_error("_block_sums: the chunk must lie within the sum's elements");
        const BlockSpan span = block_span(start, n, size);
        if (!span.bounded) return nb::none();
        if (span.blocks == 0) return nb::make_tuple(span.head, nb::none(), span.tail);
        VelArray sums = unlocked_if(large(n), [&] {
            Array<T> out({span.blocks}, Layout::RowMajor, no_fill);
            block_rule_block_sums(x.data() + span.head, n - span.head - span.tail, out.data(),
                                  []() -> ThreadPool& { return default_pool(); });
            return VelArray(std::move(out));
        });
        return nb::make_tuple(span.head, nb::cast(std::move(sums)), span.tail);
    });
}

nb::object combine_sums(const VelArray& h) {
    if (size_of(h) == 0) throw nb::value_error("_combine_block_sums of no block sums");
    return with_float_array(h, "_combine_block_sums", [&](const auto& s) {
        using T = element_of<decltype(s)>;
        // The combination overwrites its input, which belongs to the caller.
        const T total = unlocked_if(large(s.size()), [&] {
            std::vector<T> work(s.data(), s.data() + s.size());
            return combine_block_sums(work.data(), work.size());
        });
        return scalar_object(total);
    });
}

// f(const Array<T>& a, const Array<T>& b) for two arrays of one sparse element
// type and equal size.
template <class F>
decltype(auto) with_cg_pair(const VelArray& a, const VelArray& b, const char* what, F&& f) {
    if (dtype_code(a) != dtype_code(b)) throw nb::type_error((std::string(what) + " requires matching dtypes").c_str());
    if (dtype_code(a) == DType::Bool) throw nb::type_error((std::string(what) + " does not support bool arrays").c_str());
    if (size_of(a) != size_of(b)) throw nb::value_error((std::string(what) + " requires equal sizes").c_str());
    return visit_in<SparseElementTypes>(a, [&](const auto& x) -> decltype(auto) {
        return f(x, held<std::decay_t<decltype(x)>>(b));
    });
}

// A copy of `target` with update(coefficient, other, copy) applied.
template <class Update>
VelArray updated(const VelArray& target, double coefficient, const VelArray& other, const char* what, Update update) {
    return with_cg_pair(target, other, what, [&](const auto& t, const auto& o) {
        using T = element_of<decltype(t)>;
        return unlocked_if(large(t.size()), [&] {
            Array<T> out = t;
            update(coefficient, o.data(), out.data(), out.size());
            return VelArray(std::move(out));
        });
    });
}

} // namespace

void register_dask_support(nb::module_& m) {
    m.attr("_sum_block_size") = sum_block_size;
    m.def("_block_sums", &block_sums, nb::arg("x"), nb::arg("start"), nb::arg("size"),
          nb::sig("def _block_sums(x: Array, start: int, size: int) -> tuple[int, Array | None, int] | None"),
          "For the chunk x (flat, f32 or f64) at positions [start, start + len(x)) of a sum over\n"
          "`size` elements: (head, sums, tail), where x[:head] and x[len(x) - tail:] are pieces of\n"
          "blocks cut by the chunk's edges and sums the block sums of the whole blocks in between\n"
          "(None if there are none). None when no block edge lies in the chunk: all of x is the\n"
          "inside of one block.");
    m.def("_combine_block_sums", &combine_sums, nb::arg("sums"),
          nb::sig("def _combine_block_sums(sums: Array) -> float"),
          "The total of all block sums of a sum, in order, combined as velmora's sum combines them.");
    m.def("_cg_breaks_down", [](double pap) { return cg_detail::breaks_down(pap); }, nb::arg("pap"),
          nb::sig("def _cg_breaks_down(pap: float) -> builtins.bool"),
          "True when p . Ap is too small for a conjugate-gradient step: cg_solve stops there.");
    m.def("_cg_dot", [](const VelArray& a, const VelArray& b) {
        return with_cg_pair(a, b, "_cg_dot", [](const auto& x, const auto& y) {
            return unlocked_if(large(x.size()), [&] { return cg_detail::dot(x.data(), y.data(), x.size()); });
        });
    }, nb::arg("a"), nb::arg("b"), nb::sig("def _cg_dot(a: Array, b: Array) -> float"),
       "a . b as cg_solve takes it: in double, element after element in ascending order.");
    m.def("_cg_advance", [](double alpha, const VelArray& p, const VelArray& x) {
        return updated(x, alpha, p, "_cg_advance", [](double s, const auto* v, auto* out, size_t n) {
            cg_detail::advance(s, v, out, n);
        });
    }, nb::arg("alpha"), nb::arg("p"), nb::arg("x"),
       nb::sig("def _cg_advance(alpha: float, p: Array, x: Array) -> Array"),
       "x + alpha p, as cg_solve updates x.");
    m.def("_cg_update_residual", [](double alpha, const VelArray& ap, const VelArray& r) {
        return updated(r, alpha, ap, "_cg_update_residual", [](double s, const auto* v, auto* out, size_t n) {
            cg_detail::update_residual(s, v, out, n);
        });
    }, nb::arg("alpha"), nb::arg("ap"), nb::arg("r"),
       nb::sig("def _cg_update_residual(alpha: float, ap: Array, r: Array) -> Array"),
       "r - alpha Ap, as cg_solve updates the residual.");
    m.def("_cg_turn", [](double beta, const VelArray& r, const VelArray& p) {
        return updated(p, beta, r, "_cg_turn", [](double s, const auto* v, auto* out, size_t n) {
            cg_detail::turn(s, v, out, n);
        });
    }, nb::arg("beta"), nb::arg("r"), nb::arg("p"),
       nb::sig("def _cg_turn(beta: float, r: Array, p: Array) -> Array"),
       "beta p + r, as cg_solve turns the search direction.");
}

} // namespace velmora::bindings
