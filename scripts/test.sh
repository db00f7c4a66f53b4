#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test, in stages that each run even when an earlier one
# failed:
#   format       the house style (clang-format)
#   build        everything (RelWithDebInfo, warnings as errors) in build/
#   tests        the whole suite under a virtual X server (only the tests labelled "display" draw on it)
#   tsan         the programs that hold "...Concurrency" tests, built with ThreadSanitizer in build-tsan/, and
#                those tests
#   asan         the programs that hold "...Hostile..." tests and the fuzz corpus replay, built with
#                AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/, and those tests
#   release      everything as a packager builds it (Release, -O3), with warnings as errors, in build-release/;
#                nothing runs there
# It ends with each stage's time and the failed tests of all stages, and exits non-zero if anything failed.
# Every build folder goes through ccache (cmake/Toolchain.cmake), so a second run rebuilds little.
# The builds run VEXLEY_BUILD_JOBS jobs at a time when it is set (build.sh; ninja's default, the cores + 2, may take
# more memory than the machine has); the tests run one per core.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24")

"$root/scripts/setup.sh" || { echo "test: set-up failed"; exit 1; }

# A fresh tree's four builds and the tests' temporary folders take about 16 GB; less than 20 GB free is said before
# anything starts, since a disk that fills part-way shows only as tests failing on their writes far below.
free_gb=$(( $(df --output=avail -k "$root" | tail -1) / 1024 / 1024 ))
tmp_free_gb=$(( $(df --output=avail -k "${TMPDIR:-/tmp}" | tail -1) / 1024 / 1024 ))
if [ "$free_gb" -lt 20 ] || [ "$tmp_free_gb" -lt 20 ]; then
    echo "test: WARNING: ${free_gb} GB free for the builds and ${tmp_free_gb} GB for temporary files; a fresh run needs about 20 GB: failures that follow may be the disk's"
fi

failures=()
timings=()
total_start=$(date +%s)
stage_start=0

begin() {
    stage_start=$(date +%s)
    echo "test: == $1"
}

end() {
    local seconds=$(( $(date +%s) - stage_start ))
    timings+=("$1 $seconds")
    echo "test: $1 took ${seconds} s"
}

# ctest in a build folder with the given arguments; every failed test joins the list under the stage's name.
run_ctest() {
    local stage="$1" dir="$2"
    shift 2
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 --no-tests=error "${VEXLEY_CTEST_ARGS[@]}"
    local rc=$?
    if [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
        while IFS= read -r line; do
            failures+=("$stage: ${line#*:}")
        done <"$dir/Testing/Temporary/LastTestsFailed.log"
    elif [ "$rc" -ne 0 ]; then
        failures+=("$stage: ctest failed (exit $rc) without a failed test")
    fi
}

# build.sh with -k 0, so one broken program does not keep the others from being built and tested.
run_build() {
    local stage="$1"
    shift
    if ! VEXLEY_BUILD_KEEP_GOING=1 "$root/scripts/build.sh" "$@"; then
        failures+=("$stage: the build failed")
    fi
}

begin format
# The house style first: an unformatted file is reported whatever else happens.
"$root/scripts/format.sh" --check || failures+=("format: files not formatted (scripts/format.sh)")
end format

begin build
run_build build "$root/build"
end build

begin tests
VEXLEY_CTEST_ARGS=()
run_ctest tests "$root/build" "${xvfb[@]}"
end tests

# Concurrency tests under ThreadSanitizer: the target concurrency_tests gathers every program that holds a
# "...Concurrency" test (with the plug-in bundle and host tool the host-tool tests load), and the tests labelled
# "..._concurrency" run (the editor's need the virtual X server).
begin tsan
VEXLEY_BUILD_TARGETS="concurrency_tests" \
    run_build tsan "$root/build-tsan" -DVEXLEY_TSAN=ON -DVEXLEY_BUILD_BENCHMARKS=OFF
VEXLEY_CTEST_ARGS=(-L 'concurrency$')
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
    run_ctest tsan "$root/build-tsan" "${xvfb[@]}"
end tsan

# Hostile input under AddressSanitizer and UndefinedBehaviorSanitizer: the target hostile_tests gathers every
# program that holds a "...Hostile..." test and the fuzz corpus replay, and the tests labelled "..._hostile" run.
# Leaks are reported, but for the framework's and the graphics driver's own (scripts/lsan.supp).
# The sanitizer does not follow the loader's calls for a thread's block of a loaded library's thread-locals
# (intercept_tls_get_addr=0): for a block that lies 16 bytes past a page, GCC 12's runtime takes the 16 bytes before
# it as the C library's own header, which here they are not, and its leak check then reads a made-up range and
# fails ("Tracer caught signal 11", about one run in ten of a process that reloads the bundle). The check still
# reaches those blocks: it counts all the loader allocates as reachable.
begin asan
VEXLEY_BUILD_TARGETS="hostile_tests" \
    run_build asan "$root/build-asan" -DVEXLEY_SANITIZE=ON -DVEXLEY_BUILD_BENCHMARKS=OFF
VEXLEY_CTEST_ARGS=(-L '_hostile$')
ASAN_OPTIONS="detect_leaks=1 abort_on_error=0 intercept_tls_get_addr=0" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    run_ctest asan "$root/build-asan" "${xvfb[@]}"
end asan

# The build a packager runs (default options but the warnings, which stay errors here): -O3 brings warnings of
# its own, and this keeps them from coming back.
begin release
run_build release "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DVEXLEY_WARNINGS_AS_ERRORS=ON
end release

total=$(( $(date +%s) - total_start ))
echo
echo "test: stage times (total ${total} s)"
for t in "${timings[@]}"; do
    read -r name seconds <<<"$t"
    printf 'test:   %-8s %6d s  %3d%%\n' "$name" "$seconds" $(( total > 0 ? 100 * seconds / total : 0 ))
done

if [ "${#failures[@]}" -gt 0 ]; then
    echo "test: FAILED (${#failures[@]}):"
    printf 'test:   %s\n' "${failures[@]}"
    exit 1
fi
echo "test: everything passed"
