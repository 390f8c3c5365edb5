"""Long engine calls let other Python threads run, and give the same results."""
import sys
import threading
import time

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
