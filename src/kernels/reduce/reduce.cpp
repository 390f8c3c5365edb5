// Reduction kernels for the baseline instruction set (16-byte vectors) and the
// choice of table. Built for any x86-64.
#define VELMORA_VECTOR_BYTES 16
#include "reduce_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const ReduceTable& reduce_table(cpu::Isa isa) {
    static constexpr ReduceTable portable = reductions_at_this_width();
    const ReduceTable* wider = wider_table<ReduceFamily>(isa);
    return wider ? *wider : portable;
}

const ReduceTable& reduce_table() {
    static const ReduceTable& chosen = reduce_table(cpu::active_isa());
    return chosen;
}

} // namespace velmora::kernels
