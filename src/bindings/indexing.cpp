// Subscripts: integer and slice reads, single-element writes.
#include "handle.hpp"
#include "registry.hpp"

namespace velmora::bindings {

void bind_indexing(ArrayClass&) {}

} // namespace velmora::bindings
