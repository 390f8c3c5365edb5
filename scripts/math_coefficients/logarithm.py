"""Constants of src/kernels/elementwise/math/logarithm.hpp.

Run with `python3 scripts/math_coefficients/logarithm.py` (needs mpmath). It
prints every constant block of the header as C++ source. The polynomial fits
use the Remez exchange of exponential.py (same folder), so their comments give
the error bound of the coefficients rounded to double.

Both reductions write x = 2^k m with m in [offset, 2 offset), offset =
0.708984375. The fast one evaluates log m = 2 atanh(s), s = (m - 1) / (m + 1),
as 2s + s^3 P(s^2). The fine one (for pow and logaddexp) splits the range into
128 cells, picked by 7 bits of the representation of x less that of offset
(cells 2^-8 wide below 1 and 2^-7 wide above, 1 the middle representation of
its cell). Each cell has a reciprocal centre invc with 26 significant bits, so
that m * invc - 1 splits into exact products, and log(1 / invc) in two parts:
a head that is a multiple of 2^-42 (as is the head of ln2, so k * ln2_hi + head
is exact for |k| < 2^11) and a tail. The cell holding 1 has invc = 1 exactly.
"""

import struct

import mpmath as mp

from exponential import fit, hexd, to_double

mp.mp.dps = 60

CELLS = 128
OFFSET_BITS = 0x3FE6B00000000000
CELL_SHIFT = 52 - 7
HEAD_UNIT = mp.mpf(2) ** -42
SLACK = 1 + mp.mpf(2) ** -20  # room for rounded arguments


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def round_bits(x, bits):
    """x rounded to nearest with `bits` significant bits."""
    e = mp.floor(mp.log(abs(x), 2))
    unit = mp.mpf(2) ** (e - bits + 1)
    return mp.nint(x / unit) * unit


def head_tail(x):
    head = mp.nint(x / HEAD_UNIT) * HEAD_UNIT
    return to_double(head), to_double(x - head)


def table():
    entries, r_min, r_max = [], mp.mpf(0), mp.mpf(0)
    for i in range(CELLS):
        # Consecutive representations are consecutive doubles, also across
        # the binade boundary at 1.
        lo = mp.mpf(from_bits(OFFSET_BITS + (i << CELL_SHIFT)))
        hi = mp.mpf(from_bits(OFFSET_BITS + ((i + 1) << CELL_SHIFT)))
        invc = mp.mpf(1) if lo <= 1 < hi else round_bits(2 / (lo + hi), 26)
        r_min = min(r_min, lo * invc - 1)
        r_max = max(r_max, hi * invc - 1)
        entries.append((invc, -mp.log(invc)))
    return entries, r_min, r_max


def main():
    offset = mp.mpf(from_bits(OFFSET_BITS))
    ln2 = mp.log(2)
    head, tail = head_tail(ln2)
    print(f"inline constexpr double log_ln2_hi = {hexd(head)}; // ln2 rounded to a multiple of 2^-42")
    print(f"inline constexpr double log_ln2_lo = {hexd(tail)}; // ln2 - log_ln2_hi")
    print(f"inline constexpr double log_ln2 = {hexd(to_double(ln2))};")
    for name, base in (("log2", 2), ("log10", 10)):
        value = 1 / mp.log(base)
        hi = to_double(value)
        print(f"inline constexpr double {name}_scale_hi = {hexd(hi)}; // 1 / ln{base}")
        print(f"inline constexpr double {name}_scale_lo = {hexd(to_double(value - hi))}; // 1 / ln{base} - {name}_scale_hi")

    # --- The fast reduction: s = f / (2 + f) for f = m - 1 in [offset - 1, 2 offset - 1].
    s_max = max(abs((offset - 1) / (offset + 1)), (2 * offset - 1) / (2 * offset + 1))
    z_max = s_max**2 * SLACK

    def p(z):
        # (2 atanh(s) - 2s) / s^3 with s = sqrt(z), by its series near 0.
        if z < mp.mpf(10) ** -30:
            return mp.mpf(2) / 3 + 2 * z / 5
        s = mp.sqrt(z)
        return (2 * mp.atanh(s) - 2 * s) / (s * z)

    def weight(z):
        # The term s^3 p(z) relative to log m = 2 atanh(s).
        return z / (2 * mp.atanh(mp.sqrt(z)) / mp.sqrt(z)) if z else 0

    fit("log_poly", p, list(range(0, 7)), weight, 0, z_max,
        "log m = 2s + s^3 poly(s^2), error relative to log m", "z")
    fit("log_f32_poly", p, list(range(0, 3)), weight, 0, z_max,
        "the same for float results", "z")

    # --- The fine reduction.
    entries, r_min, r_max = table()
    print(f"// |m invc - 1| lies in [{float(r_min):.6g}, {float(r_max):.6g}] over the cells.")
    print(f"inline constexpr LogCell log_cells[{CELLS}] = {{")
    for invc, logc in entries:
        head, tail = head_tail(logc)
        print(f"    {{{hexd(to_double(invc))}, {hexd(head)}, {hexd(tail)}}},")
    print("};")

    def q(r):
        # (log1p(r) - r + r^2/2) / r^3, by its series where the difference cancels.
        if abs(r) < mp.mpf(10) ** -12:
            return mp.mpf(1) / 3 - r / 4 + r * r / 5
        return (mp.log1p(r) - r + r * r / 2) / r**3

    fit("log_cell_poly", q, list(range(0, 6)), lambda r: r**3 / mp.log1p(r) if r else 0,
        r_min * SLACK, r_max * SLACK, "log1p(r) = r - r^2/2 + r^3 poly(r), error relative to log1p", "r")


if __name__ == "__main__":
    main()
