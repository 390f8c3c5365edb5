// sum, min, max and mean over the whole array or along one axis.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"

#include "velmora/reduce/reduce.hpp"

namespace velmora::bindings {
namespace {

// A whole-array result of any element type, before it becomes a Python scalar.
using ScalarValue = list_apply_t<std::variant, identity_t, ElementTypes>;

bool large(const VelArray& h) { return static_cast<double>(size_of(h)) >= release_threshold; }

template <class Whole, class Axis>
void bind_reduction(ArrayClass& cls, const char* name, Whole whole, Axis along, const char* whole_sig,
                    const char* axis_sig, const char* doc) {
    cls.def(name, [whole](const VelArray& h) {
        // The engine's scalar comes back through the lock; only then is it a Python object.
        auto value = unlocked_if(large(h), [&] {
            return visit([&](const auto& a) { return ScalarValue(whole(a)); }, h);
        });
        return std::visit([](auto v) { return scalar_object(v); }, value);
    }, nb::sig(whole_sig), doc);
    cls.def(name, [along](const VelArray& h, int64_t axis) {
        const size_t ax = normalize_axis(h, axis);
        return unlocked_if(large(h), [&] { return visit([&](const auto& a) { return VelArray(along(a, ax)); }, h); });
    }, nb::arg("axis"), nb::sig(axis_sig), doc);
}

} // namespace

void bind_reductions(ArrayClass& cls) {
    bind_reduction(cls, "sum",
        [](const auto& a) { return velmora::sum(a); },
        [](const auto& a, size_t ax) { return velmora::sum_axis(a, ax); },
        "def sum(self) -> int | float", "def sum(self, axis: int) -> Array", doc::array_sum);
    bind_reduction(cls, "min",
        [](const auto& a) { return velmora::min(a); },
        [](const auto& a, size_t ax) { return velmora::min_axis(a, ax); },
        "def min(self) -> int | float", "def min(self, axis: int) -> Array", doc::array_min);
    bind_reduction(cls, "max",
        [](const auto& a) { return velmora::max(a); },
        [](const auto& a, size_t ax) { return velmora::max_axis(a, ax); },
        "def max(self) -> int | float", "def max(self, axis: int) -> Array", doc::array_max);
    bind_reduction(cls, "mean",
        [](const auto& a) { return velmora::mean(a); },
        [](const auto& a, size_t ax) { return velmora::mean_axis(a, ax); },
        "def mean(self) -> float", "def mean(self, axis: int) -> Array", doc::array_mean);
}

} // namespace velmora::bindings
