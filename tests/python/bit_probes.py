"""Probes of the same-bits promise: a script run in child processes, one per
instruction-set cap (VELMORA_ISA is read once per process) and one on a single
core, each printing a JSON object of digests that must all agree."""
import json
import os
import shutil
import subprocess
import sys


def probe(code, isa, prefix=()):
    done = subprocess.run([*prefix, sys.executable, "-c", code], env=dict(os.environ, VELMORA_ISA=isa),
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def assert_same_bits_everywhere(code):
    # A cap above the processor's falls back to the widest it has. Under taskset
    # the pool's threads share one core and take the pieces in another order.
    reference = probe(code, "portable")
    runs = {isa: probe(code, isa) for isa in ("avx2", "avx512")}
    if shutil.which("taskset"):
        runs["one core"] = probe(code, "avx512", ("taskset", "-c", "0"))
    for name, got in runs.items():
        assert got == reference, f"{name}: {sorted(k for k in reference if got[k] != reference[k])}"
