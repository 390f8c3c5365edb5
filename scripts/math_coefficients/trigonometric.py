"""Constants of src/kernels/elementwise/math/trigonometric.hpp.

Run with `python3 scripts/math_coefficients/trigonometric.py` (needs mpmath).
It prints every constant block of the header as C++ source: the pieces of pi/2
for the argument reductions (with the smallest reduced argument they must
resolve, found by trying every multiple of pi/2 in range), the bits of 2/pi for
the reduction of huge arguments, the arctangent's range bounds and the
polynomials. The
polynomials are weighted minimax fits made with the Remez exchange of
exponential.py, rounded to double one coefficient at a time (the higher ones are
refitted to make up for each rounding, which matters most for the leading
one); the printed bound is that of the final coefficients.
"""

import math
import os
import sys

import mpmath as mp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from exponential import hexd, log2, max_error, remez, series_or, to_double  # noqa: E402

mp.mp.dps = 50


def fit(name, f, powers, weight, a, b, comment, argument="z"):
    """exponential.fit, with the coefficients rounded one by one and the rest refitted."""
    basis = [(lambda k: (lambda x: x**k))(k) for k in powers]
    coeffs = []
    for i in range(len(powers)):
        done = list(coeffs)
        rest = lambda x, done=done: f(x) - mp.fsum(c * p(x) for c, p in zip(done, basis))
        coeffs.append(to_double(remez(rest, basis[i:], weight, a, b)[0]))
    err = max_error(f, basis, weight, [mp.mpf(c) for c in coeffs], a, b)
    print(f"// {comment}: {argument}^{powers[0]}..{argument}^{powers[-1]}; Remez fit on "
          f"[{float(a):.6g}, {float(b):.6g}], max error 2^{log2(err):.1f}.")
    print(f"inline constexpr double {name}[] = {{")
    for c in coeffs:
        print(f"    {hexd(c)},")
    print("};")


def rounded_bits(x, bits):
    """x rounded to nearest with `bits` significant bits."""
    e = int(mp.floor(mp.log(abs(x), 2)))
    step = mp.mpf(2) ** (e - bits + 1)
    return mp.nint(x / step) * step


def pio2_pieces(name, bits, count, why):
    """pi/2 as `count` pieces of `bits` significant bits and a rounded tail."""
    rest = mp.pi / 2
    print(f"// pi/2 = {' + '.join(f'{name}[{i}]' for i in range(count + 1))}: {why}")
    print(f"inline constexpr double {name}[] = {{")
    for i in range(count):
        piece = rounded_bits(rest, bits)
        print(f"    {hexd(to_double(piece))}, // {bits} significant bits")
        rest -= piece
    print(f"    {hexd(to_double(rest))},")
    print("};")


def smallest_reduced(limit, precision):
    """min |x - k pi/2| over the floating-point x with `precision` bits, 0 < |x| < limit, k != 0."""
    shift = 400
    quarter = int(mp.floor(mp.pi / 2 * mp.mpf(2) ** shift))
    best = None
    for k in range(1, int(limit * 2 / math.pi) + 2):
        v = k * quarter
        ulp = 1 << (v.bit_length() - precision)
        d = min(v % ulp, ulp - v % ulp)
        if best is None or d < best:
            best = d
    return best / mp.mpf(2) ** shift


def two_over_pi_words(words):
    """Bits 1, 2, ... of 2/pi after the binary point, 64 to a word."""
    with mp.workdps(words * 20 + 40):
        scaled = int(mp.floor(2 / mp.pi * mp.mpf(2) ** (64 * words)))
    return [(scaled >> (64 * (words - 1 - i))) & (2**64 - 1) for i in range(words)]


def hi_lo(name, value, comment):
    hi = to_double(value)
    print(f"inline constexpr double {name}_hi = {hexd(hi)}, {name}_lo = {hexd(to_double(value - hi))}; // {comment}")


def main():
    slack = 1 + mp.mpf(2) ** -20  # the rounded multiple of pi/2 may overshoot a little
    quarter = mp.pi / 4 * slack

    # --- Reductions. Double: |k| < 2^20 for |x| < 2^20, so pieces of 33 bits
    # make k * piece exact; three of them and a tail leave an error near
    # 2^20 * 2^-152, far below the smallest reduced argument.
    print(f"// Smallest |x - k pi/2| for doubles below 2^20: 2^{log2(smallest_reduced(2**20, 53)):.1f}; "
          f"for floats below 2^21: 2^{log2(smallest_reduced(2**21, 24)):.1f}.")
    pio2_pieces("pio2_double", 33, 3, "k * piece exact for |k| < 2^20")
    # Float: |k| < 2^21 for |x| < 2^21; one 32-bit piece and a rounded tail
    # leave an error near 2^21 * 2^-85, 2^-36 of the smallest reduced argument.
    pio2_pieces("pio2_float", 32, 1, "k * piece exact for |k| < 2^21")
    hi_lo("pio2", mp.pi / 2, "pi/2")
    hi_lo("pi", mp.pi, "pi")
    print(f"inline constexpr double two_over_pi = {hexd(to_double(2 / mp.pi))};")
    # Words of 2/pi, enough for the 192-bit window of the largest exponent (the
    # largest double is a 53-bit integer times 2^971: bits 970 to 1161) and the
    # word read past it.
    words = two_over_pi_words((971 + 192) // 64 + 2)
    print("// Bits of 2/pi, most significant first, 64 to a word: word 0 is the integer part (0),")
    print("// so that a window may start above the binary point; then the bits after it.")
    print("inline constexpr uint64_t two_over_pi_bits[] = {")
    words = [0] + words
    for i in range(0, len(words), 4):
        print("    " + " ".join(f"0x{w:016x}," for w in words[i:i + 4]))
    print("};")

    # --- sin and cos on |y| <= pi/4, relative error, in terms of z = y^2.
    b = quarter**2
    sin_tail = lambda z: series_or(lambda z: (mp.sin(mp.sqrt(z)) - mp.sqrt(z)) / (z * mp.sqrt(z)),
                                   lambda z: -mp.mpf(1) / 6 + z / 120, z)
    sin_weight = lambda z: z * mp.sqrt(z) / mp.sin(mp.sqrt(z)) if z else 0
    cos_tail = lambda z: series_or(lambda z: (mp.cos(mp.sqrt(z)) - 1 + z / 2) / (z * z),
                                   lambda z: mp.mpf(1) / 24 - z / 720, z)
    cos_weight = lambda z: z * z / mp.cos(mp.sqrt(z))
    fit("sin_poly", sin_tail, list(range(0, 6)), sin_weight, 0, b,
        "sin(y) = y + y^3 p(y^2) for |y| <= pi/4, error relative to sin", "z")
    fit("cos_poly", cos_tail, list(range(0, 6)), cos_weight, 0, b,
        "cos(y) = 1 - y^2/2 + y^4 p(y^2) for |y| <= pi/4, error relative to cos", "z")
    fit("sin_f32_poly", sin_tail, list(range(0, 4)), sin_weight, 0, b,
        "sin(y) = y + y^3 p(y^2) for |y| <= pi/4, error relative to sin", "z")
    fit("cos_f32_poly", cos_tail, list(range(0, 4)), cos_weight, 0, b,
        "cos(y) = 1 - y^2/2 + y^4 p(y^2) for |y| <= pi/4, error relative to cos", "z")

    # --- atan: the reduction leaves |t| <= tan(pi/8).
    hi_lo("pio4", mp.pi / 4, "pi/4 = atan(1)")
    print(f"inline constexpr double tan_pi_8 = {hexd(to_double(mp.tan(mp.pi / 8)))}, "
          f"tan_3pi_8 = {hexd(to_double(mp.tan(3 * mp.pi / 8)))};")
    atan_tail = lambda z: series_or(lambda z: (mp.atan(mp.sqrt(z)) - mp.sqrt(z)) / (z * mp.sqrt(z)),
                                    lambda z: -mp.mpf(1) / 3 + z / 5, z)
    atan_weight = lambda z: z * mp.sqrt(z) / mp.atan(mp.sqrt(z)) if z else 0
    b = (mp.tan(mp.pi / 8) * slack) ** 2
    fit("atan_poly", atan_tail, list(range(0, 11)), atan_weight, 0, b,
        "atan(t) = t + t^3 p(t^2) for |t| <= tan(pi/8), error relative to atan", "z")
    fit("atan_f32_poly", atan_tail, list(range(0, 6)), atan_weight, 0, b,
        "atan(t) = t + t^3 p(t^2) for |t| <= tan(pi/8), error relative to atan", "z")

    # --- asin on [0, 1/2], in terms of z = x^2 (also the z = (1 - |x|)/2 of the outer range).
    asin_tail = lambda z: series_or(lambda z: (mp.asin(mp.sqrt(z)) - mp.sqrt(z)) / (z * mp.sqrt(z)),
                                    lambda z: mp.mpf(1) / 6 + 3 * z / 40, z)
    asin_weight = lambda z: z * mp.sqrt(z) / mp.asin(mp.sqrt(z)) if z else 0
    fit("asin_poly", asin_tail, list(range(0, 13)), asin_weight, 0, mp.mpf(1) / 4,
        "asin(x) = x + x^3 p(x^2) for |x| <= 1/2, error relative to asin", "z")
    fit("asin_f32_poly", asin_tail, list(range(0, 7)), asin_weight, 0, mp.mpf(1) / 4,
        "asin(x) = x + x^3 p(x^2) for |x| <= 1/2, error relative to asin", "z")


if __name__ == "__main__":
    main()
