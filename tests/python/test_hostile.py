"""Hostile and unusual input: Python code that mutates what is being read, objects
that were never constructed, foreign buffers of every integer width, extreme slice
steps. Every case runs in a child interpreter, so a crash fails that case alone.

Cases are grouped and a group shares one child; the child announces each case
before running it, so a crash is pinned on its case and the cases after it run
again in a fresh child."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent("""
    import array as _array_module
    import velmora as vm
    nan, inf = float("nan"), float("inf")

    def expect(exc, fn, *args):
        try:
            fn(*args)
        except exc:
            return
        except BaseException as e:
            raise AssertionError(f"expected {exc.__name__}, got {type(e).__name__}: {e}")
        raise AssertionError(f"expected {exc.__name__}, nothing was raised")

    def buf(typecode, values):
        return _array_module.array(typecode, values)
""")

RUNNER = textwrap.dedent("""
    import json, sys, traceback
    cases = json.loads(sys.stdin.read())
    for name, code in cases:
        print("@@begin " + name, flush=True)
        try:
            exec(compile(code, name, "exec"), dict(ns))
            outcome = "ok"
        except BaseException:
            outcome = traceback.format_exc(limit=3)
        print("@@end " + json.dumps([name, outcome]), flush=True)
""")


def _run_child(cases):
    """Runs cases in one child; returns {name: outcome} for the cases it got to."""
    script = PRELUDE + "\nns = dict(globals())\n" + RUNNER
    proc = subprocess.run([sys.executable, "-c", script], input=json.dumps(cases),
                          capture_output=True, text=True, timeout=300, env=os.environ.copy())
    done, started = {}, None
    for line in proc.stdout.splitlines():
        if line.startswith("@@begin "):
            started = line[len("@@begin "):]
        elif line.startswith("@@end "):
            name, outcome = json.loads(line[len("@@end "):])
            done[name] = outcome
            started = None
    if started is not None:
        done[started] = (f"crashed the interpreter (exit status {proc.returncode}):\n"
                         + proc.stderr[-3000:])
    elif len(done) < len(cases):
        raise RuntimeError(f"child ended early (exit status {proc.returncode}):\n{proc.stderr[-3000:]}")
    return done


_results = {}


def outcome(group, name):
    """Outcome of one case; the first request runs the whole group."""
    if group not in _results:
        pending = list(GROUPS[group].items())
        results = {}
        while pending:
            results.update(_run_child(pending))
            pending = [(n, c) for n, c in pending if n not in results]
        _results[group] = results
    return _results[group][name]


def cases(**kw):
    return {name: textwrap.dedent(code) for name, code in kw.items()}


# ---- lists changed by the conversion of their own elements --------------------

MUTATION = cases(
    float_clears_list_f64="""
        L = []
        class E(int):
            __float__ = lambda s: (L.clear(), 1.0)[1]
        L += [E(1)] + [i + .5 for i in range(100)]
        a = vm.array(L, dtype=vm.f64)
        assert a.tolist() == [1.0] + [i + .5 for i in range(100)]
    """,
    float_clears_list_f32="""
        L = []
        class E(int):
            __float__ = lambda s: (L.clear(), 1.0)[1]
        L += [E(1)] + [float(i) for i in range(100)]
        assert vm.array(L, dtype=vm.f32).tolist() == [1.0] + [float(i) for i in range(100)]
    """,
    index_clears_list_i64="""
        L = []
        class E(int):
            def __index__(self):
                L.clear()
                return 3
            __int__ = __index__
        L += [E(3)] + [10**6 + i for i in range(100)]
        a = vm.array(L, dtype=vm.i64)
        assert a.tolist()[1:] == [10**6 + i for i in range(100)]
    """,
    float_clears_inner_list="""
        inner = []
        class E(int):
            __float__ = lambda s: (inner.clear(), outer.clear(), 2.0)[2]
        inner += [E(1)] + [i + .25 for i in range(50)]
        outer = [inner, [i + .75 for i in range(51)]]
        a = vm.array(outer, dtype=vm.f64)
        assert a.shape == (2, 51) and a.tolist()[1] == [i + .75 for i in range(51)]
    """,
    float_replaces_items_in_tuple_of_lists="""
        rows = [[0.5] * 40 for _ in range(3)]
        class E(int):
            def __float__(self):
                for r in rows:
                    r[:] = [object()] * 40
                return 1.0
        rows[0][0] = E(1)
        a = vm.array(tuple(rows), dtype=vm.f64)
        assert a.tolist()[2] == [0.5] * 40
    """,
    float_grows_list="""
        L = []
        class E(int):
            __float__ = lambda s: (L.extend([9.5] * 1000), 1.0)[1]
        L += [E(1)] + [i + .5 for i in range(10)]
        assert vm.array(L, dtype=vm.f64).size == 11
    """,
    sparse_init_values="""
        L = []
        class E(int):
            __float__ = lambda s: (L.clear(), 1.0)[1]
        L += [[E(1), 2.5], [3.5, 4.5]]
        m = vm.CsrMatrix(L, dtype=vm.f64)
        assert m.to_dense().tolist() == [[1.0, 2.5], [3.5, 4.5]]
    """,
    solve_and_product_operands="""
        L = []
        class E(int):
            __float__ = lambda s: (L.clear(), 1.0)[1]
        S = vm.CsrMatrix([[2.0, 0.0, 0.0], [0.0, 4.0, 0.0], [0.0, 0.0, 8.0]])
        L += [E(1), 4.0, 8.0]
        assert vm.cg_solve(S, L).tolist() == [0.5, 1.0, 1.0]
        L += [E(1), 4.0, 8.0]
        assert S.to_csc().solve(L).tolist() == [0.5, 1.0, 1.0]
        L += [E(1), 4.0, 8.0]
        assert (S @ L).tolist() == [2.0, 16.0, 64.0]
    """,
    coo_values_and_indices="""
        vals, rows_ = [], []
        class E(int):
            __float__ = lambda s: (vals.clear(), rows_.clear(), 1.0)[1]
        vals += [E(1), 2.5, 3.5]
        class I(int):
            def __index__(self):
                rows_.clear()
                return 0
        rows_ += [I(0), 1, 1]
        try:
            m = vm.CsrMatrix.from_coo(2, 2, rows_, [0, 0, 1], vm.array(vals, dtype=vm.f64))
        except (ValueError, TypeError, RuntimeError):
            pass
    """,
    shape_list_grows="""
        shape = []
        class J:
            def __index__(self):
                shape.extend([1] * 100)
                return 1
        shape += [J()] + [1] * 10
        expect(ValueError, vm.zeros, shape)
        expect(ValueError, vm.ones(3).reshape, shape)
    """,
    shape_list_cleared="""
        shape = []
        class I(int):
            def __index__(self):
                shape.clear()
                return 2
        shape += [I(2), 3, 4]
        try:
            vm.zeros(shape)
        except (ValueError, TypeError, RuntimeError):
            pass
    """,
)

# ---- instances whose handle was never built ----------------------------------

UNCONSTRUCTED = cases(**{
    name: "a = vm.array([[1.0, 2.0], [3.0, 4.0]])\n"
          "S = vm.CsrMatrix([[2.0, 0.0], [0.0, 3.0]])\n"
          "u = vm.Array.__new__(vm.Array)\n"
          "us = vm.CsrMatrix.__new__(vm.CsrMatrix)\n"
          "uc = vm.CscMatrix.__new__(vm.CscMatrix)\n"
          "ud = vm.DType.__new__(vm.DType)\n"
          + f"expect(TypeError, lambda: {expr})\n"
    for name, expr in {
        "array": "vm.array(u)", "array_dtype": "vm.array(u, dtype=vm.f32)",
        "asarray": "vm.asarray(u)", "asarray_dtype": "vm.asarray(u, dtype=vm.i32)",
        "add": "u + 1", "radd": "1 + u", "add_right": "a + u", "rsub": "2 - u",
        "sub_right": "a - u", "mul": "u * a", "truediv": "u / 2", "rtruediv": "1 / u",
        "neg": "-u", "eq": "u == a", "ne_right": "a != u",
        "matmul_op": "u @ a", "matmul_op_right": "a @ u",
        "dot": "vm.dot(u, a)", "matvec": "vm.matvec(a, u)", "matmul": "vm.matmul(u, a)",
        "solve": "vm.solve(a, u)", "solve_left": "vm.solve(u, a)",
        "memoryview": "memoryview(u)", "bytes": "bytes(u)",
        "from_coo_rows": "vm.CsrMatrix.from_coo(2, 2, u, [0], [1.0])",
        "from_coo_cols": "vm.CscMatrix.from_coo(2, 2, [0], u, [1.0])",
        "from_coo_values": "vm.CsrMatrix.from_coo(2, 2, [0], [0], u)",
        "csr_init": "vm.CsrMatrix(u)", "csc_init": "vm.CscMatrix(u)",
        "sparse_matmul_dense": "S @ u", "dense_matmul_sparse": "u @ S",
        "sparse_matmul_csr": "S @ us", "sparse_matmul_csc": "S @ uc",
        "dense_rmatmul_unbuilt_csr": "a @ us", "dense_rmatmul_unbuilt_csc": "a @ uc",
        "rmatmul_direct": "vm.CsrMatrix.__rmatmul__(us, a)",
        "cg_solve_rhs": "vm.cg_solve(S, u)", "cg_solve_matrix": "vm.cg_solve(us, [1.0, 1.0])",
        "solve_method": "S.solve(u)", "csc_solve_self": "vm.CscMatrix.solve(uc, [1.0, 1.0])",
        "method_sum": "u.sum()", "method_len": "len(u)", "getitem": "u[0]",
        "setitem": "u.__setitem__(0, 1.0)", "iter": "iter(u)", "repr": "repr(u)",
        "tolist": "u.tolist()", "norm": "vm.norm(u)", "sparse_to_dense": "us.to_dense()",
        "dtype_arg": "vm.array([1.0], dtype=ud)", "astype_dtype": "a.astype(ud)",
        "dtype_eq": "vm.f32 == ud",
        "subclass": "vm.array(type('Sub', (vm.Array,), {}).__new__(type('Sub', (vm.Array,), {})))",
    }.items()
}, numpy_asarray="""
    import numpy as np
    u = vm.Array.__new__(vm.Array)
    try:
        r = np.asarray(u)
    except TypeError:
        pass
    else:  # NumPy may fall back to an object array; it must not read the storage
        assert r.dtype == object
""")

# ---- foreign buffers imported as bool ----------------------------------------

BUFFER_BOOL = cases(**{
    f"typecode_{tc}": f"""
        a = vm.array(buf({tc!r}, {vals!r}), dtype=vm.bool)
        assert a.tolist() == {[bool(v) for v in vals]!r}, a.tolist()
    """
    for tc, vals in [("b", [0, 5, -1]), ("B", [0, 255, 1]), ("h", [0, 256, -32768]),
                     ("H", [0, 1024, 65535]), ("i", [65536, 0, -2**31]), ("I", [2**31, 0, 1]),
                     ("l", [0, 2**40, -1]), ("L", [2**63, 0, 1]), ("q", [0, 2**40, 2**62]),
                     ("Q", [2**64 - 1, 0, 2**32]), ("f", [0.0, -0.0, 0.5, float("nan"), float("inf")]),
                     ("d", [0.0, -0.0, 1e-300, float("nan"), float("-inf")])]
}, **{
    f"one_byte_{tc}": f"""
        assert vm.array(buf({tc!r}, [7]), dtype=vm.bool).tolist() == [True]
        assert vm.array(buf({tc!r}, [0]), dtype=vm.bool).tolist() == [False]
    """
    for tc in ["b", "B"]
}, bytes_missing_format="""
    assert vm.array(memoryview(bytes([0, 2, 0])).cast("B"), dtype=vm.bool).tolist() == [False, True, False]
    assert vm.array(bytearray([4]), dtype=vm.bool).tolist() == [True]
""", half_and_bool_numpy="""
    import numpy as np
    h = np.array([0.0, -0.0, 2.0**-24, np.nan, np.inf], dtype=np.float16)
    assert vm.array(h, dtype=vm.bool).tolist() == [False, False, True, True, True]
    assert vm.array(np.array([True, False]), dtype=vm.bool).tolist() == [True, False]
    assert vm.array(np.array([[0, 3], [256, 0]], dtype=np.uint16), dtype=vm.bool).tolist() == [[False, True], [True, False]]
""", int8_2d_numpy="""
    import numpy as np
    x = np.ascontiguousarray((np.arange(12, dtype=np.int8) - 6).reshape(3, 4).T)
    assert vm.array(x, dtype=vm.bool).tolist() == (x != 0).tolist()
""")

# ---- slices with steps far beyond the extent ---------------------------------

def _slice_case(shape, key):
    return f"""
        import itertools
        shape = {shape!r}
        key = {key}
        n = 1
        for s in shape: n *= s
        flat = list(range(n))
        def nest(lst, shp):
            if len(shp) == 1: return lst
            step = len(lst) // shp[0]
            return [nest(lst[i * step:(i + 1) * step], shp[1:]) for i in range(shp[0])]
        model = nest(flat, list(shape))
        def pick(x, k):
            if not k: return x
            if isinstance(k[0], slice): return [pick(y, k[1:]) for y in x[k[0]]]
            return pick(x[k[0]], k[1:])
        got = vm.arange(n).reshape(list(shape))[key]
        assert got.tolist() == pick(model, list(key) if isinstance(key, tuple) else [key])
    """


SLICING = cases(
    outer_step_2_62=_slice_case((2, 3), "(slice(None, None, 2**62), slice(None))"),
    outer_step_minus_2_62=_slice_case((2, 3), "(slice(None, None, -2**62), slice(None))"),
    outer_step_clipped=_slice_case((2, 3), "(slice(1, None, 2**70), slice(None))"),
    outer_step_min=_slice_case((3, 5), "(slice(None, None, -2**63), slice(None, None, 2))"),
    every_axis=_slice_case((2, 2, 3), "(slice(None, None, 2**62), slice(None, None, 2**62), slice(None, None, 2**62))"),
    middle_axis=_slice_case((2, 4, 3), "(slice(None), slice(None, None, 2**62 + 1), 1)"),
    inner_axis=_slice_case((3, 4), "(slice(None), slice(None, None, -2**62))"),
    one_axis=_slice_case((5,), "slice(4, None, -2**63 + 1)"),
    big_start_stop=_slice_case((3, 3), "(slice(-2**64, 2**64, 2**61), slice(2**64, -2**64, -1))"),
)

GROUPS = {"mutation": MUTATION, "unconstructed": UNCONSTRUCTED, "buffer_bool": BUFFER_BOOL,
          "slicing": SLICING}


@pytest.mark.parametrize("group,name", [(g, n) for g, cs in GROUPS.items() for n in cs])
def test_hostile(group, name):
    result = outcome(group, name)
    assert result == "ok", f"{group}/{name}:\n{result}"
