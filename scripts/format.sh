#!/usr/bin/env bash
# Formats the tracked C++ files with the house style (.clang-format), or with --check lists the files that
# differ from it and fails. format.sh [--check] [files...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

formatter="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$formatter" ]; then
    echo "format: clang-format-14 is missing (./scripts/setup.sh installs it)" >&2
    exit 2
fi

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi

if [ "$#" -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if [ "$check" -eq 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$formatter" -i
    exit 0
fi

# One formatter per core over batches of files (one process per file took minutes on a loaded machine); each
# file that differs is named in the formatter's errors.
status=0
report="$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$formatter" --dry-run -Werror 2>&1 >/dev/null)" || status=$?
mapfile -t unformatted < <(printf '%s\n' "$report" | grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u)
if [ "$status" -ne 0 ] && [ "${#unformatted[@]}" -eq 0 ]; then
    printf '%s\n' "$report" >&2
    echo "format: the formatter failed" >&2
    exit 2
fi
if [ "${#unformatted[@]}" -gt 0 ]; then
    echo "format: these files are not in the house style:" >&2
    printf '    %s\n' "${unformatted[@]}" >&2
    echo "format: fix them with: ./scripts/format.sh ${unformatted[*]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files in the house style"
