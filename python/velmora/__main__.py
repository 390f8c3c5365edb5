"""A short tour: `python -m velmora`."""

import velmora as vel


def tour():
    """(label, value) rows; `a` keeps its values from start to end."""
    a = vel.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    m = vel.array([[4.0, 1.0], [1.0, 3.0]])
    s = vel.CsrMatrix.from_coo(3, 3, [0, 1, 2, 0], [0, 1, 2, 2], [2.0, 3.0, 4.0, 1.0])
    rows = [
        ("a = vel.array([[1, 2, 3], [4, 5, 6.]])", a),
        ("a.shape, a.dtype", (a.shape, a.dtype)),
        ("a.T", a.T),
        ("a.astype(vel.i32)", a.astype(vel.i32)),
        ("vel.arange(0, 1, 0.25)", vel.arange(0, 1, 0.25)),
        ("vel.full((2, 2), 7, dtype=vel.i32)", vel.full((2, 2), 7, dtype=vel.i32)),
        ("vel.arange(6).reshape((2, 3))", vel.arange(6).reshape((2, 3))),
        ("a * 2 - 1", a * 2 - 1),
        ("a[:, ::-1]", a[:, ::-1]),
        ("a.sum(), a.mean(axis=0)", (a.sum(), a.mean(axis=0))),
        ("a @ a.T", a @ a.T),
    ]
    # Buffer export is a writable view of the same memory: write through a copy's.
    b = a.copy()
    memoryview(b)[0, 0] = 10.0
    rows += [
        ("b = a.copy(); memoryview(b)[0, 0] = 10", b),
        ("solve([[4, 1], [1, 3]], [1, 2])", vel.solve(m, vel.array([1.0, 2.0]))),
        ("det, eig values", (vel.det(m), vel.eig(m)[0])),
        ("s = CsrMatrix.from_coo(...)", s),
        ("s @ [1, 1, 1]", s @ vel.array([1.0, 1.0, 1.0])),
        ("a, unchanged", a),
    ]
    return rows


def main():
    rows = tour()
    width = max(len(label) for label, _ in rows) + 2
    print(f"velmora {vel.__version__}")
    for label, value in rows:
        print(f"{label:<{width}}{value}")


if __name__ == "__main__":
    main()
