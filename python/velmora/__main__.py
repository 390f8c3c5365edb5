"""A short tour: `python -m velmora`."""

import velmora as vel


def show(label, value):
    print(f"{label:<34} {value}")


def main():
    print(f"velmora {vel.__version__}")
    a = vel.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    show("a = vel.array([[1, 2, 3], [4, 5, 6.]])", a)
    show("a.shape, a.dtype", (a.shape, a.dtype))
    show("a.T", a.T)
    show("a.astype(vel.i32)", a.astype(vel.i32))
    show("vel.arange(0, 1, 0.25)", vel.arange(0, 1, 0.25))
    show("vel.full((2, 2), 7, dtype=vel.i32)", vel.full((2, 2), 7, dtype=vel.i32))
    show("vel.arange(6).reshape((2, 3))", vel.arange(6).reshape((2, 3)))
    view = memoryview(a)
    view[0, 0] = 10.0
    show("after a write through memoryview(a)", a.tolist())
    show("a * 2 - 1", a * 2 - 1)
    show("a[:, ::-1]", a[:, ::-1])
    show("a.sum(), a.mean(axis=0)", (a.sum(), a.mean(axis=0)))
    show("a @ a.T", a @ a.T)
    m = vel.array([[4.0, 1.0], [1.0, 3.0]])
    show("solve([[4, 1], [1, 3]], [1, 2])", vel.solve(m, vel.array([1.0, 2.0])))
    show("det, eig values", (vel.det(m), vel.eig(m)[0]))
    s = vel.CsrMatrix.from_coo(3, 3, [0, 1, 2, 0], [0, 1, 2, 2], [2.0, 3.0, 4.0, 1.0])
    show("CsrMatrix.from_coo(...)", s)
    show("s @ [1, 1, 1]", s @ vel.array([1.0, 1.0, 1.0]))


if __name__ == "__main__":
    main()
