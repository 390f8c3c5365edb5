#!/usr/bin/env bash
# Installs what the tests need, builds the package, and runs every test:
# the C++ engine tests (ctest) and the Python tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
# The interpreter: $PYTHON if set, else the README's virtual environment if it
# exists, else python3.
PY=${PYTHON:-python3}
if [ -z "${PYTHON:-}" ] && [ -x .venv/bin/python ]; then PY=.venv/bin/python; fi

if [ ! -f /usr/include/doctest/doctest.h ]; then
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq doctest-dev
fi
"$PY" -m pip install -q -r tests/requirements.txt
"$PY" -m pip install -q .

cmake -S . -B build/cpp-tests -DVELMORA_PYTHON=OFF -DVELMORA_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/cpp-tests -j2
ctest --test-dir build/cpp-tests --output-on-failure

"$PY" -m pytest -q tests
