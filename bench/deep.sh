#!/usr/bin/env bash
# deep.sh [BUILD_DIR]: scan --deep after a quick format, against a scan of the same records and
# against dd of the volume. The small image of run.sh (50,000 files in 50 folders, half deleted;
# made once in bench/cache/small) is copied and formatted again with mkntfs -Q, same geometry:
#   scan of the image           the records scanned as $MFT (one scan of that many records)
#   scan --deep of the copy     the same records, found past the new $MFT's end
#   scan --deep=volume          every record-sized place of the volume, read once in order
#   dd of the volume            4 MiB reads, the floor of a read of the whole volume
# Warm page cache; 3 paired rounds, medians. Needs root (the image is made through ntfs-3g).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
cli=$build/vantreo-cli
cache=$here/cache
layout="50000 50 50 1024 64"
dir=$cache/small
if [ ! -f "$dir/stamp" ] || [ "$(cat "$dir/stamp")" != "$layout" ]; then
  # shellcheck disable=SC2086
  "$here/make-image.sh" "$dir" $layout
fi
img=$dir/volume.img
quick=$cache/quick.img
if [ ! -f "$quick" ] || [ "$img" -nt "$quick" ]; then
  cp --sparse=always "$img" "$quick.part"
  mkntfs -q -F -f -Q -c 4096 -L VantreoBench "$quick.part" >/dev/null 2>&1
  mv "$quick.part" "$quick"
fi
cat "$img" "$quick" >/dev/null

seconds() { # COMMAND...: wall time of one run, output dropped
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A runs=(
  [scan]="$cli scan --json $img"
  [deep]="$cli scan --deep --json $quick"
  [volume]="$cli scan --deep=volume --json $quick"
  [dd]="dd if=$quick of=/dev/null bs=4M status=none"
)
order="scan deep volume dd"
declare -A times=()
for what in $order; do seconds ${runs[$what]} >/dev/null; done # once untimed
for round in 1 2 3; do
  for what in $order; do
    # shellcheck disable=SC2086
    times[$what]+="$(seconds ${runs[$what]}) "
  done
done
rows=$("$cli" scan --deep --json "$quick" 2>/dev/null | wc -l)
plain=$("$cli" scan --json "$img" 2>/dev/null | wc -l)
echo "| command | median (s) | rows |"
echo "|---|---:|---:|"
for what in $order; do
  m=$(tr ' ' '\n' <<<"${times[$what]}" | grep . | median)
  times[$what]=$m
  n=-
  [ "$what" = scan ] && n=$plain
  [ "$what" = deep ] || [ "$what" = volume ] && n=$rows
  echo "| \`${runs[$what]//$cache\//}\` | $m | $n |"
done
echo
echo "| ratio | value |"
echo "|---|---:|"
echo "| scan --deep of the old \$MFT area / scan of its records as \$MFT | $(echo "scale=2; ${times[deep]} / ${times[scan]}" | bc) |"
echo "| scan --deep=volume / dd of the volume | $(echo "scale=2; ${times[volume]} / ${times[dd]}" | bc) |"
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
