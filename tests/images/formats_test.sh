#!/usr/bin/env bash
# The fixture images in every container form an imager or a hypervisor writes, read by
# vantreo-cli as it reads the raw image, and by The Sleuth Kit where it reads the form.
#   forms       E01 in segments, VHD (dynamic, fixed, differencing), VHDX (dynamic,
#               differencing), VMDK (sparse; descriptor and flat extent; a child of a parent),
#               QCOW2 (plain, compressed, over a backing file), AFF (one file, a folder .afd, raw
#               files under .afm metadata), split raw (.001…, aa…): info --json,
#               scan --json --streams and recovered bytes and reports equal the raw image's;
#               fls -rdp and icat read the form as they read the raw one
#   partitions  an MBR disk with a primary and a logical NTFS partition, in several forms
#   damaged     a missing segment, extent, backing file, parent or raw file, a parent that does
#               not fit, one file of a folder named, a cut file, a bad chunk, an image of another
#               kind or of a version the library does not read
#   modules     a format's library is loaded only for an image of that format; without its
#               module the format is refused by name and left out of --version
#   source      a target folder on an extent of the image is refused
# Usage: formats_test.sh BUILD_DIR FIXTURE_DIR      (root for the mounts of the last part)
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
FIX=$(readlink -f "$2")
HERE=$(dirname "$(readlink -f "$0")")

# shellcheck source=../lib.sh
source "$HERE/../lib.sh" || exit 2

[[ -x $CLI ]] || { fail "no $CLI"; finish; }
for t in ewfacquire qemu-img affconvert split sfdisk jq fls icat img_stat sha256sum python3; do
  command -v "$t" >/dev/null || { fail "missing $t: run tools/install-deps.sh"; finish; }
done

TMP=$(mktemp -d /var/tmp/vantreo-formats.XXXXXX)
MOUNTS=()
LOOPS=()
cleanup() {
  local m
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || fusermount3 -u -z "$m" 2>/dev/null; done
  for m in "${LOOPS[@]}"; do losetup -d "$m" 2>/dev/null; done
  [[ -n ${KEEP:-} ]] || rm -rf "$TMP"
}
trap cleanup EXIT

built=$("$CLI" --version)
has() { grep -q "image formats:.*$1" <<<"$built"; }

# make_differencing RAW DIR EXT [UNIT [OPTIONS]]: DIR/child.EXT, a differencing VHD or VHDX over
# DIR/base.EXT that holds what RAW has and the parent has not. No Debian tool writes one (qemu-img
# gives vpc and vhdx no backing file), so make_differencing_vhd.py lays it out (OPTIONS are its
# own). The parent holds older bytes: in every other 2 MiB block (the child's block size) every
# other unit, so the child has blocks it leaves wholly to its parent and blocks whose sector
# bitmaps take half the sectors from each. A VHDX's unit is 2 sectors, so a bitmap byte holds runs
# of both kinds; a VHD's is 8 sectors, one bitmap byte: Debian 12's libvhdi takes every sector
# after a set bit in a VHD bitmap byte for the child's (it shifts the byte without masking the
# bit), and such an image is refused.
make_differencing() {
  local raw=$1 dir=$2 ext=$3 unit=1024 rc
  shift 3
  [[ $ext == vhd ]] && unit=4096
  [[ ${1:-} =~ ^[0-9]+$ ]] && { unit=$1; shift; }
  python3 - "$raw" "$dir/older.raw" "$unit" <<'PY' || return 1
import sys
data = bytearray(open(sys.argv[1], "rb").read())
unit = int(sys.argv[3])
for at in range(0, len(data), 2 * unit):
    if at // (2 << 20) % 2 == 0:
        data[at + unit:at + 2 * unit] = b"\xee" * len(data[at + unit:at + 2 * unit])
open(sys.argv[2], "wb").write(data)
PY
  if [[ $ext == vhd ]]; then qemu-img convert -O vpc -o subformat=dynamic,force_size=on "$dir/older.raw" "$dir/base.vhd"
  else qemu-img convert -O vhdx "$dir/older.raw" "$dir/base.vhdx"; fi &&
    python3 "$HERE/make_differencing_vhd.py" "$@" "$dir/base.$ext" "$dir/older.raw" "$raw" "$dir/child.$ext"
  rc=$?
  rm -f "$dir/older.raw"
  return $rc
}

# make_forms RAW DIR: writes DIR/FORM.list lines "FORM PATH TSKTYPE" for every form of RAW
# this build reads ("-": The Sleuth Kit does not read it).
make_forms() {
  local raw=$1 dir=$2 b
  mkdir -p "$dir"
  b=$dir/img
  : >"$dir/forms"
  add() { echo "$1 $2 $3" >>"$dir/forms"; }
  if has E01 && ewfacquire -u -q -t "$b" -f encase6 -c deflate:fast -S 4MiB -C case -D disk -E 1 -e tester \
    -N none -m fixed -M physical "$raw" >/dev/null 2>&1; then add e01 "$b.E01" ewf; fi
  if has VHD; then
    qemu-img convert -O vpc -o subformat=dynamic,force_size=on "$raw" "$b.vhd" && add vhd "$b.vhd" vhd
    qemu-img convert -O vpc -o subformat=fixed,force_size=on "$raw" "$b-fixed.vhd" && add vhd-fixed "$b-fixed.vhd" vhd
    # The Sleuth Kit reads a differencing VHD without its parent
    mkdir -p "$dir/diff" && make_differencing "$raw" "$dir/diff" vhd && add vhd-differencing "$dir/diff/child.vhd" -
  fi
  if has VHDX; then
    qemu-img convert -O vhdx "$raw" "$b.vhdx" && add vhdx "$b.vhdx" -
    mkdir -p "$dir/diffx" && make_differencing "$raw" "$dir/diffx" vhdx && add vhdx-differencing "$dir/diffx/child.vhdx" -
  fi
  if has VMDK; then
    qemu-img convert -O vmdk "$raw" "$b.vmdk" && add vmdk "$b.vmdk" vmdk
    qemu-img convert -O vmdk -o subformat=monolithicFlat "$raw" "$b-desc.vmdk" && add vmdk-flat "$b-desc.vmdk" vmdk
    # a child that holds no data of its own: every read goes to its parent
    qemu-img create -q -f vmdk -b "$(basename "$b.vmdk")" -F vmdk "$b-child.vmdk" && add vmdk-child "$b-child.vmdk" -
  fi
  if has QCOW2; then
    qemu-img convert -O qcow2 "$raw" "$b.qcow2" && add qcow2 "$b.qcow2" -
    qemu-img convert -c -O qcow2 "$raw" "$b-z.qcow2" && add qcow2-compressed "$b-z.qcow2" -
    qemu-img create -q -f qcow2 -b "$(basename "$b.qcow2")" -F qcow2 "$b-child.qcow2" && add qcow2-backed "$b-child.qcow2" -
  fi
  if has AFF; then
    # affconvert goes by the input's extension
    ln -s "$raw" "$dir/aff-in.raw" && affconvert -o "$b.aff" "$dir/aff-in.raw" >/dev/null 2>&1 && add aff "$b.aff" aff
    # pages of 1 MiB: a folder of .aff files of at most 4 MiB each, and raw files of 8 pages
    # each under the metadata of an .afm
    affconvert -q -s 1m -M 4m -o "$b.afd" "$dir/aff-in.raw" >/dev/null 2>&1 && add afd "$b.afd" afd
    affconvert -q -s 1m -M 8m -o "$b.afm" "$dir/aff-in.raw" >/dev/null 2>&1 && add afm "$b.afm" afm
  fi
  split -b 3M -d -a 3 --numeric-suffixes=1 "$raw" "$dir/split.img." && add split-001 "$dir/split.img.001" raw
  split -b 5M "$raw" "$dir/piece." && add split-aa "$dir/piece.aa" raw
}

# The recovered files, by path and hash, and the report lines with the source's name taken out.
recovered() { # SOURCE OUT ARGS...
  local src=$1 out=$2
  shift 2
  rm -rf "$out"
  "$CLI" recover "$src" --to "$out" --filter '*' --streams --keep-folders "$@" 2>/dev/null | sort >"$out.report"
  echo "exit $?" >>"$out.report"
  (cd "$out" 2>/dev/null && find . -type f -print0 | sort -z | xargs -0r sha256sum) >"$out.sums"
}

# compare_form NAME FORM PATH TSKTYPE RAW ARGS...: the form against the raw image.
compare_form() {
  local name=$1 form=$2 path=$3 tsk=$4 raw=$5 w=$TMP/$1.$2
  shift 5
  local what="$name as $form"
  local a b
  a=$("$CLI" info --json "$@" "$raw" 2>&1) b=$("$CLI" info --json "$@" "$path" 2>&1)
  if [[ $a == "$b" ]]; then pass "$what: info"; else fail "$what: info differs: $b"; fi
  "$CLI" scan --json --streams "$@" "$raw" >"$w.raw.json" 2>/dev/null
  "$CLI" scan --json --streams "$@" "$path" >"$w.json" 2>"$w.err"
  if [[ -s $w.raw.json ]] && cmp -s "$w.raw.json" "$w.json"; then pass "$what: scan --json"
  else fail "$what: scan --json differs: $(head -c 300 "$w.err")"; fi
  recovered "$raw" "$w.raw.out" "$@"
  recovered "$path" "$w.out" "$@"
  if [[ -s $w.raw.out.sums ]] && cmp -s "$w.raw.out.sums" "$w.out.sums" && cmp -s "$w.raw.out.report" "$w.out.report"
  then pass "$what: recovered bytes and report"
  else fail "$what: recovered bytes or report differ: $(diff "$w.raw.out.report" "$w.out.report" | head -n 4 | paste -sd ' ')"; fi
  rm -rf "$w.out" "$w.raw.out"
  [[ $tsk == - ]] && return
  # The Sleuth Kit on the same form: what it lists and reads must be what it reads of the raw image.
  local o=()
  [[ -n ${TSK_OFFSET:-} ]] && o=(-o "$TSK_OFFSET")
  if cmp -s <(fls -rdp "${o[@]}" "$raw" 2>&1) <(fls -rdp -i "$tsk" "${o[@]}" "$path" 2>&1); then
    pass "$what: fls -rdp -i $tsk reads it as the raw image"
  else fail "$what: fls -rdp -i $tsk differs from the raw image's"; fi
  local rec bad=0 n=0
  for rec in $(jq -r 'select(.stream == null and .size > 0) | .record' "$w.json" | head -n 6); do
    n=$((n + 1))
    cmp -s <("$CLI" cat "$@" "$path" "$rec" 2>/dev/null) <(icat -i "$tsk" "${o[@]}" "$path" "$rec" 2>/dev/null) || bad=$((bad + 1))
  done
  if ((bad == 0)); then pass "$what: cat equals icat -i $tsk for $n files"; else fail "$what: cat differs from icat for $bad of $n files"; fi
}

# ---- forms of volume images
for name in c512 c4k s4k paths; do
  raw=$FIX/$name.img
  [[ -f $raw ]] || { fail "no fixture $raw"; continue; }
  make_forms "$raw" "$TMP/$name"
  while read -r form path tsk; do compare_form "$name" "$form" "$path" "$tsk" "$raw"; done <"$TMP/$name/forms"
  rm -rf "$TMP/$name"
done

# ---- a partitioned disk: c4k in a primary partition, c512 in a logical one
disk=$TMP/disk.img
truncate -s 48M "$disk"
printf 'label: dos\nstart=2048, size=49152, type=7\nstart=51200, type=5\nstart=53248, size=32768, type=7\n' |
  sfdisk -q "$disk" >/dev/null 2>&1
dd if="$FIX/c4k.img" of="$disk" bs=512 seek=2048 conv=notrunc status=none
dd if="$FIX/c512.img" of="$disk" bs=512 seek=53248 conv=notrunc status=none
make_forms "$disk" "$TMP/disk"
while read -r form path tsk; do
  case $form in e01 | vhdx | qcow2 | vmdk | split-001) ;; *) continue ;; esac
  out=$("$CLI" scan "$path" 2>&1 >/dev/null); rc=$?
  if ((rc == 2)) && grep -q 'several NTFS partitions' <<<"$out" && grep -q '^  5: offset 27262976' <<<"$out"; then
    pass "disk as $form: both partitions listed, one must be picked"
  else fail "disk as $form: scan without --partition exited $rc: $out"; fi
  TSK_OFFSET=53248 compare_form disk "$form" "$path" "$tsk" "$disk" --partition 5
done <"$TMP/disk/forms"
rm -rf "$TMP/disk"

# ---- damaged images and images of another kind: a message naming the file, exit 2 (or 1)
d=$TMP/damaged
mkdir -p "$d"
expect() { # WANT PATTERN WHAT ARGS...
  local want=$1 pattern=$2 what=$3 out rc
  shift 3
  out=$("$CLI" "$@" 2>&1 >/dev/null); rc=$?
  if ((rc == want)) && grep -qE -- "$pattern" <<<"$out"; then pass "damaged: $what"
  else fail "damaged: $what: exited $rc (want $want): $out"; fi
}
raw=$FIX/c4k.img
if has E01; then
  ewfacquire -u -q -t "$d/seg" -f encase6 -c deflate:fast -S 4MiB "$raw" >/dev/null 2>&1
  mkdir "$d/gap" "$d/bad"
  cp "$d"/seg.E* "$d/gap/" && rm "$d/gap/seg.E02"
  expect 2 'gap/seg\.E01: a damaged or incomplete E01 image' "E01 with a segment missing" scan "$d/gap/seg.E01"
  # A chunk's bytes changed: its checksum fails, and the file there is not reported recovered.
  cp "$d"/seg.E* "$d/bad/"
  # The second segment holds the deleted files' clusters.
  for at in 500000 1000000 1500000 2000000 2500000 3000000 3500000; do
    printf '\xde\xad\xbe\xef\xde\xad\xbe\xef' | dd of="$d/bad/seg.E02" bs=1 seek=$at conv=notrunc status=none
  done
  if ! ewfverify -q "$d/bad/seg.E01" >/dev/null 2>&1; then
    out=$("$CLI" recover "$d/bad/seg.E01" --to "$d/out" --filter '*' 2>/dev/null); rc=$?
    if ((rc == 1)) && grep -q '^incomplete' <<<"$out" &&
      [[ $(grep -c '^recovered' <<<"$out") -lt $("$CLI" scan --json "$raw" | wc -l) ]]; then
      pass "damaged: an E01 chunk that fails its checksum leaves its file incomplete"
    else fail "damaged: bad E01 chunk: exit $rc: $out"; fi
  else skip "damaged: the changed bytes fell outside the chunks"; fi
fi
if has VHDX; then
  qemu-img convert -O vhdx "$raw" "$d/x.vhdx" && truncate -s 3M "$d/x.vhdx"
  expect 2 'x\.vhdx: .*VHDX image' "VHDX cut short" info "$d/x.vhdx"
fi
if has QCOW2; then
  qemu-img convert -O qcow2 "$raw" "$d/x.qcow2" && truncate -s 1M "$d/x.qcow2"
  expect 2 'x\.qcow2: .*QCOW2 image' "QCOW2 cut short" scan "$d/x.qcow2"
  qemu-img convert -O qcow2 "$raw" "$d/base.qcow2" &&
    qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "$d/child.qcow2" && rm "$d/base.qcow2"
  expect 2 'child\.qcow2: .*QCOW2 image: backing file .*base\.qcow2' "QCOW2 without its backing file" scan "$d/child.qcow2"
fi
if has VMDK; then
  qemu-img convert -O vmdk -o subformat=monolithicFlat "$raw" "$d/f.vmdk" && rm "$d/f-flat.vmdk"
  expect 2 'f\.vmdk: .*VMDK image.*f-flat\.vmdk' "VMDK without its extent" scan "$d/f.vmdk"
fi
if has E01; then
  # The file header of an EnCase 7 (EWF2) segment: Debian's ewfacquire and ewfexport write no Ex01
  # (-f encase7-v2 falls back to E01), and its libewf reads none.
  { printf 'EVF2\r\n\x81\x00\x02\x01\x01\x00\x01\x00\x00\x00'; head -c 16 /dev/urandom; head -c 65536 /dev/zero; } >"$d/x.Ex01"
  expect 2 'x\.Ex01: is an Ex01 image .*export it as E01' "an Ex01 image this libewf does not read" scan "$d/x.Ex01"
fi
for ext in vhd vhdx; do
  has "${ext^^}" || continue
  mkdir "$d/$ext" "$d/$ext/alone" "$d/$ext/other"
  if make_differencing "$raw" "$d/$ext" "$ext"; then
    cp "$d/$ext/child.$ext" "$d/$ext/alone/"
    expect 2 "alone/child\\.$ext: a damaged or incomplete ${ext^^} image: parent .*alone/base\\.$ext is missing" \
      "differencing ${ext^^} without its parent" scan "$d/$ext/alone/child.$ext"
    # a parent of the same name and size, but another disk: not the identifier the child names
    cp "$d/$ext/child.$ext" "$d/$ext/other/"
    if [[ $ext == vhd ]]; then qemu-img convert -O vpc -o subformat=dynamic,force_size=on "$raw" "$d/vhd/other/base.vhd"
    else qemu-img convert -O vhdx "$raw" "$d/vhdx/other/base.vhdx"; fi
    expect 2 "other/child\\.$ext: .*${ext^^} image: parent .*other/base\\.$ext does not match" \
      "differencing ${ext^^} over another disk's image" info "$d/$ext/other/child.$ext"
  else fail "damaged: no differencing ${ext^^} made"; fi
done
# A child that holds 4 KiB clusters laid as a partition at sector 63 lays them: they end inside
# the bytes of its sector bitmaps. Refused, whether the image is that child or a child of it,
# naming the file of the mixed bytes.
if has VHD; then
  m=$d/mixed
  mkdir "$m"
  cp "$raw" "$m/newer.raw"
  printf 'newer' | dd of="$m/newer.raw" bs=1 seek=$((5 << 20)) conv=notrunc status=none
  if make_differencing "$raw" "$m" vhd 8192 --clusters 8,63 &&
    python3 "$HERE/make_differencing_vhd.py" --clusters 8,0 "$m/child.vhd" "$raw" "$m/newer.raw" "$m/grand.vhd"; then
    misread='is a differencing VHD image that the libvhdi of this build reads wrongly: in .*mixed/child\.vhd, a byte of a block.s sector bitmap takes some of its sectors from the parent, .*Merge-VHD'
    expect 2 "mixed/child\.vhd: $misread" "differencing VHD with runs that end inside a bitmap byte" scan "$m/child.vhd"
    expect 2 "mixed/child\.vhd: $misread" "the same, recovered from" recover "$m/child.vhd" --to "$m/out" --filter '*'
    if [[ ! -e $m/out ]]; then pass "damaged: nothing recovered from it"; else fail "damaged: $m/out made"; fi
    expect 2 "mixed/grand\.vhd: $misread" "a child of that VHD" info "$m/grand.vhd"
  else fail "damaged: no differencing VHD of clusters made"; fi
fi
if has AFF; then
  ln -s "$raw" "$d/in.raw"
  affconvert -q -s 1m -M 4m -o "$d/gap.afd" "$d/in.raw" >/dev/null 2>&1 && rm "$d/gap.afd/file_001.aff"
  expect 2 'gap\.afd: a damaged or incomplete AFF image: [0-9]+ of its 24 pages are missing, the first at byte [0-9]+' \
    "AFD with a file missing" scan "$d/gap.afd"
  affconvert -q -s 1m -M 4m -o "$d/whole.afd" "$d/in.raw" >/dev/null 2>&1
  expect 2 'whole\.afd/file_000\.aff: .*AFF image: one file of the AFF folder .*whole\.afd, .*name the folder' \
    "one file of an AFD named" scan "$d/whole.afd/file_000.aff"
  affconvert -q -s 1m -M 8m -o "$d/m.afm" "$d/in.raw" >/dev/null 2>&1 && rm "$d/m.000"
  expect 2 'm\.afm: a damaged or incomplete AFF image: its raw file .*m\.000 is missing' \
    "AFM without its first raw file" scan "$d/m.afm"
  affconvert -q -s 1m -M 8m -o "$d/c.afm" "$d/in.raw" >/dev/null 2>&1 && truncate -s 1M "$d/c.001"
  expect 2 'c\.afm: a damaged or incomplete AFF image' "AFM with a raw file cut short" scan "$d/c.afm"
  affconvert -q -s 1m -o "$d/r.afm" "$d/in.raw" >/dev/null 2>&1 && mv "$d/r.afm" "$d/r.aff"
  expect 2 'r\.aff: .*AFF image: the metadata of an AFM image.*ends in \.afm' "AFM metadata named .aff" scan "$d/r.aff"
fi
gzip -c "$raw" >"$d/c4k.img.gz"
expect 2 'c4k\.img\.gz: is gzip-compressed' "a gzip file" info "$d/c4k.img.gz"
qemu-img convert -O vdi "$raw" "$d/x.vdi"
expect 2 'x\.vdi: is a VDI image' "a VDI image" scan "$d/x.vdi"
rm -rf "$d"

# ---- each format's library is loaded only when an image of that format is read, from its module
# loaded LIBRARY... < LD_DEBUG=files output: every LIBRARY (a name pattern) was loaded
loaded() {
  local lib out
  out=$(cat)
  for lib in "$@"; do grep -qE "file=[^ ]*($lib)[^ ]* .*generating link map" <<<"$out" || return 1; done
}
images_libs='image-|libewf|libvhdi|libvmdk|libqcow|libafflib'
if LD_DEBUG=files "$CLI" scan "$FIX/c4k.img" 2>&1 >/dev/null | loaded "$images_libs"; then
  fail "modules: a raw image's scan loads an image-format library"
else pass "modules: a raw image's scan loads no image-format library"; fi
m=$TMP/modules
mkdir -p "$m"
if has QCOW2 && qemu-img convert -O qcow2 "$FIX/c4k.img" "$m/x.qcow2"; then
  out=$(LD_DEBUG=files "$CLI" scan "$m/x.qcow2" 2>&1 >/dev/null)
  if loaded image-qcow libqcow <<<"$out" && ! loaded 'image-(ewf|vhdi|vmdk|aff)|libewf|libvhdi|libvmdk|libafflib' <<<"$out"
  then pass "modules: a QCOW2 image's scan loads its module and library, and no other"
  else fail "modules: a QCOW2 image's scan loads other image-format libraries, or not its own"; fi
fi
# A copy of the program beside the modules but the one of VHD and VHDX: those formats are named
# missing, by --version and for an image of theirs; the others are read. The program looks in
# the folder the build installs modules in as well.
cache=$(dirname "$CLI")/CMakeCache.txt
installed=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$cache")
[[ $installed == /* ]] || installed=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$cache")/$installed
if has VHDX && [[ ! -e $installed/vantreo/image-vhdi.so ]]; then
  mkdir -p "$m/bin/image-formats"
  cp "$CLI" "$m/bin/"
  for so in "$(dirname "$CLI")"/image-formats/*.so; do
    [[ $(basename "$so") == image-vhdi.so ]] || ln -s "$so" "$m/bin/image-formats/"
  done
  qemu-img convert -O vhdx "$FIX/c4k.img" "$m/x.vhdx"
  version=$("$m/bin/vantreo-cli" --version)
  if ! grep -q 'VHD' <<<"$version" && { ! has QCOW2 || grep -q 'QCOW2' <<<"$version"; }; then
    pass "modules: --version lists the formats whose module loads"
  else fail "modules: --version without the VHD module: $version"; fi
  out=$("$m/bin/vantreo-cli" scan "$m/x.vhdx" 2>&1 >/dev/null); rc=$?
  if ((rc == 2)) && grep -q 'x\.vhdx: a VHDX image, and the module that reads them cannot be loaded: image-vhdi\.so is not installed' <<<"$out"
  then pass "modules: an image whose module is missing is refused naming its format, exit 2"
  else fail "modules: VHDX without its module: exited $rc: $out"; fi
  if has QCOW2 && [[ -f $m/x.qcow2 ]] && cmp -s <("$m/bin/vantreo-cli" scan --json "$m/x.qcow2" 2>/dev/null) \
    <("$CLI" scan --json "$FIX/c4k.img" 2>/dev/null); then
    pass "modules: the other formats are read as before"
  elif has QCOW2; then fail "modules: QCOW2 beside a missing VHD module differs from the raw image"; fi
else skip "modules: needs VHDX, and no image-vhdi.so installed in $installed/vantreo"; fi
rm -rf "$m"

# ---- a target folder on an extent of the image is refused, one beside the image is not
if [[ $(id -u) -eq 0 && -c /dev/fuse ]] && has VMDK; then
  v=$TMP/vm
  mkdir -p "$v/mnt"
  cp "$FIX/c4k.img" "$v/work.img"
  qemu-img convert -O vmdk -o subformat=monolithicFlat "$v/work.img" "$v/disk.vmdk"
  if ntfs-3g "$v/disk-flat.vmdk" "$v/mnt"; then
    MOUNTS+=("$v/mnt")
    out=$("$CLI" recover "$v/disk.vmdk" --to "$v/mnt/out" --filter '*' 2>&1); rc=$?
    if ((rc == 2)) && grep -q 'the volume being recovered from' <<<"$out" && [[ ! -e $v/mnt/out ]]; then
      pass "source: a folder on the mounted extent of a VMDK is refused, nothing made"
    else fail "source: folder on the VMDK's extent: exit $rc: $out"; fi
    umount "$v/mnt" && MOUNTS=()
  else skip "source: ntfs-3g cannot mount the extent"; fi
  "$CLI" recover "$v/disk.vmdk" --to "$v/beside" --filter '*' >/dev/null 2>&1; rc=$?
  if ((rc == 0)) && [[ -n $(ls -A "$v/beside") ]]; then pass "source: a folder beside the image is allowed"
  else fail "source: a folder beside the image: exit $rc"; fi
else
  skip "source: needs root, /dev/fuse and VMDK"
fi

finish
