#!/usr/bin/env bash
# Holds C++ files to the style of .clang-format. Usage:
#   scripts/format.sh --check   fail, naming the files, when a file listed in
#                               scripts/format-files.txt is not formatted
#   scripts/format.sh [FILE...] format the given files, or the listed ones
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
listed() { grep -v -e '^#' -e '^[[:space:]]*$' scripts/format-files.txt; }
if [ "${1:-}" = --check ]; then
  mapfile -t files < <(listed)
  if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
    for f in "${files[@]}"; do
      clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "format: $f differs from .clang-format" >&2
    done
    echo "format: run scripts/format.sh to format the listed files" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files as .clang-format has them"
elif [ $# -gt 0 ]; then
  clang-format -i "$@"
else
  mapfile -t files < <(listed)
  clang-format -i "${files[@]}"
fi
