"""A short tour: `python -m velmora`."""

import velmora as vel

# Each line is code that runs as shown, in order, in one namespace: an expression
# shows its value, an assignment the value of the name it assigns first.
LINES = [
    "a = vel.array([[1, 2, 3], [4, 5, 6.]])",
    "a.shape, a.dtype",
    "a.T",
    "a.astype(vel.i32)",
    "vel.arange(0, 1, 0.25)",
    "vel.full((2, 2), 7, dtype=vel.i32)",
    "vel.arange(6).reshape((2, 3))",
    "a * 2 - 1",
    "a[:, ::-1]",
    "a.sum(), a.mean(axis=0)",
    "a @ a.T",
    # Buffer export is a writable view of the same memory: write through a copy's.
    "b = a.copy(); memoryview(b)[0, 0] = 10",
    "m = vel.array([[4.0, 1.0], [1.0, 3.0]])",
    "vel.solve(m, vel.array([1.0, 2.0]))",
    "vel.det(m), vel.eig(m)[0]",
    "s = vel.CsrMatrix([[2.0, 0, 1], [0, 3, 0], [0, 0, 4]])",
    "s @ vel.ones(3)",
    "a",
]


def run(line, namespace):
    """The value a tour line shows, after running it in `namespace`."""
    try:
        code = compile(line, "<tour>", "eval")
    except SyntaxError:
        exec(compile(line, "<tour>", "exec"), namespace)
        return namespace[line.split("=", 1)[0].strip()]
    return eval(code, namespace)


def tour():
    """(line, value) rows; `a` keeps its values from start to end."""
    namespace = {"vel": vel}
    return [(line, run(line, namespace)) for line in LINES]


def main():
    rows = tour()
    width = max(len(line) for line, _ in rows) + 2
    print(f"velmora {vel.__version__}")
    for line, value in rows:
        print(f"{line:<{width}}{value}")


if __name__ == "__main__":
    main()
