// Element-wise kernels at AVX-512 width (64-byte vectors); the bodies are shared.
#define VELMORA_VECTOR_BYTES 64
#include "elementwise_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const MapTable& MapFamily::avx512() {
    static constexpr MapTable table = maps_at_this_width();
    return table;
}

} // namespace velmora::kernels
