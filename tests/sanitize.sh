#!/usr/bin/env bash
# Builds the unit tests of the os, ntfs and recovery layers with AddressSanitizer and
# UndefinedBehaviorSanitizer in BUILD_DIR and runs them; any report fails the run.
# Usage: tests/sanitize.sh [BUILD_DIR]   (default build-asan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-asan}
case $build in /*) ;; *) build="$root/$build" ;; esac
jobs=$(nproc)

cmake -S "$root" -B "$build" -DVANTREO_SANITIZE=ON -DVANTREO_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Only the layers' own test programs; the image and window tests have builds of their own.
known=$(cmake --build "$build" --target help)
areas=()
targets=()
for area in ntfs os recovery; do
  program="${area}_tests"
  if grep -qx "\.\.\. $program" <<<"$known"; then
    areas+=("$area")
    targets+=("$program")
  fi
done
[ ${#targets[@]} -gt 0 ] || { echo "no unit test programs found" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for area in "${areas[@]}"; do
  # Tests labelled slow or image (made with external tools at length) are left to the full run.
  ctest --test-dir "$build/tests/$area" --output-on-failure -j"$jobs" -LE 'slow|image' || status=1
done
exit $status
