#!/usr/bin/env bash
# Runs the Python tests against an AddressSanitizer + UndefinedBehaviorSanitizer
# build of the extension, staged beside the package sources.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
build=build/asan
cmake -S . -B "$build" -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
cmake --build "$build" -j2
stage="$build/stage/velmora"
rm -rf "$stage" && mkdir -p "$stage"
cp python/velmora/*.py "$stage/"
# Subpackages (velmora.array_api) as whole folders, without compiled leftovers.
for d in python/velmora/*/; do
    [ -f "$d/__init__.py" ] || continue
    rm -rf "$stage/$(basename "$d")" && cp -r "$d" "$stage/" && rm -rf "$stage/$(basename "$d")/__pycache__"
done
cp "$build"/_velmora_nb*.so "$stage/"

export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export ASAN_OPTIONS=detect_leaks=0
# The interpreter's small-object allocator hides overruns of small Python objects
# inside its pools; with malloc every object is its own allocation that ASan guards.
export PYTHONMALLOC=malloc
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
PYTHONPATH="$build/stage" "$PY" -c "import velmora; print('sanitizer build:', velmora._ext.__file__)"
PYTHONPATH="$build/stage" "$PY" -m pytest -q -p no:cacheprovider "${@:-tests}"
