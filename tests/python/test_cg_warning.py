"""A conjugate-gradient solve that stops short of the tolerance warns, and still
returns the x it reached; one that converges stays silent."""
import math
import re
import warnings

import pytest

import velmora as vm

SOLVERS = {
    "cg_solve": lambda M, b: vm.cg_solve(vm.CsrMatrix(M), b),
    "CsrMatrix.solve": lambda M, b: vm.CsrMatrix(M).solve(b),
    "CscMatrix.solve": lambda M, b: vm.CscMatrix(M).solve(b),
}


def model_cg(M, b, max_iter=1000, tol=1e-8):
    """The documented iteration in plain Python floats (f64 only)."""
    n = len(b)

    def dot(u, v):
        s = 0.0
        for k in range(n):
            s = u[k] * v[k] + s
        return s

    def matvec(p):
        out = []
        for row in M:
            s = 0.0
            for j, a in enumerate(row):
                if a != 0.0:
                    s = a * p[j] + s
            out.append(s)
        return out

    x, r, p = [0.0] * n, list(b), list(b)
    rs = dot(r, r)
    if math.sqrt(rs) < tol:
        return x
    for _ in range(max_iter):
        ap = matvec(p)
        pap = dot(p, ap)
        if abs(pap) < 1e-18:
            break
        alpha = rs / pap
        x = [alpha * p[k] + x[k] for k in range(n)]
        r = [r[k] - alpha * ap[k] for k in range(n)]
        rs_new = dot(r, r)
        if math.sqrt(rs_new) < tol:
            break
        p = [rs_new / rs * p[k] + r[k] for k in range(n)]
        rs = rs_new
    return x


def solve_recording(solver, M, b):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        x = solver(M, b)
    return x, [w for w in caught if issubclass(w.category, RuntimeWarning)]


@pytest.mark.parametrize("solver", SOLVERS.values(), ids=SOLVERS)
@pytest.mark.parametrize("M,b", [
    ([[4.0, 1.0], [1.0, 3.0]], [1.0, 2.0]),
    ([[4.0, 1.0], [1.0, 3.0]], [0.0, 0.0]),
    ([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]], [0.5, -3.25, 7.0]),
    ([[2, 0], [0, 2]], [4, -6]),
])
def test_converged_and_zero_solves_are_silent(solver, M, b):
    x, caught = solve_recording(solver, M, b)
    assert caught == []
    assert x.tolist() == pytest.approx(model_cg(M, [float(v) for v in b]))


@pytest.mark.parametrize("solver", SOLVERS.values(), ids=SOLVERS)
@pytest.mark.parametrize("M,b,iterations", [
    # Not symmetric: the iteration wanders until the limit.
    ([[1.0, 2.0], [-2.0, 1.0]], [1.0, 1.0], 1000),
    ([[2.0, -1.0], [1.0, 0.5]], [1.0, 1.0], 1000),
    # p . Ap = 0 on the first step: breakdown with the residual still |b|.
    ([[0.0, 0.0], [0.0, 0.0]], [1.0, 1.0], 0),
    ([[1.0, 0.0], [0.0, -1.0]], [1.0, 1.0], 0),
])
def test_unconverged_solves_warn_and_return_the_same_x(solver, M, b, iterations):
    x, caught = solve_recording(solver, M, b)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith("cg_solve: did not converge")
    assert re.search(rf"\b{iterations} iterations\b", message)
    residual = float(re.search(r"residual norm ([^,)]+)", message).group(1))
    assert residual >= 1e-8
    if iterations == 0:
        assert residual == pytest.approx(math.sqrt(sum(v * v for v in b)), rel=1e-5)
    assert x.tolist() == model_cg(M, b)


def test_warning_can_be_raised_as_an_error():
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="^cg_solve: did not converge"):
            vm.cg_solve(vm.CsrMatrix([[0.0, 0.0], [0.0, 0.0]]), [1.0, 1.0])
