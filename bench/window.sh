#!/bin/sh
# The window's scan without its pacing: makes an image of FILES deleted files once (ntfs-3g,
# needs root), then drives the dialog offscreen over it with the pause shortened.
#   bench/window.sh [--build DIR] [--files N] [--runs N]
set -eu
cd "$(dirname "$0")/.."
build=build
files=3002
runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--files N] [--runs N]" >&2; exit 2 ;;
  esac
done
image=bench/cache/window-$files.img
if [ ! -f "$image" ]; then
  mkdir -p bench/cache
  mnt=$(mktemp -d)
  trap 'umount "$mnt" 2>/dev/null || true; rmdir "$mnt"' EXIT
  truncate -s 64M "$image.part"
  mkntfs -F -q -f "$image.part" >/dev/null
  ntfs-3g "$image.part" "$mnt"
  i=0
  while [ $i -lt "$files" ]; do : > "$mnt/f$i.txt"; i=$((i + 1)); done
  rm -f "$mnt"/f*.txt
  umount "$mnt"
  mv "$image.part" "$image"
fi
"$build/vantreo_window_bench" "$image" '*.*' "$runs"
