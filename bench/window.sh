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
  . tools/ntfs3g.sh
  ntfs3g_scratch
  mnt=$NTFS3G_MNT
  truncate -s 64M "$image.part"
  mkntfs -F -q -f "$image.part" >/dev/null 2>&1
  ntfs3g_mount "$image.part"
  i=0
  while [ $i -lt "$files" ]; do : > "$mnt/f$i.txt"; i=$((i + 1)); done
  rm -f "$mnt"/f*.txt
  ntfs3g_umount
  mv "$image.part" "$image"
fi
"$build/vantreo_window_bench" "$image" '*.*' "$runs"
