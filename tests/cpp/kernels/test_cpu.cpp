/*
 * Tests how processor features are found and turned into a choice of instruction set. Hand-made
 * CpuidSnapshot values go through decode, which gives Features; choose_isa combines such Features
 * with two runtime answers and an optional cap, and isa_cap_from_text derives a cap from text.
 * Snapshots make these cases independent of the machine. The cases that call detect look at the
 * real processor, so they check only what must hold on whichever x86-64 machine runs them.
 */
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <string>

#include "velmora/kernels/cpu.hpp"

using namespace velmora::cpu;

namespace {

// Packs four characters with the first in the lowest byte, as CPUID registers hold the brand text:
// "ABCD" gives 0x44434241. Positions past the end of the string read as zero.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b)
        if (at + b < s.size()) v |= uint32_t(static_cast<unsigned char>(s[at + b])) << (8 * b);
    return v;
}

// The three brand leaves as a processor would report `text` (zero padded to 48 bytes).
CpuidSnapshot with_brand(const std::string& text, uint32_t max_extended = 0x80000004u) {
    CpuidSnapshot s;
    s.max_extended = max_extended;
    // Leaf i carries characters 16i to 16i + 15, four in each register. Text beyond 48 characters
    // is not stored.
    for (size_t i = 0; i < 3; ++i) {
        const size_t base = 16 * i;
        s.brand_leaves[i] = {le32(text, base), le32(text, base + 4), le32(text, base + 8), le32(text, base + 12)};
    }
    return s;
}

} // namespace

TEST_CASE("each feature flag comes from its own CPUID bit") {
    struct Case {
        const char* name;
        uint32_t leaf1_ecx, leaf1_edx, leaf7_ebx;
        bool Features::*flag;
    } cases[] = {
        {"sse2", 0, 1u << 26, 0, &Features::sse2},   {"sse41", 1u << 19, 0, 0, &Features::sse41},
        {"avx", 1u << 28, 0, 0, &Features::avx},     {"fma", 1u << 12, 0, 0, &Features::fma},
        {"avx2", 0, 0, 1u << 5, &Features::avx2},    {"avx512f", 0, 0, 1u << 16, &Features::avx512f},
    };
    // Every flag is compared for every case, so a flag wired to a second bit fails as surely as
    // one that misses its own.
    bool Features::*all[] = {&Features::sse2, &Features::sse41, &Features::avx,
                             &Features::avx2, &Features::avx512f, &Features::fma};
    for (const auto& c : cases) {
        CAPTURE(c.name);
        CpuidSnapshot s;
        // Leaves 1 and 7 both have to be within the reported maximum, or decode would ignore the
        // bits set below.
        s.max_basic = 7;
        s.leaf1.ecx = c.leaf1_ecx;
        s.leaf1.edx = c.leaf1_edx;
        s.leaf7.ebx = c.leaf7_ebx;
        const Features f = decode(s);
        for (auto flag : all) CHECK(f.*flag == (flag == c.flag));
    }
}

TEST_CASE("leaves beyond the reported maximum contribute nothing") {
    CpuidSnapshot s = with_brand("Some CPU");
    // With every bit set, a flag that comes out false can only have been held back by the maximum
    // leaf number.
    s.leaf1 = {~0u, ~0u, ~0u, ~0u};
    s.leaf7 = {~0u, ~0u, ~0u, ~0u};

    s.max_basic = 6; // no leaf 7
    Features f = decode(s);
    // AVX and FMA are reported in leaf 1, which a maximum of 6 still includes; AVX2 and AVX-512F
    // need leaf 7.
    CHECK(f.avx);
    CHECK(f.fma);
    CHECK_FALSE(f.avx2);
    CHECK_FALSE(f.avx512f);

    s.max_basic = 0; // not even leaf 1
    f = decode(s);
    CHECK_FALSE(f.sse2);
    CHECK_FALSE(f.avx);
    CHECK_FALSE(f.avx2);

    // The brand text starts at leaf 0x80000002, so this maximum lies just below it and the text
    // must come out empty although the leaves are filled.
    s.max_extended = 0x80000001u;
    CHECK(decode(s).brand.empty());
}

TEST_CASE("the brand text is read up to its first zero byte and trimmed of spaces only") {
    struct Case {
        std::string raw, expected;
        uint32_t max_extended;
    } cases[] = {
        {"   Intel(R) Xeon(R)  CPU @ 2.60GHz  ", "Intel(R) Xeon(R)  CPU @ 2.60GHz", 0x80000004u},
        {"        ", "", 0x80000004u},
        {"\tTabbed CPU\t ", "\tTabbed CPU\t", 0x80000004u},
        {std::string("ABC\0DEF", 7), "ABC", 0x80000004u},
        // all 48 bytes used: the text still ends
        {std::string(48, 'x'), std::string(48, 'x'), 0x80000004u},
        // only the first brand leaf offered
        {"0123456789abcdefGHIJ", "0123456789abcdef", 0x80000002u},
    };
    for (const auto& c : cases) {
        CAPTURE(c.raw);
        // Inner double spaces and tabs must survive. In "\tTabbed CPU\t " only the final space
        // goes, since the tab before it ends the trimming.
        CHECK(decode(with_brand(c.raw, c.max_extended)).brand == c.expected);
    }
    CHECK(trim_brand("  a b  ") == "a b");
}

TEST_CASE("detect describes the running processor") {
    const Features f = detect();
    CHECK(f.sse2); // part of every x86-64
    // The check runs one way: support seen by the compiler's builtin requires the flag, while a
    // negative answer asserts nothing.
    if (__builtin_cpu_supports("avx2")) CHECK(f.avx2);
    if (__builtin_cpu_supports("fma")) CHECK(f.fma);
    // Trimming a brand that is already trimmed must change nothing.
    CHECK(f.brand == trim_brand(f.brand));
    MESSAGE("brand: " << f.brand);
}

TEST_CASE("the operating system's register state comes from XCR0, only under OSXSAVE") {
    CpuidSnapshot s;
    s.max_basic = 7;
    // 0xe7 sets bits 0 to 2 and 5 to 7: x87, SSE and YMM state, then the opmask and the two parts
    // of the ZMM state.
    s.xcr0 = 0xe7;
    CHECK_FALSE(decode(s).os_ymm_state); // no OSXSAVE: XCR0 means nothing
    // Bit 27 of leaf 1's ECX is OSXSAVE, which says that the operating system has enabled XGETBV
    // and that XCR0 can be consulted.
    s.leaf1.ecx = 1u << 27;
    CHECK(decode(s).os_ymm_state);
    CHECK(decode(s).os_zmm_state);
    s.xcr0 = 0x7; // YMM saved, opmask and ZMM not
    CHECK(decode(s).os_ymm_state);
    CHECK_FALSE(decode(s).os_zmm_state);
    s.xcr0 = 0xe3; // ZMM bits without YMM
    CHECK_FALSE(decode(s).os_ymm_state);
    CHECK_FALSE(decode(s).os_zmm_state);
}

TEST_CASE("the instruction set needs the flags, the OS state and the runtime's agreement") {
    Features full;
    full.avx2 = full.fma = full.avx512f = full.os_ymm_state = full.os_zmm_state = true;
    CHECK(choose_isa(full, true, true) == Isa::Avx512);
    CHECK(choose_isa(full, true, false) == Isa::Avx2);
    // The two booleans are the runtime's answers for AVX2 and AVX-512. Refusing AVX2 leads to
    // Portable even when AVX-512 is granted, because the wider set builds on the narrower.
    CHECK(choose_isa(full, false, true) == Isa::Portable);
    // The last argument is an upper limit: it lowers the result here although everything for
    // AVX-512 is present.
    CHECK(choose_isa(full, true, true, Isa::Avx2) == Isa::Avx2);
    CHECK(choose_isa(full, true, true, Isa::Portable) == Isa::Portable);

    Features no_zmm = full;
    no_zmm.os_zmm_state = false; // AVX-512 in the processor, not enabled by the OS
    CHECK(choose_isa(no_zmm, true, true) == Isa::Avx2);
    Features no_fma = full;
    no_fma.fma = false;
    CHECK(choose_isa(no_fma, true, true) == Isa::Portable);
    Features no_ymm = full;
    no_ymm.os_ymm_state = false;
    CHECK(choose_isa(no_ymm, true, true) == Isa::Portable);
    // AVX-512 without AVX2 is not taken on its own, so the result falls through to Portable.
    Features avx512_only = full;
    avx512_only.avx2 = false;
    CHECK(choose_isa(avx512_only, true, true) == Isa::Portable);
}

TEST_CASE("VELMORA_ISA names a cap; anything else caps nothing") {
    // A null pointer is what getenv returns for a variable that is not set. Avx512 is the widest
    // choice, so as a cap it restricts nothing.
    CHECK(isa_cap_from_text(nullptr) == Isa::Avx512);
    CHECK(isa_cap_from_text("") == Isa::Avx512);
    CHECK(isa_cap_from_text("portable") == Isa::Portable);
    CHECK(isa_cap_from_text("avx2") == Isa::Avx2);
    CHECK(isa_cap_from_text("avx512") == Isa::Avx512);
    CHECK(isa_cap_from_text("sse9") == Isa::Avx512);
}

TEST_CASE("this processor's state") {
    const Features f = detect();
    // Support reported by the builtin includes the operating system's part, so the matching
    // register state must have been decoded too.
    if (__builtin_cpu_supports("avx2")) CHECK(f.os_ymm_state);
    if (__builtin_cpu_supports("avx512f")) CHECK(f.os_zmm_state);
    MESSAGE("active instruction set: " << int(active_isa()));
}
