"""Docstrings: every public name explains itself, and every example in them runs."""
import doctest
import os
import pathlib
import re
import subprocess
import sys

import pytest

import velmora as vel
from velmora import _velmora_nb as ext

ROOT = pathlib.Path(__file__).resolve().parents[2]


def public_names():
    """(qualified name, object) of every public class, function, method and property."""
    for name in sorted(n for n in dir(ext) if not n.startswith("_") or n == "__doc__"):
        value = getattr(ext, name)
        if isinstance(value, type):
            yield name, value
            for member, attr in vars(value).items():
                if type(attr).__module__ == "nanobind" or isinstance(attr, property):
                    yield f"{name}.{member}", attr
        elif callable(value) and not isinstance(value, ext.DType):
            yield name, value


NAMES = list(public_names())


def doc_of(obj):
    return (obj.fget if isinstance(obj, property) else obj).__doc__ or ""


def body_of(obj):
    """The docstring without nanobind's signature lines."""
    return "\n".join(line for line in doc_of(obj).splitlines() if not re.match(r"\w+\(.*\) -> \S", line))


@pytest.mark.parametrize("name, obj", NAMES, ids=[n for n, _ in NAMES])
def test_every_public_name_has_a_docstring(name, obj):
    body = body_of(obj).strip()
    assert body, f"{name} has only its signature"
    summary = body.splitlines()[0]
    assert len(summary) > 10 and not summary.endswith(","), summary


@pytest.mark.parametrize("name, obj", NAMES, ids=[n for n, _ in NAMES])
def test_docstring_examples_run(name, obj):
    test = doctest.DocTestParser().get_doctest(doc_of(obj), {"vel": vel}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0, f"{runner.failures} failing example(s) in {name}"


def test_the_documented_callables_show_examples():
    missing = [n for n, o in NAMES if ">>>" not in doc_of(o) and not n.endswith(("__setstate__", "__array_ufunc__"))]
    assert not missing


def test_guide_examples_run():
    """Every claim in docs/guide.md that an example shows holds."""
    failures, tried = doctest.testfile(str(ROOT / "docs" / "guide.md"), module_relative=False,
                                       optionflags=doctest.ELLIPSIS, verbose=False)
    assert tried > 20 and failures == 0


def test_readme_links_the_guide():
    assert "docs/guide.md" in (ROOT / "README.md").read_text()


def script_blocks():
    """(file, index) of every Python code block of the docs and the README that is a
    script rather than a doctest session (those run in test_guide_examples_run)."""
    for path in sorted([ROOT / "README.md", *(ROOT / "docs").glob("*.md")]):
        blocks = re.findall(r"^```python\n(.*?)^```", path.read_text(), re.S | re.M)
        for i, block in enumerate(blocks):
            if ">>>" not in block:
                yield path, i, block


SCRIPTS = list(script_blocks())


@pytest.mark.parametrize("path, index, block", SCRIPTS, ids=[f"{p.name}-{i}" for p, i, _ in SCRIPTS])
def test_doc_scripts_run(tmp_path, path, index, block):
    if "dask" in block:
        pytest.importorskip("dask.distributed")
    # A script of its own, as a reader would save and run it: a block that starts a
    # LocalCluster starts it here too.
    script = tmp_path / f"{path.stem}_{index}.py"
    script.write_text(block)
    # The velmora under test, wherever it was imported from (an install or a staged build).
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(pathlib.Path(vel.__file__).parent.parent),
                                                        os.environ.get("PYTHONPATH", "")])}
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=600, cwd=tmp_path,
                         env=env)
    assert run.returncode == 0, run.stderr


def test_docs_have_script_blocks():
    assert {p.name for p, _, _ in SCRIPTS} >= {"README.md", "dask.md"}
