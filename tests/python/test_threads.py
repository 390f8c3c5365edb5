"""Long engine calls let other Python threads run, and give the same results."""
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import velmora as vm


def poisson(k):
    """The 5-point Laplacian on a k x k grid as COO triplets."""
    rows, cols, vals = [], [], []
    for i in range(k):
        for j in range(k):
            p = i * k + j
            for q, v in ((p, 4.0), (p - k, -1.0) if i else (None, 0), (p + k, -1.0) if i + 1 < k else (None, 0),
                         (p - 1, -1.0) if j else (None, 0), (p + 1, -1.0) if j + 1 < k else (None, 0)):
                if q is not None:
                    rows.append(p)
                    cols.append(q)
                    vals.append(v)
    return rows, cols, vals


@pytest.fixture(scope="module")
def operands():
    n = 400
    a = (vm.arange(n * n) * 1.0).reshape((n, n)) / float(n * n)
    spd = a @ a.T
    for i in range(n):
        spd[i, i] = spd[i, i] + n
    big = vm.arange(4_000_000) * 0.5
    k = 60
    r, c, v = poisson(k)
    lap = vm.CsrMatrix.from_coo(k * k, k * k, r, c, v)
    m = 1_000_000
    idx = vm.arange(m)
    diag = vm.CsrMatrix.from_coo(m, m, idx, idx, vm.arange(m) * 1.0 + 1.0)
    return dict(a=a, spd=spd, big=big, lap=lap, rhs=vm.ones(k * k), diag=diag, vec=vm.ones(m))


CALLS = {
    "matmul": lambda o: o["a"] @ o["a"],
    "solve": lambda o: vm.solve(o["spd"], o["a"]),
    "sum": lambda o: o["big"].sum(),
    "add": lambda o: o["big"] + o["big"],
    "sparse_product": lambda o: o["diag"] @ o["vec"],
    "cg_solve": lambda o: vm.cg_solve(o["lap"], o["rhs"]),
}


@pytest.mark.parametrize("name", CALLS)
def test_other_threads_run_during_long_calls(operands, name):
    call = CALLS[name]
    count = 0
    stop = False

    def counter():
        nonlocal count
        while not stop:
            count += 1
            time.sleep(0)  # hands the lock back at once, so the caller never waits for it

    # Python's forced switch would let the counter in even around a call that
    # keeps the lock; with a long interval only a released lock lets it run.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    t = threading.Thread(target=counter)
    try:
        t.start()
        while count == 0:
            time.sleep(0.001)
        # A loaded machine may not schedule the counter during one short call;
        # a call that keeps the lock never lets it advance, however often it runs.
        advanced = 0
        for _ in range(50):
            before = count
            call(operands)
            advanced += count - before
            if advanced:
                break
    finally:
        stop = True
        t.join()
        sys.setswitchinterval(interval)
    assert advanced > 0


def test_results_do_not_depend_on_a_concurrent_reader(operands):
    a = operands["a"]
    expected = (a @ a).tolist()
    results = [None] * 3

    def work(i):
        results[i] = (a @ a).tolist()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == expected for r in results)


def test_a_concurrent_writer_changes_values_only(operands):
    # Writes race with the readers on element values; shapes, types and memory stay sound.
    a = operands["a"].copy()
    big = operands["big"].copy()
    stop = False

    def writer():
        i = 0
        while not stop:
            a[i % 400, (7 * i) % 400] = float(i)
            big[(13 * i) % big.size] = -1.0
            i += 1

    t = threading.Thread(target=writer)
    t.start()
    try:
        for _ in range(3):
            assert (a @ a).shape == (400, 400)
            assert isinstance(big.sum(), float)
            assert (big + big).shape == big.shape
            assert vm.solve(operands["spd"], a).shape == (400, 400)
    finally:
        stop = True
        t.join()


# A child program whose daemon thread is inside or between long calls when the
# interpreter exits. CPython ends such threads as it shuts down; that must not
# abort the process (nor leave a leak report behind).
EXIT_PROGRAM = textwrap.dedent("""
    import signal, sys, threading, time
    import velmora as vm

    kind, ending = sys.argv[1], sys.argv[2]
    # Ctrl-C raises KeyboardInterrupt even when the parent started us with SIGINT
    # ignored (as shells do for background jobs).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    big = vm.ones(4_000_000)
    m = vm.ones((300, 300))
    n = 200_000
    idx = vm.arange(n)
    lap = vm.CsrMatrix.from_coo(n, n, idx, idx, vm.ones(n) * 2.0)
    rhs = vm.ones(n)
    dense = vm.ones((400, 400))
    calls = {
        "sum": lambda: big.sum(),
        "add": lambda: big + big,
        "matmul": lambda: m @ m,
        "cg_solve": lambda: vm.cg_solve(lap, rhs),
        "sparse_build": lambda: vm.CsrMatrix(dense),
    }
    call = calls[kind]
    started = threading.Event()

    def work():
        while True:
            call()
            started.set()

    worker = threading.Thread(target=work, daemon=True)
    worker.start()
    started.wait()
    if ending == "interrupt":
        # Ctrl-C while the main thread waits for the worker.
        main = threading.main_thread().ident
        threading.Timer(0.2, signal.pthread_kill, (main, signal.SIGINT)).start()
        worker.join()
    else:
        time.sleep(0.3)
""")


@pytest.mark.parametrize("ending", ["return", "interrupt"])
@pytest.mark.parametrize("kind", ["sum", "add", "matmul", "cg_solve", "sparse_build"])
def test_exit_while_a_thread_is_in_a_long_call(tmp_path, kind, ending):
    program = tmp_path / "exit_program.py"
    program.write_text(EXIT_PROGRAM)
    for _ in range(3):
        run = subprocess.run([sys.executable, str(program), kind, ending], capture_output=True, text=True,
                             timeout=120)
        assert "terminate" not in run.stderr and "leaked" not in run.stderr, run.stderr
        if ending == "return":
            assert run.returncode == 0, run.stderr
        else:
            # An uncaught KeyboardInterrupt ends the process by SIGINT, not SIGABRT.
            assert run.returncode == -signal.SIGINT and "KeyboardInterrupt" in run.stderr, run.stderr


@pytest.mark.parametrize("cls", [vm.CsrMatrix, vm.CscMatrix])
def test_concurrent_constructions_of_one_object(cls):
    # The build of a large matrix runs without the lock; two __init__ calls on one
    # unconstructed object must not both install their matrix.
    data = vm.arange(400 * 400).reshape((400, 400)) * 1.0 + 1.0
    expected = cls(data)
    for _ in range(20):
        target = cls.__new__(cls)
        outcomes = []
        gate = threading.Barrier(2)

        def construct():
            gate.wait()
            try:
                target.__init__(data)
                outcomes.append("constructed")
            except TypeError as e:
                outcomes.append(str(e))

        threads = [threading.Thread(target=construct) for _ in range(2)]
        with warnings.catch_warnings():
            # A second __init__ that starts after the first has finished is refused by
            # the binding library's own check, which also warns.
            warnings.simplefilter("ignore", RuntimeWarning)
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        assert outcomes.count("constructed") == 1, outcomes
        refusal = outcomes[1 - outcomes.index("constructed")]
        assert refusal == f"{cls.__name__} instance was already constructed" or "incompatible" in refusal
        assert target.nnz == expected.nnz and (target @ vm.ones(400)).tolist() == (expected @ vm.ones(400)).tolist()
