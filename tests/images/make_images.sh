#!/usr/bin/env bash
# Makes the NTFS images the tests read, with Debian's ntfs-3g (mkntfs and the FUSE driver).
# Usage: make_images.sh OUTDIR          (needs root and /dev/fuse for the mounts)
#
# For each image NAME, OUTDIR gets:
#   NAME.img       the volume
#   NAME.manifest  TSV with a header line, one row per file or directory made here:
#     record  base MFT record number (ntfs-3g's inode number, checked against The Sleuth Kit)
#     state   live | deleted
#     kind    comma-separated tags; the first says how the unnamed data is stored:
#               resident nonresident fragmented sparse big-sparse compressed filler dir
#             the others name features of the record:
#               uninit (initialized size below data size)  named-stream  encrypted (flag set)
#               attrlist (attribute list, data in the base record)
#               attrlist-data (unnamed $DATA split over extension records)
#               extents-unlisted (deleted attrlist-data: ntfs-3g drops the list entries of the
#                 later $DATA extents when it deletes, so only the first extent is reachable
#                 through the record; the others remain in free extension records)
#               name-unicode name-long (255 chars) name-case (POSIX, differs only in case)
#               stride (name or resident value crosses the 512-byte update sequence strides)
#               taken (deleted, then a live file took some of its clusters) and reclaimed
#                 (deleted, then a deleted file written later took some): for these two the
#                 sha256 is that of the file with the lost clusters as zeros, what a sound
#                 recovery gives, and only they lose data after their deletion
#               damaged (deleted, then a size field of its $DATA set out of bounds: the size
#                 column keeps the stated size, the sha256 is of what a sound recovery copies:
#                 no more than the runs map, zeros past the initialized size)
#               name-83 (single Win32+DOS name) name-dos (long name plus a DOS name)
#               unit-holes (compressed, with whole compression units never written: sparse units)
#               orphan (its folder's record now holds another file or folder: no path leads to it)
#     size    bytes of unnamed data (0 for directories)
#     sha256  of the unnamed data, taken before any deletion; "-" for directories
#     mtime   $STANDARD_INFORMATION modification time, seconds since the epoch (UTC)
#     name    the record's long name, UTF-8 (a hard-linked file: the name it was made with)
#   NAME.streams   TSV: record, stream, size, sha256 of every named data stream made here
#   NAME.info      key=value lines: sectorSize clusterSize fileRecordSize indexBlockSize
#                  mftOffset ntfsVersion recordCount volumeName volumeSize tsk(yes|no)
# Nothing is written to a volume after its deletions, so every row's data is intact.
# Reruns are free: OUTDIR/.stamp holds this script's hash and the list of outputs.
set -euo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 1 ]] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
SELF=$(readlink -f "$0")
. "$(dirname "$SELF")/../../tools/ntfs3g.sh"

# name  mkntfs options   volume size  extras  label (default vantreo-NAME)
# ntfs-3g writes about 3 MB/s with 2 MiB clusters, so that volume goes without the fillers.
IMAGES=(
  "c512   -c512           16M  rich"
  "c1k    -c1024          16M  -"
  "c2k    -c2048          16M  -"
  "c4k    -c4096          24M  sealed  Données"
  "c8k    -c8192          32M  -"
  "c16k   -c16384         32M  -"
  "c32k   -c32768         48M  -"
  "c64k   -c65536         32M  -"
  "c128k  -c131072        32M  -"
  "c2m    -c2097152       64M  nofrag"
  "s2k    -s2048          16M  -"
  "s4k    -s4096          16M  links"
  "x2k    -s2048          16M  stride"
  "x4k    -s4096          16M  stride"
  "o4k    -c4096          16M  claims"
  "d4k    -c4096          16M  damaged"
  "big    -c4096         4608M big"
  "paths  -c4096          24M  paths"
)

need=(mkntfs ntfs-3g ntfsinfo setfattr fls istat blkstat truncate mountpoint flock od dd stat sha256sum)
for t in "${need[@]}"; do
  command -v "$t" >/dev/null || { echo "missing $t: apt-get install ntfs-3g attr sleuthkit" >&2; exit 2; }
done
[[ $(id -u) -eq 0 && -c /dev/fuse ]] || { echo "need root and /dev/fuse to mount with ntfs-3g" >&2; exit 2; }

exec 9>"$OUT/.lock"
flock 9

# shellcheck source=stamp.sh
source "$(dirname "$SELF")/stamp.sh"
if fixtures_fresh "$OUT" "$SELF"; then echo "fixtures in $OUT are up to date"; exit 0; fi

WORK=$OUT/.work
for m in "$WORK"/*/mnt; do mountpoint -q "$m" && umount -l "$m"; done # left by a killed run
rm -rf "$WORK" "$STAMP"
for spec in "${IMAGES[@]}"; do
  read -r n _ <<<"$spec"
  rm -f "$OUT/$n".{img,manifest,streams,info}
done
mkdir -p "$WORK"

sha() { # sha256 of stdin; openssl's is faster where it is installed
  if command -v openssl >/dev/null; then openssl dgst -sha256 -r | cut -c1-64; else sha256sum | cut -c1-64; fi
}
text() { yes "Vantreo fixture $2: the quick brown fox jumps over the lazy dog." | head -c "$1" || true; } # yes dies of SIGPIPE
rand() { head -c "$1" /dev/urandom; }
zeros() { head -c "$1" /dev/zero; }
u() { od -An -t "u$2" -j "$1" -N "$2" --endian=little "$IMG" | tr -d ' '; }
s8() { od -An -t d1 -j "$1" -N 1 "$IMG" | tr -d ' '; }

# ---- one image, in its own subshell --------------------------------------------------------

mount_vol() { NTFS3G_MNT=$MNT NTFS3G_LOG=$W/ntfs-3g.log; ntfs3g_mount "$IMG" noatime,streams_interface=windows,compression; }
unmount_vol() { ntfs3g_umount; }
drop_mount() { ntfs3g_release; }

# Registry of what was made: path, kind, delete-later flag, intended mtime, known hash.
P=() K=() D=() T=() H=() STREAMS=()
reg() { # PATH KIND [del] [sha256]
  P+=("$1"); K+=("$2"); D+=("${3:-}"); H+=("${4:-}")
  T+=($((1500000000 + ${#P[@]} * 86413)))
}
put() { # PATH KIND DEL GENERATOR ARGS...
  local p=$1 k=$2 d=$3; shift 3
  "$@" >"$MNT/$p"
  reg "$p" "$k" "$d"
}
put_dir() { mkdir "$MNT/$1"; reg "$1" "dir${2:+,$2}" "${3:-}"; }
write_at() { # FILE OFFSET GENERATOR ARGS...
  local f=$1 o=$2; shift 2
  "$@" | dd of="$f" bs=64K seek="$o" oflag=seek_bytes iflag=fullblock conv=notrunc status=none
}
stream() { # PATH STREAM GENERATOR ARGS...
  local p=$1 s=$2; shift 2
  "$@" >"$MNT/$p:$s"
  STREAMS+=("$p:$s")
}
dos_name() { setfattr -n system.ntfs_dos_name -v "$2" "$MNT/$1"; }

common_set() {
  put tiny.txt resident "" text 41 tiny
  put empty.txt resident "" text 0 empty
  put data.bin nonresident "" rand $((2 * CS + 1234))
  # Holes of whole clusters between three extents; the last one ends the file.
  : >"$MNT/holes.bin"
  write_at "$MNT/holes.bin" 0 rand $((CS + 100))
  write_at "$MNT/holes.bin" $((8 * CS)) rand 300
  write_at "$MNT/holes.bin" $((12 * CS + 27)) rand 50
  reg holes.bin sparse
  # Extending with truncate leaves the initialized size behind the data size.
  rand 3000 >"$MNT/grown.bin"
  truncate -s $((3000 + 3 * CS + 500)) "$MNT/grown.bin"
  reg grown.bin sparse,uninit
  put streams.txt resident,named-stream "" text 60 streams
  stream streams.txt meta text 30 meta
  stream streams.txt blob rand $((2 * CS + 10))
  put "naïve café 日本.txt" resident,name-unicode "" text 99 unicode
  put lost.txt resident del text 77 lost
  put lost.bin nonresident del rand $((3 * CS + 5))
  put_dir gone "" del
  put gone/a.txt resident del text 50 gone-a
  put gone/b.bin nonresident del rand $((2 * CS + 7))
  put_dir gone/deeper "" del
  put gone/deeper/c.txt resident del text 33 gone-c
  if ((CS <= 4096)); then # ntfs-3g compresses only with clusters up to 4 KiB
    put_dir zip compressed
    setfattr -h -n system.ntfs_attrib_be -v 0x00000810 "$MNT/zip"
    local unit=$((16 * CS))
    put zip/text.txt compressed "" text $((5 * unit + 123)) zip
    put zip/rand.bin compressed "" rand $((2 * unit + 333))
    put zip/small.txt compressed "" text 50 zip-small
    put zip/gone.txt compressed del text $((3 * unit)) zip-gone
  fi
}

rich_set() {
  put café.txt resident,name-unicode "" text 20 cafe
  put 日本語のファイル.txt resident,name-unicode "" text 21 cjk
  put "emoji 😀.txt" resident,name-unicode "" text 22 emoji
  put "$(printf 'long-name-%.0s' $(seq 25))x.txt" resident,name-long "" text 23 long
  put Case.txt resident,name-case "" text 24 Upper
  put case.txt resident,name-case "" text 25 lower
  put README.TXT resident,name-83 "" text 26 readme
  dos_name README.TXT README.TXT
  put "Long File Name.txt" resident,name-dos "" text 27 dos
  dos_name "Long File Name.txt" LONGFI~1.TXT
  # Each 240-character name takes half a 1 KiB record, so the names spill into extension records.
  put links.txt resident,attrlist "" text 28 links
  local i
  for i in 1 2 3 4 5 6 7 8; do ln "$MNT/links.txt" "$MNT/link-$i-$(printf 'n%.0s' $(seq 233))"; done
  # One-cluster extents between one-cluster holes: ~600 runs do not fit one record.
  local f
  for f in patchy.bin patchy-del.bin; do
    : >"$MNT/$f"
    for i in $(seq 0 2 600); do write_at "$MNT/$f" $((i * CS)) text 512 "$f-$i"; done
  done
  reg patchy.bin sparse,attrlist-data
  reg patchy-del.bin sparse,attrlist-data,extents-unlisted del
  put sealed.bin nonresident,encrypted "" rand $((3 * CS + 1))
  put del-streams.txt resident,named-stream del text 40 del-streams
  stream del-streams.txt side text 2000 del-side
  put "supprimé é.txt" resident,name-unicode del text 41 supprime
}

links_set() { # 4 KiB records need more long names before they spill
  put links.txt resident,attrlist "" text 28 links
  local i
  for i in $(seq 10 29); do ln "$MNT/links.txt" "$MNT/link-$i-$(printf 'n%.0s' $(seq 240))"; done
  put README.TXT resident,name-83 "" text 26 readme
  dos_name README.TXT README.TXT
}

# Names and resident values over every 512-byte stride of 2 KiB and 4 KiB records: each stride
# ends in a check word, whatever the sector size, and only a reader that restores all of them
# gives these bytes back. A name starts 258 bytes into such a record, so from 127 characters on
# it covers the word at 510; the values of the longest resident files reach the last strides.
stride_set() {
  local len i name size kept
  for len in 127 128 204 230 255; do
    for kept in live gone; do
      name=$(printf '%s-%03d-' "$kept" "$len")
      name=$name$(printf 'abcdefghijklmnopqrstuvwxyz%.0s' $(seq 10) | head -c $((len - ${#name} - 4))).txt
      put "$name" resident,stride "$([[ $kept == gone ]] && echo del)" text $((40 + len)) "$name"
    done
  done
  # About 800 bytes of the record go to its header, $STANDARD_INFORMATION, a 254-character name
  # and the $DATA header; ntfs-3g keeps a value resident when some 100 bytes more are left.
  i=0
  for size in 500 $((RS / 2)) $((RS - 1000)) $((RS - 900)); do
    i=$((i + 1))
    name=v$i-$(printf 'x%.0s' $(seq 247))
    put "$name.bin" resident,stride "" rand "$size"
    put "del-$i.bin" resident,stride del rand "$((size + 200))"
  done
  put_dir deep-strides
  put "deep-strides/$(printf 'd%.0s' $(seq 250)).txt" resident,stride del text $((RS / 2)) deep
}

# Deleted files whose clusters other files took. The volume is filled first, so that the only
# clusters a new file can get are those its victim freed; the takers' records are made before
# the victims go, so no taker reuses a victim's record. The victims' rows go to $W/claims.rows,
# added to the rows once the others are checked (they are gone by then).
claims_set() {
  put_dir claims
  local v
  for v in taken reclaimed; do
    rand $((8 * CS)) >"$W/$v.orig"
    cp "$W/$v.orig" "$MNT/claims/$v.bin"
  done
  : >"$MNT/claims/taker.bin"
  : >"$MNT/claims/taker-del.bin"
  local fills=0
  fill_up() { # writes zero fillers until ntfs-3g has no cluster left to give
    local free
    while free=$(($(stat -f -c '%a * %S' "$MNT") / CS)); ((free > 0 && fills < 64)); do
      fills=$((fills + 1))
      reg "claims/fill-$fills" filler
      zeros $((free * CS)) 2>/dev/null >"$MNT/claims/fill-$fills" || break
    done
  }
  fill_up
  declare -A rec
  for v in taken reclaimed; do
    touch -m -d "@$((1400000000 + ${#v} * 86400))" "$MNT/claims/$v.bin"
    rec[$v]=$(stat -c '%i %Y' "$MNT/claims/$v.bin")
  done
  # Deleted, then written over: by a file that stays, and by one deleted in its turn.
  rm "$MNT/claims/taken.bin"
  rand $((4 * CS)) >"$MNT/claims/taker.bin"
  fill_up # the rest of taken.bin's clusters, so that taker-del.bin can only get reclaimed.bin's
  rm "$MNT/claims/reclaimed.bin"
  sleep 0.1
  rand $((4 * CS)) >"$MNT/claims/taker-del.bin"
  reg claims/taker.bin nonresident
  reg claims/taker-del.bin nonresident del
  rec[taker]=$(stat -c %i "$MNT/claims/taker.bin")
  rec[taker-del]=$(stat -c %i "$MNT/claims/taker-del.bin")
  unmount_vol
  : >"$W/claims.rows"
  local r mtime lost t
  for v in taken reclaimed; do
    read -r r mtime <<<"${rec[$v]}"
    t=$([[ $v == taken ]] && echo taker || echo taker-del)
    local trec=${rec[$t]}
    # The victim's clusters in file order, and those its taker holds now.
    local mine theirs
    mine=$(istat "$IMG" "$r" | awk '/^Type: \$DATA/ { on = 1; next } on && /^[0-9 ]+$/ { print }' | tr ' ' '\n' | grep .)
    theirs=$(istat "$IMG" "$trec" | awk '/^Type: \$DATA/ { on = 1; next } on && /^[0-9 ]+$/ { print }' | tr ' ' '\n' | grep .)
    cp "$W/$v.orig" "$W/$v.expect"
    lost=0
    local vcn=0 lcn
    for lcn in $mine; do
      # taken.bin lost every cluster that is in use now (taker.bin's, and the second fillers');
      # reclaimed.bin those taker-del.bin claims, which $Bitmap shows free.
      if { [[ $v == taken ]] && blkstat "$IMG" "$lcn" | grep -qx 'Allocated'; } || grep -qx "$lcn" <<<"$theirs"; then
        dd if=/dev/zero of="$W/$v.expect" bs="$CS" seek="$vcn" count=1 conv=notrunc status=none
        lost=$((lost + 1))
      fi
      vcn=$((vcn + 1))
    done
    ((lost > 0)) || { echo "$t.bin took none of $v.bin's clusters: $mine / $theirs" >&2; return 1; }
    printf '%s\tdeleted\tnonresident,%s\t%s\t%s\t%s\t%s\tclaims/%s\n' "$r" "$v" $((8 * CS)) \
      "$(sha <"$W/$v.expect")" "$mtime" "$v.bin" "$v.bin" >>"$W/claims.rows"
  done
  mount_vol
}

# Deleted files whose size fields damage_sizes sets out of bounds once they are gone: a size of
# 2^50 (one flipped bit) over three clusters, an allocation beyond the runs, an initialized size
# beyond the size. Each holds 2 clusters and 7 bytes in 3 clusters.
damaged_set() {
  local v
  for v in size-2-50 allocation-beyond-runs initialized-beyond-size; do
    rand $((2 * CS + 7)) >"$W/$v.orig"
    cp "$W/$v.orig" "$MNT/$v.bin"
    reg "$v.bin" nonresident,damaged del
  done
}

# Sets a field (0x28 allocated, 0x30 real, 0x38 initialized size) of the first $DATA of a record
# to VALUE; the record must lie where the MFT's first run puts it, and no byte under a check word.
set_data_field() { # REC FIELD VALUE
  local rec=$1 field=$2 value=$3 off=$((MFTOFF + $1 * RS)) a t len
  [[ $(dd if="$IMG" bs=1 skip="$off" count=4 status=none) == FILE && $(u $((off + 0x2C)) 4) == "$rec" ]] ||
    { echo "record $rec is not where the MFT's first run puts it" >&2; return 1; }
  a=$(u $((off + 0x14)) 2)
  while t=$(u $((off + a)) 4); [[ $t != 4294967295 && $t != 128 ]]; do
    len=$(u $((off + a + 4)) 4)
    ((len > 0 && a + len < RS)) || { echo "record $rec has no \$DATA" >&2; return 1; }
    a=$((a + len))
  done
  [[ $t == 128 ]] || { echo "record $rec has no \$DATA" >&2; return 1; }
  local p=$((off + a + field)) i bytes=
  (((p - off) % 512 <= 502)) || { echo "field $field of record $rec sits under an update sequence slot" >&2; return 1; }
  for i in 0 1 2 3 4 5 6 7; do bytes+=$(printf '\\x%02x' $(((value >> (8 * i)) & 255))); done
  printf "$bytes" | dd of="$IMG" bs=1 seek="$p" conv=notrunc status=none
}

# After the deletions: spoils the damaged files' sizes, and gives their rows the stated size and
# the hash of what a recovery must copy.
damage_sizes() {
  local rec state kind size hash mtime name path stated copy
  while IFS=$'\t' read -r rec state kind size hash mtime name path; do
    [[ ,$kind, == *,damaged,* ]] || continue
    case $name in
      size-2-50.bin) stated=$((1 << 50)); set_data_field "$rec" 0x30 "$stated" ;;
      allocation-beyond-runs.bin) stated=$((40 * CS)); set_data_field "$rec" 0x28 $((50 * CS)) && set_data_field "$rec" 0x30 "$stated" ;;
      initialized-beyond-size.bin) stated=$size; set_data_field "$rec" 0x38 $((3 * CS)) ;;
    esac
    # What the runs map (3 clusters), read as zeros past the initialized size, cut at the size.
    copy=$(( stated < 3 * CS ? stated : 3 * CS ))
    { cat "$W/${name%.bin}.orig"; zeros $((copy > size ? copy - size : 0)); } | head -c "$copy" >"$W/${name%.bin}.expect"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$rec" "$state" "$kind" "$stated" "$(sha <"$W/${name%.bin}.expect")" \
      "$mtime" "$name" "$path"
  done <"$W/rows" >"$W/rows.damaged"
  awk -F'\t' 'FILENAME == ARGV[1] { d[$1] = $0; next } ($1 in d) { print d[$1]; next } { print }' \
    "$W/rows.damaged" "$W/rows" >"$W/rows.new"
  mv "$W/rows.new" "$W/rows"
}

# Fill the free space with zero fillers, empty every other one in disk order, then write
# files that must take the holes. All records are made first: none is reused, the MFT
# does not grow into the holes.
frag_set() {
  put_dir frag
  local n=32 free s i
  : >"$MNT/frag/frag.bin"; : >"$MNT/frag/frag-del.bin"
  for i in $(seq -w 1 "$n"); do : >"$MNT/frag/fill-$i"; done
  free=$(($(stat -f -c '%a * %S' "$MNT") / CS - 2))
  s=$((free / n))
  ((s >= 1)) || s=1
  ((free >= 12)) || { echo "only $free free clusters for the fillers" >&2; return 1; }
  # ntfs-3g refuses the last free clusters (its MFT zone); the filling stops there.
  local full=0
  for i in $(seq -w 1 "$n"); do
    reg "frag/fill-$i" filler
    ((full)) || zeros $((s * CS)) 2>/dev/null >"$MNT/frag/fill-$i" || full=1
  done
  # ntfs-3g scatters new files over the volume, so creation order says nothing of placement.
  local recs
  recs=$(for i in $(seq -w 1 "$n"); do echo "$i $(stat -c '%i %s' "$MNT/frag/fill-$i")"; done)
  unmount_vol
  local lcns rec size
  lcns=$(while read -r i rec size; do
    ((size > 0)) || continue
    echo "$(($(ntfsinfo -v -i "$rec" "$IMG" | awk '/^\t\t\t0x/ { print $2; exit }'))) $i $size"
  done <<<"$recs")
  mount_vol
  local holes=0
  while read -r _ i size; do
    truncate -s 0 "$MNT/frag/fill-$i"
    holes=$((holes + size / CS))
  done < <(sort -n <<<"$lcns" | awk 'NR % 2 == 1')
  local a=$((holes / 2)) b=$((holes / 4))
  rand $((a * CS - 321)) >"$MNT/frag/frag.bin"
  rand $((b * CS + 99)) >"$MNT/frag/frag-del.bin"
  reg frag/frag.bin fragmented
  reg frag/frag-del.bin fragmented del
}

# Folders for the path lookup: deleted files in live and deleted folders, chains deeper than 30,
# and two folders whose records a file and a folder take over after the deletions (reuse_set).
# The two come first, so theirs are the lowest records freed; nothing else is made before them.
paths_set() {
  put_dir taken-by-file "" del
  put_dir taken-by-dir "" del
  put taken-by-file/left.txt resident,orphan del text 31 left
  put taken-by-dir/left-too.txt resident,orphan del text 32 left-too
  put_dir live
  put live/kept.txt resident "" text 40 kept
  put live/del.txt resident del text 41 live-del
  put_dir live/old "" del
  put live/old/inner.bin nonresident del rand $((CS + 77))
  local i p=deep q=gone
  put_dir deep
  put_dir gone "" del
  for i in $(seq -w 2 34); do
    p+=/d$i; q+=/g$i
    put_dir "$p"
    put_dir "$q" "" del
  done
  put "$p/deep.txt" resident del text 42 deep
  put "$q/gone-deep.txt" resident del text 43 gone-deep
  put del-streams.txt resident,named-stream del text 44 del-streams
  stream del-streams.txt side text 2000 del-side
  stream del-streams.txt "Zone.Identifier" text 26 zone
  # Compressed: a file with sparse units (holes of whole units) and one fragmented by growing
  # side by side with another.
  put_dir zip compressed
  setfattr -h -n system.ntfs_attrib_be -v 0x00000810 "$MNT/zip"
  local unit=$((16 * CS))
  : >"$MNT/zip/holes.txt"
  write_at "$MNT/zip/holes.txt" 0 text $((unit + 500)) zip-holes-a
  write_at "$MNT/zip/holes.txt" $((4 * unit + 100)) text $((2 * unit)) zip-holes-b
  write_at "$MNT/zip/holes.txt" $((9 * unit)) rand 3000
  reg zip/holes.txt compressed,unit-holes del
  : >"$MNT/zip/interleaved.bin"; : >"$MNT/zip/other.bin"
  for i in $(seq 1 12); do
    text $((unit / 2 + i * 300)) "inter-$i" >>"$MNT/zip/interleaved.bin"
    rand $((unit / 3)) >>"$MNT/zip/interleaved.bin"
    sync "$MNT/zip/interleaved.bin"
    rand $((unit + 5)) >>"$MNT/zip/other.bin"
    sync "$MNT/zip/other.bin"
  done
  reg zip/interleaved.bin compressed,fragmented del
  reg zip/other.bin compressed
}

# After the deletions: a new file takes the first freed folder's record, a new folder the second's.
reuse_set() {
  local file dir want1 want2
  want1=$(awk -F'\t' '$8 == "taken-by-file" { print $1 }' "$W/rows")
  want2=$(awk -F'\t' '$8 == "taken-by-dir" { print $1 }' "$W/rows")
  mount_vol
  text 45 usurper >"$MNT/usurper.txt"
  mkdir "$MNT/usurper-dir"
  touch -m -d @1600000000 "$MNT/usurper.txt" "$MNT/usurper-dir"
  file=$(stat -c %i "$MNT/usurper.txt") dir=$(stat -c %i "$MNT/usurper-dir")
  unmount_vol
  [[ $file == "$want1" && $dir == "$want2" ]] ||
    { echo "ntfs-3g gave the new file record $file (want $want1) and the new folder $dir (want $want2)" >&2; return 1; }
  # The old folders' rows give way to their usurpers'.
  awk -F'\t' -v a="$want1" -v b="$want2" '$1 != a && $1 != b' "$W/rows" >"$W/rows.new"
  printf '%s\tlive\tresident\t45\t%s\t1600000000\tusurper.txt\tusurper.txt\n' "$file" \
    "$(text 45 usurper | sha)" >>"$W/rows.new"
  printf '%s\tlive\tdir\t0\t-\t1600000000\tusurper-dir\tusurper-dir\n' "$dir" >>"$W/rows.new"
  mv "$W/rows.new" "$W/rows"
}

big_set() {
  put tiny.txt resident "" text 41 tiny
  put data.bin nonresident "" rand $((2 * CS + 1234))
  # Over 4 GiB, with data straddling 2 GiB and 4 GiB and at the very end.
  local size=$(((1 << 32) + (1 << 20))) f o
  local offs=(0 $(((1 << 31) - 8)) $(((1 << 32) - 5)) $(((1 << 32) + 65536 + 3)) $((size - 16)))
  for f in "$MNT/huge.bin" "$MNT/huge-del.bin"; do
    truncate -s "$size" "$f"
    for o in "${offs[@]}"; do write_at "$f" "$o" printf '%016x' "$o"; done
  done
  # The content is fixed, so is its hash: taking it costs half a minute, and the oracle
  # compares it with icat's reading on every run.
  local h=1c39f78564a6f76f5a4e54737a028f70ae08394f641440130ac3892135eea5bc
  reg huge.bin big-sparse "" "$h"
  reg huge-del.bin big-sparse del "$h"
}

# Gives every entry its mtime (directories last, deepest first) and writes the raw rows.
record_rows() {
  local i p
  for i in "${!P[@]}"; do [[ ${K[i]} == dir* ]] || touch -m -d "@${T[i]}" "$MNT/${P[i]}"; done
  touch_dirs all
  : >"$W/rows"
  for i in "${!P[@]}"; do
    p=$MNT/${P[i]}
    local rec size mtime hash=- state=live
    read -r rec size mtime < <(stat -c '%i %s %Y' "$p")
    if [[ ${K[i]} == dir* ]]; then size=0
    elif [[ -n ${H[i]} ]]; then hash=${H[i]}
    else hash=$(sha <"$p"); fi
    [[ -n ${D[i]} ]] && state=deleted
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$rec" "$state" "${K[i]}" "$size" "$hash" "$mtime" \
      "$(basename "${P[i]}")" "${P[i]}" >>"$W/rows"
  done
  : >"$W/streams"
  for p in "${STREAMS[@]}"; do
    printf '%s\t%s\t%s\t%s\n' "$(stat -c %i "$MNT/${p%%:*}")" "${p#*:}" "$(stat -c %s "$MNT/$p")" \
      "$(sha <"$MNT/$p")" >>"$W/streams"
  done
}
touch_dirs() { # all | live: directories deepest first
  local i
  for i in "${!P[@]}"; do
    [[ ${K[i]} == dir* ]] || continue
    [[ $1 == all || -z ${D[i]} ]] || continue
    printf '%s\t%s\n' "$(tr -cd / <<<"${P[i]}" | wc -c)" "$i"
  done | sort -rn | while IFS=$'\t' read -r _ i; do touch -m -d "@${T[i]}" "$MNT/${P[i]}"; done
}

delete_marked() {
  local i
  for i in "${!P[@]}"; do [[ -n ${D[i]} && ${K[i]} != dir* ]] && rm "$MNT/${P[i]}"; done
  # A directory's own mtime moves as its entries go, so set it again just before removing it.
  for i in "${!P[@]}"; do
    [[ -n ${D[i]} && ${K[i]} == dir* ]] || continue
    printf '%s\t%s\n' "$(tr -cd / <<<"${P[i]}" | wc -c)" "$i"
  done | sort -rn | while IFS=$'\t' read -r _ i; do
    touch -m -d "@${T[i]}" "$MNT/${P[i]}"; rmdir "$MNT/${P[i]}"
  done
  touch_dirs live
}

# What ntfsinfo says about a record, as "residentUnnamed flags size init dataRecords named
# attrlist fragments siFlags namespaces".
record_facts() {
  ntfsinfo -v -i "$1" "$IMG" 2>/dev/null | awk '
    /^Dumping attribute / { t = $3; r = $(NF-1); res = ""; nm = -1; if (t == "$ATTRIBUTE_LIST") al = 1; next }
    t == "$STANDARD_INFORMATION" && /File attributes:/ && si == "" { si = $NF; gsub(/[()]/, "", si) }
    t == "$DATA" && /^\tResident:/ { res = $2 }
    t == "$DATA" && /^\tName length:/ { nm = $3; if (nm != 0) named++; else { if (ur == "") ur = res; recs[r] = 1 } }
    t == "$DATA" && nm == 0 && /^\tAttribute flags:/ && df == "" { df = $3 }
    t == "$DATA" && nm == 0 && /^\tData size:/ && ds == "" { ds = $3 }
    t == "$DATA" && nm == 0 && /^\tInitialized size:/ && is == "" { is = $3 }
    t == "$DATA" && nm == 0 && /^Total runs:/ { f = $NF; sub(/\)/, "", f); frags += f }
    t == "$FILE_NAME" && /^\tNamespace:/ { sub(/^\tNamespace:[ \t]*/, ""); gsub(/ /, ""); ns = ns "," $0 }
    END { n = 0; for (k in recs) n++
          print (ur == "" ? "-" : ur), (df == "" ? "0" : df), (ds == "" ? 0 : ds), (is == "" ? -1 : is),
                n, named + 0, al + 0, frags + 0, (si == "" ? "0" : si), ns "," }'
}

# Every tag in a rows file must be true of the record as ntfsinfo reads it.
verify_kinds() {
  local rec state kind size hash mtime name path bad=0
  while IFS=$'\t' read -r rec state kind size hash mtime name path; do
    [[ $kind == dir* ]] && continue
    local res df ds is nrec named al frags si ns tag ok
    read -r res df ds is nrec named al frags si ns < <(record_facts "$rec")
    for tag in ${kind//,/ }; do
      ok=1
      case $tag in
        resident) [[ $res == Yes ]] || ok=0 ;;
        nonresident) [[ $res == No ]] || ok=0 ;;
        fragmented) [[ $res == No ]] && ((frags >= 3)) || ok=0 ;;
        sparse) (((df & 0x8000) != 0)) || ok=0 ;;
        big-sparse) (((df & 0x8000) != 0 && size > (1 << 32))) || ok=0 ;;
        compressed) (((si & 0x800) != 0)) || ok=0 ;;
        encrypted) (((si & 0x4000) != 0)) || ok=0 ;;
        uninit) ((is >= 0 && is < ds)) || ok=0 ;;
        named-stream) ((named > 0)) || ok=0 ;;
        attrlist) ((al == 1)) || ok=0 ;;
        attrlist-data) ((al == 1 && nrec >= 2)) || ok=0 ;;
        name-case) [[ $ns == ,POSIX, ]] || ok=0 ;;
        name-83) [[ $ns == ,Win32\&DOS, ]] || ok=0 ;;
        name-dos) [[ $ns == *,Win32,* && $ns == *,DOS,* ]] || ok=0 ;;
      esac
      if ((!ok)); then
        echo "record $rec ($path) is not $tag: res=$res flags=$df size=$ds init=$is records=$nrec named=$named attrlist=$al fragments=$frags si=$si names=$ns" >&2
        bad=1
      fi
    done
  done <"$1"
  return $bad
}

# Sets the encrypted bit in a record's $STANDARD_INFORMATION. ntfs-3g cannot make encrypted
# files, but readers decide on this flag alone.
flag_encrypted() {
  local rec=$1 off=$((MFTOFF + $1 * RS))
  [[ $(dd if="$IMG" bs=1 skip="$off" count=4 status=none) == FILE && $(u $((off + 0x2C)) 4) == "$rec" ]] ||
    { echo "record $rec is not where the MFT's first run puts it" >&2; return 1; }
  local a v p
  a=$(u $((off + 0x14)) 2)
  [[ $(u $((off + a)) 4) == 16 ]] || { echo "record $rec does not start with \$STANDARD_INFORMATION" >&2; return 1; }
  v=$(u $((off + a + 0x14)) 2)
  p=$((off + a + v + 0x20))
  (((p - off) % 512 <= 506)) || { echo "flags of record $rec sit under an update sequence slot" >&2; return 1; }
  local f=$(($(u "$p" 4) | 0x4000))
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((f & 255)) $((f >> 8 & 255)) $((f >> 16 & 255)) $((f >> 24 & 255)))" |
    dd of="$IMG" bs=1 seek="$p" conv=notrunc status=none
}

# Record numbers, states and mtimes as The Sleuth Kit reads them must match ntfs-3g's.
verify_tsk() {
  fls -r -p "$IMG" >"$W/fls" 2>/dev/null
  awk -F'\t' '{ h = $1; d = (h ~ / \* /) ? "deleted" : "live"; sub(/:$/, "", h)
                n = split(h, a, " "); id = a[n]; sub(/[-(].*/, "", id); print id "\t" d "\t" $2 }' "$W/fls" >"$W/tsk"
  local rec state kind size hash mtime name path bad=0
  while IFS=$'\t' read -r rec state kind size hash mtime name path; do
    local t
    t=$(istat -z UTC "$IMG" "$rec" | sed -n 's/^File Modified:\t*\([^.]*\).*/\1/p' | head -n1)
    if [[ $(date -u -d "$t" +%s) != "$mtime" ]]; then
      echo "istat gives record $rec ($path) the mtime $t, not @$mtime" >&2
      bad=1
    fi
    if [[ $kind == *extents-unlisted* ]] && (($(istat "$IMG" "$rec" | grep -c '^Type: 128-.*MFT Entry') != 1)); then
      echo "the attribute list of deleted record $rec ($path) still lists several \$DATA extents" >&2
      bad=1
    fi
    grep -qxF "$rec"$'\t'"$state"$'\t'"$path" "$W/tsk" && continue
    [[ $kind == *orphan* ]] && grep -q "^$rec"$'\t'"$state"$'\t'"\\\$OrphanFiles/" "$W/tsk" && continue
    # A deleted file whose names sat in extension records has no name left for fls.
    if [[ $state == deleted && $kind == *attrlist* ]] && istat "$IMG" "$rec" | grep -qx 'Not Allocated File'; then
      continue
    fi
    echo "fls does not show $path as $state record $rec: $(awk -F'\t' -v p="$path" '$3 == p' "$W/tsk" | tr '\t\n' ' ;')" >&2
    bad=1
  done <"$W/rows"
  return $bad
}

write_info() {
  local bps spc cs cpr rs cpi ibs mftlcn sectors
  bps=$(u 11 2); spc=$(u 13 1)
  ((spc > 128)) && spc=$((1 << (256 - spc)))
  cs=$((bps * spc))
  cpr=$(s8 64); if ((cpr < 0)); then rs=$((1 << -cpr)); else rs=$((cpr * cs)); fi
  cpi=$(s8 68); if ((cpi < 0)); then ibs=$((1 << -cpi)); else ibs=$((cpi * cs)); fi
  mftlcn=$(u 48 8); sectors=$(u 40 8)
  local m; m=$(ntfsinfo -m "$IMG" 2>/dev/null)
  field() { sed -n "s/^\t$1: *//p" <<<"$m" | head -n1; }
  local want
  for want in "Sector Size=$bps" "Cluster Size=$cs" "MFT Record Size=$rs" "Index Block Size=$ibs" \
    "LCN of Data Attribute for FILE_MFT=$mftlcn"; do
    [[ $(field "${want%=*}") == "${want#*=}" ]] || { echo "boot sector and ntfsinfo disagree on ${want%=*}" >&2; return 1; }
  done
  local mftsize
  mftsize=$(ntfsinfo -i 0 "$IMG" | awk '/^Dumping attribute/ { t = $3 } t == "$DATA" && /Data size:/ { print $3; exit }')
  local tsk=no
  fsstat "$IMG" >/dev/null 2>&1 && tsk=yes
  {
    echo "sectorSize=$bps"
    echo "clusterSize=$cs"
    echo "fileRecordSize=$rs"
    echo "indexBlockSize=$ibs"
    echo "mftOffset=$((mftlcn * cs))"
    echo "ntfsVersion=$(field 'Volume Version')"
    echo "recordCount=$((mftsize / rs))"
    echo "volumeName=$(field 'Volume Name')"
    echo "volumeSize=$((sectors * bps))"
    echo "tsk=$tsk"
  } >"$W/info"
  MFTOFF=$((mftlcn * cs)) RS=$rs TSK=$tsk
}

build_image() {
  local t0=$SECONDS name=$1 opts=$2 size=$3 extras=$4 label=${5:-vantreo-$1}
  W=$WORK/$name IMG=$WORK/$name/$name.img MNT=$WORK/$name/mnt NTFS3G_PID=
  mkdir -p "$MNT"
  trap drop_mount EXIT
  truncate -s "$size" "$IMG"
  # shellcheck disable=SC2086
  mkntfs -q -F -f -T $opts -L "$label" "$IMG" >"$W/mkntfs.log" 2>&1 || { cat "$W/mkntfs.log" >&2; return 1; }
  write_info
  CS=$(sed -n 's/^clusterSize=//p' "$W/info")

  mount_vol
  if [[ $extras == big ]]; then
    big_set
  elif [[ $extras == paths ]]; then
    paths_set
  else
    common_set
    case $extras in
      rich) rich_set ;;
      links) links_set ;;
      sealed) put sealed.bin nonresident,encrypted "" rand $((3 * CS + 1)) ;;
      stride) stride_set ;;
      claims) claims_set ;;
      damaged) damaged_set ;;
    esac
    [[ $extras == nofrag || $extras == stride || $extras == claims || $extras == damaged ]] || frag_set
  fi
  record_rows
  unmount_vol

  grep -v ',encrypted' "$W/rows" >"$W/rows.plain" || true
  verify_kinds "$W/rows.plain"
  # ntfsinfo shows nothing of a deleted record: istat found the victims' clusters instead.
  if [[ $extras == claims ]]; then cat "$W/claims.rows" >>"$W/rows"; fi

  mount_vol
  delete_marked
  unmount_vol
  [[ $extras == paths ]] && reuse_set

  write_info
  local rec kind
  while IFS=$'\t' read -r rec _ kind _; do
    [[ ,$kind, == *,encrypted,* ]] && flag_encrypted "$rec"
  done <"$W/rows"
  grep ',encrypted' "$W/rows" >"$W/rows.sealed" || true
  verify_kinds "$W/rows.sealed"
  [[ $TSK == yes ]] && verify_tsk
  # Last: The Sleuth Kit refuses a record whose size passes its allocation.
  if [[ $extras == damaged ]]; then damage_sizes; fi

  {
    printf 'record\tstate\tkind\tsize\tsha256\tmtime\tname\n'
    cut -f1-7 "$W/rows" | sort -n -s -k1,1
  } >"$W/manifest"
  { printf 'record\tstream\tsize\tsha256\n'; cat "$W/streams"; } >"$W/streams.tsv"
  fallocate -d "$IMG" 2>/dev/null || true # the zero fillers need no disk
  mv "$IMG" "$OUT/$name.img"
  mv "$W/manifest" "$OUT/$name.manifest"
  mv "$W/streams.tsv" "$OUT/$name.streams"
  mv "$W/info" "$OUT/$name.info"
  echo "$name made in $((SECONDS - t0)) s"
}

# ---- all images in parallel ------------------------------------------------------------------

start=$SECONDS
pids=() names=()
trap 'kill "${pids[@]}" 2>/dev/null' INT TERM
for spec in "${IMAGES[@]}"; do
  read -r name opts size extras label <<<"$spec"
  mkdir -p "$WORK/$name"
  (set -euo pipefail; build_image "$name" "$opts" "$size" "$extras" "$label") >"$WORK/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[i]}"; then
    echo "image ${names[i]} failed:" >&2
    tail -n 30 "$WORK/${names[i]}.log" >&2
    failed=1
  else
    tail -n 1 "$WORK/${names[i]}.log"
  fi
done
((failed)) && exit 1

{
  echo "$HASH"
  for n in "${names[@]}"; do printf '%s\n' "$n.img" "$n.manifest" "$n.streams" "$n.info"; done
} >"$STAMP"
rm -rf "$WORK"
echo "made ${#names[@]} images in $OUT in $((SECONDS - start)) s"
