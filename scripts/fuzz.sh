#!/usr/bin/env bash
# Builds the libFuzzer programs with clang 14 (ASan + UBSan) in build-fuzz/ and runs one target or all.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
# Each run starts from the committed corpus (tests/fuzz/corpus/<target>/) and evolves a working corpus in
# build-fuzz/corpus/<target>/; a crash leaves its input in build-fuzz/crashes/<target>/. Minimise a find
# (fuzz_<target> -minimize_crash=1 ...) and add it to tests/fuzz/corpus/<target>/ once it is mended.
# One process per call: run several calls side by side for parallel runs (FUZZ_NO_BUILD=1 on all but the
# first, once it has built: every call builds all the fuzzers). Environment: FUZZ_BUILD (default build-fuzz),
# FUZZ_MAX_LEN (default 65536), FUZZ_NO_BUILD. The targets are those of tests/fuzz/CMakeLists.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-all}"
seconds="${2:-60}"
build="${FUZZ_BUILD:-$root/build-fuzz}"

need=()
for p in clang-14 libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
    SUDO=""; if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

[ -n "${FUZZ_NO_BUILD:-}" ] || CC=clang-14 CXX=clang++-14 VEXLEY_BUILD_TARGETS=fuzzers "$root/scripts/build.sh" "$build" \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVEXLEY_FUZZ=ON \
    -DVEXLEY_BUILD_TESTS=OFF -DVEXLEY_BUILD_BENCHMARKS=OFF

if [ "$target" = "all" ]; then
    run=()
    for program in "$build"/fuzz/fuzz_*; do
        [ -x "$program" ] && run+=("${program##*/fuzz_}")
    done
else
    run=("$target")
fi
for t in "${run[@]}"; do
    [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz: no fuzzer $build/fuzz/fuzz_$t (build without FUZZ_NO_BUILD first)" >&2; exit 2; }
done

# The fuzzers get their own home and temporary folder: the processor and the installer write files.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp"

status=0
for t in "${run[@]}"; do
    work="$build/corpus/$t"; crashes="$build/crashes/$t"
    mkdir -p "$work" "$crashes"
    echo "fuzz: $t for ${seconds}s"
    # No display: messages to the user are only recorded, as in a host without a screen. Without DISPLAY the
    # framework opens ":0", which may be another's X server; a name Xlib cannot parse reaches none.
    env DISPLAY=no-display HOME="$scratch/home" TMPDIR="$scratch/tmp" \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" \
            -max_len="${FUZZ_MAX_LEN:-65536}" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="$crashes/" "$work" "$root/tests/fuzz/corpus/$t" || status=1
done
exit $status
