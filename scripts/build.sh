#!/usr/bin/env bash
# Configures and builds one build folder: build.sh [folder] [extra cmake options...]
# VEXLEY_BUILD_TARGETS limits the build to those targets; VEXLEY_BUILD_KEEP_GOING=1 builds all it can past a
# failure (the test command's stages).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
shift || true

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" ${VEXLEY_BUILD_TARGETS:+--target $VEXLEY_BUILD_TARGETS} ${VEXLEY_BUILD_KEEP_GOING:+-- -k 0}
