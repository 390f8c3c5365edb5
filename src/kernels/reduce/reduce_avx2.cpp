// Reduction kernels at AVX2 width (32-byte vectors); the bodies are shared.
#define VELMORA_VECTOR_BYTES 32
#include "reduce_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const ReduceTable& ReduceFamily::avx2() {
    static constexpr ReduceTable table = reductions_at_this_width();
    return table;
}

} // namespace velmora::kernels
