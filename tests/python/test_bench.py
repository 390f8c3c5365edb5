"""benchmarks/bench.py: narrowed, quick and alternating runs keep to their own result files."""
import json
import os
import pathlib
import subprocess
import sys
import types

import pytest

BENCH = pathlib.Path(__file__).resolve().parents[2] / "benchmarks" / "bench.py"


@pytest.mark.parametrize("args, stem", [
    ([], "bench"),
    (["--quick"], "bench-quick"),
    (["-k", "dot 1e6"], "bench-k-dot-1e6"),
    (["--quick", "-k", "CSR @ vector"], "bench-quick-k-csr-vector"),
    (["--alternate"], "bench-alternate"),
])
def test_result_names(args, stem, monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH.parent))
    import bench
    k = args[args.index("-k") + 1] if "-k" in args else ""
    names = types.SimpleNamespace(quick="--quick" in args, alternate="--alternate" in args, k=k)
    assert bench.results_stem(names) == stem


def test_narrow_quick_run_leaves_full_results_alone(tmp_path):
    full = tmp_path / "bench.json"
    full.write_text("full results")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, str(BENCH), "--quick", "-n", "1", "-k", "norm 1e6",
                          "--results", str(tmp_path)], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
    assert full.read_text() == "full results"
    data = json.loads((tmp_path / "bench-quick-k-norm-1e6.json").read_text())
    assert [r["name"] for r in data["rows"]] == ["norm 1e6 f64"] and data["rows"][0]["equal"]
    meta = data["meta"]
    assert meta["quick"] and meta["repeats"] == 1 and meta["numpy"] and meta["blas"] and meta["cpu"]
    assert isinstance(meta["cpu_features"], list)


@pytest.mark.parametrize("repeats", [1, 2, 11])
@pytest.mark.parametrize("alternate", [False, True])
def test_each_side_is_timed_repeats_times(repeats, alternate, monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH.parent))
    import bench
    monkeypatch.setattr(bench, "IDLE_GAP_S", 0.0)
    monkeypatch.setattr(bench, "WARM_UP_S", 0.0)
    monkeypatch.setattr(bench, "BLOCK_S", 0.0)
    calls = {"vel": 0, "peer": 0}

    def side(name):
        def fn():
            calls[name] += 1
            return name
        return fn

    case = types.SimpleNamespace(setup=lambda: (side("vel"), side("peer")))
    run = bench.run_case_alternating if alternate else bench.run_case_blocks
    times, outs = run(case, repeats)
    assert len(times["vel"]) == len(times["peer"]) == repeats
    assert outs == {"vel": "vel", "peer": "peer"}
    # Warm-up calls come on top of the timed ones in blocks, never in alternation.
    assert calls["vel"] == calls["peer"] and (calls["vel"] == repeats) == alternate


def test_blocks_of_fast_calls_run_for_their_time_up_to_a_cap(monkeypatch):
    monkeypatch.syspath_prepend(str(BENCH.parent))
    import bench
    monkeypatch.setattr(bench, "IDLE_GAP_S", 0.0)
    monkeypatch.setattr(bench, "WARM_UP_S", 0.0)
    monkeypatch.setattr(bench, "MAX_BLOCK_CALLS", 50)
    clock = {"now": 0.0}
    monkeypatch.setattr(bench.time, "perf_counter", lambda: clock["now"])

    def taking(seconds):
        def fn():
            clock["now"] += seconds
        return fn

    # 1 ms calls fill a 20 ms block with 20 of them; 1 us calls stop at the cap;
    # calls slower than the block keep the requested count.
    case = types.SimpleNamespace(setup=lambda: (taking(1e-3), taking(1e-6)))
    times, _ = bench.run_case_blocks(case, 3)
    assert len(times["vel"]) == 3 * 20 and len(times["peer"]) == 3 * 50
    case = types.SimpleNamespace(setup=lambda: (taking(0.5), taking(0.5)))
    times, _ = bench.run_case_blocks(case, 3)
    assert len(times["vel"]) == len(times["peer"]) == 3
