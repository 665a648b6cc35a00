#!/usr/bin/env bash
# Builds Vantreo and runs every test: the sanitizer build, a bounded fuzz run, then the whole
# suite (unit tests, the image tests against The Sleuth Kit, the window tests offscreen) and the
# style checks; then the Windows build, its unit tests under Wine, and vantreo-cli.exe against the
# Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
jobs=$(nproc)

if [ -x tests/sanitize.sh ]; then
  tests/sanitize.sh build-asan
fi
if [ -x tests/fuzz/run_fuzz.sh ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DVANTREO_FUZZ=ON -DVANTREO_GUI=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target volume_fuzzer
  tests/fuzz/run_fuzz.sh build-fuzz "${FUZZ_SECONDS:-60}"
fi

# The program builds warning-free under the stricter set, as errors.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREO_STRICT=ON
cmake --build build -j"$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$jobs"

# The style checks: clang-tidy on the engine and the command line, and the layout of every
# source (clang-format). A finding fails the run at its end, once every test has run.
style=0
tools/tidy.sh build || style=1
tools/check-format.sh || style=1

# Windows: cross-built with mingw-w64, warning-free as above; the unit tests run under Wine in a
# prefix of its own, and vantreo-cli.exe must give the Linux build's results on every fixture
# image the suite above made. vantreo.exe takes the resources the Linux build wrote out of res/,
# and is walked through its three steps on a virtual X server; its screenshots stay in
# build-win/screenshots.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREO_STRICT=ON -DVANTREO_WIN32_RESOURCES="$PWD/build/win32-resources"
cmake --build build-win -j"$jobs"
export WINEPREFIX=$PWD/build-win/wineprefix WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
ctest --test-dir build-win --output-on-failure -j"$jobs"
tools/wine-test.sh build build-win build/fixtures
tools/wine-test.sh build build-win build/fixtures/damaged
tools/window-wine-test.sh build-win build/fixtures build-win/screenshots

# The Debian package: built, installed on this machine, and run from the installed files.
tools/package-test.sh build

[ "$style" -eq 0 ] || { echo "test.sh: the style checks above found something" >&2; exit 1; }
