// The kernel tables of the wider instruction sets, and the one place that maps
// an instruction set to them.
//
// Each kernel family (element-wise maps, reductions, multiply-subtract rows,
// GEMM micro-kernels) names its table type and, through VELMORA_SET_ACCESSORS,
// one accessor per wider set, defined in that set's unit of the family (built
// for the set). `wider_table` chooses between them; the baseline table is the
// caller's own.
//
// Adding a set (the guide's contributor section has the whole checklist): its
// line in VELMORA_WIDER_SETS, its detection in cpu.cpp, one unit per family
// defining the family's accessor, and its unit suffix in CMakeLists.txt.
#pragma once

#include "velmora/kernels/cpu.hpp"
#include "velmora/kernels/vector_kernels.hpp"

// The wider instruction sets: (cpu::Isa value, accessor name).
#define VELMORA_WIDER_SETS(SET) \
    SET(Avx2, avx2)             \
    SET(Avx512, avx512)

// Inside a family: `static const Table& <accessor>();` for every wider set.
#define VELMORA_SET_ACCESSOR(value, accessor) static const Table& accessor();
#define VELMORA_SET_ACCESSORS VELMORA_WIDER_SETS(VELMORA_SET_ACCESSOR)

namespace velmora::kernels {

struct MapFamily {
    using Table = MapTable;
    VELMORA_SET_ACCESSORS
};

struct ReduceFamily {
    using Table = ReduceTable;
    VELMORA_SET_ACCESSORS
};

// Family's table for `isa`, or null for the baseline set, whose table the caller
// holds. Use a table only when cpu::active_isa() allows its set.
template <class Family>
const typename Family::Table* wider_table(cpu::Isa isa) {
    switch (isa) {
#define VELMORA_TABLE_CASE(value, accessor) \
    case cpu::Isa::value: return &Family::accessor();
        VELMORA_WIDER_SETS(VELMORA_TABLE_CASE)
#undef VELMORA_TABLE_CASE
    case cpu::Isa::Portable: break;
    }
    return nullptr;
}

} // namespace velmora::kernels
