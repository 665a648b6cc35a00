#!/usr/bin/env bash
# Builds Vantreo and runs the whole job on a sample volume: list its deleted files and bring them back.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

tools/make-sample.sh sample
echo; echo "== vantreo-cli info sample/sample.img"
build/vantreo-cli info sample/sample.img
echo; echo "== vantreo-cli scan sample/sample.img"
build/vantreo-cli scan sample/sample.img
rm -rf sample/recovered
echo; echo "== vantreo-cli recover sample/sample.img --filter '*' --to sample/recovered"
build/vantreo-cli recover sample/sample.img --filter '*' --to sample/recovered
echo; echo "== checking the recovered files against the originals"
(cd sample/recovered && sha256sum -c ../deleted.sha256)
