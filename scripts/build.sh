#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [folder] [extra cmake options...]
# VEXLEY_BUILD_TARGETS limits the build to those targets; VEXLEY_BUILD_KEEP_GOING=1 builds all it can past a
# failure (the test command's stages); VEXLEY_BUILD_JOBS=N runs N jobs at a time in place of ninja's default, the
# cores + 2 (a job takes up to about 1.5 GB of memory, and one file of the framework 3.8 GB: see the README).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
shift || true

jobs=()
if [ -n "${VEXLEY_BUILD_JOBS:-}" ]; then
    if ! [[ "$VEXLEY_BUILD_JOBS" =~ ^[1-9][0-9]*$ ]]; then
        echo "build: VEXLEY_BUILD_JOBS must be a whole number above 0 (it is \"$VEXLEY_BUILD_JOBS\")" >&2
        exit 2
    fi
    jobs=(-j "$VEXLEY_BUILD_JOBS")
fi

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
rc=0
cmake --build "$dir" "${jobs[@]}" ${VEXLEY_BUILD_TARGETS:+--target $VEXLEY_BUILD_TARGETS} \
    ${VEXLEY_BUILD_KEEP_GOING:+-- -k 0} || rc=$?
if [ "$rc" -ne 0 ] && [ -z "${VEXLEY_BUILD_JOBS:-}" ]; then
    echo "build: if a compiler was killed (\"Killed signal terminated program cc1plus\"), memory ran short: run fewer" \
        "jobs at once with VEXLEY_BUILD_JOBS=N (README, \"Set up\")" >&2
fi
exit "$rc"
