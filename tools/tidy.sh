#!/usr/bin/env bash
# Runs clang-tidy, as .clang-tidy sets it up (findings are errors), on the sources of os/, ntfs/,
# recovery/ and cli/ that a Linux build compiles, and on the headers they include from there.
# Usage: tools/tidy.sh BUILD_DIR   (a configured build: its compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/tidy.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "tidy.sh: no $build/compile_commands.json" >&2; exit 2; }

# The source tree's path as a regular expression, so that a build folder inside it is not taken.
tree=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
# GCC's own warning options are unknown to clang. Only the findings are shown: not each command
# run, nor the counts of warnings kept quiet, nor colours.
run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  "^$tree/(os|ntfs|recovery|cli)/" 2>&1 |
  { sed -E 's/\x1b\[[0-9;]*m//g' | grep -Ev '^(clang-tidy-14 |[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$)' || true; }
