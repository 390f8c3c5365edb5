// Reduction kernels at AVX-512 width (64-byte vectors); the bodies are shared.
#define VELMORA_VECTOR_BYTES 64
#include "reduce_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const ReduceTable& ReduceFamily::avx512() {
    static constexpr ReduceTable table = reductions_at_this_width();
    return table;
}

} // namespace velmora::kernels
