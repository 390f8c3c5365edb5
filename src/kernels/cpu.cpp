// Processor feature detection. Built for the baseline instruction set: it runs
// before anyone knows whether the wider instructions exist.
#include "velmora/kernels/cpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VELMORA_HAS_CPUID 1
#endif

namespace velmora::cpu {
namespace {

constexpr uint32_t leaf_features = 1;
constexpr uint32_t leaf_extended_features = 7;
// Passed to __get_cpuid_max, this asks for the highest extended leaf the processor answers.
constexpr uint32_t leaf_extended_max = 0x80000000u;
constexpr uint32_t leaf_brand_first = 0x80000002u;
constexpr size_t brand_leaf_count = 3;
constexpr size_t brand_bytes_per_leaf = 16;

// n must be below 32, since shifting a 32-bit value by its full width or more is undefined.
constexpr bool bit(uint32_t reg, unsigned n) { return ((reg >> n) & 1u) != 0; }

// Leaf 1
constexpr unsigned edx_sse2 = 26;
constexpr unsigned ecx_sse41 = 19;
constexpr unsigned ecx_avx = 28;
constexpr unsigned ecx_fma = 12;
constexpr unsigned ecx_osxsave = 27;
// Leaf 7, sub-leaf 0
constexpr unsigned ebx_avx2 = 5;
constexpr unsigned ebx_avx512f = 16;
// XCR0: SSE and YMM state; opmask, upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t xcr0_ymm = 0x6;
constexpr uint64_t xcr0_zmm = 0xe0;

// Writes the low byte first whatever the host's byte order: 0x44434241 becomes "ABCD".
void put_le32(char* out, uint32_t v) {
    for (int b = 0; b < 4; ++b) out[b] = static_cast<char>((v >> (8 * b)) & 0xffu);
}

std::string brand_text(const CpuidSnapshot& regs) {
    // One spare zero byte past the three leaves terminates the text even when
    // the processor fills all 48 bytes.
    char buf[brand_leaf_count * brand_bytes_per_leaf + 1] = {};
    for (size_t i = 0; i < brand_leaf_count; ++i) {
        // Leaves past the reported maximum stay zero in buf, so a maximum of 0x80000003 yields at
        // most 32 characters.
        if (regs.max_extended < leaf_brand_first + i) break;
        const CpuidRegs& r = regs.brand_leaves[i];
        char* out = buf + i * brand_bytes_per_leaf;
        put_le32(out, r.eax);
        put_le32(out + 4, r.ebx);
        put_le32(out + 8, r.ecx);
        put_le32(out + 12, r.edx);
    }
    return trim_brand(std::string_view(buf)); // up to the first zero byte
}

} // namespace

// Returns an owned copy, so the result outlives a caller's local buffer. Text made only of spaces
// comes back empty, because begin stops at end.
std::string trim_brand(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    size_t begin = 0;
    while (begin < end && text[begin] == ' ') ++begin;
    return std::string(text.substr(begin, end - begin));
}

// Works from the snapshot alone and executes no special instructions, so it can decode hand-filled
// registers on any architecture. Processor bits and operating system state are reported
// separately; choose_isa combines them.
Features decode(const CpuidSnapshot& regs) {
    Features f;
    if (regs.max_basic >= leaf_features) {
        f.sse2 = bit(regs.leaf1.edx, edx_sse2);
        f.sse41 = bit(regs.leaf1.ecx, ecx_sse41);
        f.avx = bit(regs.leaf1.ecx, ecx_avx);
        f.fma = bit(regs.leaf1.ecx, ecx_fma);
        if (bit(regs.leaf1.ecx, ecx_osxsave)) {
            // Both bits must be set: an xcr0 of 0x2 leaves 0x2 after the mask, not 0x6, and the
            // test fails.
            f.os_ymm_state = (regs.xcr0 & xcr0_ymm) == xcr0_ymm;
            // An xcr0 of 0xe7 passes both tests, while 0x7 gives YMM state only.
            f.os_zmm_state = f.os_ymm_state && (regs.xcr0 & xcr0_zmm) == xcr0_zmm;
        }
    }
    if (regs.max_basic >= leaf_extended_features) {
        f.avx2 = bit(regs.leaf7.ebx, ebx_avx2);
        f.avx512f = bit(regs.leaf7.ebx, ebx_avx512f);
    }
    f.brand = brand_text(regs);
    return f;
}

#ifdef VELMORA_HAS_CPUID
namespace {

// Does not check that the leaf exists; callers compare it with the reported maximum first.
CpuidRegs query(uint32_t leaf, uint32_t subleaf = 0) {
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

} // namespace

Features detect() {
    CpuidSnapshot s;
    s.max_basic = __get_cpuid_max(0, nullptr);
    if (s.max_basic >= leaf_features) s.leaf1 = query(leaf_features);
    // xgetbv faults as an invalid opcode unless the operating system has enabled XSAVE, which this
    // bit reports.
    if (bit(s.leaf1.ecx, ecx_osxsave)) {
        uint32_t lo = 0, hi = 0;
        // ECX = 0 selects XCR0, whose halves come back in EDX:EAX.
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        s.xcr0 = (uint64_t(hi) << 32) | lo;
    }
    if (s.max_basic >= leaf_extended_features) s.leaf7 = query(leaf_extended_features, 0);
    s.max_extended = __get_cpuid_max(leaf_extended_max, nullptr);
    for (size_t i = 0; i < brand_leaf_count; ++i) {
        const uint32_t leaf = leaf_brand_first + static_cast<uint32_t>(i);
        if (s.max_extended >= leaf) s.brand_leaves[i] = query(leaf);
    }
    return decode(s);
}
#else
// Nothing to ask on other architectures; the portable kernels always run.
Features detect() { return Features{}; }
#endif

// AVX-512 is considered only once every AVX2 condition holds, so a processor with avx512f but no
// fma gets Portable.
Isa choose_isa(const Features& f, bool runtime_avx2_fma, bool runtime_avx512f, Isa cap) {
    Isa best = Isa::Portable;
    if (f.avx2 && f.fma && f.os_ymm_state && runtime_avx2_fma) {
        best = Isa::Avx2;
        if (f.avx512f && f.os_zmm_state && runtime_avx512f) best = Isa::Avx512;
    }
    // Relies on the Isa enumerators ascending from Portable through Avx2 to Avx512. The cap can
    // only lower the choice: best Avx2 with cap Avx512 stays Avx2.
    return std::min(best, cap);
}

// Matching is exact, so unrecognised text, such as "AVX2" in capitals, sets no cap, just like
// null.
Isa isa_cap_from_text(const char* text) {
    if (text == nullptr) return Isa::Avx512;
    const std::string_view t(text);
    if (t == "portable") return Isa::Portable;
    if (t == "avx2") return Isa::Avx2;
    return Isa::Avx512;
}

Isa active_isa() {
    // Initialised once, on the first call, even with several threads; later changes to VELMORA_ISA
    // have no effect in this process.
    static const Isa isa = [] {
#if defined(__x86_64__) || defined(__i386__)
        const bool rt_avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        const bool rt_avx512 = __builtin_cpu_supports("avx512f");
#else
        const bool rt_avx2 = false, rt_avx512 = false;
#endif
        return choose_isa(detect(), rt_avx2, rt_avx512, isa_cap_from_text(std::getenv("VELMORA_ISA")));
    }();
    return isa;
}

} // namespace velmora::cpu
