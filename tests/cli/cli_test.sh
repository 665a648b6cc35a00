#!/usr/bin/env bash
# vantreo-cli under real faults, signals and hostile names, on a small volume made here with
# ntfs-3g: its deleted files carry names made to attack a terminal, a label with an escape
# sequence, known times, and one large file for the stops.
#   options     what the help shows is taken (--partition, --record lists, --version); bad values
#               and sources that hold no volume are exit 2 with what was tried or would do
#   names       the table and messages escape controls and format characters; created names
#               replace controls (bidirectional marks and separators too) with _
#   output      a full or closed standard output is exit 1
#   private     files 0600, new folders 0700
#   times       JSON times carry their UTC offset
#   source      a target folder on the volume being read is refused before anything is made
#   write-back  a full, failing or read-only target; a folder writable but not readable
#   root        an unreadable root record is named, exit 1
#   holes       a deleted file of 256 TiB, one hole but its last bytes: one step, or "too large"
#   limits      a low limit on open descriptors: many workers still recover every file; no thread
#               to be had is named, exit 1
#   workers     the default choice: a worker per core, on rotational storage too
#   stops       SIGINT/SIGTERM/SIGHUP/SIGQUIT mid-file: no cut file under its name, summary, exit
#               128 + the signal; the signals of one stop are one, a deliberate second one ends it
# Usage: cli_test.sh BUILD_DIR     (root for the mounts; parts that need it are skipped otherwise)
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD=$(readlink -f "$1")
CLI=$BUILD/vantreo-cli
FAULTFS=$BUILD/tests/faultfs/faultfs
HERE=$(dirname "$(readlink -f "$0")")
source "$HERE/../faultfs/faultfs.sh"

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2

[[ -x $CLI ]] || { fail "no $CLI"; finish; }
root=0
[[ $(id -u) -eq 0 && -c /dev/fuse ]] && root=1

TMP=$(mktemp -d /var/tmp/vantreo-cli-test.XXXXXX)  # a disk file system, where O_TMPFILE works
chmod 755 "$TMP"
MOUNTS=()
LOOPS=()
STACK=()  # mounts and loop devices of one case, undone last first
unwind() {
  local i
  for ((i = ${#STACK[@]} - 1; i >= 0; i--)); do
    if [[ -b ${STACK[i]} ]]; then losetup -d "${STACK[i]}"
    else umount "${STACK[i]}" 2>/dev/null || fusermount3 -u -z "${STACK[i]}"; fi
  done
  STACK=()
}
cleanup() {
  local m
  unwind 2>/dev/null
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || fusermount3 -u -z "$m" 2>/dev/null; done
  for m in "${LOOPS[@]}"; do losetup -d "$m" 2>/dev/null; done
  [[ -n ${KEEP:-} ]] || rm -rf "$TMP"
}
trap cleanup EXIT
IMG=$TMP/v.img
ESC=$'\e' CR=$'\r'
EVIL=("clear${ESC}[2J${ESC}[Hscreen.txt" "forged${CR}    99  2004-01-01  00:00  row.txt" $'two\nlines.txt'
      $'bidi\u202etxt.exe' $'c1\u009b2Jcsi.txt' $'rlm\u200fline\u2028tag\U000E0041zw\u200b.txt')

# ---- the volume
if ((root)); then
  truncate -s 96M "$IMG"
  mkntfs -q -F -f -L "lab${ESC}[2Jel" "$IMG" >/dev/null 2>&1
  mnt=$TMP/make
  mkdir "$mnt"
  ntfs-3g -o big_writes "$IMG" "$mnt"
  head -c 300000 /dev/urandom >"$mnt/big.bin"
  echo winter >"$mnt/winter.txt"
  echo summer >"$mnt/summer.txt"
  touch -d '2004-02-29 20:00:40 +0100' "$mnt/winter.txt"
  touch -d '2004-07-20 14:00:00 +0200' "$mnt/summer.txt"
  for n in "${EVIL[@]}"; do echo "$n" >"$mnt/$n"; done
  head -c 64M /dev/urandom >"$mnt/large.bin"
  for f in big.bin winter.txt summer.txt large.bin; do sha256sum "$mnt/$f" | cut -c1-64 >"$TMP/$f.sha"; done
  rm -f "$mnt"/*
  umount "$mnt"
  chmod 644 "$IMG"
else
  skip "making the volume needs root and /dev/fuse (ntfs-3g); nothing else can run"
  finish
fi
rec() { "$CLI" scan --json "$IMG" | jq -r --arg n "$1" 'select(.name == $n) | .record'; }
BIG=$(rec big.bin) WINTER=$(rec winter.txt) LARGE=$(rec large.bin)
sha() { sha256sum "$1" | cut -c1-64; }

# ---- options
out=$TMP/opt
mkdir "$out"
"$CLI" --version >"$out.v"; rc=$?
want=$(sed -n 's/^project(Vantreo VERSION \([0-9.]*\).*/\1/p' "$HERE/../../CMakeLists.txt")
check "--version prints the project's version" test $rc -eq 0 -a "$(head -n 1 "$out.v")" = "vantreo-cli $want"
check "--version lists the image formats built in" grep -qx 'image formats: raw, split raw.*' "$out.v"
"$CLI" recover --record "$BIG" "$IMG" --to "$out/1" >"$out.1" 2>&1
check "--record N SOURCE keeps SOURCE for itself" test "$(sha "$out/1/big.bin" 2>/dev/null)" = "$(cat "$TMP/big.bin.sha")"
"$CLI" recover "$IMG" --record "$WINTER,$BIG" --to "$out/2" --record "$LARGE" --record "$BIG" >"$out.2" 2>/dev/null
check "--record repeated and comma-separated, in the order given, each once" \
  test "$(grep -c '^recovered' "$out.2")" = 3 -a "$(awk '{print $2}' "$out.2" | paste -sd,)" = "$WINTER,$BIG,$LARGE"
set -f
for args in "--record $BIG --filter *" ""; do
  # shellcheck disable=SC2086
  "$CLI" recover "$IMG" --to "$out/3" $args >/dev/null 2>&1; rc=$?
  check "recover with [${args:-neither}] is refused (exit 2)" test $rc -eq 2 -a ! -e "$out/3"
done
set +f
disk=$TMP/disk.img
truncate -s 100M "$disk"
echo 'start=2048, type=7' | sfdisk -q "$disk" >/dev/null 2>&1
dd if="$IMG" of="$disk" bs=1M seek=1 conv=notrunc status=none
"$CLI" recover --partition 1 "$disk" --to "$out/4" --record "$BIG" >"$out.4" 2>&1; rc=$?
check "--partition N with --to and --record recovers from a partitioned disk" \
  test $rc -eq 0 -a "$(sha "$out/4/big.bin" 2>/dev/null)" = "$(cat "$TMP/big.bin.sha")"
# Bad arguments are exit 2 with a message that says what would do.
count=$("$CLI" info --json "$IMG" | jq .recordCount)
"$CLI" info --partition 0 "$disk" >/dev/null 2>"$TMP/err"; rc=$?
check "--partition 0: exit 2, the range said in a few words" \
  eval '[[ $rc -eq 2 && $(wc -c <"$TMP/err") -lt 200 ]] && grep -q "partitions are numbered from 1 to " "$TMP/err"'
for r in -1 "$count" 18446744073709551616 x; do
  "$CLI" cat "$IMG" "$r" >/dev/null 2>"$TMP/err"; rc=$?
  check "cat record $r: exit 2, the volume has $count records" \
    eval '[[ $rc -eq 2 ]] && grep -qF "no record $r: the volume has $count records (0 to $((count - 1)))" "$TMP/err"'
done
for r in -1 x "$BIG,-3" 18446744073709551616 "$count" "$BIG,$count"; do
  "$CLI" recover "$IMG" --record "$r" --to "$out/bad" >/dev/null 2>"$TMP/err"; rc=$?
  check "recover --record $r: exit 2, said, nothing made" \
    eval '[[ $rc -eq 2 && ! -e $out/bad ]] && grep -qE "no record [^ ]+: (records are numbered from 0|no volume has that many records|the volume has $count records)" "$TMP/err"'
done
# No NTFS volume anywhere: what was looked at is said. A boot sector with 55AA, a damaged OEM id
# and an empty table; a table whose partitions hold none.
head -c 1M "$IMG" >"$TMP/oem.img"
printf 'XXXXXXXX' | dd of="$TMP/oem.img" bs=1 seek=3 conv=notrunc status=none
dd if=/dev/zero of="$TMP/oem.img" bs=1 seek=446 count=64 conv=notrunc status=none
truncate -s 8M "$TMP/two.img"
printf 'start=2048, size=2048, type=7\nstart=4096, type=83\n' | sfdisk -q "$TMP/two.img" >/dev/null 2>&1
while IFS='|' read -r file said; do
  "$CLI" info "$TMP/$file" >/dev/null 2>"$TMP/err"; rc=$?
  check "$file: exit 2, says no NTFS boot sector at the start and $said" \
    eval '[[ $rc -eq 2 ]] && grep -qF "holds no NTFS volume: it does not start with an NTFS boot sector, and $said" "$TMP/err"'
done <<'CASES'
oem.img|its partition table lists no partition
two.img|neither does any of the 2 partitions in its partition table
CASES
# Record 16 is one that mkntfs formats and nothing has used: no name, no data.
"$CLI" recover "$IMG" --to "$out/5" --record 3,16 >"$out.5" 2>&1; rc=$?
check "a failed row names its file, or says the name is unknown" \
  grep -q '^failed      16  (name unknown): ' "$out.5"
check "  ... and one that is in use by its name" grep -q '^failed      3  \$Volume: the record is in use' "$out.5"

# ---- names from disk
"$CLI" scan "$IMG" >"$TMP/scan.txt" 2>/dev/null
"$CLI" info "$IMG" >"$TMP/info.txt" 2>/dev/null
"$CLI" recover "$IMG" --filter '*' --to "$TMP/names" >"$TMP/recover.txt" 2>&1
rows=$("$CLI" scan --json "$IMG" | wc -l)
# C0, DEL, C1; U+061C; U+200B to U+200F, U+2028 to U+202E, U+2060 to U+206F; U+FEFF; tags
no_controls() { ! LC_ALL=C grep -qP '[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xd8\x9c|\xe2\x80[\x8b-\x8f\xa8-\xae]|\xe2\x81[\xa0-\xaf]|\xef\xbb\xbf|\xf3\xa0\x8[01]' "$1"; }
check "scan: no control reaches the terminal, one line per file" \
  eval 'no_controls "$TMP/scan.txt" && [[ $(wc -l <"$TMP/scan.txt") -eq $((rows + 1)) ]]'
check "scan: controls are shown escaped" \
  eval 'grep -qF "clear\\e[2J\\e[Hscreen.txt" "$TMP/scan.txt" && grep -qF "bidi\\u202etxt.exe" "$TMP/scan.txt" &&
        grep -qF "forged\\r    99" "$TMP/scan.txt" && grep -qF "two\\nlines.txt" "$TMP/scan.txt" && grep -qF "c1\\u009b2J" "$TMP/scan.txt" &&
        grep -qF "rlm\\u200fline\\u2028tag\\U000e0041zw\\u200b.txt" "$TMP/scan.txt"'
check "info: the label is escaped" grep -qxF 'Volume name:      lab\e[2Jel' "$TMP/info.txt"
check "recover: rows and messages carry no control" no_controls "$TMP/recover.txt"
created=$(cd "$TMP/names" && printf '%s/' *)
check "created names have _ for each control" test "$created" = \
  "bidi_txt.exe/big.bin/c1_2Jcsi.txt/clear_[2J_[Hscreen.txt/forged_    99  2004-01-01  00:00  row.txt/large.bin/"$'rlm_line_tag\U000E0041zw\u200b.txt'"/summer.txt/two_lines.txt/winter.txt/"
check "JSON keeps the names as stored" \
  test "$("$CLI" scan --json "$IMG" | jq -r 'select(.name | startswith("clear")) | .name')" = "${EVIL[0]}"

# ---- output errors
set -f  # the filter's * stays a word
for cmd in "scan" "scan --json" "info" "info --json" "recover --filter * --to $TMP/full"; do
  for to in /dev/full closed; do
    rm -rf "$TMP/full"
    # shellcheck disable=SC2086
    if [[ $to == closed ]]; then "$CLI" $cmd "$IMG" >&- 2>"$TMP/err"; else "$CLI" $cmd "$IMG" >"$to" 2>"$TMP/err"; fi
    rc=$?
    check "${cmd%% --to*} with standard output $to: exit 1 and a message" \
      eval '[[ $rc -eq 1 ]] && grep -q "cannot write to standard output" "$TMP/err"'
  done
done
set +f
check "  ... and recover's files are whole all the same" test "$(sha "$TMP/full/big.bin")" = "$(cat "$TMP/big.bin.sha")"

# ---- private files
modes=$(stat -c '%a' "$TMP/names" "$TMP/names/big.bin" "$TMP/names/winter.txt" | paste -sd' ')
check "a new folder is 0700 and its files 0600" test "$modes" = "700 600 600"
mkdir "$TMP/real"
ln -s "$TMP/real" "$TMP/link"
"$CLI" recover "$IMG" --to "$TMP/link" --record "$WINTER" >/dev/null 2>&1
check "a folder the user names through a link is used" test -f "$TMP/real/winter.txt"

# ---- times
TZ=Europe/Rome "$CLI" scan --json "$IMG" >"$TMP/times.json"
check "JSON times carry their UTC offset, summer and winter" \
  test "$(jq -r 'select(.name == "winter.txt" or .name == "summer.txt") | .modified' "$TMP/times.json" | sort | paste -sd' ')" \
  = "2004-02-29T20:00:40+01:00 2004-07-20T14:00:00+02:00"

# ---- never onto the source
no_target() { local dir=$1; shift; "$CLI" recover "$@" --to "$dir" --record "$BIG" >/dev/null 2>"$TMP/err"; local rc=$?
  [[ $rc -eq 2 && ! -e $dir ]] && grep -q "the volume being recovered from" "$TMP/err"; }
m1=$TMP/m1
mkdir "$m1"
if ntfs-3g "$IMG" "$m1"; then
  MOUNTS+=("$m1")
  check "refused: the image mounted by ntfs-3g (FUSE), nothing made" no_target "$m1/out" "$IMG"
  "$CLI" recover "$IMG" --to "$m1" --record "$BIG" >/dev/null 2>&1
  check "refused: the mount's own root" test $? -eq 2 -a ! -e "$m1/big.bin"
  umount "$m1" && MOUNTS=()
else
  skip "ntfs-3g mount of the image"
fi
if loop=$(losetup -f --show "$IMG" 2>/dev/null); then
  LOOPS+=("$loop")
  if ntfs-3g "$loop" "$m1"; then
    MOUNTS+=("$m1")
    check "refused: the image behind a mounted loop device" no_target "$m1/out" "$IMG"
    check "refused: the loop device itself" no_target "$m1/out" "$loop"
    umount "$m1" && MOUNTS=()
  fi
  losetup -d "$loop" && LOOPS=()
else
  skip "no loop device"
fi
# What stands between the target and the source is followed down by identity: loop devices to the
# file or device behind them, file systems to their device or image, FUSE file systems to what
# their daemon holds. Read-only where nothing is written, so that a miss cannot spoil $IMG; the
# cases that write onto the source's own mount use a copy of it.
loop_of() { local var=$1 l; shift; l=$(losetup -f --show "$@") && STACK+=("$l") && printf -v "$var" %s "$l"; }
mounted() { mkdir -p "$2" && "${@:3}" "$1" "$2" && STACK+=("$2"); }
m2=$TMP/m2 l1="" l2=""
if loop_of l1 -r "$IMG" && mounted "$IMG" "$m2" ntfs-3g -o ro; then
  check "refused: the loop device as source, the target on an ntfs-3g mount of its image" no_target "$m2/out" "$l1"
else fail "set up: a loop device and an ntfs-3g mount of the image"; fi
unwind
if loop_of l1 -r "$IMG" && loop_of l2 -r "$l1" && mounted "$l2" "$m2" ntfs-3g -o ro; then
  check "refused: a loop device over a loop device over the image, mounted; the image as source" \
    no_target "$m2/out" "$IMG"
  check "  ... and the first loop device as source" no_target "$m2/out" "$l1"
else fail "set up: a loop device over a loop device"; fi
unwind
ln "$IMG" "$TMP/link.img"
if loop_of l1 -r "$TMP/link.img" && rm "$TMP/link.img" && mounted "$l1" "$m2" ntfs-3g -o ro &&
   grep -q " (deleted)$" "/sys/block/${l1#/dev/}/loop/backing_file"; then
  check "refused: a loop device set up through a hard link since removed" no_target "$m2/out" "$IMG"
else fail "set up: a loop device through a removed hard link"; fi
unwind
copy=$TMP/copy.img
cp --sparse=always "$IMG" "$copy"
if mounted "$copy" "$m2" ntfs-3g && truncate -s 8M "$m2/ext4.img" && loop_of l1 "$m2/ext4.img" &&
   mkfs.ext4 -q -F "$l1" && mounted "$l1" "$TMP/e4" mount; then
  check "refused: an ext4 image on the source's mount, looped and mounted" no_target "$TMP/e4/out" "$copy"
else fail "set up: an ext4 image on the source's mount"; fi
unwind
if mounted "$copy" "$m2" ntfs-3g && mkdir "$m2/back" && mkdir "$TMP/pass" &&
   faultfs_mount "$FAULTFS" "$m2/back" "$TMP/pass" "$TMP/pass.rules" && STACK+=("$TMP/pass"); then
  check "refused: a FUSE pass-through file system whose backing folder is on the source's mount" \
    no_target "$TMP/pass/out" "$copy"
else fail "set up: faultfs over a folder on the source's mount"; fi
unwind
"$CLI" recover "$IMG" --to "$TMP/beside" --record "$BIG" >/dev/null 2>&1
check "a folder beside the image (not on it) is fine" test -f "$TMP/beside/big.bin"

# ---- write-back
ro=$TMP/ro
mkdir "$ro"
mount -t tmpfs -o ro,size=1M tmpfs "$ro" && MOUNTS+=("$ro")
"$CLI" recover "$IMG" --to "$ro" --filter '*' >"$TMP/ro.out" 2>"$TMP/err"; rc=$?
check "a folder that cannot be written: exit 2 at once, one message, no rows" \
  eval '[[ $rc -eq 2 && ! -s $TMP/ro.out ]] && grep -q "cannot write in the folder .*: Read-only file system" "$TMP/err"'
small=$TMP/small
mkdir "$small"
mount -t tmpfs -o size=2M tmpfs "$small" && MOUNTS+=("$small")
"$CLI" recover "$IMG" --to "$small" --filter '*' >"$TMP/small.out" 2>&1; rc=$?
check "a full disk: the large file failed with ENOSPC and is gone, the rest whole" \
  eval '[[ $rc -eq 1 ]] && grep -q "^failed  .*large.bin: cannot write the file: No space left on device" "$TMP/small.out" &&
        [[ ! -e $small/large.bin && $(sha "$small/big.bin") == $(cat "$TMP/big.bin.sha") ]]'
check "  ... and every file reported recovered is there" \
  eval '[[ $(grep -c "^recovered" "$TMP/small.out") -eq $(ls "$small" | wc -l) ]]'

# ---- holes: 2^38 clusters of 1 KiB on an 8 MiB volume, all sparse but the last
holes=$TMP/holes.img
truncate -s 8M "$holes"
mkntfs -q -F -f -c 1024 "$holes" >/dev/null 2>&1
mkdir "$TMP/holes"
if ntfs-3g "$holes" "$TMP/holes"; then
  truncate -s 256T "$TMP/holes/huge.bin"
  printf 'tail' | dd of="$TMP/holes/huge.bin" bs=1 seek=$(((1 << 48) - 4)) conv=notrunc status=none
  rm "$TMP/holes/huge.bin"
  umount "$TMP/holes"
  HUGE=$("$CLI" scan --json "$holes" | jq -r 'select(.name == "huge.bin") | .record')
  mkdir "$TMP/holes-out"
  mount -t tmpfs -o size=1M tmpfs "$TMP/holes-out" && MOUNTS+=("$TMP/holes-out")
  timeout 60 "$CLI" recover "$holes" --to "$TMP/holes-out" --record "$HUGE" >"$TMP/holes.out" 2>&1; rc=$?
  check "a 256 TiB file that is one hole: recovered at once onto tmpfs, its last bytes in place" \
    eval '[[ $rc -eq 0 && $(stat -c %s "$TMP/holes-out/huge.bin") -eq $((1 << 48)) &&
            $(tail -c 4 "$TMP/holes-out/huge.bin") == tail ]] && grep -q "^recovered .*huge.bin" "$TMP/holes.out"'
  (ulimit -f 1024; trap '' XFSZ; timeout 60 "$CLI" recover "$holes" --to "$TMP/holes-limited" --record "$HUGE") \
    >"$TMP/holes.out" 2>&1; rc=$?
  check "  ... onto a target that cannot hold it: failed, File too large, exit 1" \
    eval '[[ $rc -eq 1 && ! -e $TMP/holes-limited/huge.bin ]] &&
          grep -q "^failed .*huge.bin: cannot write the file: File too large" "$TMP/holes.out"'
else
  skip "ntfs-3g could not mount the volume for the holes"
fi
back=$TMP/back ffs=$TMP/ffs
mkdir "$back" "$ffs"
if faultfs_mount "$FAULTFS" "$back" "$ffs" "$TMP/rules"; then
  MOUNTS+=("$ffs")
  for rule in "fsync big.bin 5" "flush big.bin 5" "fsync * 28"; do
    rm -rf "$back/out"
    echo "$rule" >"$TMP/rules"
    "$CLI" recover "$IMG" --to "$ffs/out" --filter '*' >"$TMP/ff.out" 2>&1; rc=$?
    : >"$TMP/rules"
    if [[ $rule == *'*'* ]]; then
      check "write-back fails for all [$rule]: all failed and removed" \
        eval '[[ $rc -eq 1 && $(grep -c "^recovered" "$TMP/ff.out") -eq 0 && -z $(ls "$back/out") ]]'
    else
      check "write-back fails for big.bin [$rule]: failed, removed, the rest recovered" \
        eval '[[ $rc -eq 1 ]] && grep -q "^failed  .*big.bin: the data did not reach the disk: Input/output error" "$TMP/ff.out" &&
              [[ ! -e $back/out/big.bin && -e $back/out/winter.txt && $(grep -c "^recovered" "$TMP/ff.out") -eq $((rows - 1)) ]]'
    fi
  done
  # ext4 on a disk that fails writes past its first 16 MiB: the errors come up at write-back,
  # where one flush serves a whole batch. Metadata and the journal lie below 16 MiB; one writer
  # puts the small files next to them and large.bin across the failing part.
  rm -rf "$back/out"
  truncate -s 128M "$back/ext4.img"
  if loop=$(losetup -f --show "$ffs/ext4.img" 2>/dev/null); then
    LOOPS+=("$loop")
    mkfs.ext4 -q -F -b 4096 -N 256 -J size=4,location=4M "$loop"
    ext4=$TMP/ext4
    mkdir "$ext4"
    for jobs in 1 4; do
      mount "$loop" "$ext4"
      echo "write ext4.img 16777216 117440512 5" >"$TMP/rules"
      "$CLI" recover "$IMG" --to "$ext4/out$jobs" --filter '*' --jobs $jobs >"$TMP/e4.out" 2>&1; rc=$?
      umount "$ext4"
      : >"$TMP/rules"
      mount "$loop" "$ext4"  # what reached the disk, not the page cache
      whole=1
      while read -r name; do
        [[ -f $TMP/$name.sha && $(sha "$ext4/out$jobs/$name") != $(cat "$TMP/$name.sha") ]] && whole=0
      done < <(awk '$1 == "recovered" { print $NF == "bytes)" ? $(NF - 2) : $NF }' "$TMP/e4.out")
      failed_gone=1
      while read -r name; do [[ -e $ext4/out$jobs/$name ]] && failed_gone=0; done \
        < <(sed -n 's/^failed  *[0-9]*  \(.*\): the data did not reach the disk: .*/\1/p' "$TMP/e4.out")
      check "ext4 on a failing disk, --jobs $jobs: files recovered are whole on the disk, failed ones gone, exit 1" \
        eval '[[ $rc -eq 1 && $whole -eq 1 && $failed_gone -eq 1 ]] &&
              grep -q "^failed  .*large.bin: the data did not reach the disk: Input/output error" "$TMP/e4.out"'
      if ((jobs == 1)); then
        check "  ... and the files written where the disk works are recovered" \
          eval '[[ $(grep -c "^recovered" "$TMP/e4.out") -eq $((rows - 1)) ]]'
      fi
      umount "$ext4"
    done
  else
    skip "no loop device for ext4 on faultfs"
  fi
else
  skip "faultfs cannot be mounted"
fi
# ---- root: a bad sector in record 5, the root folder, which only the paths need
if mountpoint -q "$ffs"; then
  ln -f "$IMG" "$back/root.img"
  mft=$("$CLI" info --json "$IMG" | jq .mftOffset)
  echo "read root.img $((mft + 5 * 1024 + 512)) 512 5" >"$TMP/rules"
  "$CLI" scan "$ffs/root.img" >"$TMP/root.out" 2>"$TMP/root.err"; rc=$?
  "$CLI" scan --no-paths "$ffs/root.img" >/dev/null 2>&1; rc2=$?
  : >"$TMP/rules"
  check "an unreadable root record is named and the scan exits 1; the rows are listed, without paths exit 0" \
    eval '[[ $rc -eq 1 && $rc2 -eq 0 && $(grep -c "^ *[0-9]" "$TMP/root.out") -eq $rows ]] &&
          grep -q "record 5, the root folder, cannot be read from the volume" "$TMP/root.err"'
  rm -f "$back/root.img"
else
  skip "root record: faultfs is not mounted"
fi

# Writable and searchable but not readable: the folder opens with O_PATH, where syncfs said EBADF.
wx=$TMP/wx
mkdir -m 0333 "$wx" && chown nobody "$wx"
if command -v setpriv >/dev/null; then
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$CLI" recover "$IMG" --to "$wx" --filter '*' >"$TMP/wx.out" 2>&1
  rc=$?
  check "a folder writable but not readable: every file recovered, exit 0" \
    eval '[[ $rc -eq 0 && $(grep -c "^recovered" "$TMP/wx.out") -eq $rows ]]'
else
  skip "setpriv"
fi

# ---- limits: 2,400 files in 40 folders (three chunks of records, so three workers) under a
# limit of 48 descriptors, where each worker's batch of files would take more than that alone
many=$TMP/many.img
truncate -s 64M "$many"
mkntfs -q -F -f "$many" >/dev/null 2>&1
mkdir "$TMP/many"
ntfs-3g "$many" "$TMP/many"
for d in $(seq 40); do
  mkdir "$TMP/many/d$d"
  for f in $(seq 60); do echo "$d $f" >"$TMP/many/d$d/f$f.txt"; done
done
rm -rf "$TMP/many"/d*
umount "$TMP/many"
for mode in flat --keep-folders; do
  opts=()
  [[ $mode == flat ]] || opts=("$mode")
  prlimit --nofile=48:48 "$CLI" recover "$many" --filter '*' --jobs 8 "${opts[@]}" --to "$TMP/many-$mode" \
    >"$TMP/many.out" 2>&1; rc=$?
  check "48 descriptors, 8 workers, $mode: all 2,400 files recovered, exit 0" \
    eval '[[ $rc -eq 0 && $(grep -c "^recovered" "$TMP/many.out") -eq 2400 &&
            $(find "$TMP/many-$mode" -type f | wc -l) -eq 2400 ]]'
done

# ---- workers: the default choice, shown on the progress line (a terminal's: script(1)): one per
# core, at most 16, whatever the storage; on rotational storage one more thread reads in disk order.
if command -v script >/dev/null; then
  rm -rf "$TMP/many-default"
  line=$(script -qfec "$CLI recover $many --filter '*' --to $TMP/many-default >/dev/null" /dev/null 2>&1 |
    tr '\r' '\n' | grep -o 'Recovering ([^)]*)' | head -1)
  cores=$(nproc)
  ((cores > 16)) && cores=16
  workers="$cores worker$( ((cores > 1)) && echo s)"
  rotational=$(lsblk -ndo ROTA "$(findmnt -no SOURCE --target "$many" 2>/dev/null)" 2>/dev/null | tr -d ' ')
  if [[ $rotational == 1 ]]; then
    check "default workers, rotational source: one per core, read in disk order ($line)" \
      test "$line" = "Recovering ($workers, read in disk order: rotational source)"
  else
    check "default workers: one per core ($line)" test "$line" = "Recovering ($workers)"
  fi
else
  skip "default workers: no script(1)"
fi
# ---- no thread to be had: a user limited to the one process it already runs (RLIMIT_NPROC, which
# root is not held to, hence nobody); the system's refusal is named, where it used to abort
mkdir "$TMP/nproc" && chown 65534 "$TMP/nproc"
set -f
for cmd in "scan" "recover --filter * --to $TMP/nproc"; do
  # shellcheck disable=SC2086
  setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=1:1 "$CLI" $cmd "$IMG" >/dev/null 2>"$TMP/nproc.err"
  rc=$?
  check "${cmd%% --to*} with no thread to be had: exit 1, the refusal named" \
    eval '[[ $rc -eq 1 ]] && grep -qx "vantreo-cli: cannot start a thread: .*" "$TMP/nproc.err"'
done
set +f

# ---- stops: a real signal while large.bin is being written
# Runs start with SIGHUP as the system gives it (this script may have been started with it
# ignored); nohup's ignore is kept. Waits until the run has large.bin open for writing (named,
# or an unnamed O_TMPFILE file), freezes it there, checks what is visible, then signals and lets
# it go on.
HUP_AS=--default-signal=HUP
stop_mid_file() {
  local target=$1 sig=$2 visible=$3 pid i seen=0
  env "$HUP_AS" "$CLI" recover "$IMG" --to "$target" --record "$WINTER,$LARGE,$BIG" >"$TMP/stop.out" 2>"$TMP/stop.err" &
  pid=$!
  for ((i = 0; i < 20000; i++)); do
    if find "/proc/$pid/fd" -lname "$visible" 2>/dev/null | grep -q .; then kill -STOP "$pid"; seen=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
  done
  if ((seen)); then
    ls "$target" >"$TMP/stop.during"
    kill "-$sig" "$pid"
    kill -CONT "$pid"
  fi
  wait "$pid"
  echo $? >"$TMP/stop.rc"
  return $((1 - seen))
}
for where in disk faultfs; do
  for sig in INT TERM HUP QUIT; do
    if [[ $where == disk ]]; then target=$TMP/stop-$sig; pattern="$target/#*"
    else [[ -d $back ]] && mountpoint -q "$ffs" || continue; target=$ffs/stop-$sig; pattern="$target/large.bin"; fi
    if ! stop_mid_file "$target" "$sig" "$pattern"; then skip "$where SIG$sig: the run ended before it could be stopped"; continue; fi
    rc=$(cat "$TMP/stop.rc") want=$((128 + $(kill -l "$sig")))
    check "$where, SIG$sig mid-file: exit $want, summary so far, no cut file under its name" \
      eval '[[ $rc -eq $want ]] && grep -q "^stopped: 1 recovered, 0 incomplete, 0 failed" "$TMP/stop.err" &&
            [[ ! -e $target/large.bin && ! -e $target/big.bin && $(ls "$target") == winter.txt ]]'
    if [[ $where == disk ]]; then
      check "  ... and while it was written, nothing showed under its name" eval '! grep -qx large.bin "$TMP/stop.during"'
    fi
    "$CLI" recover "$IMG" --to "$target" --record "$LARGE" >/dev/null 2>&1
    check "  ... a rerun gives large.bin its own name, whole" \
      test "$(sha "$target/large.bin" 2>/dev/null)" = "$(cat "$TMP/large.bin.sha")"
  done
done
HUP_AS=--ignore-signal=HUP
if stop_mid_file "$TMP/nohup" HUP "$TMP/nohup/#*"; then
  check "under nohup, SIGHUP mid-file: the run goes on, every file recovered, exit 0" \
    eval '[[ $(cat "$TMP/stop.rc") -eq 0 && $(grep -c "^recovered" "$TMP/stop.out") -eq 3 ]]'
else
  skip "nohup: the run ended before it could be stopped"
fi
HUP_AS=--default-signal=HUP

# ---- two signals: the second lands while the stop waits for the target's fsync (held 3 s)
# One stop as `timeout` sends it (the process, then its group, from one sender), a hang-up twice
# (the shell's and the kernel's, from two senders): one stop. A second signal from another
# process, or a second Ctrl-C typed at a terminal (a real pty, through script): the end at once.
# Waits until large.bin is being written, sends the first signal, and the second a moment later,
# from this shell or from another process; the run leads its own group, as under timeout. With
# "key", Ctrl-C is typed at the run's terminal instead.
two_signals() {
  local target=$1 sig=$2 from=$3 pid i keys shell
  echo "slow-fsync * 3000" >"$TMP/rules"
  if [[ $from == key ]]; then
    rm -f "$TMP/keys" && mkfifo "$TMP/keys"
    script -qfec "exec env $HUP_AS $CLI recover $IMG --to $target --record $WINTER,$LARGE,$BIG 2>$TMP/two.err" /dev/null \
      <"$TMP/keys" >/dev/null 2>&1 &
    shell=$!
    exec {keys}>"$TMP/keys"
    for ((i = 0; i < 20000; i++)); do
      pid=$(cat "/proc/$shell/task/$shell/children" 2>/dev/null)
      [[ -n $pid ]] && find "/proc/${pid// /}/fd" -lname "$target/large.bin" 2>/dev/null | grep -q . && break
    done
    printf '\003' >&"$keys"
    sleep 0.3
    printf '\003' >&"$keys"
    wait "$shell"
    exec {keys}>&-
  else
    setsid env "$HUP_AS" "$CLI" recover "$IMG" --to "$target" --record "$WINTER,$LARGE,$BIG" >/dev/null \
      2>"$TMP/two.err" &
    pid=$!
    for ((i = 0; i < 20000; i++)); do
      find "/proc/$pid/fd" -lname "$target/large.bin" 2>/dev/null | grep -q . && break
    done
    kill "-$sig" "$pid"
    sleep 0.3
    if [[ $from == same ]]; then kill "-$sig" -- "-$pid"; else bash -c 'kill "-$1" -- "-$2"' _ "$sig" "$pid"; fi
    wait "$pid"
  fi
  : >"$TMP/rules"
}
if [[ -d $back ]] && mountpoint -q "$ffs"; then
  while read -r name sig from outcome; do
    [[ $from != key ]] || command -v script >/dev/null || { skip "two signals, $name: no script(1)"; continue; }
    two_signals "$ffs/two-$name" "$sig" "$from"
    if [[ $outcome == one ]]; then
      check "two signals, $name: one stop, its summary, no cut file" \
        eval 'grep -q "^stopped: 1 recovered" "$TMP/two.err" && [[ $(ls "$ffs/two-$name") == winter.txt ]]'
    else
      check "two signals, $name: the second ends it at once" eval '! grep -q "^stopped" "$TMP/two.err"'
    fi
  done <<'CASES'
timeout      TERM same  one
hang-up      HUP  other one
other-sender INT  other at-once
ctrl-c-twice INT  key   at-once
CASES
else
  skip "two signals: faultfs cannot be mounted"
fi

finish
