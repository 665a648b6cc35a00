#!/usr/bin/env bash
# Holds os::PartitionTable against libblkid (blkid -p, partx) and The Sleuth Kit (mmls) on disks
# that sfdisk partitions: MBR with an empty slot and logical partitions, GPT with a gap in its
# numbering and a non-ASCII name, a hybrid MBR, and (as root, on loop devices) both with 4096-byte
# sectors. Every answer must be the same.
# Usage: tests/os/partition_oracle.sh PARTITION_LIST   (the os_partition_list tool)
set -euo pipefail

lister=$1
export PATH="$PATH:/usr/sbin:/sbin" LC_ALL=C.UTF-8
for tool in sfdisk partx blkid mmls; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done

scratch=$(mktemp -d)
loops=()
cleanup() {
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

make_disk() {  # IMAGE SIZE SCRIPT [sfdisk options]
  local img=$1 size=$2 script=$3
  shift 3
  truncate -s "$size" "$img"
  printf '%b' "$script" | sfdisk -q --no-tell-kernel --no-reread "$@" "$img" >/dev/null
}

# libblkid's answer in the lister's form: partx counts in 512-byte sectors whatever the device's.
blkid_view() {  # DISK
  printf '%s\n' "$(blkid -p -o value -s PTTYPE "$1")"
  partx -g -r -o NR,START,SECTORS,TYPE,NAME "$1" | while read -r nr start sectors type name; do
    [[ $type =~ ^0x[0-9a-f]+$ ]] && type=$(printf '0x%02x' "$type")
    printf '%s %s %s %s %b\n' "$nr" $((start * 512)) $((sectors * 512)) "$type" "${name:-}"
  done
}

# The Sleuth Kit's answer: partitions by number, offset and length (MBR slots "0:k" are primary
# k + 1, "t:0" the logical partition of the t-th extended boot record, here 4 + t).
mmls_view() {  # DISK SCHEME SECTOR
  local t
  t=$([[ $2 == gpt ]] && echo gpt || echo dos)
  mmls -t "$t" -b "$3" "$1" | awk -v unit="$3" -v scheme="$t" '
    $1 ~ /^[0-9]+:$/ && $2 != "Meta" && $2 != "-------" {
      if (scheme == "gpt") n = $2 + 1
      else { split($2, s, ":"); n = (s[1] + 0 == 0) ? s[2] + 1 : 4 + s[1] }
      printf "%d %.0f %.0f\n", n, $3 * unit, $5 * unit
    }' | sort -n
}

ours_for_mmls() {  # LISTING: partitions without extended ones, as mmls shows them
  tail -n +2 <<<"$1" | awk '$4 != "0x05" && $4 != "0x0f" && $4 != "0x85" { print $1, $2, $3 }' | sort -n
}

check() {  # WHAT DISK EXPECTED_SCHEME EXPECTED_SECTOR
  local what=$1 disk=$2 ours theirs
  if ! ours=$("$lister" "$disk"); then fail "$what: no table read"; return; fi
  [[ $(head -1 <<<"$ours") == "$3 $4" ]] || fail "$what: scheme and sector $(head -1 <<<"$ours"), not $3 $4"
  theirs=$(blkid_view "$disk")
  diff <(printf '%s\n' "$3"; tail -n +2 <<<"$ours") <(printf '%s\n' "$theirs") >"$scratch/diff" ||
    fail "$what: differs from libblkid (ours <, libblkid >):"$'\n'"$(cat "$scratch/diff")"
  diff <(ours_for_mmls "$ours") <(mmls_view "$disk" "$3" "$4") >"$scratch/diff" ||
    fail "$what: differs from mmls (ours <, mmls >):"$'\n'"$(cat "$scratch/diff")"
  echo "$what: $(($(wc -l <<<"$ours") - 1)) partitions, as libblkid and mmls list them"
}

ntfs=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
mbr_script='label: dos\n'\
'start=2048, size=8192, type=7, bootable\n'\
'start=10240, size=2048, type=83\n'\
'start=12288, size=4096, type=7\n'\
'start=16384, size=100000, type=5\n'\
'start=18432, size=8192, type=7\n'\
'start=28672, size=4096, type=83\n'\
'start=40960, size=8192, type=7\n'
gpt_script='label: gpt\n'\
"start=2048, size=8192, type=$ntfs, name=data\n"\
'start=10240, size=2048\n'\
"start=12288, size=4096, type=$ntfs, name=données\n"\
'start=16384, size=8192, name=last\n'

# MBR: slot 2 emptied, so that 3 and 4 keep their numbers; three logical partitions.
make_disk "$scratch/mbr.img" 64M "$mbr_script"
sfdisk -q --no-tell-kernel --no-reread --delete "$scratch/mbr.img" 2 >/dev/null
check "MBR with logical partitions" "$scratch/mbr.img" dos 512

# GPT: entry 2 emptied.
make_disk "$scratch/gpt.img" 32M "$gpt_script"
sfdisk -q --no-tell-kernel --no-reread --delete "$scratch/gpt.img" 2 >/dev/null
check "GPT" "$scratch/gpt.img" gpt 512

# Hybrid: the protective MBR also lists two of the GPT's partitions.
make_disk "$scratch/hybrid.img" 32M "$gpt_script"
printf 'label: dos\nstart=1, size=2047, type=ee\nstart=2048, size=8192, type=7\nstart=12288, size=4096, type=7\n' |
  sfdisk -q --no-tell-kernel --no-reread --label-nested dos "$scratch/hybrid.img" >/dev/null
check "hybrid MBR" "$scratch/hybrid.img" gpt 512

# 4096-byte sectors: only a loop device has them, so only as root.
if [[ $(id -u) -eq 0 ]] && command -v losetup >/dev/null; then
  for kind in gpt mbr; do
    img="$scratch/$kind-4k.img"
    truncate -s 512M "$img"
    loop=$(losetup -f --show --sector-size 4096 "$img")
    loops+=("$loop")
    script=$([[ $kind == gpt ]] && echo "$gpt_script" || echo "$mbr_script")
    printf '%b' "$script" | sfdisk -q --no-tell-kernel --no-reread "$loop" >/dev/null
    scheme=$([[ $kind == gpt ]] && echo gpt || echo dos)
    check "$kind with 4096-byte sectors" "$loop" "$scheme" 4096
    if [[ $kind == gpt ]]; then
      # The image file says nothing of its sectors: the header is found where they put it.
      [[ $("$lister" "$img") == $("$lister" "$loop") ]] || fail "gpt with 4096-byte sectors: the file reads otherwise"
    fi
  done
else
  echo "4096-byte sectors skipped: loop devices need root"
fi

if ((failures > 0)); then
  echo "$failures difference(s)" >&2
  exit 1
fi
