#!/usr/bin/env bash
# Instructions per frame of the whole road through the plug-in's entry points, per host block size: the host
# tool processes the demo loop (fixed seed, 48 kHz stereo) under callgrind, counting only inside the
# process procedure the plug-in registered; a run of a longer file minus a run of a shorter one removes the
# first calls' work (preparation, the default preset), so what is left is the steady cost of a block.
#   scripts/callgrind-road.sh [BUILD_DIR] [BLOCK...]     (default: build, blocks 1 16 64 512)
# The fixed cost of a call is worked out from blocks 1 and 16 (cost per frame = fixed / block + per sample).
# Environment: ROAD_SHORT and ROAD_LONG, the two lengths in seconds (default 0.25 and 0.5);
# VEXLEY_SYSTEM_DATA_DIR, the factory presets (default BUILD_DIR/system when installed there, else installed
# from BUILD_DIR into the scratch folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
blocks=("$@")
[ "${#blocks[@]}" -gt 0 ] || blocks=(1 16 64 512)
short="${ROAD_SHORT:-0.25}"
long="${ROAD_LONG:-0.5}"
host="$build/vexley-host"
command -v valgrind >/dev/null || { echo "callgrind-road: valgrind is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
[ -x "$host" ] || { echo "callgrind-road: $host is missing (build vexley-host and VexleyAAX)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A scratch home: the user's own settings and presets stay out of the figures.
export HOME="$work/home"
mkdir -p "$HOME"
# The factory presets as the main job installs them, so that a new instance loads "Default" whether or not
# the main job has run in this build folder (without them an instance starts switched off and costs otherwise).
if [ -z "${VEXLEY_SYSTEM_DATA_DIR:-}" ]; then
    if [ -d "$build/system/Orvane Software" ]; then
        export VEXLEY_SYSTEM_DATA_DIR="$build/system"
    else
        cmake --install "$build" --prefix "$work/system" >/dev/null
        export VEXLEY_SYSTEM_DATA_DIR="$work/system"
    fi
fi

"$host" generate "$work/short.wav" --seconds "$short" --float >/dev/null
"$host" generate "$work/long.wav" --seconds "$long" --float >/dev/null
frames() { python3 -c "import sys; print(round(float(sys.argv[1]) * 48000))" "$1"; }
shortFrames="$(frames "$short")"
longFrames="$(frames "$long")"

# Instructions counted inside the process procedure for one run.
count() {
    local input="$1" block="$2" out="$work/cg.out"
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='vexley::AAXClasses::algorithmProcessCallback*' \
        --callgrind-out-file="$out" "$host" process "$input" "$work/out.wav" --block "$block" >/dev/null 2>"$work/valgrind.log" \
        || { cat "$work/valgrind.log" >&2; exit 1; }
    if grep -q "no factory presets found" "$work/valgrind.log"; then
        echo "callgrind-road: the instance found no factory presets, so it would be measured switched off" >&2
        exit 1
    fi
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

printf '%-8s %14s\n' block instr/frame
declare -A perFrame
for block in "${blocks[@]}"; do
    a="$(count "$work/short.wav" "$block")"
    b="$(count "$work/long.wav" "$block")"
    perFrame[$block]="$(python3 -c "import sys; a,b,f0,f1=map(float,sys.argv[1:]); print(f'{(b-a)/(f1-f0):.1f}')" "$a" "$b" "$shortFrames" "$longFrames")"
    printf '%-8s %14s\n' "$block" "${perFrame[$block]}"
done
if [ -n "${perFrame[1]:-}" ] && [ -n "${perFrame[16]:-}" ]; then
    python3 -c "import sys; c1,c16=map(float,sys.argv[1:]); f=(c1-c16)*16/15; print(f'fixed per call {f:.0f}, per sample {c1-f:.1f}')" \
        "${perFrame[1]}" "${perFrame[16]}"
fi
