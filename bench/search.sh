#!/usr/bin/env bash
# The search for volumes on a disk with no partition table (vantreo-cli info --search) against
# dd of the same disk into /dev/null in reads of the same size. Not a test: CI does not run it.
#
#   bench/search.sh [--build DIR] [--runs N]
#
# The disks, made once in bench/cache/search/:
#   full.img        2 GiB of pseudo-random bytes (as an old disk holds), with NTFS volumes of 256 MiB
#                   at sector 2048 and at the unaligned sector 2097249, and the MBR zeroed
#   sparse-NG.img   N GiB (1, 4, 16), all holes but one 64 MiB NTFS volume at its end
# Times are medians of N rounds; warm: the disk in the page cache (both read at memory speed);
# cold: the file's pages dropped before each run (dd iflag=nocache), so both read the disk.
# Holes read as zeros from no disk, cold or warm.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=build
runs=3
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "search.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case $build in /*) ;; *) build="$repo/$build" ;; esac
cli="$build/vantreo-cli"
[ -x "$cli" ] || { echo "search.sh: $cli not found; build it first" >&2; exit 2; }
for t in mkntfs openssl dd bc; do command -v "$t" >/dev/null || { echo "search.sh: missing $t" >&2; exit 2; }; done

cache="$here/cache/search"
mkdir -p "$cache"
piece=$((8 << 20)) # VolumeSearch::kPieceBytes

put_volume() { # DISK BYTE MIB
  local vol=$cache/vol.tmp
  rm -f "$vol"
  truncate -s "$3M" "$vol"
  mkntfs -q -F -Q -L bench "$vol" >/dev/null 2>&1
  dd if="$vol" of="$1" bs=1M seek="$2" oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f "$vol"
}

if [ ! -f "$cache/full.img" ]; then
  echo "making full.img"
  openssl enc -aes-128-ctr -K 00112233445566778899aabbccddeeff -iv 0 -in /dev/zero 2>/dev/null |
    head -c $((2 << 30)) >"$cache/full.tmp" || true
  put_volume "$cache/full.tmp" $((2048 * 512)) 256
  put_volume "$cache/full.tmp" $((2097249 * 512)) 256
  dd if=/dev/zero of="$cache/full.tmp" bs=512 count=1 conv=notrunc status=none
  mv "$cache/full.tmp" "$cache/full.img"
fi
for g in 1 4 16; do
  img=$cache/sparse-${g}G.img
  [ -f "$img" ] && continue
  echo "making sparse-${g}G.img"
  truncate -s "${g}G" "$img.tmp"
  put_volume "$img.tmp" $(((g << 30) - (65 << 20))) 64
  mv "$img.tmp" "$img"
done

drop() { dd if="$1" iflag=nocache count=0 status=none; }
# Seconds of one run of the command, the file's cache dropped first when asked.
timed() { # COLD FILE COMMAND...
  local cold=$1 file=$2 start end
  shift 2
  ((cold)) && drop "$file"
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

rows=()
measure() { # LABEL COLD FILE
  local label=$1 cold=$2 file=$3 i s d ss=() ds=() rs=()
  ((cold)) || cat "$file" >/dev/null
  for ((i = 0; i < runs; ++i)); do
    s=$(timed "$cold" "$file" "$cli" info --search "$file")
    d=$(timed "$cold" "$file" dd if="$file" of=/dev/null bs="$piece")
    ss+=("$s") ds+=("$d") rs+=("$(echo "scale=4; $s / $d" | bc)")
  done
  s=$(printf '%s\n' "${ss[@]}" | median)
  d=$(printf '%s\n' "${ds[@]}" | median)
  local r
  r=$(printf '%s\n' "${rs[@]}" | median)
  rows+=("| $label | $(printf '%.3f' "$s") s | $(printf '%.3f' "$d") s | $(printf '%.2f' "$r")× |")
  echo "${rows[-1]}"
}

load_start=$(cut -d" " -f1-3 /proc/loadavg)
measure "2 GiB, full, warm" 0 "$cache/full.img"
measure "2 GiB, full, cold" 1 "$cache/full.img"
for g in 1 4 16; do measure "${g} GiB sparse" 0 "$cache/sparse-${g}G.img"; done
load_end=$(cut -d" " -f1-3 /proc/loadavg)

echo
echo "| disk | info --search | dd bs=8M | ratio (median of the rounds') |"
echo "|---|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
echo
echo "$runs rounds, $(nproc) cores, load average $load_start at the start, $load_end at the end"
echo "found on full.img: $("$cli" info --search "$cache/full.img" 2>/dev/null | sed -n 's/^Found by searching every sector: //p')"
