#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it (apt resolves what it declares it
# needs), and runs the installed vantreo-cli: --version, and a scan of a fixture image.
# Usage: tools/package-test.sh BUILD_DIR     (root, or sudo; the fixtures made by ctest)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(readlink -f "$1")
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

rm -f "$build"/vantreo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vantreo_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "package: no dependencies declared" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "$deb" >/dev/null
for f in /usr/bin/vantreo /usr/bin/vantreo-cli /usr/share/man/man1/vantreo-cli.1 /usr/share/man/man1/vantreo.1 \
         /usr/share/applications/vantreo.desktop /usr/share/bash-completion/completions/vantreo-cli; do
  [ -e "$f" ] || { echo "package: $f is not installed" >&2; exit 1; }
done
version=$(/usr/bin/vantreo-cli --version)
echo "installed: $version"
image=$build/fixtures/c4k.img
[ -f "$image" ] || image=$(ls "$build"/fixtures/*.img | head -1)
rows=$(/usr/bin/vantreo-cli scan --json "$image" | wc -l)
[ "$rows" -gt 0 ] || { echo "package: the installed vantreo-cli lists nothing on $image" >&2; exit 1; }
echo "installed vantreo-cli lists $rows deleted files on $(basename "$image")"
