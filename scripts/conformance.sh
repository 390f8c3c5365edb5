#!/usr/bin/env bash
# Runs the array API standard's conformance suite against velmora's namespace
# when a pinned copy of it sits in ../shared/conformance (a plain clone has none:
# then this does nothing). The examples are derandomized, so the count is the
# same on every run, and failures are not shrunk (tests/conformance/no_shrink.py).
# Fails when fewer tests pass than tests/conformance/floor.txt records; the
# failures that remain are listed in docs/guide.md with what they protect.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=../shared/conformance
[ -f "$suite/run.sh" ] || { echo "conformance: no suite at $suite, skipped"; exit 0; }
PY=${PYTHON:-python3}
if [ -z "${PYTHON:-}" ] && [ -x .venv/bin/python ]; then PY=.venv/bin/python; fi
"$PY" -m pip install -q -r "$suite/array-api-tests/requirements.txt"
report=$(mktemp)
mkdir -p build
PYTHONPATH="$PWD/tests/conformance${PYTHONPATH:+:$PYTHONPATH}" CONFORMANCE_REPORT="$report" \
    bash "$suite/run.sh" "$PY" -p no_shrink --hypothesis-derandomize > build/conformance.log 2>&1 || true
"$PY" - "$report" tests/conformance/floor.txt <<'PY'
import json, sys
summary = json.load(open(sys.argv[1]))["summary"]
floor = int(open(sys.argv[2]).read().split()[0])
passed = summary.get("passed", 0)
print(f"conformance: {passed} passed, {summary.get('failed', 0)} failed, {summary.get('skipped', 0)} skipped "
      f"of {summary['collected']} (at least {floor} must pass)")
sys.exit(0 if passed >= floor else 1)
PY
