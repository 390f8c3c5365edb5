// Element-wise kernels at AVX2 width (32-byte vectors); the bodies are shared.
#define VELMORA_VECTOR_BYTES 32
#include "elementwise_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const MapTable& MapFamily::avx2() {
    static constexpr MapTable table = maps_at_this_width();
    return table;
}

} // namespace velmora::kernels
