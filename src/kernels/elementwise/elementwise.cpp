// Element-wise kernels for the baseline instruction set (16-byte vectors) and
// the choice of table. Built for any x86-64.
#define VELMORA_VECTOR_BYTES 16
#include "elementwise_body.hpp"

#include "isa_tables.hpp"

namespace velmora::kernels {

const MapTable& map_table(cpu::Isa isa) {
    static constexpr MapTable portable = maps_at_this_width();
    const MapTable* wider = wider_table<MapFamily>(isa);
    return wider ? *wider : portable;
}

const MapTable& map_table() {
    static const MapTable& chosen = map_table(cpu::active_isa());
    return chosen;
}

} // namespace velmora::kernels
