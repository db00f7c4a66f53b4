#!/usr/bin/env bash
# Sets up the machine, builds Vexley and runs the main job.
# For now the product does not yet process audio end to end: this builds everything and lists what the
# build produced. It grows into "load the plug-in through its entry points and process a bundled file".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"

echo
echo "main: the build produced:"
find "$root/build" -maxdepth 3 -type f \( -name '*.a' -o -name '*.so' -o -perm -u+x \) \
    ! -path '*/CMakeFiles/*' ! -name '*.sh' | sed "s|$root/||" | sort
