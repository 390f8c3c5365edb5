// Multiply-subtract row kernels at AVX2 width (32-byte vectors); the bodies are
// shared. Rows go in chunks of 8 vectors, projections 4 vectors wide.
#define VELMORA_VECTOR_BYTES 32
#include "multiply_subtract_body.hpp"

namespace velmora::kernels {

const MultiplySubtractTable& MultiplySubtractFamily::avx2() {
    static constexpr MultiplySubtractTable table = multiply_subtract_at_this_width<8, 4>();
    return table;
}

} // namespace velmora::kernels
