#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: first the concurrency tests in a
# ThreadSanitizer build, then the whole suite under a virtual X server (only the tests labelled "display"
# draw on it; the logic tests run without a display).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/setup.sh"

# The house style first: an unformatted file fails before anything is built.
"$root/scripts/format.sh" --check

start=$(date +%s)
"$root/scripts/build.sh" "$root/build"
echo "test: build took $(( $(date +%s) - start )) s"

# Concurrency tests under ThreadSanitizer: every test program that holds a "...Concurrency" test is built there
# (the target concurrency_tests gathers them, with the plug-in bundle and host tool the host-tool tests load),
# and the tests labelled "..._concurrency" run (the editor's needs the virtual X server).
start=$(date +%s)
VEXLEY_BUILD_TARGETS="concurrency_tests" \
    "$root/scripts/build.sh" "$root/build-tsan" -DVEXLEY_TSAN=ON -DVEXLEY_BUILD_BENCHMARKS=OFF
echo "test: ThreadSanitizer build took $(( $(date +%s) - start )) s"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs" --timeout 600 -L 'concurrency$' --no-tests=error

xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 600
