// The kernel tables of the wider instruction sets, and the one place that maps
// an instruction set to them.
//
// Each kernel family (element-wise maps, reductions, multiply-subtract, GEMM
// micro-kernels) names its table type and declares one accessor per wider set,
// defined in that set's unit of the family (built for the set). `wider_table`
// chooses between them; the baseline table is the caller's own. Adding a set:
// its unit per family, an accessor per family, and one case below.
#pragma once

#include "velmora/kernels/cpu.hpp"
#include "velmora/kernels/vector_kernels.hpp"

namespace velmora::kernels {

struct MapFamily {
    using Table = MapTable;
    static const Table& avx2();
    static const Table& avx512();
};

struct ReduceFamily {
    using Table = ReduceTable;
    static const Table& avx2();
    static const Table& avx512();
};

// Family's table for `isa`, or null for the baseline set, whose table the caller
// holds. Use a table only when cpu::active_isa() allows its set.
template <class Family>
const typename Family::Table* wider_table(cpu::Isa isa) {
    switch (isa) {
    case cpu::Isa::Avx512: return &Family::avx512();
    case cpu::Isa::Avx2: return &Family::avx2();
    case cpu::Isa::Portable: break;
    }
    return nullptr;
}

} // namespace velmora::kernels
