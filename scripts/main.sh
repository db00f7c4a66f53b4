#!/usr/bin/env bash
# Sets up the machine, builds the plug-in and the host tool, and runs the main job: the host tool loads the
# built plug-in through its entry points, shows what it registered, processes the demo loop (drums and
# plucks, made from a fixed seed) and writes the processed audio, the plug-in's saved state and a picture of
# what the plug-in did (out/processed.png). The render tool and the plot tool are built beside them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/out"

"$root/scripts/setup.sh"
VEXLEY_BUILD_TARGETS="vexley-host VexleyAAX vexley-render vexley-plot" "$root/scripts/build.sh" "$root/build"

# The factory presets, installed where the plug-in looks for its system-wide folder: under the build tree,
# so no root is needed (a system-wide install is `sudo cmake --install build`, into /opt).
cmake --install "$root/build" --prefix "$root/build/system" > /dev/null
export VEXLEY_SYSTEM_DATA_DIR="$root/build/system"
echo "main: factory presets installed in $VEXLEY_SYSTEM_DATA_DIR/Orvane Software/Presets"

host="$root/build/vexley-host"
mkdir -p "$out"

echo
echo "main: the plug-in as the host sees it ($root/build/VexleyAAX.so):"
"$host" describe | sed -n '1,5p;/^collection/,$p' | sed 's/^/    /'
echo
"$host" params | sed 's/^/    /'
echo
"$host" generate "$out/input.wav" --seconds 8
"$host" process "$out/input.wav" "$out/processed.wav" --state-out "$out/state.bin"
# A new instance loads the factory "Default" preset and switches itself on: the saved state names it.
if grep -aq 'Default' "$out/state.bin"; then
    echo "main: the new instance loaded the \"Default\" preset and is on: out/processed.png shows its filter sweep"
else
    echo "main: warning: the \"Default\" preset was not loaded (is the factory folder installed?)"
fi
"$root/build/vexley-plot" "$out/input.wav" "$out/processed.wav" "$out/processed.png"
if [ -n "${DISPLAY:-}" ] && "$host" screenshot "$out/editor.png" --seconds 2 >/dev/null 2>&1; then
    shot="out/editor.png is the editor while the demo loop played"
elif command -v xvfb-run >/dev/null && xvfb-run -a "$host" screenshot "$out/editor.png" --seconds 2 >/dev/null 2>&1; then
    shot="out/editor.png is the editor while the demo loop played"
else
    shot="the editor's picture was skipped (no display could be had)"
fi
echo
echo "main: $shot"
echo "main: done: out/processed.wav is the demo loop through the plug-in, out/state.bin its saved state,"
echo "      out/processed.png the input's and output's levels, their spectrograms (input above output) and both waveforms"
echo "      (replay it with: build/vexley-host process out/input.wav again.wav --state-in out/state.bin)"
echo
echo "main: the factory presets are in build/system, not /opt: in a new shell, set this first for the README's examples"
echo "      (--preset \"Slow Bloom\", --set-text Base=300), or a new instance finds no presets and passes its input unchanged:"
echo "      export VEXLEY_SYSTEM_DATA_DIR=\"$root/build/system\""
