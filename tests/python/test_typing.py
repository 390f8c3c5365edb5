"""Typed signatures, the shipped stubs, and mypy on ordinary code."""
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import velmora as vel
from velmora import _velmora_nb as ext

PACKAGE = pathlib.Path(vel.__file__).parent
STUB = PACKAGE / "_velmora_nb.pyi"

# The sanitizer build is imported only by an interpreter with the sanitizer
# runtime preloaded, so stubgen cannot run on it and it ships no stubs; every
# other build must have them.
needs_stub = pytest.mark.skipif(not STUB.exists() and "libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="sanitizer builds carry no stubs")


def signatures(obj):
    """The signature lines nanobind puts at the top of a callable's docstring."""
    fn = obj.fget if isinstance(obj, property) else obj
    return [line for line in (fn.__doc__ or "").splitlines() if re.match(r"\w+\(.*\) -> ", line)]


def public_callables():
    for name in dir(ext):
        value = getattr(ext, name)
        if callable(value) and not isinstance(value, type):
            yield name, value
    for cls in (ext.DType, ext.Array, ext.CsrMatrix, ext.CscMatrix):
        for name, value in vars(cls).items():
            if name in ("__doc__", "__module__", "__dict__", "__hash__", "__array_ufunc__", "__new__"):
                continue
            if type(value).__module__ == "nanobind" or isinstance(value, property):
                yield f"{cls.__name__}.{name}", value


@pytest.mark.parametrize("name, fn", list(public_callables()), ids=lambda x: x if isinstance(x, str) else "")
def test_every_signature_is_typed(name, fn):
    sigs = signatures(fn)
    assert sigs, name
    for sig in sigs:
        assert sig.startswith(name.rsplit(".", 1)[-1] + "("), sig
        # nanobind's untyped defaults: a generic object that may be None, and
        # placeholder names for arguments without a name.
        assert "object | None" not in sig and not re.search(r"\barg\d*\b", sig), sig
        assert "velmora._velmora_nb." not in sig, sig


def parameters(sig):
    """[(name, default or None)] of a signature line, types dropped."""
    inner = sig[sig.index("(") + 1: sig.rindex(") -> ")]
    out, depth, cur = [], 0, ""
    for ch in inner + ",":
        if ch == "," and depth == 0:
            cur = cur.strip()
            if cur:
                name = cur.split(":")[0].split("=")[0].strip()
                default = cur.split("=")[1].strip() if "=" in cur else None
                out.append((name, default))
            cur = ""
            continue
        depth += ch in "[(" and 1 or 0
        depth -= ch in "])" and 1 or 0
        cur += ch
    return out


@pytest.mark.parametrize("fn, expected", [
    (vel.array, [("data", None), ("dtype", "None")]),
    (vel.asarray, [("data", None), ("dtype", "None")]),
    (vel.zeros, [("shape", None), ("dtype", "None")]),
    (vel.full, [("shape", None), ("fill_value", None), ("dtype", "None")]),
    (vel.arange, [("start", None), ("stop", "None"), ("step", "None")]),
    (vel.matmul, [("A", None), ("B", None)]),
    (vel.matvec, [("A", None), ("x", None)]),
    (vel.dot, [("a", None), ("b", None)]),
    (vel.norm, [("a", None), ("p", "2")]),
    (vel.diag, [("d", None)]),
    (vel.solve, [("A", None), ("b", None)]),
    (vel.rank, [("A", None), ("tol", "1e-09")]),
    (vel.cg_solve, [("A", None), ("b", None)]),
    (vel.CsrMatrix.from_coo, [("rows", None), ("cols", None), ("row_ind", None), ("col_ind", None),
                              ("values", None), ("drop_zeros", "True")]),
    (vel.CscMatrix.__init__, [("self", None), ("data", None), ("dtype", "None")]),
    (vel.Array.astype, [("self", None), ("dtype", None)]),
    (vel.Array.reshape, [("self", None), ("shape", None)]),
    (vel.Array.__getitem__, [("self", None), ("key", None), ("/", None)]),
    (vel.Array.__setitem__, [("self", None), ("key", None), ("value", None), ("/", None)]),
    (vel.Array.__add__, [("self", None), ("other", None), ("/", None)]),
    (vel.CsrMatrix.at, [("self", None), ("i", None), ("j", None), ("/", None)]),
    (vel.DType.__eq__, [("self", None), ("other", None), ("/", None)]),
])
def test_documented_names_defaults_and_positional_only_markers(fn, expected):
    assert parameters(signatures(fn)[0]) == expected


def test_signatures_keep_the_calling_rules():
    a = vel.array([1.0, 2.0])
    assert vel.norm(a, p=2) == vel.norm(a) and vel.rank(vel.ones((2, 2)), tol=1e-9) == 1
    with pytest.raises(TypeError):
        a.__add__(other=1)  # operators stay positional-only
    with pytest.raises(TypeError):
        vel.diag([1, 2])    # Array parameters still take Arrays only
    assert vel.Array.sum.__doc__.splitlines()[:2] == ["sum(self) -> int | float", "sum(self, axis: int) -> Array"]


@needs_stub
def test_stub_and_marker_ship_with_the_module():
    stub = STUB.read_text()
    assert (PACKAGE / "py.typed").exists()
    assert "import builtins" in stub and "\nbool: DType" in stub
    # The constant `bool` shadows the type inside the stub: no annotation may say bare `bool`.
    for line in stub.splitlines():
        if line.lstrip().startswith("def "):
            assert not re.search(r"(?<![\w.])bool\b", line.split("(", 1)[1]), line


mypy_api = pytest.importorskip("mypy.api", reason="mypy is a test dependency")

GOOD_SAMPLE = """
    import copy
    import pickle

    import velmora as vel

    a: vel.Array = vel.array([[1.0, 2.0], [3.0, 4.0]], dtype=vel.f64)
    b: vel.Array = -(a * 2 - 1 + a / 3) + 1.5 * a - 2 / a
    mask: vel.Array = a == 1.0
    total: float = a.sum() + a.mean() + vel.norm(a)
    column: vel.Array = a.max(axis=0)
    flag: bool = bool(vel.array([True]))
    dtype: vel.DType = vel.bool
    same: bool = dtype == vel.bool_ and a.dtype != vel.i32
    q, r = vel.qr(a)
    values, vectors = vel.eig(a)
    l, u, perm = vel.lu(a)
    rank: int = vel.rank(a, tol=1e-9)
    z: vel.Array = vel.zeros((2, 2), dtype=vel.f32) + vel.full(2, 7) + vel.arange(0, 1, 0.5)
    s = vel.CsrMatrix.from_coo(2, 2, [0, 1], [0, 1], [1.0, 2.0], drop_zeros=False)
    y: vel.Array = s @ vel.ones(2)
    product: vel.CsrMatrix = s @ s.T
    x: vel.Array = vel.cg_solve(s, [1.0, 1.0])
    copied: vel.Array = pickle.loads(pickle.dumps(a)) + copy.deepcopy(a)
    n: int = len(a) + a.ndim + a.shape[0] + s.nnz
    shared = vel.from_dlpack(a)
    imported: vel.Array = vel.from_dlpack(shared)
    rows: list[object] = a.tolist()
    version: str = vel.__version__
    for item in a.reshape(4):
        total += item


    def gram(X: vel.Array) -> vel.Array:
        return X.T @ X


    def element(X: vel.Array) -> float:
        return X[0, 1]


    def columns(X: vel.Array) -> vel.Array:
        return X[:, 1:] + X[0, :] + vel.matmul(X, X)[1:] + X[::2]


    inner: float = vel.dot(a[0, :], a[1, :]) + element(gram(a)) + columns(a).sum()
"""

# velmora.dask's public functions, as a typed program uses them.
DASK_SAMPLE = """
    import dask.array as da

    import velmora.dask as vd

    x = da.ones((64, 64), chunks=32)
    c: da.Array = vd.matmul(x, x)
    total: float = vd.sum(x).compute() + vd.mean(x).compute() + vd.max(x).compute() - vd.min(x).compute()
    A = vd.CsrMatrix.from_coo(4, 4, [0, 1, 2, 3], [0, 1, 2, 3], [1.0, 2.0, 3.0, 4.0], row_chunks=2).persist()
    y: da.Array = A @ da.ones(4)
    solution: da.Array = A.solve(da.ones(4), tol=1e-10, max_iter=50)
    parts: int = A.npartitions
    shape: tuple[int, int] = A.shape
"""

BAD_SAMPLE = """
    import velmora as vel

    a = vel.zeros(3)
    a.no_such_method()
    text: str = a + 1
    vel.zeros(3, dtype="f32")
    flag: vel.Array = bool(a)
    vel.solve(a)
"""


def run_mypy(tmp_path, source, *flags, extra_files=()):
    sample = tmp_path / "sample.py"
    sample.write_text(textwrap.dedent(source))
    out, err, status = mypy_api.run([*flags, "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                                     "--python-executable", sys.executable, str(sample), *extra_files])
    return status, out + err


@needs_stub
def test_mypy_accepts_ordinary_code_and_the_stub(tmp_path):
    # The stub is checked as a source of its own too, so errors inside it show. It is
    # checked from a copy: a source file inside site-packages would make mypy take
    # every module there for one of ours.
    stub_copy = tmp_path / "stub" / STUB.name
    stub_copy.parent.mkdir()
    stub_copy.write_text(STUB.read_text())
    status, report = run_mypy(tmp_path, GOOD_SAMPLE, "--strict", extra_files=[str(stub_copy)])
    assert status == 0, report


@needs_stub
def test_mypy_accepts_typed_dask_code(tmp_path):
    pytest.importorskip("dask.distributed")
    status, report = run_mypy(tmp_path, DASK_SAMPLE, "--strict")
    assert status == 0, report


@needs_stub
def test_mypy_sees_real_types(tmp_path):
    status, report = run_mypy(tmp_path, BAD_SAMPLE)
    assert status == 1
    for line, fragment in [(5, '"Array" has no attribute "no_such_method"'),
                           (6, 'expression has type "Array", variable has type "str"'),
                           (7, 'Argument "dtype" to "zeros" has incompatible type "str"'),
                           (8, 'expression has type "bool", variable has type "Array"'),
                           (9, 'Missing positional argument "b" in call to "solve"')]:
        assert re.search(rf"sample\.py:{line}: error: .*{re.escape(fragment)}", report), report
