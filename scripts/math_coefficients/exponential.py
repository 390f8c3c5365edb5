"""Coefficients of src/kernels/elementwise/math/exponential.hpp.

Run with `python3 scripts/math_coefficients/exponential.py` (needs mpmath). It
prints every constant block of the header as C++ source; each polynomial is a
weighted minimax (Remez exchange) fit computed in 100-digit arithmetic, then
rounded to double, and the printed error bound is that of the rounded
coefficients (measured on a dense grid in high precision).
"""

import mpmath as mp

mp.mp.dps = 100


def remez(f, basis, weight, a, b, iterations=40, grid=4000):
    """Coefficients c minimising max |weight(x) (f(x) - sum c_i basis_i(x))| on [a, b]."""
    n = len(basis)
    # Start from points spread like Chebyshev extrema, but off the ends and off
    # the middle: where the weight vanishes (at 0) a reference point would make
    # the system singular.
    ref = [(a + b) / 2 - (b - a) / 2 * mp.cos(mp.pi * (k + mp.mpf(0.3)) / (n + mp.mpf(0.6)))
           for k in range(n + 1)]
    xs = [(a + b) / 2 - (b - a) / 2 * mp.cos(mp.pi * (k + mp.mpf(0.5)) / grid) for k in range(grid)]
    xs = [a] + xs + [b]
    fx = [f(x) for x in xs]
    wx = [weight(x) for x in xs]
    bx = [[p(x) for p in basis] for x in xs]
    coeffs = None
    for _ in range(iterations):
        rows = [[p(x) for p in basis] + [(-1) ** k / weight(x)] for k, x in enumerate(ref)]
        sol = mp.lu_solve(mp.matrix(rows), mp.matrix([f(x) for x in ref]))
        coeffs = [sol[i] for i in range(n)]
        level = abs(sol[n])
        err = [w * (fv - mp.fsum(c * p for c, p in zip(coeffs, ps))) for fv, w, ps in zip(fx, wx, bx)]
        # One extremum per run of constant sign.
        runs = []
        for i, e in enumerate(err):
            if runs and (e >= 0) == (runs[-1][1] >= 0):
                if abs(e) > abs(runs[-1][1]):
                    runs[-1] = (i, e)
            else:
                runs.append((i, e))
        # Keep n + 1 alternating extrema containing the largest one.
        while len(runs) > n + 1:
            if abs(runs[0][1]) < abs(runs[-1][1]):
                runs.pop(0)
            else:
                runs.pop()
        if len(runs) < n + 1:
            break
        ref = [xs[i] for i, _ in runs]
        top = max(abs(e) for e in err)
        if top / level - 1 < mp.mpf(10) ** -12:
            break
    return coeffs


def max_error(f, basis, weight, coeffs, a, b, grid=20000):
    worst = 0
    for k in range(grid + 1):
        x = a + (b - a) * k / grid
        w = weight(x)
        if w == 0:
            continue
        worst = max(worst, abs(w * (f(x) - mp.fsum(c * p(x) for c, p in zip(coeffs, basis)))))
    return worst


def to_double(x):
    return float(mp.mpf(x))


def hexd(x):
    return float(x).hex()


def log2(x):
    return float(mp.log(x, 2)) if x else float("-inf")


def fit(name, f, powers, weight, a, b, comment, argument="x"):
    basis = [(lambda k: (lambda x: x**k))(k) for k in powers]
    coeffs = [to_double(c) for c in remez(f, basis, weight, a, b)]
    err = max_error(f, basis, weight, [mp.mpf(c) for c in coeffs], a, b)
    print(f"// {comment}:")
    print(f"// {argument}^{powers[0]}..{argument}^{powers[-1]}, Remez fit on "
          f"[{float(a):.6g}, {float(b):.6g}], max error 2^{log2(err):.1f}.")
    print(f"inline constexpr double {name}[] = {{")
    for c in coeffs:
        print(f"    {hexd(c)},")
    print("};")
    return coeffs


def series_or(f, series, x, cut=mp.mpf(10) ** -20):
    return series(x) if abs(x) < cut else f(x)


def odd_fit(name, f, series, count, bound, comment):
    """p with f(x) = x + x^3 p(x^2) for |x| <= bound, minimising the error relative to f."""
    fit(name, lambda s: series_or(lambda s: (f(mp.sqrt(s)) - mp.sqrt(s)) / (s * mp.sqrt(s)), series, s),
        list(range(count)), lambda s: s * mp.sqrt(s) / f(mp.sqrt(s)) if s else 0, 0, bound * bound, comment, "s")


def sinh_series(s):
    return mp.mpf(1) / 6 + s / 120


def tanh_series(s):
    return -mp.mpf(1) / 3 + 2 * s / 15


def main():
    ln2 = mp.log(2)

    # --- Double exp: 2^(j/128) table and exp(r) on |r| <= ln2/256 (+ slack for
    # the rounded multiple and the double-double tail).
    N = 128
    heads, tails = [], []
    for j in range(N):
        t = mp.power(2, mp.mpf(j) / N)
        heads.append(to_double(t))
        tails.append(to_double((t - heads[-1]) / heads[-1]))
    print(f"// 2^(j/{N}) = exp_head[j] * (1 + exp_tail[j]): the head rounded to nearest,")
    print("// the tail the relative rest.")
    for name, values in (("exp_head", heads), ("exp_tail", tails)):
        print(f"inline constexpr double {name}[{N}] = {{")
        for i in range(0, N, 2):
            print("    " + " ".join(f"{hexd(v)}," for v in values[i:i + 2]))
        print("};")
    # ln2/N in two parts: the head has 34 significant bits, so n * head is exact
    # for |n| < 2^19 (|x| < 745 * 128 / ln2 needs 18 bits).
    step = ln2 / N
    head = mp.floor(step * 2**41) / 2**41
    print(f"inline constexpr double exp_inv_step = {hexd(to_double(N / ln2))}; // {N} / ln2")
    print(f"inline constexpr double exp_step_hi = {hexd(to_double(head))}; // ln2 / {N}, leading bits")
    print(f"inline constexpr double exp_step_lo = {hexd(to_double(step - head))}; // ln2 / {N} - exp_step_hi")
    bound = step / 2 * (1 + mp.mpf(2) ** -20) + mp.mpf(2) ** -29
    fit("exp_poly", lambda r: series_or(lambda r: mp.exp(r) - 1 - r, lambda r: r * r / 2, r),
        [2, 3, 4, 5], lambda r: 1 / mp.exp(r) if r else 0, -bound, bound,
        "exp(r) = 1 + r + poly(r), relative error", "r")

    # --- expm1 near zero: expm1(x) = x + x^2/2 + x^3 q(x), relative error.
    t = mp.mpf(1) / 4
    fit("expm1_poly", lambda x: series_or(lambda x: mp.expm1(x) - x - x * x / 2, lambda x: x**3 / 6, x),
        list(range(3, 12)), lambda x: 1 / mp.expm1(x) if x else 0, -t, t,
        "expm1(x) = x + x^2/2 + poly(x) for |x| <= 1/4, relative error")

    # --- sinh and tanh near zero: x + x^3 p(x^2), in terms of s = x^2.
    odd_fit("sinh_poly", mp.sinh, sinh_series, 5, mp.mpf(1) / 4,
            "sinh(x) = x + x^3 p(x^2) for |x| <= 1/4, error relative to sinh")
    odd_fit("tanh_poly", mp.tanh, tanh_series, 6, mp.mpf(1) / 8,
            "tanh(x) = x + x^3 p(x^2) for |x| <= 1/8, error relative to tanh")

    # --- Float functions (evaluated in double; ~2^-30 relative error is plenty
    # before the rounding to float).
    bound = ln2 / 2 * (1 + mp.mpf(2) ** -20)
    fit("exp_f32_poly", mp.exp, list(range(0, 8)), lambda r: 1 / mp.exp(r), -bound, bound,
        "exp(r) for |r| <= ln2/2, relative error", "r")
    t = mp.mpf(1) / 16
    fit("expm1_f32_poly", lambda x: series_or(lambda x: mp.expm1(x) / x, lambda x: 1 + x / 2, x),
        list(range(0, 5)), lambda x: x / mp.expm1(x) if x else 1, -t, t,
        "expm1(x) = x p(x) for |x| <= 1/16, relative error")
    odd_fit("sinh_f32_poly", mp.sinh, sinh_series, 3, mp.mpf(1) / 4,
            "sinh(x) = x + x^3 p(x^2) for |x| <= 1/4, error relative to sinh")
    odd_fit("tanh_f32_poly", mp.tanh, tanh_series, 4, mp.mpf(1) / 4,
            "tanh(x) = x + x^3 p(x^2) for |x| <= 1/4, error relative to tanh")


if __name__ == "__main__":
    main()
