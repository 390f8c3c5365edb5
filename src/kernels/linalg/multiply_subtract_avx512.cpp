// Multiply-subtract row kernels at AVX-512 width (64-byte vectors); the bodies
// are shared. Rows go in chunks of 8 vectors, projections 8 vectors wide.
#define VELMORA_VECTOR_BYTES 64
#include "multiply_subtract_body.hpp"

namespace velmora::kernels {

const MultiplySubtractTable& MultiplySubtractFamily::avx512() {
    static constexpr MultiplySubtractTable table = multiply_subtract_at_this_width<8, 8>();
    return table;
}

} // namespace velmora::kernels
