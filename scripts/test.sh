#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: first the concurrency tests in a
# ThreadSanitizer build, then the whole suite under a virtual X server (only the tests labelled "display"
# draw on it; the logic tests run without a display).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/setup.sh"

start=$(date +%s)
"$root/scripts/build.sh" "$root/build"
echo "test: build took $(( $(date +%s) - start )) s"

# Concurrency tests under ThreadSanitizer: only the programs that hold them are built there: the core's and the
# service client's tests, and the plug-in bundle with the host tool and its tests, which drive the real product
# from host threads (the editor's test needs the virtual X server).
start=$(date +%s)
VEXLEY_BUILD_TARGETS="core_tests service_tests VexleyAAX vexley-host hosttool_tests hosttool_gui_tests" \
    "$root/scripts/build.sh" "$root/build-tsan" -DVEXLEY_TSAN=ON -DVEXLEY_BUILD_BENCHMARKS=OFF
echo "test: ThreadSanitizer build took $(( $(date +%s) - start )) s"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" --timeout 600 -R 'Concurrency' --no-tests=error

xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600
