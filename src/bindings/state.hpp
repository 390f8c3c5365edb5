#pragma once
// Helpers shared by the pickling of arrays and sparse matrices.
#include "handle.hpp"

#include <string>
#include <utility>
#include <vector>

namespace velmora::bindings {

// TypeError "<type_name> instance is not initialized" unless `self` is a fully
// constructed instance of `type` (an object made by __new__ alone is not).
void require_ready(nb::handle self, PyTypeObject* type, const char* type_name);

// What pickle needs to rebuild `self`: (copyreg.__newobj__, (type,), state), so
// unpickling makes an unconstructed instance and hands the state to __setstate__.
// Pickle support goes through the one-argument __reduce_ex__: the interpreter's
// default would call __getstate__ with no arguments, which nanobind's
// bound-method call does not handle cleanly.
nb::tuple reduce_with_state(nb::handle self, nb::object state);

// The items of a tuple of non-negative ints; anything else raises `message`.
std::vector<uint64_t> state_integers(nb::handle seq, const char* message);

// The contents of a bytes object; anything else raises TypeError `message`.
std::pair<const char*, size_t> state_bytes(nb::handle b, const char* message);

} // namespace velmora::bindings
