#!/usr/bin/env bash
# Checks that C++ sources are laid out as .clang-format says; names each file that is not.
# Usage: tools/check-format.sh [FILE...]   (paths from the top of the tree; none: every .cpp and .h)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
  else
    mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
  fi
  set -- "${files[@]}"
fi
clang-format-14 --dry-run -Werror "$@"
