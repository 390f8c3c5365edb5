#pragma once
// Processor feature detection through CPUID.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::cpu {

// What the processor implements. The flags say nothing about whether the
// operating system saves the wider register state; the kernel choice asks the
// compiler runtime for that separately.
struct Features {
    bool sse2 = false;
    bool sse41 = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512f = false;
    bool fma = false;
    std::string brand;
};

// One CPUID answer.
struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The raw CPUID answers that feature decoding looks at. Leaves beyond the
// reported maxima are ignored whatever they hold, because processors answer
// unsupported leaves with unrelated data.
struct CpuidSnapshot {
    uint32_t max_basic = 0;    // EAX of leaf 0
    CpuidRegs leaf1;           // leaf 1
    CpuidRegs leaf7;           // leaf 7, sub-leaf 0
    uint32_t max_extended = 0; // EAX of leaf 0x80000000
    std::array<CpuidRegs, 3> brand_leaves; // leaves 0x80000002 .. 0x80000004
};

// Trailing, then leading, ASCII spaces removed; nothing else is touched.
std::string trim_brand(std::string_view text);

// Pure decoding of a snapshot, so it can be exercised with synthetic registers.
Features decode(const CpuidSnapshot& regs);

// Queries the processor on every call; callers cache the result if they want to.
Features detect();

} // namespace velmora::cpu
