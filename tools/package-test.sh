#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it (apt resolves what it declares it
# needs), and runs the installed vantreo-cli: --version, a scan of a fixture image, and of the
# same image in a container format, read through its installed module.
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
# Each image-format module: installed, the libraries it needs declared, and loaded by the
# installed program (--version lists the formats whose module loads, as the build's does).
depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | awk '{ print $1 }')
for so in "$build"/image-formats/*.so; do
  [ -e "$so" ] || continue
  name=$(basename "$so")
  dpkg -L vantreo | grep -q "/vantreo/$name\$" || { echo "package: the module $name is not installed" >&2; exit 1; }
  for lib in $(objdump -p "$so" | awk '$1 == "NEEDED" { print $2 }'); do
    owner=$(dpkg -S "*/$lib" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] && ! grep -qxF "$owner" <<<"$depends" &&
      { echo "package: $name needs $lib of $owner, which the package does not depend on" >&2; exit 1; }
  done
done
[ "$(grep '^image formats:' <<<"$version")" = "$("$build"/vantreo-cli --version | grep '^image formats:')" ] ||
  { echo "package: the installed vantreo-cli reads other formats than the build's" >&2; exit 1; }
image=$build/fixtures/c4k.img
[ -f "$image" ] || image=$(ls "$build"/fixtures/*.img | head -1)
rows=$(/usr/bin/vantreo-cli scan --json "$image" | wc -l)
[ "$rows" -gt 0 ] || { echo "package: the installed vantreo-cli lists nothing on $image" >&2; exit 1; }
echo "installed vantreo-cli lists $rows deleted files on $(basename "$image")"
if grep -q '^image formats:.*QCOW2' <<<"$version" && command -v qemu-img >/dev/null; then
  qcow=$(mktemp /var/tmp/vantreo-package.XXXXXX.qcow2)
  trap 'rm -f "$qcow"' EXIT
  qemu-img convert -O qcow2 "$image" "$qcow"
  cmp -s <(/usr/bin/vantreo-cli scan --json "$image") <(/usr/bin/vantreo-cli scan --json "$qcow") ||
    { echo "package: the installed vantreo-cli reads $(basename "$image") as QCOW2 otherwise than raw" >&2; exit 1; }
  echo "installed vantreo-cli reads $(basename "$image") as QCOW2 as it reads it raw"
fi
