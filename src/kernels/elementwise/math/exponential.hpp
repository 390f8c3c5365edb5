// Exponential family: exp, expm1, sinh, cosh, tanh and hypot, over the double
// vectors of math_vector.hpp (see there for the same-bits rules).
//
// Every double function rests on one reduction: x = n ln2/128 + r with
// |r| <= ln2/256, exp(x) = 2^(n/128) exp(r), where 2^(j/128) comes from a
// table as a double head plus a relative tail and exp(r) - 1 from a degree-5
// polynomial. Then exp(x) = s (1 + tail) with s = 2^k head exact, and the
// final s + s * tail makes exp about 0.51 ulp. expm1, sinh, cosh and tanh
// reuse s and tail, combining them with error-free sums so that the
// cancellation in e^x - 1 or e^x - e^-x costs no accuracy; near 0, where the
// cancellation is complete, they use their own polynomials.
//
// The float functions work in double on the widened argument with a cheaper
// polynomial (relative error near 2^-34 before the caller's rounding to float).
//
// Coefficients and the table: scripts/math_coefficients/exponential.py.
#pragma once

#include "math_vector.hpp"

namespace velmora::kernels {
namespace {

// Constants from scripts/math_coefficients/exponential.py.
// 2^(j/128) = exp_head[j] * (1 + exp_tail[j]): the head rounded to nearest,
// the tail the relative rest.
inline constexpr double exp_head[128] = {
    0x1.0000000000000p+0, 0x1.0163da9fb3335p+0,
    0x1.02c9a3e778061p+0, 0x1.04315e86e7f85p+0,
    0x1.059b0d3158574p+0, 0x1.0706b29ddf6dep+0,
    0x1.0874518759bc8p+0, 0x1.09e3ecac6f383p+0,
    0x1.0b5586cf9890fp+0, 0x1.0cc922b7247f7p+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.0fb66affed31bp+0,
    0x1.11301d0125b51p+0, 0x1.12abdc06c31ccp+0,
    0x1.1429aaea92de0p+0, 0x1.15a98c8a58e51p+0,
    0x1.172b83c7d517bp+0, 0x1.18af9388c8deap+0,
    0x1.1a35beb6fcb75p+0, 0x1.1bbe084045cd4p+0,
    0x1.1d4873168b9aap+0, 0x1.1ed5022fcd91dp+0,
    0x1.2063b88628cd6p+0, 0x1.21f49917ddc96p+0,
    0x1.2387a6e756238p+0, 0x1.251ce4fb2a63fp+0,
    0x1.26b4565e27cddp+0, 0x1.284dfe1f56381p+0,
    0x1.29e9df51fdee1p+0, 0x1.2b87fd0dad990p+0,
    0x1.2d285a6e4030bp+0, 0x1.2ecafa93e2f56p+0,
    0x1.306fe0a31b715p+0, 0x1.32170fc4cd831p+0,
    0x1.33c08b26416ffp+0, 0x1.356c55f929ff1p+0,
    0x1.371a7373aa9cbp+0, 0x1.38cae6d05d866p+0,
    0x1.3a7db34e59ff7p+0, 0x1.3c32dc313a8e5p+0,
    0x1.3dea64c123422p+0, 0x1.3fa4504ac801cp+0,
    0x1.4160a21f72e2ap+0, 0x1.431f5d950a897p+0,
    0x1.44e086061892dp+0, 0x1.46a41ed1d0057p+0,
    0x1.486a2b5c13cd0p+0, 0x1.4a32af0d7d3dep+0,
    0x1.4bfdad5362a27p+0, 0x1.4dcb299fddd0dp+0,
    0x1.4f9b2769d2ca7p+0, 0x1.516daa2cf6642p+0,
    0x1.5342b569d4f82p+0, 0x1.551a4ca5d920fp+0,
    0x1.56f4736b527dap+0, 0x1.58d12d497c7fdp+0,
    0x1.5ab07dd485429p+0, 0x1.5c9268a5946b7p+0,
    0x1.5e76f15ad2148p+0, 0x1.605e1b976dc09p+0,
    0x1.6247eb03a5585p+0, 0x1.6434634ccc320p+0,
    0x1.6623882552225p+0, 0x1.68155d44ca973p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6c012750bdabfp+0,
    0x1.6dfb23c651a2fp+0, 0x1.6ff7df9519484p+0,
    0x1.71f75e8ec5f74p+0, 0x1.73f9a48a58174p+0,
    0x1.75feb564267c9p+0, 0x1.780694fde5d3fp+0,
    0x1.7a11473eb0187p+0, 0x1.7c1ed0130c132p+0,
    0x1.7e2f336cf4e62p+0, 0x1.80427543e1a12p+0,
    0x1.82589994cce13p+0, 0x1.8471a4623c7adp+0,
    0x1.868d99b4492edp+0, 0x1.88ac7d98a6699p+0,
    0x1.8ace5422aa0dbp+0, 0x1.8cf3216b5448cp+0,
    0x1.8f1ae99157736p+0, 0x1.9145b0b91ffc6p+0,
    0x1.93737b0cdc5e5p+0, 0x1.95a44cbc8520fp+0,
    0x1.97d829fde4e50p+0, 0x1.9a0f170ca07bap+0,
    0x1.9c49182a3f090p+0, 0x1.9e86319e32323p+0,
    0x1.a0c667b5de565p+0, 0x1.a309bec4a2d33p+0,
    0x1.a5503b23e255dp+0, 0x1.a799e1330b358p+0,
    0x1.a9e6b5579fdbfp+0, 0x1.ac36bbfd3f37ap+0,
    0x1.ae89f995ad3adp+0, 0x1.b0e07298db666p+0,
    0x1.b33a2b84f15fbp+0, 0x1.b59728de5593ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.ba5b030a1064ap+0,
    0x1.bcc1e904bc1d2p+0, 0x1.bf2c25bd71e09p+0,
    0x1.c199bdd85529cp+0, 0x1.c40ab5fffd07ap+0,
    0x1.c67f12e57d14bp+0, 0x1.c8f6d9406e7b5p+0,
    0x1.cb720dcef9069p+0, 0x1.cdf0b555dc3fap+0,
    0x1.d072d4a07897cp+0, 0x1.d2f87080d89f2p+0,
    0x1.d5818dcfba487p+0, 0x1.d80e316c98398p+0,
    0x1.da9e603db3285p+0, 0x1.dd321f301b460p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e264614f5a129p+0,
    0x1.e502ee78b3ff6p+0, 0x1.e7a51fbc74c83p+0,
    0x1.ea4afa2a490dap+0, 0x1.ecf482d8e67f1p+0,
    0x1.efa1bee615a27p+0, 0x1.f252b376bba97p+0,
    0x1.f50765b6e4540p+0, 0x1.f7bfdad9cbe14p+0,
    0x1.fa7c1819e90d8p+0, 0x1.fd3c22b8f71f1p+0,
};
inline constexpr double exp_tail[128] = {
    0x0.0p+0, 0x1.b3b4f1a88bf6ep-54,
    -0x1.160139cd8dc5dp-56, -0x1.05e7a108766d1p-54,
    0x1.cd2523567f613p-55, -0x1.bce8023f98efap-55,
    0x1.0f74e61e6c861p-57, 0x1.0a3e45b33d399p-54,
    0x1.79aa65d837b6dp-54, 0x1.eb51a92fdeffcp-55,
    0x1.ebe3d702f9cd1p-60, -0x1.a033489906e0bp-57,
    -0x1.556522a2fbd0ep-54, -0x1.080ef8c4eea55p-58,
    -0x1.1c923b9d5f416p-54, 0x1.0d3e3e95c55afp-55,
    -0x1.01b15eaa59348p-55, -0x1.f1ff055de323dp-55,
    0x1.b898c3f1353bfp-55, -0x1.6d99c7611eb26p-54,
    0x1.aecf73e3a2f60p-54, -0x1.fe782cb86389dp-55,
    0x1.a6f4144a6c38dp-55, 0x1.07a05b0e4047dp-55,
    0x1.68efde3a8a894p-54, 0x1.75e18f274487dp-55,
    0x1.0472b981fe7f2p-55, -0x1.6b87b3f71085ep-54,
    0x1.2f7e16d09ab31p-55, -0x1.d219b1a6fbffap-60,
    0x1.b3782720c0ab4p-55, 0x1.e149289cecb8fp-57,
    0x1.34d754db0abb6p-55, 0x1.64201e2ac744cp-55,
    0x1.fdd395dd3f84ap-55, -0x1.6a3803b8e5b04p-55,
    -0x1.24aedcc4b5068p-54, -0x1.907f81b512d8ep-54,
    -0x1.1d1e83e9436d2p-56, -0x1.91919b3ce1b15p-54,
    0x1.59f48a72a4c6dp-55, -0x1.312607a28698ap-54,
    -0x1.8a78f4817895bp-58, -0x1.c2c9b67499a1bp-56,
    0x1.363ed60c2ac11p-59, 0x1.666093b0664efp-54,
    0x1.ecce1daa10379p-57, 0x1.3ff8e3f0f1230p-54,
    0x1.690cebb7aafb0p-56, 0x1.31dbdeb54e077p-54,
    -0x1.f94340071a38ep-55, -0x1.7deccdc93a349p-55,
    -0x1.8dec6bd0f385fp-56, -0x1.61246ec7b5cf6p-55,
    0x1.3350518fdd78ep-54, 0x1.b98b72f8a9b05p-56,
    0x1.063e1e21c5409p-54, 0x1.4c7855019c6eap-60,
    0x1.432e62b64c035p-54, -0x1.ce44a6199769fp-55,
    -0x1.c33c53bef4da8p-55, -0x1.45378892be9aep-55,
    -0x1.3cedd78565858p-54, 0x1.710aa807e1964p-58,
    -0x1.3b3efbf5e2228p-54, -0x1.a12ad8734b982p-57,
    -0x1.367efb86da9eep-57, -0x1.0dc3d54e08851p-55,
    -0x1.81f647e5a3ecfp-56, -0x1.6ee4ac08b7db0p-55,
    -0x1.619321e55e68ap-55, 0x1.09ccb5e09d4d3p-54,
    -0x1.b32dcb94da51dp-56, 0x1.4ecfd5467c06bp-54,
    0x1.5ebe1abd66c55p-57, -0x1.8a1c52fb3cf42p-55,
    -0x1.369b6f13b3734p-54, -0x1.05e843a19ff1ep-55,
    -0x1.4d450d872576ep-54, 0x1.0ad675b0e8a00p-54,
    0x1.db72fc1f0eab4p-55, -0x1.5b6609cc5e7ffp-57,
    0x1.bf68359f35f44p-56, -0x1.3091fa71e3d83p-54,
    -0x1.da9b88b6c1e29p-58, -0x1.c23f97c90b959p-57,
    -0x1.2434322f4f9aap-54, -0x1.5ca6cd7668e4bp-55,
    0x1.1affc2b91ce27p-56, 0x1.dd235e10a73bbp-57,
    -0x1.7c50422622263p-55, 0x1.b1c86e3e231d5p-55,
    -0x1.1bbd1d3bcbb15p-54, 0x1.0cc319cee31d2p-54,
    0x1.469846e735ab3p-55, -0x1.2dfcd978e9db4p-55,
    0x1.c1a7792cb3387p-55, -0x1.07b8f4ad1d9fap-54,
    -0x1.5c3d956dcaebap-58, -0x1.0a40e3da6f640p-54,
    -0x1.8d6f438ad9334p-57, -0x1.1eee26b588a35p-54,
    0x1.4ffd70a5fddcdp-56, -0x1.1bdfbfa9298acp-54,
    0x1.36eae30af0cb3p-56, 0x1.ee3325c9ffd94p-55,
    0x1.4e08fd10959acp-55, 0x1.3cdaf384e1a67p-57,
    0x1.76b2c6c921968p-57, -0x1.08a1883ccb5d2p-55,
    -0x1.fad5d3ffffa6fp-55, -0x1.00dae3875a949p-54,
    0x1.4a385a63d07a7p-56, -0x1.2919e2040220fp-55,
    0x1.e5a50d5c192acp-55, 0x1.43a59ac016b4bp-55,
    -0x1.2d52107b43e1fp-55, -0x1.92ab93b470dc9p-55,
    0x1.4b604603a88d3p-56, 0x1.3c5ec519d7271p-55,
    -0x1.ff7128fd391f0p-55, -0x1.dae98e223747dp-55,
    0x1.ec3bc41aa2008p-55, 0x1.42b94c3a9eb32p-55,
    0x1.a64a931d185eep-55, -0x1.e37bae43be3edp-55,
    0x1.7893b4d91cd9dp-56, 0x1.305c14160cc89p-58,
};
inline constexpr double exp_inv_step = 0x1.71547652b82fep+7; // 128 / ln2
inline constexpr double exp_step_hi = 0x1.62e42fef80000p-8; // ln2 / 128, leading bits
inline constexpr double exp_step_lo = 0x1.1cf79abc9e3b4p-43; // ln2 / 128 - exp_step_hi
// exp(r) = 1 + r + poly(r), relative error:
// r^2..r^5, Remez fit on [-0.00270761, 0.00270761], max error 2^-65.4.
inline constexpr double exp_poly[] = {
    0x1.ffffffffffdbdp-2,
    0x1.5555555555767p-3,
    0x1.55555cf14550ap-5,
    0x1.11110f0ae4c6ep-7,
};
// expm1(x) = x + x^2/2 + poly(x) for |x| <= 1/4, relative error:
// x^3..x^11, Remez fit on [-0.25, 0.25], max error 2^-59.2.
inline constexpr double expm1_poly[] = {
    0x1.5555555555554p-3,
    0x1.5555555555368p-5,
    0x1.1111111111a29p-7,
    0x1.6c16c16e0c7d4p-10,
    0x1.a01a01998f40fp-13,
    0x1.a019ec8140cbep-16,
    0x1.71de538e3d686p-19,
    0x1.2841cafef3dd4p-22,
    0x1.ae56114ece5dbp-26,
};
// sinh(x) = x + x^3 p(x^2) for |x| <= 1/4, error relative to sinh:
// s^0..s^4, Remez fit on [0, 0.0625], max error 2^-60.1.
inline constexpr double sinh_poly[] = {
    0x1.5555555555555p-3,
    0x1.1111111110f24p-7,
    0x1.a01a01a251f60p-13,
    0x1.71de287f6c886p-19,
    0x1.aee67d223c619p-26,
};
// tanh(x) = x + x^3 p(x^2) for |x| <= 1/8, error relative to tanh:
// s^0..s^5, Remez fit on [0, 0.015625], max error 2^-61.8.
inline constexpr double tanh_poly[] = {
    -0x1.5555555555552p-2,
    0x1.111111110f2ffp-3,
    -0x1.ba1ba1adeeb46p-5,
    0x1.664f365ee6019p-6,
    -0x1.226088477c4f8p-7,
    0x1.cca925b9b5361p-9,
};
// exp(r) for |r| <= ln2/2, relative error:
// r^0..r^7, Remez fit on [-0.346574, 0.346574], max error 2^-34.5.
inline constexpr double exp_f32_poly[] = {
    0x1.ffffffffabbcap-1,
    0x1.000000010b4a4p+0,
    0x1.00000059cbeb6p-1,
    0x1.55555344024b5p-3,
    0x1.55546871571b4p-5,
    0x1.1112fa2befcc8p-7,
    0x1.6da4acb5eb65ep-10,
    0x1.9eb7251ffb4d3p-13,
};
// expm1(x) = x p(x) for |x| <= 1/16, relative error:
// x^0..x^4, Remez fit on [-0.0625, 0.0625], max error 2^-33.5.
inline constexpr double expm1_f32_poly[] = {
    0x1.fffffffffbeffp-1,
    0x1.ffffff8e3d9b3p-2,
    0x1.555555b6db1e3p-3,
    0x1.55638e2c80db9p-5,
    0x1.1111110b3a34cp-7,
};
// sinh(x) = x + x^3 p(x^2) for |x| <= 1/4, error relative to sinh:
// s^0..s^2, Remez fit on [0, 0.0625], max error 2^-41.3.
inline constexpr double sinh_f32_poly[] = {
    0x1.5555555991791p-3,
    0x1.1110f7565bdb6p-7,
    0x1.a0cba78b3ce07p-13,
};
// tanh(x) = x + x^3 p(x^2) for |x| <= 1/4, error relative to tanh:
// s^0..s^3, Remez fit on [0, 0.0625], max error 2^-35.7.
inline constexpr double tanh_f32_poly[] = {
    -0x1.555554bd03361p-2,
    0x1.1110577ee7740p-3,
    -0x1.b98ea92a64deap-5,
    0x1.510f235833899p-6,
};

// Powers of two are handled as increments of the exponent field: k << 52.
inline VI exponent_step(int64_t k) { return vi(k * (int64_t(1) << 52)); }

// t * 2^k from e = k << 52: exact while t and the result are normal. The sum is
// unsigned so that lanes carrying no meaningful k (NaN arguments, whose result
// is NaN anyway) cannot overflow a signed integer.
inline VD add_exponent(VD t, VI e) { return from_ubits(ubits(t) + reinterpret_cast<VU>(e)); }

// floor(n / 128) << 52, as (n - n mod 128) << 45: x86 has no 64-bit arithmetic
// shift before AVX-512.
inline VI exp_scale_step(VI n) { return (n & vi(-128)) << 45; }

// hi + lo = n ln2/128 + r, |r| <= ln2/256 (plus rounding slack), for |hi| <= 746
// and |lo| <= 2^-29. n * exp_step_hi is exact and lies within a factor 2 of hi
// (or n = 0), so only the small terms are rounded.
struct ExpReduced {
    VI n;
    VD r;
};
inline ExpReduced exp_reduce(VD hi, VD lo) {
    const Rounded m = round_with_integer(hi * vd(exp_inv_step));
    return {m.k, (hi - m.n * vd(exp_step_hi)) + (lo - m.n * vd(exp_step_lo))};
}

// 2^((n mod 128)/128) as head * (1 + tail).
struct ExpTableEntry {
    VD head, tail;
};
inline ExpTableEntry exp_table_at(VI n) {
    const VI j = n & vi(127);
    ExpTableEntry e;
    for (size_t i = 0; i < lanes; ++i) {
        e.head[i] = exp_head[j[i]];
        e.tail[i] = exp_tail[j[i]];
    }
    return e;
}

// exp(r) - 1 = even + odd and exp(-r) - 1 = even - odd.
struct EvenOdd {
    VD even, odd;
};
inline EvenOdd exp_poly_parts(VD r) {
    const VD r2 = r * r;
    return {r2 * (vd(exp_poly[0]) + r2 * vd(exp_poly[2])), r + r * r2 * (vd(exp_poly[1]) + r2 * vd(exp_poly[3]))};
}

// exp(hi + lo) = 2^k head (1 + tail), head in [1, 2), |tail| < 0.0028, with
// scale = k << 52.
struct ExpParts {
    VI scale;
    VD head, tail;
};
inline ExpParts exp_parts(VD hi, VD lo) {
    const ExpReduced red = exp_reduce(hi, lo);
    const ExpTableEntry e = exp_table_at(red.n);
    const EvenOdd q = exp_poly_parts(red.r);
    return {exp_scale_step(red.n), e.head, e.tail + (q.even + q.odd)};
}

// 2^k head (1 + tail) rounded once, while 2^k head and its product with the
// tail stay normal (|k| <= 1016).
inline VD exp_finish(ExpParts p) {
    const VD s = add_exponent(p.head, p.scale);
    return s + s * p.tail;
}

// The same for -1077 <= k <= 1025, where 2^k head itself may not be a double:
// the scale takes a shifted exponent that exact multiplications by powers of
// two undo. A result below the normal range is rounded once, at its own
// precision: at scale 2^-1022 the subnormals' spacing is ulp(1), so adding 1
// (exactly, as a double-double) and rounding does it.
inline VD exp_finish_wide(ExpParts p) {
    const MD up = p.scale > vi(0);
    const VD s = add_exponent(p.head, p.scale + select(up, exponent_step(-2), exponent_step(1022)));
    const VD st = s * p.tail;
    const VD y = s + st;
    // Wherever the result is subnormal, s < 1.
    const Split one = fast_two_sum(vd(1), s);
    const VD subnormal = (one.hi + (one.lo + st)) - vd(1);
    return select(up, y * vd(4), select(y < vd(1), subnormal, y) * vd(0x1p-1022));
}

// exp_dd_f64 for vectors with lanes out of the fast range: out of line, so
// that the common path stays small where it is inlined.
[[gnu::noinline]] inline VD exp_dd_mixed(VD hi, VD lo, MD wide) {
    // Beyond [-746, 710] the result is 0 or inf, as it is at the ends.
    const MD inside = (hi > vd(-746)) & (hi < vd(710));
    const ExpParts p = exp_parts(select(inside, hi, select(hi > vd(0), vd(710), vd(-746))), select(inside, lo, vd(0)));
    const VD y = select(wide, exp_finish_wide(p), exp_finish(p));
    return select(is_nan(hi), hi, y);
}

// exp(hi + lo) for a double-double argument, |lo| <= 2^-40 |hi|: within about
// 0.51 ulp for normal results, rounded once into the subnormals, 0 below
// hi = -745.14, +inf above hi = 709.79; NaN for NaN hi. Outside (-746, 710)
// only the sign of hi decides, so lo is ignored wherever hi is infinite.
inline VD exp_dd_f64(VD hi, VD lo) {
    // Below 704 in magnitude, 2^k head and s * tail stay normal. Compared as
    // integers, magnitudes order the same way and NaN sorts above them.
    const MD wide = bits(abs(hi)) >= bits(vd(704));
    if (any(wide)) return exp_dd_mixed(hi, lo, wide);
    return exp_finish(exp_parts(hi, lo));
}

inline VD exp_f64(VD x) { return exp_dd_f64(x, vd(0)); }

// expm1 for |x| <= 1/4: x + x^2/2 + x^3 q(x) with x + x^2/2 kept exact
// until the last sum (x^2/2 = h + l, h the exactly squared head of x), so
// the polynomial's and the tail's roundings are all that is added to the final
// one. expm1 keeps the sign of x, also for -0.
inline VD expm1_near(VD x) {
    const Split xs = split(x);
    const VD h = xs.hi * xs.hi * vd(0.5);
    const VD l = xs.hi * xs.lo + xs.lo * xs.lo * vd(0.5);
    const Split s = fast_two_sum(x, h);
    return copysign(s.hi + (s.lo + (l + x * x * x * horner(x, expm1_poly))), x);
}

// expm1(x) = (s - 1) + s tail with s - 1 split exactly: the rounding errors
// then scale with s tail, which is small next to the result once |x| >= 1/4
// (about 0.515 ulp there); closer to 0 a polynomial takes over.
inline VD expm1_f64(VD x) {
    // Below -64 the result rounds to -1; above 700 it is exp(x).
    const ExpParts p = exp_parts(select(x < vd(-64), vd(-64), select(x > vd(700), vd(700), x)), vd(0));
    const VD s = add_exponent(p.head, p.scale);
    const Split d = two_sum(s, vd(-1));
    VD y = d.hi + (d.lo + s * p.tail);
    const MD near = abs(x) < vd(0.25);
    if (any(near)) y = select(near, expm1_near(x), y);
    const MD big = x > vd(700);
    if (any(big)) y = select(big, exp_f64(x), y);
    return y;
}

// e^a/2 = up + up_tail and e^-a/2 = down + down_tail for 0 <= a <= 711 (heads
// exact, tails rounded), from one reduction: e^-a = 2^(-n/128) e^-r. Past
// a = 709 (`huge`) up and up_tail are a quarter of that, to stay finite, and
// past 22 the down terms are 0 (below 2^-63 of e^a).
struct HalfExps {
    VD up, up_tail, down, down_tail;
    MD huge;
};
inline HalfExps half_exps(VD a) {
    const ExpReduced red = exp_reduce(a, vd(0));
    const EvenOdd q = exp_poly_parts(red.r);
    const ExpTableEntry ep = exp_table_at(red.n), em = exp_table_at(-red.n);
    const MD huge = a > vd(709);
    const VD up = add_exponent(ep.head, exp_scale_step(red.n) + select(huge, exponent_step(-3), exponent_step(-1)));
    const VD down = select(a > vd(22), vd(0), add_exponent(em.head, exp_scale_step(-red.n) - exponent_step(1)));
    return {up, up * (ep.tail + (q.even + q.odd)), down, down * (em.tail + (q.even - q.odd)), huge};
}

// Past 711 sinh and cosh overflow; the bound keeps NaN.
inline VD sinh_cosh_argument(VD x) { return select(abs(x) > vd(711), vd(711), abs(x)); }

// cosh(x) = (up + down) + tails: a sum of positive terms, about 0.51 ulp.
inline VD cosh_f64(VD x) {
    const HalfExps e = half_exps(sinh_cosh_argument(x));
    const Split h = fast_two_sum(e.up, e.down);
    const VD y = h.hi + (h.lo + (e.up_tail + e.down_tail));
    return select(e.huge, y * vd(4), y);
}

// sinh for |x| < 1/4: x + x^3 p(x^2).
inline VD sinh_near(VD x) {
    const VD x2 = x * x;
    return x + x * x2 * horner(x2, sinh_poly);
}

// sinh(x) = (up - down) + tails with the difference of the heads exact, as
// for expm1; below 1/4 a polynomial.
inline VD sinh_f64(VD x) {
    const HalfExps e = half_exps(sinh_cosh_argument(x));
    const Split h = fast_two_sum(e.up, -e.down);
    VD y = h.hi + (h.lo + (e.up_tail - e.down_tail));
    y = copysign(select(e.huge, y * vd(4), y), x);
    const MD near = abs(x) < vd(0.25);
    if (any(near)) y = select(near, sinh_near(x), y);
    return y;
}

// (a.hi + a.lo) / (b.hi + b.lo) for double-doubles, within about half an ulp:
// a quotient from the reciprocal of b.hi (within about an ulp), corrected once
// from its exact residual. One division instead of two.
inline VD divide(Split a, Split b) {
    const VD inverse = vd(1) / b.hi;
    const VD q = a.hi * inverse;
    const Split p = two_product(q, b.hi);
    return q + (((a.hi - p.hi) - p.lo) + (a.lo - q * b.lo)) * inverse;
}

// |tanh| for |x| < 1/8: |x + x^3 p(x^2)|.
inline VD tanh_near(VD x) {
    const VD x2 = x * x;
    return abs(x + x * x2 * horner(x2, tanh_poly));
}

// tanh(|x|) = (e^2a - 1) / (e^2a + 1) with both as double-doubles from
// e^2a = s (1 + tail); below 1/8 a polynomial.
inline VD tanh_f64(VD x) {
    // Past 20, 1 - tanh < 2^-56: the result rounds to 1.
    const VD a = select(abs(x) > vd(20), vd(20), abs(x));
    const ExpParts p = exp_parts(a + a, vd(0));
    const VD s = add_exponent(p.head, p.scale);
    const VD st = s * p.tail;
    const Split below = two_sum(s, vd(-1)), above = two_sum(s, vd(1));
    // For a >= 1/8, s - 1 > 0.28 dominates the tails.
    VD y = divide(fast_two_sum(below.hi, below.lo + st), fast_two_sum(above.hi, above.lo + st));
    const MD near = abs(x) < vd(0.125);
    if (any(near)) y = select(near, tanh_near(x), y);
    return copysign(y, x);
}

// sqrt(x^2 + y^2) with x^2 + y^2 summed as a double-double and the root
// corrected once from its exact residual: about 0.5 ulp. The arguments are
// first scaled by a power of two into [2^-500, 2^500] (the smaller one may lose
// bits then, but only when it is too small to matter). hypot(inf, NaN) = inf.
inline VD hypot_f64(VD x, VD y) {
    const VD ax = abs(x), ay = abs(y);
    const MD swap = ay > ax;
    const VD big = select(swap, ay, ax), small = select(swap, ax, ay);
    const MD large = big > vd(0x1p500), tiny = big < vd(0x1p-500);
    const VD scale_in = select(large, vd(0x1p-600), select(tiny, vd(0x1p600), vd(1)));
    const VD scale_out = select(large, vd(0x1p600), select(tiny, vd(0x1p-600), vd(1)));
    const VD b = big * scale_in, c = small * scale_in;
    const Split b2 = two_product(b, b), c2 = two_product(c, c);
    const Split sum = fast_two_sum(b2.hi, c2.hi);
    const VD lo = sum.lo + (b2.lo + c2.lo);
    const VD root = sqrt_lanes(sum.hi);
    const Split square = two_product(root, root);
    // 0 / 0 when both arguments are 0.
    const VD fix = select(sum.hi == vd(0), vd(0), (((sum.hi - square.hi) - square.lo) + lo) / (root + root));
    VD r = root + fix;
    // Scaled tiny results below 2^-422 become subnormal, which scaling back
    // would round a second time. They are rounded once instead, at their own
    // spacing (2^-474 at this scale), by adding them to 2^-422 whose ulp that is.
    if (any(tiny)) {
        const Split shifted = fast_two_sum(vd(0x1p-422), root);
        const VD subnormal = (shifted.hi + (shifted.lo + fix)) - vd(0x1p-422);
        r = select(tiny & (r < vd(0x1p-422)), subnormal, r);
    }
    const VD inf = vd(__builtin_inf());
    return select((ax == inf) | (ay == inf), inf, r * scale_out);
}

// Float functions: float accuracy needs only about 2^-30 relative error before
// the rounding to float, so they use a degree-7 polynomial on |r| <= ln2/2
// without a table.

// e^x for |x| <= 120 (or NaN) with relative error below 2^-34. The
// polynomial goes by Estrin's scheme: its short dependency chain lets the
// processor overlap more vectors than Horner's rule would.
inline VD exp_f32_core(VD x) {
    const Rounded m = round_with_integer(x * vd(0x1.71547652b82fep+0)); // 1 / ln2
    const VD r = x - m.n * vd(0x1.62e42fefa39efp-1); // ln2
    const VD r2 = r * r;
    const double* c = exp_f32_poly;
    const VD low = (vd(c[0]) + r * vd(c[1])) + r2 * (vd(c[2]) + r * vd(c[3]));
    const VD high = (vd(c[4]) + r * vd(c[5])) + r2 * (vd(c[6]) + r * vd(c[7]));
    return add_exponent(low + (r2 * r2) * high, m.k << 52);
}

// Past 120 in magnitude the float results are 0 or inf (or 1 for tanh), as
// they are at 120; NaN is kept.
inline VD float_argument(VD x, double bound) {
    return select(x > vd(bound), vd(bound), select(x < vd(-bound), vd(-bound), x));
}

inline VD exp_f32(VD x) { return exp_f32_core(float_argument(x, 120)); }

// Below 1/16 in magnitude x p(x), relative error 2^-33; e^x - 1 past that,
// where the error of e^x grows by at most e^x / (e^x - 1) < 17.
inline VD expm1_f32(VD x) {
    VD y = exp_f32_core(float_argument(x, 120)) - vd(1);
    const MD near = abs(x) < vd(0x1p-4);
    if (any(near)) y = select(near, x * horner(x, expm1_f32_poly), y);
    return y;
}

inline VD cosh_f32(VD x) {
    const VD e = exp_f32_core(float_argument(abs(x), 120));
    return vd(0.5) * e + vd(0.5) / e;
}

inline VD sinh_f32(VD x) {
    const VD e = exp_f32_core(float_argument(abs(x), 120));
    VD y = copysign(vd(0.5) * e - vd(0.5) / e, x);
    const MD near = abs(x) < vd(0.25);
    if (any(near)) {
        const VD x2 = x * x;
        y = select(near, x + x * x2 * horner(x2, sinh_f32_poly), y);
    }
    return y;
}

// 1 - 2 / (e^2a + 1) for |x| >= 1/4, a polynomial below.
inline VD tanh_f32(VD x) {
    // Past 10, tanh rounds to 1 in float.
    const VD a = float_argument(abs(x), 10);
    VD y = vd(1) - vd(2) / (exp_f32_core(a + a) + vd(1));
    const MD near = a < vd(0.25);
    if (any(near)) {
        const VD a2 = a * a;
        y = select(near, a + a * a2 * horner(a2, tanh_f32_poly), y);
    }
    return copysign(y, x);
}

// Float squares and their sum are exact or rounded once in double, far from
// overflow: one rounding to float after the root is within an ulp.
inline VD hypot_f32(VD x, VD y) {
    const VD inf = vd(__builtin_inf());
    return select((abs(x) == inf) | (abs(y) == inf), inf, sqrt_lanes(x * x + y * y));
}

} // namespace
} // namespace velmora::kernels
