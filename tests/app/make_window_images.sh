#!/bin/sh
# Makes the NTFS images the window tests scan, with ntfs-3g, into OUTDIR:
#   deleted.img  a few deleted files of known content and time, one live file, one deleted folder
#   large.img    a small and a large deleted file (3 MiB), for stopping a recovery inside a file
#   many.img     65,001 deleted empty files, for the row limit
# Expected bytes of the deleted files go to OUTDIR/expected/. Needs root (a FUSE mount).
set -eu
out=$1
mkdir -p "$out"
# Reruns are free while this script is unchanged.
stamp=$(sha256sum "$0" | cut -d' ' -f1)
[ "$(cat "$out/done" 2>/dev/null)" = "$stamp" ] && exit 0
rm -f "$out/done"
. "$(dirname "$0")/../../tools/ntfs3g.sh"
ntfs3g_scratch
mnt=$NTFS3G_MNT

make_image() {  # path size_mib
    rm -f "$1"
    truncate -s "$2M" "$1"
    mkntfs -F -q -f -L vantreo "$1" >/dev/null 2>&1
    ntfs3g_mount "$1"
}

make_image "$out/deleted.img" 16
mkdir -p "$out/expected"
printf 'quarterly figures\n' > "$mnt/report.doc"
head -c 200000 /dev/urandom > "$mnt/photo.jpg"
printf 'remember the milk\n' > "$mnt/notes.txt"
head -c 70000 /dev/urandom > "$mnt/budget.doc"
printf 'still here\n' > "$mnt/keep.txt"
mkdir "$mnt/old"
touch -d '2021-03-04 05:06:00 UTC' "$mnt/report.doc"
touch -d '2019-12-31 23:59:00 UTC' "$mnt/photo.jpg"
touch -d '2020-02-29 12:00:00 UTC' "$mnt/notes.txt"
touch -d '2022-07-08 09:10:00 UTC' "$mnt/budget.doc"
for f in report.doc photo.jpg notes.txt budget.doc; do cp "$mnt/$f" "$out/expected/$f"; done
rm "$mnt/report.doc" "$mnt/photo.jpg" "$mnt/notes.txt" "$mnt/budget.doc"
rmdir "$mnt/old"
ntfs3g_umount

make_image "$out/large.img" 16
printf 'dear ann\n' > "$mnt/letter.txt"
head -c 3145728 /dev/urandom > "$mnt/video.avi"
for f in letter.txt video.avi; do cp "$mnt/$f" "$out/expected/$f"; done
rm "$mnt/letter.txt" "$mnt/video.avi"
ntfs3g_umount

make_image "$out/many.img" 160
python3 - "$mnt" <<'PY'
import os, sys
root = sys.argv[1]
names = [os.path.join(root, "f%05d.txt" % i) for i in range(65001)]
for n in names:
    os.close(os.open(n, os.O_CREAT | os.O_WRONLY, 0o644))
for n in names:
    os.unlink(n)
PY
ntfs3g_umount
echo "$stamp" > "$out/done"
