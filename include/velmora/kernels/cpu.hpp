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
    // Whether the operating system saves the register state the wider
    // instructions need (XCR0 through XGETBV, only when CPUID reports OSXSAVE):
    // the 256-bit YMM state, and the opmask plus 512-bit ZMM state.
    bool os_ymm_state = false;
    bool os_zmm_state = false;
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
    uint64_t xcr0 = 0;         // XGETBV(0); read only when leaf 1 reports OSXSAVE
};

// Trailing, then leading, ASCII spaces removed; nothing else is touched.
std::string trim_brand(std::string_view text);

// Pure decoding of a snapshot, so it can be exercised with synthetic registers.
Features decode(const CpuidSnapshot& regs);

// Queries the processor on every call; callers cache the result if they want to.
Features detect();

// The instruction sets the vector kernels are built for, narrowest first.
enum class Isa : uint8_t { Portable = 0, Avx2 = 1, Avx512 = 2 };

// The widest instruction set usable here, free of any query so every
// combination can be tested. AVX2 needs the AVX2 and FMA flags, the YMM state
// and the compiler runtime's agreement (`runtime_avx2_fma`); AVX-512 needs all
// of that, the AVX512F flag, the opmask and ZMM state and the runtime's
// agreement (`runtime_avx512f`). `cap` bounds the answer.
Isa choose_isa(const Features& feats, bool runtime_avx2_fma, bool runtime_avx512f,
               Isa cap = Isa::Avx512);

// The cap named by a VELMORA_ISA value: "portable", "avx2" or "avx512". A null,
// empty or unknown text caps nothing.
Isa isa_cap_from_text(const char* text);

// The instruction set every vector kernel of this process uses: detected once,
// on first use, and bounded by the environment variable VELMORA_ISA, read at the
// same moment, so tests can run each narrower kernel on a wider processor.
Isa active_isa();

} // namespace velmora::cpu
