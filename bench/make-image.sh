#!/usr/bin/env bash
# make-image.sh OUT_DIR FILES DIRS SEED IMAGE_MIB [BIG_MIB...]
#
# Makes OUT_DIR/volume.img: an NTFS volume formatted by mkntfs and filled through an ntfs-3g
# mount by mkfiles (FILES files in DIRS folders, one big file per BIG_MIB), then remounted and
# about half of the files deleted with rm through the mount. Beside it:
#   manifest.tsv   every file made: keep|gone, size, path (gonedir lines: folders removed whole)
#   gone.sha256    sha256 of each deleted file, read back through the mount before rm
#   build.log      how long each step took
# Needs root (ntfs-3g mounts). Made once; run.sh keeps it in bench/cache/.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: make-image.sh OUT_DIR FILES DIRS SEED IMAGE_MIB [BIG_MIB...]" >&2; exit 2; }
out=$1 files=$2 dirs=$3 seed=$4 mib=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
mkfiles="$here/cache/mkfiles"
writers=${VANTREO_BENCH_WRITERS:-8}

mkdir -p "$here/cache" "$out"
out=$(cd "$out" && pwd)
if [ ! -x "$mkfiles" ] || [ "$here/mkfiles.cpp" -nt "$mkfiles" ]; then
  g++ -O2 -std=c++20 -Wall -Wextra -pthread -o "$mkfiles" "$here/mkfiles.cpp"
fi

img="$out/volume.img"
. "$here/../tools/ntfs3g.sh"
ntfs3g_scratch
mnt=$NTFS3G_MNT
log="$out/build.log"
: > "$log"
step() {  # step NAME COMMAND...: runs and logs its wall time
  local name=$1; shift
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  printf '%-28s %8.1f s\n' "$name" "$(echo "$t1 - $t0" | bc)" | tee -a "$log" >&2
}

rm -f "$img" "$out/manifest.tsv" "$out/gone.sha256" "$out/stamp"
truncate -s "${mib}M" "$img"
step "mkntfs" bash -c 'mkntfs -q -F -f -c 4096 -L VantreoBench "$1" >/dev/null 2>&1' _ "$img"
ntfs3g_mount "$img" big_writes,noatime
step "write $files files ($writers writers)" bash -c '"$1" "$2" "$3" "$4" "$5" "$6" "${@:8}" > "$7.tmp" && mv "$7.tmp" "$7"' \
  _ "$mkfiles" "$mnt" "$files" "$dirs" "$seed" "$writers" "$out/manifest.tsv" "$@"
step "unmount" ntfs3g_umount

ntfs3g_mount "$img" noatime
hash_gone() {
  (cd "$mnt" && awk -F'\t' '$1 == "gone" { print $3 }' "$out/manifest.tsv" |
     xargs -d '\n' -P 8 -n 256 sha256sum) | sed 's#  .*/#  #' | sort -k2 > "$out/gone.sha256"
}
remove_gone() {
  # Whole folders first, then single files elsewhere.
  (cd "$mnt" && awk -F'\t' '$1 == "gonedir" { print $3 }' "$out/manifest.tsv" | xargs -d '\n' -r rm -rf &&
     awk -F'\t' '$1 == "gone" { print $3 }' "$out/manifest.tsv" | xargs -d '\n' -r -n 1000 rm -f)
}
step "sha256 of deleted files" hash_gone
step "rm deleted files" remove_gone
step "unmount" ntfs3g_umount

gone=$(awk -F'\t' '$1 == "gone"' "$out/manifest.tsv" | wc -l)
kept=$(awk -F'\t' '$1 == "keep"' "$out/manifest.tsv" | wc -l)
gone_bytes=$(awk -F'\t' '$1 == "gone" { s += $2 } END { printf "%.0f", s }' "$out/manifest.tsv")
printf 'files %s kept %s deleted %s deleted_bytes %s\n' "$((gone + kept))" "$kept" "$gone" "$gone_bytes" | tee -a "$log" >&2
echo "$files $dirs $seed $mib $*" > "$out/stamp"
