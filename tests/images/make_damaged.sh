#!/usr/bin/env bash
# Makes small NTFS volumes with ntfs-3g, each damaged in one way after its files were made and
# some deleted, for damaged_test.sh. Usage: make_damaged.sh OUTDIR   (root and /dev/fuse)
#
# For each image NAME, OUTDIR gets:
#   NAME.img     the damaged volume (part: a disk with an MBR and one partition)
#   NAME.truth   TSV with a header line, one row per file or folder made:
#                  record  MFT record (ntfs-3g's inode number)
#                  state   live | deleted | lost (deleted, its record wiped by the damage); after a
#                          quick format (quick, quick64k), as it was before the format, or lost when
#                          the format overwrote its record or any of its data, or the new volume
#                          holds any of its clusters (a folder: its record); the new volume's own
#                          files (quick64k) lie in /new, its live ones marked new
#                  kind    file | dir
#                  size    bytes of data (0 for folders)
#                  sha256  of the data, taken before any deletion ("-" for folders)
#                  path    from the volume's root, "/docs/a.txt"
#   NAME.damage  key=value lines: damage (boot | mft16 | mid128 | quick | quick64k: a quick format,
#                mkntfs -Q with 4 KiB or 64 KiB clusters, over the volume), sectorSize, offset (of the volume in
#                the image), first and count (records zeroed), inUse (records zeroed that were in
#                use, space-separated), tsk (yes when The Sleuth Kit reads the damaged image)
# For each disk DISK whose partition table is damaged (several volumes, see DISKS), OUTDIR gets:
#   DISK.img     the disk
#   DISK.truth   the columns above and a seventh, volume: the volume's number, by where it starts
#   DISK.damage  damage=table, sectorSize, and volumes: one OFFSET:BYTES:BOOT word per volume in
#                the order of their numbers, BOOT the boot sectors left (both | backup)
# Contents come from AES-CTR streams keyed by each file's name: the same on every run. Nothing is
# written after the deletions, so every deleted file the damage left is intact.
set -euo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 1 ]] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
SELF=$(readlink -f "$0")
. "$(dirname "$SELF")/../../tools/ntfs3g.sh"

for t in mkntfs ntfs-3g istat blkls cmp sfdisk fdisk openssl dd stat sha256sum mountpoint flock; do
  command -v "$t" >/dev/null || { echo "missing $t: apt-get install ntfs-3g sleuthkit fdisk openssl" >&2; exit 2; }
done
[[ $(id -u) -eq 0 && -c /dev/fuse ]] || { echo "need root and /dev/fuse to mount with ntfs-3g" >&2; exit 2; }

# name   damage    mkntfs options
IMAGES=(
  "boot512   boot     -s512  -c4096"
  "boot4k    boot     -s4096 -c4096"
  "part      boot     -s512  -c4096"
  "mft16     mft16    -s512  -c4096"
  "mid128    mid128   -s512  -c4096"
  "quick     quick    -s512  -c4096"
  "quick64k  quick64k -s512  -c4096"
)
VOLUME_BYTES=$((6 << 20))
PART_START=2048 # sectors of 512 bytes

exec 9>"$OUT/.lock"
flock 9
# shellcheck source=stamp.sh
source "$(dirname "$SELF")/stamp.sh"
if fixtures_fresh "$OUT" "$SELF"; then echo "damaged images in $OUT are up to date"; exit 0; fi
rm -f "$STAMP"

GEN_SALT= # told apart: the volumes of one disk hold the same names
gen() { # NAME BYTES: the file's contents, the same on every run
  local key
  key=$(printf '%s%s' "$GEN_SALT" "$1" | sha256sum | cut -c1-32)
  openssl enc -aes-128-ctr -K "$key" -iv 0 -in /dev/zero 2>/dev/null | head -c "$2" || true
}
u() { od -An -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

ROWS=()
put() { # PATH BYTES
  gen "$1" "$2" >"$MNT$1"
  ROWS+=("$(stat -c %i "$MNT$1")	live	file	$2	$(sha256sum <"$MNT$1" | cut -c1-64)	$1")
}
put_dir() {
  mkdir "$MNT$1"
  ROWS+=("$(stat -c %i "$MNT$1")	live	dir	0	-	$1")
}
# Marks PATH deleted in the rows and removes it from the volume.
del() {
  local i
  for i in "${!ROWS[@]}"; do
    IFS=$'\t' read -r _ _ kind _ _ path <<<"${ROWS[$i]}"
    [[ $path == "$1" ]] && ROWS[$i]=${ROWS[$i]/	live	/	deleted	}
  done
  if [[ -d $MNT$1 ]]; then rmdir "$MNT$1"; else rm "$MNT$1"; fi
}

# Folders and files in several sizes (resident, one and several clusters); delete_some deletes
# about half, among them a whole folder.
populate() {
  local i
  put_dir /docs
  put_dir /docs/old
  put_dir /photos
  for i in 1 2 3 4 5 6; do
    put "/docs/report-$i.txt" $((i * 1900 - 1500))
    put "/photos/img-$i.bin" $((i * 9000 + 13))
    put "/root-$i.dat" $((i * 333))
  done
  for i in 1 2 3; do put "/docs/old/notes-$i.txt" $((i * 5000 + 7)); done
  put /photos/big.bin $((600 * 1024 + 5))
}
# Deletes after all is made: a file made later would take a deleted one's record.
delete_some() {
  local i
  for i in 1 3 5; do del "/docs/report-$i.txt"; del "/photos/img-$i.bin"; done
  for i in 2 4 6; do del "/root-$i.dat"; done
  del /photos/big.bin
  for i in 1 2 3; do del "/docs/old/notes-$i.txt"; done
  del /docs/old
}

# Enough small files that 128 records in the middle of $MFT hold live and deleted ones.
populate_many() {
  local i
  put_dir /many
  for i in $(seq 1 300); do put "/many/f-$i.txt" $((40 + i % 50)); done
}
delete_many() {
  local i
  for i in $(seq 3 3 300); do del "/many/f-$i.txt"; done
}

# Files of several clusters in records past those the 64 KiB format overwrites.
populate_late() {
  local i
  put_dir /late
  for i in $(seq 1 24); do put "/late/big-$i.bin" $((i * 4100 + 900)); done
}
delete_late() {
  local i
  for i in $(seq 2 3 24); do del "/late/big-$i.bin"; done
}

# The byte of the volume where record N lies, through $MFT's runs as istat lists them.
record_at() { # IMAGE N RECORD_SIZE CLUSTER
  local vcn=$(($2 * $3 / $4)) lcn
  lcn=$(istat "$1" 0 | awk -v want="$vcn" '/^Type: \$DATA/ { on = 1; n = 0; next } /^Type:/ { on = 0 }
    on { for (i = 1; i <= NF; ++i) { if (n == want) { print $i; exit } ++n } }')
  echo $((lcn * $4 + $2 * $3 % $4))
}

# After a quick format: each file whose record and data the format left as they were, and none of
# whose clusters the new volume holds, keeps its state; the others are lost. A folder is lost
# with its record: its files lie in the orphan folder then.
quick_truth() { # BEFORE AFTER RECORD_SIZE OLD_CLUSTER NEW_CLUSTER
  local before=$1 after=$2 recsize=$3 old=$4 new=$5 i rec state kind at lcn held
  declare -A used=()
  while IFS='|' read -r lcn state; do [[ $state == a ]] && used[$lcn]=1; done < <(blkls -l -a "$after" | tail -n +4)
  for i in "${!ROWS[@]}"; do
    IFS=$'\t' read -r rec state kind _ <<<"${ROWS[$i]}"
    at=$(record_at "$before" "$rec" "$recsize" "$old")
    held=1
    cmp -s <(dd if="$before" bs="$recsize" skip="$at" iflag=skip_bytes count=1 status=none) \
      <(dd if="$after" bs="$recsize" skip="$at" iflag=skip_bytes count=1 status=none) || held=0
    if ((held)) && [[ $kind == file ]]; then
      for lcn in $(istat "$before" "$rec" | awk '/^Type: \$DATA \(128-/ { on = 1; next } /^Type:/ { on = 0 }
          on { for (j = 1; j <= NF; ++j) print $j }'); do
        [[ -n ${used[$((lcn * old / new))]:-} ]] && { held=0; break; }
        cmp -s <(dd if="$before" bs="$old" skip="$lcn" count=1 status=none) \
          <(dd if="$after" bs="$old" skip="$lcn" count=1 status=none) || { held=0; break; }
      done
    fi
    ((held)) || ROWS[$i]=${ROWS[$i]/	$state	/	lost	}
  done
}

make_one() { # NAME DAMAGE MKNTFS-OPTIONS...
  local name=$1 damage=$2
  shift 2
  local work=$OUT/.work-$name
  rm -rf "$work"
  mkdir -p "$work"
  local vol=$work/vol.img
  truncate -s "$VOLUME_BYTES" "$vol"
  local hidden=()
  [[ $name == part ]] && hidden=(-p "$PART_START" -H 255 -S 63)
  mkntfs -q -F -f -L "damaged-$name" "${hidden[@]}" "$@" "$vol" >"$work/mkntfs.log" 2>&1 ||
    { cat "$work/mkntfs.log" >&2; exit 1; }
  MNT=$NTFS3G_MNT # ntfs3g_scratch's, released on any exit
  ROWS=()
  NTFS3G_LOG=$work/ntfs-3g.log
  ntfs3g_mount "$vol" noatime
  populate
  [[ $damage == mid128 || $damage == quick64k ]] && populate_many
  [[ $damage == quick64k ]] && populate_late
  delete_some
  [[ $damage == mid128 || $damage == quick64k ]] && delete_many
  [[ $damage == quick64k ]] && delete_late
  ntfs3g_umount

  local sector cluster recsize mft
  sector=$(u "$vol" 11 2)
  cluster=$((sector * $(u "$vol" 13 1)))
  local c
  c=$(od -An -t d1 -j 64 -N 1 "$vol" | tr -d ' ')
  if ((c > 0)); then recsize=$((cluster * c)); else recsize=$((1 << -c)); fi
  mft=$(($(u "$vol" 48 8) * cluster))

  local first=0 count=0 inuse="" tsk=no offset=0
  case $damage in
    boot) dd if=/dev/zero of="$vol" bs="$sector" count=1 conv=notrunc status=none ;;
    mft16)
      first=0 count=16
      dd if=/dev/zero of="$vol" bs=$((16 * recsize)) seek="$mft" oflag=seek_bytes count=1 conv=notrunc status=none
      ;;
    mid128)
      # The middle of the records the files took.
      local low=999999 high=0 r
      for r in "${ROWS[@]}"; do
        r=${r%%	*}
        ((r < low)) && low=$r
        ((r > high)) && high=$r
      done
      first=$(((low + high) / 2 - 64)) count=128
      for ((r = first; r < first + count; ++r)); do
        dd if=/dev/zero of="$vol" bs="$recsize" seek="$(record_at "$vol" "$r" "$recsize" "$cluster")" \
          oflag=seek_bytes count=1 conv=notrunc status=none
      done
      tsk=yes
      ;;
    quick | quick64k)
      local newcluster=4096
      [[ $damage == quick64k ]] && newcluster=65536
      cp "$vol" "$work/before.img"
      mkntfs -q -F -f -Q -L "damaged-$name" -s512 -c"$newcluster" "$vol" >"$work/mkntfs.log" 2>&1 ||
        { cat "$work/mkntfs.log" >&2; exit 1; }
      # The 64 KiB volume in use: its files take clusters the old ones held, and one is deleted.
      local old_rows=("${ROWS[@]}") new_rows=()
      if [[ $damage == quick64k ]]; then
        ROWS=()
        ntfs3g_mount "$vol" noatime
        put_dir /new
        for i in 1 2 3; do put "/new/n-$i.bin" $((i * 300000 + 11)); done
        del /new/n-2.bin
        ntfs3g_umount
        new_rows=("${ROWS[@]}")
        for i in "${!new_rows[@]}"; do new_rows[$i]=${new_rows[$i]/	live	/	new	}; done
      fi
      ROWS=("${old_rows[@]}")
      quick_truth "$work/before.img" "$vol" "$recsize" "$cluster" "$newcluster"
      ROWS+=("${new_rows[@]}")
      rm -f "$work/before.img"
      ;;
  esac
  # Rows of records the damage wiped: deleted ones are lost, live ones are what the scan must name.
  local i rec state
  for i in "${!ROWS[@]}"; do
    IFS=$'\t' read -r rec state _ <<<"${ROWS[$i]}"
    ((count > 0 && rec >= first && rec < first + count)) || continue
    if [[ $state == deleted ]]; then ROWS[$i]=${ROWS[$i]/	deleted	/	lost	}; else inuse+="${inuse:+ }$rec"; fi
  done

  if [[ $name == part ]]; then
    # A disk with room after the partition: the backup lies at the end of the partition, not of the disk.
    offset=$((PART_START * 512))
    truncate -s $((offset + VOLUME_BYTES + (1 << 20))) "$work/disk.img"
    printf 'label: dos\nstart=%d, size=%d, type=7\n' "$PART_START" $((VOLUME_BYTES / 512)) |
      sfdisk -q "$work/disk.img" >/dev/null
    dd if="$vol" of="$work/disk.img" bs=1M seek="$offset" oflag=seek_bytes conv=notrunc,sparse status=none
    mv "$work/disk.img" "$vol"
  fi
  mv "$vol" "$OUT/$name.img"
  { printf 'record\tstate\tkind\tsize\tsha256\tpath\n'; printf '%s\n' "${ROWS[@]}"; } >"$OUT/$name.truth"
  printf 'damage=%s\nsectorSize=%s\noffset=%s\nfirst=%s\ncount=%s\ninUse=%s\ntsk=%s\n' \
    "$damage" "$sector" "$offset" "$first" "$count" "$inuse" "$tsk" >"$OUT/$name.damage"
  rm -rf "$work"
}

# name    table  sector  damage                    volumes: start (sectors) and sectors each
# mbr2: the MBR's entries zeroed (its signature stays), the second volume at an unaligned sector.
# gpt2: a GPT whose headers (first and backup) are both zeroed; its entry arrays stay.
# gpt4k: the same in 4096-byte sectors, and the first volume's boot sector zeroed too.
DISKS=(
  "mbr2   dos  512   entries        2048:12288 208909:12288"
  "gpt2   gpt  512   headers        2048:12288 22528:12288"
  "gpt4k  gpt  4096  headers,boot1  256:1536 2048:1536"
)

# A volume of SECTORS sectors starting at sector START of the disk, populated as the others are;
# its rows go to DISK_ROWS with the volume's number.
make_volume() { # WORK NUMBER SECTOR START SECTORS
  local work=$1 n=$2 sector=$3 start=$4 sectors=$5 row
  local vol=$work/vol$n.img
  truncate -s $((sector * sectors)) "$vol"
  mkntfs -q -F -f -L "volume-$n" -p "$start" -H 255 -S 63 -s "$sector" -c 4096 "$vol" >"$work/mkntfs.log" 2>&1 ||
    { cat "$work/mkntfs.log" >&2; exit 1; }
  MNT=$NTFS3G_MNT
  ROWS=()
  GEN_SALT=volume-$n
  NTFS3G_LOG=$work/ntfs-3g.log
  ntfs3g_mount "$vol" noatime
  populate
  delete_some
  ntfs3g_umount
  GEN_SALT=
  for row in "${ROWS[@]}"; do DISK_ROWS+=("$row	$n"); done
}

make_disk() { # NAME TABLE SECTOR DAMAGE START:SECTORS...
  local name=$1 table=$2 sector=$3 damage=$4
  shift 4
  local work=$OUT/.work-$name spec start sectors end=0 n=0 words=""
  rm -rf "$work"
  mkdir -p "$work"
  for spec in "$@"; do
    start=${spec%:*} sectors=${spec#*:}
    ((start + sectors > end)) && end=$((start + sectors))
  done
  local disk=$work/disk.img
  # Room after the last volume: its backup boot sector is not the disk's last sector.
  truncate -s $(((end + 256) * sector)) "$disk"
  DISK_ROWS=()
  local script=""
  for spec in "$@"; do
    start=${spec%:*} sectors=${spec#*:}
    n=$((n + 1))
    make_volume "$work" "$n" "$sector" "$start" "$sectors"
    if [[ $table == dos ]]; then
      script+="start=$start, size=$sectors, type=7"$'\n'
    else
      script+="n\n$n\n$start\n+$((sectors - 1))\n"
    fi
  done
  if [[ $table == dos ]]; then
    printf 'label: dos\n%s' "$script" | sfdisk -q "$disk" >/dev/null
  else
    printf 'g\n%bw\n' "$script" | fdisk -b "$sector" "$disk" >/dev/null 2>&1
    fdisk -b "$sector" -l "$disk" | grep -q "Disklabel type: gpt" || { echo "fdisk made no GPT on $disk" >&2; exit 1; }
  fi
  n=0
  for spec in "$@"; do
    start=${spec%:*} sectors=${spec#*:}
    n=$((n + 1))
    dd if="$work/vol$n.img" of="$disk" bs=1M seek=$((start * sector)) oflag=seek_bytes conv=notrunc,sparse status=none
    local boot=both
    if [[ $damage == *boot$n* ]]; then
      dd if=/dev/zero of="$disk" bs="$sector" seek="$start" count=1 conv=notrunc status=none
      boot=backup
    fi
    words+="${words:+ }$((start * sector)):$((sectors * sector)):$boot"
  done
  local last=$(($(stat -c %s "$disk") / sector - 1))
  case $damage in
    entries*) dd if=/dev/zero of="$disk" bs=1 seek=446 count=64 conv=notrunc status=none ;;
    headers*)
      dd if=/dev/zero of="$disk" bs="$sector" seek=1 count=1 conv=notrunc status=none
      dd if=/dev/zero of="$disk" bs="$sector" seek="$last" count=1 conv=notrunc status=none
      ;;
  esac
  mv "$disk" "$OUT/$name.img"
  { printf 'record\tstate\tkind\tsize\tsha256\tpath\tvolume\n'; printf '%s\n' "${DISK_ROWS[@]}"; } >"$OUT/$name.truth"
  printf 'damage=table\nsectorSize=%s\nvolumes=%s\n' "$sector" "$words" >"$OUT/$name.damage"
  rm -rf "$work"
}

ntfs3g_scratch
outputs=()
for spec in "${IMAGES[@]}"; do
  read -r n d opts <<<"$spec"
  # shellcheck disable=SC2086 # the options are words
  make_one "$n" "$d" $opts
  outputs+=("$n.img" "$n.truth" "$n.damage")
  echo "made $n"
done
for spec in "${DISKS[@]}"; do
  read -r n t sz d vols <<<"$spec"
  # shellcheck disable=SC2086 # the volumes are words
  make_disk "$n" "$t" "$sz" "$d" $vols
  outputs+=("$n.img" "$n.truth" "$n.damage")
  echo "made $n"
done
{ echo "$HASH"; printf '%s\n' "${outputs[@]}"; } >"$STAMP"
