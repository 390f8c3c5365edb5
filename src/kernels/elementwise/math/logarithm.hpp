// Logarithms and the functions built on them: log, log1p, log2, log10, asinh,
// acosh, atanh, pow and logaddexp, over the double vectors of math_vector.hpp
// (see there for the same-bits rules).
//
// x = 2^k m with m in [0.709, 1.418), and log x = k ln2 + log m, by one of two
// reductions:
//  - the fast one: log m = 2 atanh(s) = 2s + s^3 P(s^2) with s = f / (2 + f),
//    f = m - 1, |s| < 0.173. s is carried as a double-double whose head has
//    26 bits, so that the remainder f - s (2 + f) comes from exact products;
//    then k ln2 + 2s has an exact head and the rest is near 1% of the result:
//    about 0.52 ulp. Arguments given as double-doubles (1 + x for log1p,
//    x + sqrt(x^2 +- 1) for asinh and acosh) add their tail to f.
//  - the fine one, for pow and logaddexp, which need log x to about 2^-68:
//    m = c (1 + r) with c the centre of one of 128 table cells, |r| < 2^-8,
//    r exact as a double-double and log c as a head and a tail; with r^2/2
//    kept exact, the rest is below 2^-17 of the result.
// The float functions take the fast reduction with s rounded and a shorter
// polynomial (within 2^-30 before the caller's rounding to float); float pow
// keeps the full polynomial (2^-52, as y log x magnifies the error) and takes
// the float exp.
//
// Constants and polynomials: scripts/math_coefficients/logarithm.py.
#pragma once

#include "math_vector.hpp"
#include "exponential.hpp"
#include "fixed_point.hpp"

#include <cstdint>

namespace velmora::kernels {
namespace {

// 1/c, and log c = -log(1/c) as a head (a multiple of 2^-42) plus a tail.
struct LogCell {
    double invc, logc_hi, logc_lo;
};

// Constants from scripts/math_coefficients/logarithm.py.
inline constexpr double log_ln2_hi = 0x1.62e42fefa3800p-1; // ln2 rounded to a multiple of 2^-42
inline constexpr double log_ln2_lo = 0x1.ef35793c76730p-45; // ln2 - log_ln2_hi
inline constexpr double log_ln2 = 0x1.62e42fefa39efp-1;
inline constexpr double log2_scale_hi = 0x1.71547652b82fep+0; // 1 / ln2
inline constexpr double log2_scale_lo = 0x1.777d0ffda0d24p-56; // 1 / ln2 - log2_scale_hi
inline constexpr double log10_scale_hi = 0x1.bcb7b1526e50ep-2; // 1 / ln10
inline constexpr double log10_scale_lo = 0x1.95355baaafad3p-57; // 1 / ln10 - log10_scale_hi
// log m = 2s + s^3 poly(s^2), error relative to log m:
// z^0..z^6, Remez fit on [0, 0.0298804], max error 2^-59.2.
inline constexpr double log_poly[] = {
    0x1.5555555555599p-1,
    0x1.999999997d7a4p-2,
    0x1.2492494433d3dp-2,
    0x1.c71c501542733p-3,
    0x1.7466ab3745e3fp-3,
    0x1.39964638d8888p-3,
    0x1.2f7dea1025b26p-3,
};
// the same for float results:
// z^0..z^2, Remez fit on [0, 0.0298804], max error 2^-30.1.
inline constexpr double log_f32_poly[] = {
    0x1.55557bc2d951bp-1,
    0x1.995cfc9eb3011p-2,
    0x1.3215ede329d89p-2,
};
// |m invc - 1| lies in [-0.00387597, 0.00390625] over the cells.
inline constexpr LogCell log_cells[128] = {
    {0x1.6816818000000p+0, -0x1.5d5bde3996000p-2, 0x1.a0fae08a432afp-47},
    {0x1.661ec68000000p+0, -0x1.57bf74d28d000p-2, -0x1.fa8716e5ce002p-46},
    {0x1.642c858000000p+0, -0x1.522ae0438a000p-2, -0x1.ebde08164c2d9p-45},
    {0x1.623fa78000000p+0, -0x1.4c9e0a0f73000p-2, 0x1.e210d5b0ad4aep-45},
    {0x1.6058160000000p+0, -0x1.4718dc171c000p-2, -0x1.06c10fb4c14b0p-44},
    {0x1.5e75bb8000000p+0, -0x1.419b42175f000p-2, 0x1.ce3a6426de50ap-44},
    {0x1.5c98828000000p+0, -0x1.3c2526cb33000p-2, -0x1.82d8cb6053b7cp-46},
    {0x1.5ac0568000000p+0, -0x1.36b676dde1000p-2, -0x1.164f530f08ec4p-46},
    {0x1.58ed230000000p+0, -0x1.314f1e0536000p-2, 0x1.8e29ed3213d48p-45},
    {0x1.571ed40000000p+0, -0x1.2bef087dc9000p-2, -0x1.a956a4a50e2c9p-45},
    {0x1.5555558000000p+0, -0x1.269621934e000p-2, 0x1.1b81f1051fb7ap-44},
    {0x1.5390948000000p+0, -0x1.214456a2ec000p-2, 0x1.caf4648b72a9ep-44},
    {0x1.51d07e8000000p+0, -0x1.1bf995a9a7000p-2, 0x1.1aeedd75c58f8p-44},
    {0x1.5015018000000p+0, -0x1.16b5cd4cd0000p-2, 0x1.23533242d356ep-44},
    {0x1.4e5e0a8000000p+0, -0x1.1178e84a7e000p-2, -0x1.1ef46ce2d093fp-44},
    {0x1.4cab888000000p+0, -0x1.0c42d6a016000p-2, -0x1.7181cd63cedecp-45},
    {0x1.4afd6a0000000p+0, -0x1.071385f4d6000p-2, 0x1.e763a4e912b2cp-44},
    {0x1.49539e0000000p+0, -0x1.01eae4aa6c000p-2, -0x1.a3fbafade06f0p-44},
    {0x1.47ae148000000p+0, -0x1.f991c6eb3c000p-3, 0x1.90d0ccd7cc81fp-44},
    {0x1.460cbc8000000p+0, -0x1.ef5ade51d0000p-3, 0x1.a212565bb8e0cp-51},
    {0x1.446f868000000p+0, -0x1.e530f10672000p-3, 0x1.fddfc313f4d4dp-44},
    {0x1.42d6628000000p+0, -0x1.db13dbe948000p-3, -0x1.27ef0647542fap-44},
    {0x1.4141418000000p+0, -0x1.d10380b656000p-3, 0x1.8718e75b1e0cep-47},
    {0x1.3fb0140000000p+0, -0x1.c6ffbc8f00000p-3, -0x1.ee130d3a69d58p-44},
    {0x1.3e22cc0000000p+0, -0x1.bd0874c3be000p-3, 0x1.d520459536c0bp-45},
    {0x1.3c995a8000000p+0, -0x1.b31d86e1bc000p-3, -0x1.c7543362ade72p-44},
    {0x1.3b13b10000000p+0, -0x1.a93ed248ae000p-3, 0x1.87b4350574169p-45},
    {0x1.3991c30000000p+0, -0x1.9f6c42088a000p-3, 0x1.33cedcbcc928ap-44},
    {0x1.3813810000000p+0, -0x1.95a5ac5f70000p-3, -0x1.7d118589d0985p-47},
    {0x1.3698df0000000p+0, -0x1.8beafd1b90000p-3, 0x1.765f8aaee9299p-47},
    {0x1.3521cf8000000p+0, -0x1.823c15051a000p-3, -0x1.e00139a619ca3p-46},
    {0x1.33ae458000000p+0, -0x1.7898d6f044000p-3, -0x1.8e29dc3db3c81p-44},
    {0x1.323e348000000p+0, -0x1.6f0127cf56000p-3, -0x1.575948d31cf4ep-44},
    {0x1.30d1900000000p+0, -0x1.6574eb68c2000p-3, 0x1.98c9d34f0f9b7p-44},
    {0x1.2f684c0000000p+0, -0x1.5bf407b544000p-3, 0x1.27823eb67ed71p-46},
    {0x1.2e025c0000000p+0, -0x1.527e5e2a1c000p-3, 0x1.4e6138d4b4132p-44},
    {0x1.2c9fb50000000p+0, -0x1.4913d9433c000p-3, 0x1.540855580f196p-44},
    {0x1.2b404b0000000p+0, -0x1.3fb45ba192000p-3, -0x1.193cb40cb3f17p-44},
    {0x1.29e4128000000p+0, -0x1.365fca315a000p-3, 0x1.fd4f2afb97ffep-44},
    {0x1.288b010000000p+0, -0x1.2d160fb068000p-3, -0x1.38a48cb7ff603p-47},
    {0x1.27350b8000000p+0, -0x1.23d7126c9c000p-3, -0x1.00cc18fd3dd93p-46},
    {0x1.25e2270000000p+0, -0x1.1aa2b7aa40000p-3, 0x1.1ac515de3b3d8p-44},
    {0x1.2492490000000p+0, -0x1.1178e7227e000p-3, -0x1.1eb78ce2cb29cp-45},
    {0x1.2345678000000p+0, -0x1.08598b15e4000p-3, 0x1.7e625b00991c5p-45},
    {0x1.21fb780000000p+0, -0x1.fe89129dbc000p-4, -0x1.56514d82f752cp-44},
    {0x1.20b4710000000p+0, -0x1.ec739b60a0000p-4, -0x1.11ab7280d89c9p-44},
    {0x1.1f70480000000p+0, -0x1.da72783844000p-4, -0x1.a81401fa7c1dep-46},
    {0x1.1e2ef38000000p+0, -0x1.c8857d33c4000p-4, -0x1.63e5f8659a6fdp-45},
    {0x1.1cf06b0000000p+0, -0x1.b6ac8afad4000p-4, -0x1.b199df50258f4p-44},
    {0x1.1bb4a40000000p+0, -0x1.a4e763cb1c000p-4, 0x1.e42f6b9440873p-47},
    {0x1.1a7b960000000p+0, -0x1.9335e4d594000p-4, -0x1.3105c3abd3d2fp-45},
    {0x1.1945380000000p+0, -0x1.8197e27410000p-4, 0x1.c100460d200ecp-44},
    {0x1.1811810000000p+0, -0x1.700d2f4eac000p-4, -0x1.c004da99c3188p-49},
    {0x1.16e0688000000p+0, -0x1.5e95a3b178000p-4, -0x1.1cad1c1d16933p-44},
    {0x1.15b1e60000000p+0, -0x1.4d31165208000p-4, 0x1.53c2582f4d745p-48},
    {0x1.1485f10000000p+0, -0x1.3bdf5c4d20000p-4, 0x1.19d752d1238d3p-44},
    {0x1.135c810000000p+0, -0x1.2aa0492470000p-4, -0x1.7a3e9a8b1c3a9p-44},
    {0x1.12358e8000000p+0, -0x1.1973bdac64000p-4, -0x1.566a434f931d0p-44},
    {0x1.1111110000000p+0, -0x1.08598a59e4000p-4, 0x1.7e7dd7009a581p-46},
    {0x1.0fef010000000p+0, -0x1.eea31a2068000p-5, -0x1.c3d67b606d42cp-44},
    {0x1.0ecf568000000p+0, -0x1.ccb7357dd8000p-5, -0x1.95ef6ee08ea92p-44},
    {0x1.0db20a8000000p+0, -0x1.aaef2bffb0000p-5, -0x1.0fbd1f53bb295p-45},
    {0x1.0c97150000000p+0, -0x1.894aa1c9f8000p-5, -0x1.9a1928be97676p-44},
    {0x1.0b7e6f0000000p+0, -0x1.67c9568d48000p-5, -0x1.da554027dd577p-44},
    {0x1.0a68108000000p+0, -0x1.466ae8a2e0000p-5, 0x1.c1bcc75be8111p-45},
    {0x1.0953f38000000p+0, -0x1.252f3108d0000p-5, -0x1.83daaa021acc8p-45},
    {0x1.0842108000000p+0, -0x1.0415d81e78000p-5, 0x1.dddcff461c52bp-44},
    {0x1.0732608000000p+0, -0x1.c63d25e150000p-6, 0x1.546130030e0c8p-44},
    {0x1.0624dd0000000p+0, -0x1.8492470c90000p-6, 0x1.aa8fe325b09afp-45},
    {0x1.05197f8000000p+0, -0x1.432a92f980000p-6, -0x1.9812092863828p-47},
    {0x1.0410410000000p+0, -0x1.0205648930000p-6, -0x1.611ca7c8e8402p-44},
    {0x1.03091b8000000p+0, -0x1.8244a0f880000p-7, -0x1.45138f2c5ff87p-44},
    {0x1.0204080000000p+0, -0x1.01014f5880000p-7, -0x1.bcda51998afb1p-44},
    {0x1.0101010000000p+0, -0x1.0080549580000p-8, -0x1.166aecb31c67ap-45},
    {0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0},
    {0x1.fc07f00000000p-1, 0x1.fe02b6b100000p-8, 0x1.9e43f0dda563ap-46},
    {0x1.f81f820000000p-1, 0x1.fc0a890fc0000p-7, 0x1.f207cf6d3a147p-50},
    {0x1.f4465a0000000p-1, 0x1.7b91acfd60000p-6, -0x1.3b8f3b602b076p-44},
    {0x1.f07c1f0000000p-1, 0x1.f829b1e780000p-6, 0x1.980367c7e0a0fp-45},
    {0x1.ecc07b0000000p-1, 0x1.39e87ebfe8000p-5, 0x1.eb10d00ada46ep-44},
    {0x1.e9131a8000000p-1, 0x1.7745938330000p-5, -0x1.17fbc6586803ep-44},
    {0x1.e573ac8000000p-1, 0x1.b42dd82198000p-5, -0x1.c81ea65d66d19p-46},
    {0x1.e1e1e20000000p-1, 0x1.f0a30a0118000p-5, -0x1.d589e8336993cp-45},
    {0x1.de5d6e0000000p-1, 0x1.1653710a38000p-4, -0x1.47356768ed653p-46},
    {0x1.dae6078000000p-1, 0x1.341d78b1bc000p-4, 0x1.1d0cf19837455p-44},
    {0x1.d77b658000000p-1, 0x1.51b0722860000p-4, 0x1.840ff478e4a46p-44},
    {0x1.d41d420000000p-1, 0x1.6f0d272e58000p-4, -0x1.4b3441b665813p-44},
    {0x1.d0cb590000000p-1, 0x1.8c345d1318000p-4, 0x1.b21022cb42a3cp-44},
    {0x1.cd85688000000p-1, 0x1.a926d434ac000p-4, 0x1.5638d8bd22b8fp-44},
    {0x1.ca4b308000000p-1, 0x1.c5e5477dbc000p-4, 0x1.d10a7d85f7a6ep-46},
    {0x1.c71c720000000p-1, 0x1.e27074e2b0000p-4, -0x1.a302c2af05591p-45},
    {0x1.c3f8f00000000p-1, 0x1.fec9141dc0000p-4, -0x1.544d5d1ae60b1p-44},
    {0x1.c0e0700000000p-1, 0x1.0d77e8cd08000p-3, 0x1.cb4cd2ee31f2cp-44},
    {0x1.bdd2b88000000p-1, 0x1.1b72adc6f6000p-3, 0x1.e81765811ab87p-45},
    {0x1.bacf918000000p-1, 0x1.29552e9200000p-3, -0x1.5b7a5f4474124p-44},
    {0x1.b7d6c40000000p-1, 0x1.371fc161e8000p-3, 0x1.ee93f9b2d8052p-44},
    {0x1.b4e81b8000000p-1, 0x1.44d2b5e4b8000p-3, -0x1.7062f6135f743p-46},
    {0x1.b203640000000p-1, 0x1.526e5e5a1c000p-3, -0x1.790b237fc5223p-44},
    {0x1.af286c0000000p-1, 0x1.5ff3060a7a000p-3, -0x1.8566f183c169cp-44},
    {0x1.ac57018000000p-1, 0x1.6d60ff459e000p-3, -0x1.bc58637132f2bp-44},
    {0x1.a98ef60000000p-1, 0x1.7ab890410e000p-3, -0x1.bdb8072534a2dp-45},
    {0x1.a6d01a8000000p-1, 0x1.87fa05f60c000p-3, 0x1.2216260120101p-44},
    {0x1.a41a418000000p-1, 0x1.9525aa7f46000p-3, -0x1.296217d9f07b1p-44},
    {0x1.a16d3f8000000p-1, 0x1.a23bc2722c000p-3, -0x1.5396471dc9b13p-44},
    {0x1.9ec8e98000000p-1, 0x1.af3c94000c000p-3, -0x1.8a9e33fed5211p-52},
    {0x1.9c2d150000000p-1, 0x1.bc2866ead8000p-3, 0x1.9ac90739d1061p-44},
    {0x1.9999998000000p-1, 0x1.c8ff7cf9aa000p-3, -0x1.7784f689f7989p-45},
    {0x1.970e4f8000000p-1, 0x1.d5c216b8fc000p-3, -0x1.1ba917bca681bp-45},
    {0x1.948b100000000p-1, 0x1.e27075e2b0000p-3, -0x1.a322c2af02ae7p-44},
    {0x1.920fb48000000p-1, 0x1.ef0add51c6000p-3, -0x1.b25615c869ea7p-45},
    {0x1.8f9c190000000p-1, 0x1.fb9186b5e4000p-3, -0x1.d56eaab993d31p-47},
    {0x1.8d30190000000p-1, 0x1.040258d74d000p-2, 0x1.051009ef23164p-48},
    {0x1.8acb910000000p-1, 0x1.0a324e0f39000p-2, 0x1.c6c7e7ef400cep-47},
    {0x1.886e5f0000000p-1, 0x1.1058bfb6e5000p-2, -0x1.4ab85017d525bp-44},
    {0x1.8618618000000p-1, 0x1.1675cacaba000p-2, 0x1.83816731f55d9p-44},
    {0x1.83c9778000000p-1, 0x1.1c898c889a000p-2, -0x1.8127ac5c60cdbp-44},
    {0x1.8181818000000p-1, 0x1.22941fc0f8000p-2, -0x1.a697675eb0962p-44},
    {0x1.7f40600000000p-1, 0x1.2895a0bde8000p-2, 0x1.a8f7ad24be946p-44},
    {0x1.7d05f40000000p-1, 0x1.2e8e2bee12000p-2, -0x1.67a1e99b7212dp-45},
    {0x1.7ad2208000000p-1, 0x1.347dd9cf88000p-2, -0x1.558f394c57e56p-45},
    {0x1.78a4c80000000p-1, 0x1.3a64c59694000p-2, 0x1.7a79cbcd73b26p-44},
    {0x1.767dce8000000p-1, 0x1.404307c26a000p-2, 0x1.f925150499ac3p-44},
    {0x1.745d178000000p-1, 0x1.4618bb81c6000p-2, -0x1.3cbaf484dd222p-46},
    {0x1.7242880000000p-1, 0x1.4be5f93778000p-2, -0x1.d7c72cd9ad8cfp-44},
    {0x1.702e060000000p-1, 0x1.51aad7c2e0000p-2, -0x1.f4810db0aebacp-44},
    {0x1.6e1f768000000p-1, 0x1.5767720656000p-2, -0x1.64c1375249879p-44},
    {0x1.6c16c18000000p-1, 0x1.5d1bdbbd81000p-2, -0x1.8d65bc9c7c5cbp-44},
    {0x1.6a13cd0000000p-1, 0x1.62c82f679c000p-2, 0x1.e552e3d7c8efdp-44},
};
// log1p(r) = r - r^2/2 + r^3 poly(r), error relative to log1p:
// r^0..r^5, Remez fit on [-0.00387598, 0.00390625], max error 2^-71.3.
inline constexpr double log_cell_poly[] = {
    0x1.5555555555557p-2,
    -0x1.fffffffffffdbp-3,
    0x1.99999998a1928p-3,
    -0x1.5555555c7c7fbp-3,
    0x1.2493f9e19bd56p-3,
    -0x1.fff6cc89ab7bcp-4,
};

inline constexpr double log_inf = __builtin_inf();
inline constexpr double log_nan = __builtin_nan("");
inline constexpr double log_min_normal = 0x1p-1022;

// Both reductions take m in [offset, 2 offset), offset = 0.708984375: the fine
// reduction's cells need 1 in the middle of one of them.
inline constexpr uint64_t log_offset = 0x3fe6b00000000000;

// x with the low 27 bits of its significand cleared: 26 significant bits, so
// that products of two such heads are exact.
inline VD log_head(VD x) { return from_ubits(ubits(x) & vu(~((uint64_t(1) << 27) - 1))); }

// x = 2^k m with m in [offset, 2 offset).
struct LogScaled {
    VU t; // 2^52 (k + 2048) + (representation of m) - (representation of offset)
    VD kd;
    VD m;
};

// ix is the representation of x > 0, or one whose exponent field lies below or
// above the double range (log_bits; log(2a) in asinh): only its fields are
// used. The arithmetic wraps, so any ix gives some valid k and m.
inline LogScaled log_scaled(VU ix) {
    const VU t = ix - vu(log_offset - (uint64_t(1) << 63));
    const VD kd = from_ubits((t >> 52) | ubits(vd(0x1p52))) - vd(0x1p52 + 2048);
    return {t, kd, from_ubits((t & vu((uint64_t(1) << 52) - 1)) + vu(log_offset))};
}

// 2^-k, which scales a tail of the argument to m's scale. The arguments with
// tails stay below 2^1024 (k <= 1024); from k = 1023 on the factor is held at
// 2^-1022, which changes nothing visible (the tail is at most 1 there).
inline VD log_tail_scale(const LogScaled& a) {
    const VU biased_k = a.t >> 52;
    const VU capped = select(biased_k > vu(3070), vu(3070), biased_k);
    return from_ubits((vu(3071) - capped) << 52);
}

// The representation log_scaled takes for x > 0: a subnormal x is scaled by
// 2^52 and 52 taken off its exponent field.
inline VU log_bits(VD x) {
    return select(x < vd(log_min_normal), ubits(x * vd(0x1p52)) - vu(uint64_t(52) << 52), ubits(x));
}

// log(x + tail) as hi + lo by the fast reduction, for x > 0 given by its
// representation (log_scaled) and, with `has_tail`, a tail below 2^-52 x.
template <bool has_tail>
inline Split log_parts(VU ix, VD tail) {
    const LogScaled a = log_scaled(ix);
    // f = m - 1 (exact) + the tail, renormalised: near m = 1 the tail may be
    // as large as m - 1.
    Split f = {a.m - vd(1), vd(0)};
    if constexpr (has_tail) f = two_sum(f.hi, tail * log_tail_scale(a));
    // s = sh + sl with sh the 26-bit head of the rounded quotient. With
    // 2 + f = th + tl (th its 26-bit head, tl exact), sh th is exact and within
    // 2^-24 of f, so the remainder f - sh (2 + f) comes out to 2^-53 of
    // itself, and 1 / (2 + f) = (1 - s) / 2 turns it into sl.
    const VD quotient = f.hi / (vd(2) + f.hi);
    const VD sh = log_head(quotient);
    const VD th = log_head(vd(2) + f.hi);
    VD tl = f.hi - (th - vd(2)), remainder = f.hi - sh * th;
    if constexpr (has_tail) {
        tl = tl + f.lo;
        remainder = remainder + f.lo;
    }
    const VD sl = (remainder - sh * tl) * ((vd(1) - quotient) * vd(0.5));
    const VD s = sh + sl, z = s * s;
    // |2 sh| < 0.35 < ln2: the head's error is exact.
    const Split head = fast_two_sum(a.kd * vd(log_ln2_hi), sh + sh);
    return {head.hi, (a.kd * vd(log_ln2_lo) + head.lo) + ((sl + sl) + s * z * estrin(z, log_poly))};
}

// log(2^k (1 + f)) with s = f / (2 + f) rounded, for results that need less
// than a double's precision: within 2^-52 relative with log_poly (pow_f32),
// 2^-30 with log_f32_poly (the float logarithms).
template <size_t N>
inline VD log_rounded(const LogScaled& a, VD f, const double (&poly)[N]) {
    const VD s = f / (vd(2) + f), z = s * s;
    return a.kd * vd(log_ln2) + (s + s + s * z * estrin(z, poly));
}

// log(x + tail) as hi + lo by the fine reduction, within about 2^-68 relative;
// the arguments as for log_parts.
template <bool has_tail>
inline Split log_fine_parts(VU ix, VD tail) {
    const LogScaled a = log_scaled(ix);
    // The 7 bits below k + 2048 pick m's cell.
    const VU cell = (a.t >> 45) & vu(127);
    VD invc, logc_hi, logc_lo;
    for (size_t i = 0; i < lanes; ++i) {
        const LogCell& c = log_cells[cell[i]];
        invc[i] = c.invc;
        logc_hi[i] = c.logc_hi;
        logc_lo[i] = c.logc_lo;
    }
    // r = m invc - 1 with m = mh + (m - mh): invc has 26 bits, so both
    // products are exact, and so is mh invc - 1 (mh invc is within 2^-7 of 1).
    // That difference is a multiple of 2^-52 below 2^-7 and the second product
    // is below 2^-25, so their sum's error is exact even where the second term
    // is the larger.
    const VD mh = log_head(a.m);
    Split r = fast_two_sum(mh * invc - vd(1), (a.m - mh) * invc);
    if constexpr (has_tail) r = two_sum(r.hi, r.lo + tail * (invc * log_tail_scale(a)));
    // log x = t_hi + t_lo + log1p(r) with t_hi exact (multiples of 2^-42).
    const VD t_hi = a.kd * vd(log_ln2_hi) + logc_hi, t_lo = a.kd * vd(log_ln2_lo) + logc_lo;
    // t_hi + r and then - r^2/2 as exact sums (|r| < 2^-7, and the partial sum
    // is r itself or larger than 2^-9), r^2 as an exact product, r_lo / (1 + r)
    // to first order: what is left is below 2^-17 of the result.
    const VD r2 = r.hi * r.hi, half_square = vd(-0.5) * r2;
    const Split head = fast_two_sum(t_hi, r.hi);
    const Split sum = fast_two_sum(head.hi, half_square);
    const VD rest = (t_lo + head.lo) + ((r.lo - r.hi * r.lo) + (sum.lo + vd(-0.5) * two_product(r.hi, r.hi).lo));
    return {sum.hi, rest + r2 * r.hi * estrin(r.hi, log_cell_poly)};
}

// The results outside (pole, +inf): -inf at the pole, NaN below it and for
// NaN, +inf at +inf.
inline VD log_domain(VD x, VD pole, VD y) {
    y = select(x == vd(log_inf), x, y);
    y = select(x == pole, vd(-log_inf), y);
    return select(~(x >= pole), vd(log_nan), y);
}

// The log family in double: finish(log x as hi + lo), with the representation
// of subnormals and the results outside the domain taken only where some lane
// needs them.
template <class Finish>
inline VD log_family_f64(VD x, Finish finish) {
    const MD usual = (x >= vd(log_min_normal)) & (x < vd(log_inf));
    if (!any(~usual)) return finish(log_parts<false>(ubits(x), vd(0)));
    return log_domain(x, vd(0), finish(log_parts<false>(log_bits(x), vd(0))));
}

// (hi + lo) (c_hi + c_lo) rounded once; the product of the heads is exact.
inline VD log_times(Split l, double c_hi, double c_lo) {
    const Split p = two_product(l.hi, vd(c_hi));
    return p.hi + (p.lo + (l.hi * vd(c_lo) + l.lo * vd(c_hi)));
}

inline VD log_f64(VD x) {
    return log_family_f64(x, [](Split l) { return l.hi + l.lo; });
}

inline VD log2_f64(VD x) {
    return log_family_f64(x, [](Split l) { return log_times(l, log2_scale_hi, log2_scale_lo); });
}

inline VD log10_f64(VD x) {
    return log_family_f64(x, [](Split l) { return log_times(l, log10_scale_hi, log10_scale_lo); });
}

// log1p(x) for x > -1 as hi + lo, from 1 + x as an exact double-double.
inline Split log1p_parts(VD x) {
    const Split u = two_sum(vd(1), x);
    return log_parts<true>(ubits(u.hi), u.lo);
}

// Below this, log1p(x) = x (1 - x/2) and atanh(x) = x (1 + x^2/3) are x
// within a quarter of an ulp (and the reduction would halve subnormals).
inline constexpr double log_tiny = 0x1p-54;

// log1p's results outside (-1, +inf), and its tiny arguments (zeros keep
// their sign).
inline VD log1p_edges(VD x, VD y) {
    const MD usual = (x > vd(-1)) & (x < vd(log_inf)) & (abs(x) >= vd(log_tiny));
    if (!any(~usual)) return y;
    return select(abs(x) < vd(log_tiny), x, log_domain(x, vd(-1), y));
}

inline VD log1p_f64(VD x) {
    const Split l = log1p_parts(x);
    return log1p_edges(x, l.hi + l.lo);
}

// atanh x = (log1p(x) - log1p(-x)) / 2: the two logs have opposite signs, so
// nothing cancels, and the difference of the heads is kept exact.
inline VD atanh_f64(VD x) {
    const Split p = log1p_parts(x), q = log1p_parts(-x);
    const Split d = two_sum(p.hi, -q.hi);
    const VD y = vd(0.5) * (d.hi + (d.lo + (p.lo - q.lo)));
    const VD a = abs(x);
    const MD usual = (a < vd(1)) & (a >= vd(log_tiny));
    if (!any(~usual)) return y;
    const VD edge = select(a == vd(1), copysign(vd(log_inf), x), select(a < vd(log_tiny), x, vd(log_nan)));
    return select(usual, y, edge);
}

// log(a + sqrt(a^2 + s)) as hi + lo, for s = 1 and a >= 2^-26 (asinh) or
// s = -1 and a > 1 (acosh). The radicand, its root (one Newton step from the
// rounded root) and the sum are double-doubles, so neither a^2 + s near 0 nor
// the logarithm near 1 loses bits. Past 2^28 the root is a within 2^-57
// relative, and the log of 2a is taken (a's representation with the exponent
// one up).
inline Split log_of_root_sum(VD a, double s) {
    const Split square = two_product(a, a);
    const Split q0 = two_sum(square.hi, vd(s));
    const Split q = fast_two_sum(q0.hi, q0.lo + square.lo);
    const VD root = sqrt_lanes(q.hi);
    const Split rr = two_product(root, root);
    const VD root_lo = (((q.hi - rr.hi) - rr.lo) + q.lo) / (root + root);
    const Split v = two_sum(a, root);
    const MD large = a > vd(0x1p28);
    return log_parts<true>(select(large, ubits(a) + vu(uint64_t(1) << 52), ubits(v.hi)),
                           select(large, vd(0), v.lo + root_lo));
}

// Below 2^-26, asinh a = a (1 - a^2/6) is a within a third of an ulp (and
// there the two tails of a + sqrt(a^2 + 1), each near a, would round as a sum).
inline VD asinh_f64(VD x) {
    const VD a = abs(x);
    const Split l = log_of_root_sum(a, 1);
    return copysign(select((a < vd(log_inf)) & (a >= vd(0x1p-26)), l.hi + l.lo, a), x);
}

inline VD acosh_f64(VD x) {
    const Split l = log_of_root_sum(x, -1);
    const VD y = l.hi + l.lo;
    const MD usual = (x > vd(1)) & (x < vd(log_inf));
    if (!any(~usual)) return y;
    // At 1 the radicand is 0 and the Newton step 0 / 0.
    const VD edge = select(x == vd(1), vd(0), select(x == vd(log_inf), x, vd(log_nan)));
    return select(usual, y, edge);
}

// pow(x, y) = +-exp(y log|x|), with magnitude(representation of |x|, y)
// computing exp(y log|x|) for finite nonzero x and finite y, and every special
// case of C99 Annex F handled here.
template <class Magnitude>
inline VD pow_with(VD x, VD y, Magnitude magnitude) {
    const VD ax = abs(x);
    // y - 2 round(y/2): 0 for even integers (every |y| >= 2^53), +-1 for odd
    // ones, a fraction for the rest, NaN for inf and NaN.
    const VD half = round_even(vd(0.5) * y);
    const VD parity = y - (half + half);
    const MD odd = abs(parity) == vd(1);
    const MD integer = odd | (parity == vd(0));
    const MD finite_y = abs(y) < vd(log_inf);
    // The special cases, whose exact results the overlay below sets; other
    // lanes keep the magnitude's bits whichever way the branch goes.
    const MD usual = (ax >= vd(log_min_normal)) & (ax < vd(log_inf)) & finite_y & (integer | (x > vd(0))) &
                     (y != vd(0)) & (x != vd(1));
    const bool unusual = any(~usual);
    VD r = magnitude(unusual ? log_bits(ax) : ubits(ax), y);
    if (unusual) {
        // x zero or infinite or y infinite: |x|^y tends to 1, 0 or inf.
        const VD edge = select(ax == vd(1), vd(1), select((ax < vd(1)) == (y < vd(0)), vd(log_inf), vd(0)));
        r = select((ax == vd(0)) | (ax == vd(log_inf)) | ~finite_y, edge, r);
        // A finite negative x to a finite non-integer power.
        r = select((x < vd(0)) & (ax < vd(log_inf)) & finite_y & ~integer, vd(log_nan), r);
        r = select(is_nan(x) | is_nan(y), x + y, r);
        r = select((y == vd(0)) | (x == vd(1)), vd(1), r);
    }
    // A negative x (-0 and -inf too) to an odd power.
    return select(odd & (bits(x) < vi(0)), -r, r);
}

// exp(y log|x|) with log|x| from the fine reduction and y log|x| as an exact
// double-double product: within about 0.52 ulp.
inline VD pow_f64(VD x, VD y) {
    return pow_with(x, y, [](VU ix, VD y) {
        const Split l = log_fine_parts<false>(ix, vd(0));
        // |log x| >= 2^-53 for x != 1, so past |y| = 2^64 the product is beyond
        // 2^11 and exp overflows or underflows just the same with y capped;
        // the cap keeps the products finite.
        const VD yc = select(abs(y) > vd(0x1p64), copysign(vd(0x1p64), y), y);
        const Split p = two_product(yc, l.hi);
        const Split z = fast_two_sum(p.hi, p.lo + yc * l.lo);
        return exp_dd_f64(z.hi, z.lo);
    });
}

// Float results tolerate a log with s rounded (log_rounded, within 2^-52):
// y log|x| is then within 2^-45 over the float range (|y log|x|| < 104), and
// the float exp adds 2^-34.
inline VD pow_f32(VD x, VD y) {
    return pow_with(x, y, [](VU ix, VD y) {
        const LogScaled a = log_scaled(ix);
        return exp_f32(y * log_rounded(a, a.m - vd(1), log_poly));
    });
}

// logaddexp's infinite arguments (the sums give NaN there): the larger one,
// plus 0 so that log(e^-0 + e^-inf) = +0; and NaNs.
inline VD logaddexp_edges(VD x, VD y, VD larger, VD r) {
    const MD finite = (abs(x) < vd(log_inf)) & (abs(y) < vd(log_inf));
    if (!any(~finite)) return r;
    return select(is_nan(x) | is_nan(y), x + y, select(finite, r, larger + vd(0)));
}

// ln2 to 256 bits: ln2 2^256 rounded down, lowest word first.
inline constexpr Fixed log_ln2_bits = {{0x8a0d175b8baafa2b, 0x40f343267298b62d, 0xc9e3b39803f2f6af, 0xb17217f7d1cf79ab}};

// logaddexp(a, b) for -1 < a < 0 and b <= a (or b = -inf), where the result
// is near zero (below 2^-16): e^a + e^b - 1 = e^b - |expm1 a| cancels in as
// many bits as the result lacks, so both are summed as 256-bit fixed-point
// numbers, scaled by a common 2^-k (2^k the larger of their magnitudes'
// powers of two), with a truncation error near 2^-185 of 2^k. Results that
// close to zero appear only near the curve e^a + e^b = 1 (a double pair gets
// within about 2^-110 of it), so the sum keeps more than 64 correct bits, and
// log1p of it is a short series.
inline double logaddexp_near_zero_lane(double a, double b) {
    // |a| = ma 2^ea with ma < 2^53, so |a| < 2^(ea + 53).
    const auto [ma, ea] = magnitude_parts(a);
    // b = kb ln2 + t with |t| <= ln2/2 (kb rounded from b/ln2, exactly as an
    // integer-valued double); e^b below 2^-2800 adds nothing.
    const bool has_b = b > -2000.0;
    const int kb = has_b ? int((b * log2_scale_hi + round_shift) - round_shift) : -4000;
    const int k = std::max(ea + 53, kb);

    // |expm1 a| 2^-k = x - x^2/2 + x^3/6 - ... with x = |a|; each partial sum
    // is positive, as the terms fall.
    Fixed term = fixed_from(ma, ea - k), below = term;
    for (uint64_t n = 2; !fixed_is_zero(term); ++n) {
        term = fixed_div_word(fixed_mul_word(term, ma, -ea), n);
        below = n % 2 ? fixed_add(below, term) : fixed_sub(below, term);
    }
    // e^t 2^(kb - k).
    Fixed above{};
    if (has_b) {
        const DoubleParts parts_b = magnitude_parts(b);
        const Fixed mag_b = fixed_from(parts_b.m, parts_b.e);
        const Fixed turns = fixed_mul_word(log_ln2_bits, uint64_t(-kb), 64);
        // t = |kb| ln2 - |b|.
        const bool t_negative = fixed_less(turns, mag_b);
        const Fixed t = t_negative ? fixed_sub(mag_b, turns) : fixed_sub(turns, mag_b);
        Fixed power = fixed_one();
        above = power;
        for (uint64_t n = 1; !fixed_is_zero(power); ++n) {
            power = fixed_div_word(fixed_mul(power, t), n);
            above = t_negative && n % 2 ? fixed_sub(above, power) : fixed_add(above, power);
        }
        above = fixed_shift_right(above, k - kb);
    }
    const bool negative = fixed_less(above, below);
    const Fixed magnitude = negative ? fixed_sub(below, above) : fixed_sub(above, below);
    FixedSplit sum = fixed_split(magnitude, k);
    // Far below 1, log1p(s) = s to many more bits than the result keeps: s
    // rounded once (a sum of parts would round twice near the subnormals).
    if (sum.hi < 0x1p-1000) {
        const double s = fixed_rounded(magnitude, k);
        return negative ? -s : s;
    }
    if (negative) sum = {-sum.hi, -sum.lo};
    // log1p(s) = s - s^2/2 + ... + s^6/6, the rest below 2^-96 of s.
    const double s = sum.hi;
    const double tail = s * (1.0 / 3 + s * (-0.25 + s * (0.2 + s * (-1.0 / 6))));
    return s + (sum.lo + s * s * (-0.5 + tail));
}

// The lanes of logaddexp_f64 whose results are near zero (`near`), each by
// logaddexp_near_zero_lane.
inline VD logaddexp_near_zero(VD larger, VD smaller, MD near, VD r) {
    for (size_t i = 0; i < lanes; ++i)
        if (near[i]) r[i] = logaddexp_near_zero_lane(larger[i], smaller[i]);
    return r;
}

// max(x, y) + log1p(exp(-|x - y|)). The difference goes to exp exactly, as a
// double-double z; exp's rounding error is recovered from the log of its
// result e (exp(z) = e exp(z - log e), and z - log e is tiny), so 1 + exp(z) is
// a double-double good to about 2^-66; log1p takes the fine reduction, and the
// final sum is rounded once. Where it cancels (max(x, y) in (-ln2, 0)) the
// absolute error stays near 2^-76, which results above 2^-16 do not see; the
// lanes below take logaddexp_near_zero_lane.
inline VD logaddexp_f64(VD x, VD y) {
    const VD larger = select(x > y, x, y);
    const Split d = two_sum(x, -y);
    const MD up = d.hi > vd(0);
    const VD zh = select(up, -d.hi, d.hi), zl = select(up, -d.lo, d.lo);
    const VD e = exp_dd_f64(zh, zl);
    // log e is within a factor 2 of zh (or both are below 2^-53), so zh - le.hi
    // is exact. A subnormal e is too small for its error to count.
    const Split le = log_fine_parts<false>(ubits(e), vd(0));
    const VD e_lo = select(e >= vd(log_min_normal), e * ((zh - le.hi) + (zl - le.lo)), vd(0));
    const Split u = fast_two_sum(vd(1), e);
    Split l = log_fine_parts<true>(ubits(u.hi), u.lo + e_lo);
    // Below 2^-24 the two tails are near e itself and would round as a sum;
    // there log1p(e) = e - e^2/2 + e^3/3 within 2^-74.
    const MD small = e < vd(0x1p-24);
    l.hi = select(small, e, l.hi);
    l.lo = select(small, e_lo + e * e * (vd(-0.5) + e * vd(1.0 / 3)), l.lo);
    const Split s = two_sum(larger, l.hi);
    VD r = s.hi + (s.lo + l.lo);
    const MD near = (abs(r) < vd(0x1p-16)) & (larger < vd(0)) & (larger > vd(-1));
    if (any(near)) r = logaddexp_near_zero(larger, select(x > y, y, x), near, r);
    return logaddexp_edges(x, y, larger, r);
}

// The same with exp and log1p rounded: an absolute error near 2^-52, which
// shows only where the sum cancels below 2^-20; those lanes take the double
// function.
inline VD logaddexp_f32(VD x, VD y) {
    const VD larger = select(x > y, x, y);
    const Split l = log1p_parts(exp_f64(-abs(x - y)));
    VD r = larger + (l.hi + l.lo);
    const MD cancels = abs(r) < vd(0x1p-20);
    if (any(cancels)) r = select(cancels, logaddexp_f64(x, y), r);
    return logaddexp_edges(x, y, larger, r);
}

inline VD log_f32(VD x) {
    const LogScaled a = log_scaled(ubits(x));
    const VD y = log_rounded(a, a.m - vd(1), log_f32_poly);
    const MD usual = (x > vd(0)) & (x < vd(log_inf));
    if (!any(~usual)) return y;
    return log_domain(x, vd(0), y);
}

inline VD log2_f32(VD x) { return log_f32(x) * vd(log2_scale_hi); }
inline VD log10_f32(VD x) { return log_f32(x) * vd(log10_scale_hi); }

// Also for double arguments (the float forms below pass some): the rounding
// error of 1 + x is exact for |x| <= 1 and below 2^-53 relative beyond.
inline VD log1p_f32(VD x) {
    const VD u = vd(1) + x;
    const LogScaled a = log_scaled(ubits(u));
    const VD f = (a.m - vd(1)) + (x - (u - vd(1))) * log_tail_scale(a);
    return log1p_edges(x, log_rounded(a, f, log_f32_poly));
}

// asinh a = log1p(a + a^2 / (1 + sqrt(1 + a^2))): no cancellation near 0, and
// a^2 is finite for every float.
inline VD asinh_f32(VD x) {
    const VD a = abs(x), a2 = a * a;
    const VD w = a + a2 / (vd(1) + sqrt_lanes(vd(1) + a2));
    return copysign(select(a < vd(log_inf), log1p_f32(w), a), x);
}

// acosh x = log1p(d + sqrt(d (x + 1))) with d = x - 1, exact for a float x
// from 1 up to 2^53 (beyond, 2^-53 relative).
inline VD acosh_f32(VD x) {
    const VD d = x - vd(1);
    return select(x < vd(1), vd(log_nan), log1p_f32(d + sqrt_lanes(d * (x + vd(1)))));
}

// atanh x = log1p(2x / (1 - x)) / 2, with 1 - x exact for a float x.
inline VD atanh_f32(VD x) { return vd(0.5) * log1p_f32((x + x) / (vd(1) - x)); }

} // namespace
} // namespace velmora::kernels
