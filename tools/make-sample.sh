#!/usr/bin/env bash
# Makes sample/sample.img: a small NTFS volume written by ntfs-3g, holding live files and
# deleted files of several kinds, with the checksums of the deleted ones in sample/deleted.sha256.
set -euo pipefail
out=${1:-sample}
mkdir -p "$out"
img="$out/sample.img"
. "$(dirname "$0")/ntfs3g.sh"
ntfs3g_scratch
mnt=$NTFS3G_MNT
as_root() { ntfs3g_as_root "$@"; }

rm -f "$img"
accented=$(printf 'caf\303\251.txt')  # a name outside ASCII
truncate -s 64M "$img"
mkntfs -q -F -f -c 4096 -L Sample "$img" >/dev/null 2>&1
LC_ALL=C.UTF-8 ntfs3g_mount "$img"
as_root bash -c '
  set -e; cd "$1"
  mkdir -p Documents/Old Photos
  printf "Shopping list: milk, bread, coffee\n" > notes.txt                 # small: kept inside its record
  seq 1 20000 | sed "s/^/line /" > Documents/report.txt                      # several clusters
  head -c 700000 /dev/urandom > Photos/holiday.jpg                           # larger binary
  head -c 300000 /dev/urandom > Documents/Old/budget.xls
  for i in $(seq 1 6); do head -c 40000 /dev/urandom >> Photos/fragmented.raw; head -c 40000 /dev/urandom > "Photos/filler$i.tmp"; done
  truncate -s 3M Documents/sparse.vhd; printf "header" | dd of=Documents/sparse.vhd conv=notrunc status=none
  printf "caf\xc3\xa9 au lait\n" > "Documents/$2"
  printf "kept\n" > keep.txt
' _ "$mnt" "$accented"
ntfs3g_umount
LC_ALL=C.UTF-8 ntfs3g_mount "$img"
as_root bash -c '
  set -e; cd "$1"
  sha256sum notes.txt Documents/report.txt Photos/holiday.jpg Documents/Old/budget.xls Photos/fragmented.raw Documents/sparse.vhd "Documents/$2" | sed "s#  .*/#  #"
  rm notes.txt Documents/report.txt Photos/holiday.jpg Photos/fragmented.raw Documents/sparse.vhd "Documents/$2"
  rm -r Documents/Old
' _ "$mnt" "$accented" > "$out/deleted.sha256"
ntfs3g_umount
as_root chown "$(id -u):$(id -g)" "$img" 2>/dev/null || true
echo "made $img"
