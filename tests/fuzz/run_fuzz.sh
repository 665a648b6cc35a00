#!/usr/bin/env bash
# Runs the volume fuzzer for a bounded time over its seeds, then the partition table fuzzer; fails
# when either finds a crash, a leak, undefined behaviour, a hang or a broken promise of the reader.
# Usage: tests/fuzz/run_fuzz.sh BUILD_DIR SECONDS [IMAGE_DIR]
#   BUILD_DIR  a build configured with -DVANTREO_FUZZ=ON (volume_fuzzer is built if missing)
#   IMAGE_DIR  optional folder of NTFS images (*.img, as tests/images/make_images.sh makes);
#              each adds a seed cut to its boot sector and the start of its MFT
# Environment: FUZZ_MAX_LEN (bytes, default 131072), FUZZ_WORKERS (parallel jobs, default 1),
#   FUZZ_PARTITION_SECONDS (the partition fuzzer's time, default SECONDS up to 30).
# Findings land in BUILD_DIR/fuzz/artifacts; the grown corpus stays in BUILD_DIR/fuzz/corpus
# (BUILD_DIR/fuzz/partitions/{artifacts,corpus} for partition tables).
set -euo pipefail

[[ $# -ge 2 && $# -le 3 ]] || { echo "usage: $0 BUILD_DIR SECONDS [IMAGE_DIR]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
images=${3:-}
max_len=${FUZZ_MAX_LEN:-131072}
workers=${FUZZ_WORKERS:-1}

fuzzer="$build/volume_fuzzer"
writer="$build/volume_fuzzer_seeds"
if [[ ! -x $fuzzer || ! -x $writer || ! -x $build/partition_fuzzer || ! -x $build/partition_fuzzer_seeds ]]; then
  cmake --build "$build" -j"$(nproc)" --target volume_fuzzer
fi

work="$build/fuzz"
seeds="$work/seeds"
corpus="$work/corpus"
artifacts="$work/artifacts"
rm -rf "$seeds" "$work/artifacts.previous"
# Findings of an earlier run are kept aside, so that this run reports only its own.
[[ -d $artifacts ]] && mv "$artifacts" "$work/artifacts.previous"
mkdir -p "$seeds" "$corpus" "$artifacts"

"$writer" "$seeds"
for f in "$root"/tests/ntfs/regressions/*; do
  [[ -f $f && $f != *.md ]] && cp "$f" "$seeds/regression-$(basename "$f")"
done

# A real image is too big to mutate whole; its boot sector and the first records of its MFT,
# at their own offsets, make a volume the reader opens the same way.
u() { od -An -t"u$2" -j"$3" -N"$2" "$1" | tr -d ' '; }
cut_image() {  # IMAGE SEED
  local img=$1 sector per cluster record_byte record mft cut
  [[ $(od -An -c -j3 -N4 "$img" | tr -d ' ') == NTFS ]] || return 0
  sector=$(u "$img" 2 11)
  per=$(u "$img" 1 13)
  (( per > 128 )) && per=$(( 1 << (256 - per) ))
  cluster=$(( sector * per ))
  record_byte=$(od -An -td1 -j64 -N1 "$img" | tr -d ' ')
  if (( record_byte > 0 )); then record=$(( record_byte * cluster )); else record=$(( 1 << -record_byte )); fi
  mft=$(( $(u "$img" 8 48) * cluster ))
  cut=$(( mft + 64 * record ))
  if (( cut <= max_len )); then head -c "$cut" "$img" > "$2"; fi
}
if [[ -n $images ]]; then
  for img in "$images"/*.img; do
    [[ -f $img ]] && cut_image "$img" "$seeds/image-$(basename "$img")"
  done
fi
# Fresh volumes as mkntfs lays them out, when it is at hand.
mkntfs=$(command -v mkntfs || command -v /usr/sbin/mkntfs || true)
if [[ -n $mkntfs ]]; then
  for c in 512 4096; do
    img="$work/mkntfs-c$c.img"
    rm -f "$img"
    truncate -s 8M "$img"
    if "$mkntfs" -q -F -f -c "$c" -L fuzz "$img" >/dev/null 2>&1; then
      cut_image "$img" "$seeds/mkntfs-c$c.img"
    fi
    rm -f "$img"
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "fuzzing for ${seconds}s with $(ls "$seeds" | wc -l) seeds, max_len $max_len, $workers worker(s)"
options=(
  -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
  -dict="$root/tests/fuzz/ntfs.dict" -artifact_prefix="$artifacts/" -print_final_stats=1
)
if (( workers > 1 )); then
  options+=(-fork="$workers")
fi
status=0
"$fuzzer" "${options[@]}" "$corpus" "$seeds" || status=$?
if (( status != 0 )) || compgen -G "$artifacts/*" >/dev/null; then
  echo "fuzzing found a problem; inputs in $artifacts:" >&2
  ls -l "$artifacts" >&2 || true
  exit 1
fi

# Partition tables: the crafted ones, and real ones as sfdisk writes them on small disks.
part_seconds=${FUZZ_PARTITION_SECONDS:-$(( seconds < 30 ? seconds : 30 ))}
part="$work/partitions"
rm -rf "$part/seeds" "$part/artifacts.previous"
[[ -d $part/artifacts ]] && mv "$part/artifacts" "$part/artifacts.previous"
mkdir -p "$part/seeds" "$part/corpus" "$part/artifacts"
"$build/partition_fuzzer_seeds" "$part/seeds"
sfdisk=$(command -v sfdisk || command -v /usr/sbin/sfdisk || true)
sfdisk_seed() {  # NAME SCRIPT
  local img="$part/seeds/sfdisk-$1.img"
  truncate -s 128K "$img"
  printf '%b' "$2" | "$sfdisk" -q --no-tell-kernel "$img" >/dev/null 2>&1 || rm -f "$img"
}
if [[ -n $sfdisk ]]; then
  sfdisk_seed mbr 'label: dos\nstart=8, size=16, type=7, bootable\nstart=32, size=200, type=5\nstart=40, size=16, type=7\nstart=64, size=16, type=83\nstart=96, size=24, type=7\n'
  sfdisk_seed gpt 'label: gpt\nstart=34, size=32, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=data\nstart=80, size=32, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n'
fi
echo "fuzzing partition tables for ${part_seconds}s with $(ls "$part/seeds" | wc -l) seeds"
status=0
"$build/partition_fuzzer" -max_total_time="$part_seconds" -max_len=131072 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/partition.dict" -artifact_prefix="$part/artifacts/" -print_final_stats=1 \
  "$part/corpus" "$part/seeds" || status=$?
if (( status != 0 )) || compgen -G "$part/artifacts/*" >/dev/null; then
  echo "fuzzing found a problem in partition tables; inputs in $part/artifacts:" >&2
  ls -l "$part/artifacts" >&2 || true
  exit 1
fi
