#!/usr/bin/env bash
# Incremental developer build: compiles the extension into build/dev, stages it
# beside the package sources in build/dev/stage and runs pytest against that
# copy (arguments go to pytest). Nothing is installed into site-packages.
#   bash scripts/dev.sh                 build and run every Python test
#   bash scripts/dev.sh tests/python/test_x.py build and run one module
#   VELMORA_NO_TESTS=1 bash scripts/dev.sh   build and stage only
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
build=build/dev
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
cmake --build "$build" -j2
stage="$build/stage/velmora"
mkdir -p "$stage"
cp python/velmora/*.py "$stage/"
# Subpackages (velmora.array_api) as whole folders, without compiled leftovers.
for d in python/velmora/*/; do
    [ -f "$d/__init__.py" ] || continue
    rm -rf "$stage/$(basename "$d")" && cp -r "$d" "$stage/" && rm -rf "$stage/$(basename "$d")/__pycache__"
done
for f in python/velmora/*; do
    case "$f" in *.py) ;; *) [ -f "$f" ] && cp "$f" "$stage/" ;; esac
done
# Replace the module by renaming, so processes that have the old one loaded keep it.
for so in "$build"/_velmora_nb*.so; do
    cp "$so" "$stage/.tmp.so" && mv -f "$stage/.tmp.so" "$stage/$(basename "$so")"
done
for f in _velmora_nb.pyi py.typed; do [ -f "$build/$f" ] && cp "$build/$f" "$stage/"; done
if [ -z "${VELMORA_NO_TESTS:-}" ]; then
    PYTHONPATH="$build/stage" "$PY" -m pytest -q -p no:cacheprovider "${@:-tests}"
fi
