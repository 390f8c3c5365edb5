// The array API standard's entry points on Array: __array_namespace__, which
// hands out the namespace module velmora.array_api, and the device attributes.
#include "handle.hpp"
#include "docstrings.hpp"
#include "registry.hpp"
#include "state.hpp"

#include "velmora/manipulation/manipulation.hpp"

#include <nanobind/stl/string.h>

#include <string>
#include <string_view>

namespace velmora::bindings {
namespace {

// The versions of the standard the namespace answers for: it implements 2024.12,
// which only adds to 2023.12 for what the namespace holds.
constexpr std::string_view supported_versions[] = {"2024.12", "2023.12"};
// Both the device attribute and the to_device check use this constant, so the name an array
// reports is the one it accepts.
constexpr const char* cpu_device = "cpu";

nb::object array_namespace(nb::handle self, nb::handle api_version) {
    // self arrives as a plain handle, not as a VelArray reference that nanobind has already
    // converted, so it is checked before anything else.
    require_ready(self, array_type, "Array");
    if (!api_version.is_none()) {
        if (!PyUnicode_Check(api_version.ptr()))
            throw nb::type_error("api_version must be a string or None");
        const std::string requested = nb::cast<std::string>(api_version);
        bool known = false;
        // The match is exact: "2024.12" passes and "2024" does not.
        for (std::string_view v : supported_versions) known = known || requested == v;
        // The message spells out the versions, so it has to change together with
        // supported_versions.
        if (!known)
            throw nb::value_error(("unsupported array API version '" + requested +
                                   "': velmora supports 2024.12 and 2023.12").c_str());
    }
    // The same module is returned whichever supported version was asked for, or none.
    return nb::module_::import_("velmora.array_api");
}

nb::object to_device(nb::handle self, nb::handle device, nb::handle stream) {
    require_ready(self, array_type, "Array");
    // The type test comes first so that the cast runs only on a str. A non-string gets the same
    // ValueError, with its repr in the message.
    if (!PyUnicode_Check(device.ptr()) || nb::cast<std::string>(device) != cpu_device)
        throw nb::value_error(("unsupported device " + nb::cast<std::string>(nb::repr(device)) +
                               ": velmora arrays live on 'cpu'").c_str());
    // Tested after the device, so a call with both arguments wrong reports the device.
    if (!stream.is_none()) throw nb::value_error("to_device: the CPU has no streams; stream must be None");
    // Returns the same object with a new reference, not a copy.
    return nb::borrow(self);
}

} // namespace

void bind_array_namespace(ArrayClass& cls) {
    cls.def("__array_namespace__", &array_namespace, nb::kw_only(), nb::arg("api_version").none() = nb::none(),
            nb::sig("def __array_namespace__(self, /, *, api_version: str | None = None) -> types.ModuleType"),
            doc::array_namespace)
        .def_prop_ro("mT", [](const VelArray& h) {
            // Unlike T, this makes no test of the number of axes itself and hands the array to
            // matrix_transpose as it is.
            return unlocked_if(static_cast<double>(size_of(h)) >= release_threshold, [&] {
                return visit([](const auto& a) { return VelArray(velmora::matrix_transpose(a)); }, h);
            });
        }, nb::for_getter(nb::sig("def mT(self) -> Array")), doc::array_mT)
        .def_prop_ro("device", [](const VelArray&) { return cpu_device; },
                     nb::for_getter(nb::sig("def device(self) -> str")), doc::array_device)
        // `device` is positional-only (an unnamed argument), `stream` keyword-only.
        .def("to_device", &to_device, nb::arg().none(), nb::kw_only(),
             nb::arg("stream").none() = nb::none(),
             nb::sig("def to_device(self, device: str, /, *, stream: object = None) -> Array"),
             doc::array_to_device);
}

} // namespace velmora::bindings
