#!/usr/bin/env bash
# One bad sector costs one record, or 512 bytes of one file, and is reported. The fixture images
# with 4 KiB and 64 KiB clusters are served through faultfs, which fails chosen 512-byte ranges
# with the kernel's own EIO; what vantreo-cli reads is held against the same image read whole.
#   - a sector inside a deleted file's record: the scan names that record on standard error,
#     exits 1 and still lists every other deleted file (the cluster holds up to 64 records);
#   - a sector inside a deleted file's data: recover reports the file incomplete with exactly
#     512 bytes unreadable, and every other byte is the file's own; the same where the sector
#     answers EINTR to every retry;
#   - a sector of $Bitmap over a deleted file whose clusters a live file took: the scan names
#     the failure and exits 1, and recover calls the file incomplete, never recovered.
# Usage: bad_sector_test.sh BUILD_DIR FIXTURE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
BUILD=$(readlink -f "$1")
CLI=$BUILD/vantreo-cli
FAULTFS=$BUILD/tests/faultfs/faultfs
FIX=$(readlink -f "$2")
HERE=$(dirname "$(readlink -f "$0")")
for t in jq istat cmp od; do
  command -v "$t" >/dev/null || { echo "missing $t: apt-get install jq sleuthkit coreutils diffutils" >&2; exit 2; }
done
# shellcheck source=../faultfs/faultfs.sh
source "$HERE/../faultfs/faultfs.sh"

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2

TMP=$(mktemp -d)
MNT=$TMP/mnt
mkdir -p "$MNT" "$TMP/backing"
cleanup() { faultfs_umount "$MNT"; wait 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

[[ -x $CLI && -x $FAULTFS ]] || { fail "no $CLI or $FAULTFS"; echo "$passed passed, $failed failed"; exit 1; }

u32() { od -An -t u4 -j "$2" -N 4 --endian=little "$1" | tr -d ' '; }

check_image() {
  local name=$1 img=$FIX/$1.img
  [[ -f $img ]] || { fail "$name: no image"; return; }
  ln -f "$img" "$TMP/backing/$name.img" 2>/dev/null || cp "$img" "$TMP/backing/$name.img"
  local mftOffset rs cs
  mftOffset=$(sed -n 's/^mftOffset=//p' "$FIX/$name.info")
  rs=$(sed -n 's/^fileRecordSize=//p' "$FIX/$name.info")
  cs=$(sed -n 's/^clusterSize=//p' "$FIX/$name.info")
  local served=$MNT/$name.img rules=$TMP/rules

  # ---- a bad sector in the record of lost.txt
  local rec at
  rec=$(awk -F'\t' '$2 == "deleted" && $7 == "lost.txt" { print $1 }' "$FIX/$name.manifest")
  at=$((mftOffset + rec * rs))
  if [[ $(dd if="$img" bs=1 skip="$at" count=4 status=none) != FILE || $(u32 "$img" $((at + 0x2C))) != "$rec" ]]; then
    fail "$name: record $rec is not where the MFT's first run puts it"
    return
  fi
  "$CLI" scan --json "$img" 2>/dev/null | jq -r '.record' | sort -n >"$TMP/$name.all"
  echo "read $name.img $((at + 512)) 512 5" >"$rules"
  "$CLI" scan --json "$served" >"$TMP/$name.scan" 2>"$TMP/$name.err"
  local rc=$?
  jq -r '.record' "$TMP/$name.scan" | sort -n >"$TMP/$name.listed"
  grep -vx "$rec" "$TMP/$name.all" >"$TMP/$name.want"
  if ((rc == 1)) && grep -q "record $rec cannot be read" "$TMP/$name.err" && cmp -s "$TMP/$name.listed" "$TMP/$name.want"; then
    pass "$name: a bad sector in record $rec costs that record alone, named, exit 1"
  else
    fail "$name: scan exited $rc, said [$(tr '\n' ' ' <"$TMP/$name.err" | head -c 300)]," \
      "listed $(wc -l <"$TMP/$name.listed") of the $(wc -l <"$TMP/$name.want") others"
  fi
  "$CLI" recover "$served" --to "$TMP/$name.out0" --filter 'lost.*' >"$TMP/$name.rec0" 2>"$TMP/$name.rec0err"
  rc=$?
  if ((rc == 1)) && grep -q "record $rec cannot be read" "$TMP/$name.rec0err" && grep -q '^recovered .* lost.bin ' "$TMP/$name.rec0"; then
    pass "$name: recover --filter names the unreadable record, exits 1 and recovers the rest"
  else
    fail "$name: recover --filter exited $rc: $(cat "$TMP/$name.rec0" "$TMP/$name.rec0err" | tr '\n' ' ' | head -c 300)"
  fi

  # ---- a bad sector inside the first cluster of lost.bin's data (3 clusters and 5 bytes)
  rec=$(awk -F'\t' '$2 == "deleted" && $7 == "lost.bin" { print $1 }' "$FIX/$name.manifest")
  local lcn
  lcn=$(istat "$img" "$rec" | awk '/^Type: \$DATA/ { on = 1; next } on && /^[0-9]/ { print $1; exit }')
  [[ -n $lcn ]] || { fail "$name: istat gives no cluster for record $rec"; return; }
  "$CLI" cat "$img" "$rec" >"$TMP/$name.whole" 2>/dev/null
  cp "$TMP/$name.whole" "$TMP/$name.expect"
  dd if=/dev/zero of="$TMP/$name.expect" bs=512 seek=2 count=1 conv=notrunc status=none
  # EIO, and EINTR answered to every retry (as a FUSE source can): both are an unreadable sector.
  local e got out
  for e in 5 4; do
    echo "read $name.img $((lcn * cs + 1024)) 512 $e" >"$rules"
    out=$TMP/$name.out$e
    timeout 60 "$CLI" recover "$served" --to "$out" --record "$rec" >"$TMP/$name.rec" 2>"$TMP/$name.recerr"
    rc=$?
    got=$(sed -n 's/^incomplete  *[0-9]*  .* -> \(.*\) (.*)$/\1/p' "$TMP/$name.rec")
    if ((rc == 1)) && grep -q '512 of [0-9]* bytes unreadable' "$TMP/$name.rec" && [[ -n $got ]] &&
      cmp -s "$out/$got" "$TMP/$name.expect"; then
      pass "$name: a bad sector (errno $e) in a $cs-byte cluster zeroes its 512 bytes alone, reported incomplete"
    else
      fail "$name, errno $e: recover exited $rc: $(cat "$TMP/$name.rec" "$TMP/$name.recerr" | tr '\n' ' ' | head -c 300)" \
        "$( [[ -n $got ]] && cmp "$out/$got" "$TMP/$name.expect" 2>&1 | head -c 200)"
    fi
  done
  : >"$rules"
}

# o4k's taken.bin lost its clusters to a live file: only $Bitmap tells so.
check_bitmap() {
  local name=o4k img=$FIX/o4k.img rules=$TMP/rules
  [[ -f $img ]] || { fail "$name: no image"; return; }
  ln -f "$img" "$TMP/backing/$name.img" 2>/dev/null || cp "$img" "$TMP/backing/$name.img"
  local served=$MNT/$name.img cs rec lcn
  cs=$(sed -n 's/^clusterSize=//p' "$FIX/$name.info")
  rec=$(awk -F'\t' '$2 == "deleted" && $7 == "taken.bin" { print $1 }' "$FIX/$name.manifest")
  lcn=$(istat "$img" 6 | awk '/^Type: \$DATA/ { on = 1; next } on && /^[0-9]/ { print $1; exit }')
  [[ -n $rec && -n $lcn ]] || { fail "$name: no taken.bin or no \$Bitmap cluster"; return; }
  echo "read $name.img $((lcn * cs)) 512 5" >"$rules"
  "$CLI" scan "$served" --filter taken.bin >"$TMP/bm.scan" 2>"$TMP/bm.err"
  local rc=$?
  if ((rc == 1)) && grep -q 'Bitmap cannot be read' "$TMP/bm.err" && grep -Eq "^ *$rec .* \? +(/claims/)?taken.bin$" "$TMP/bm.scan"; then
    pass "$name: an unreadable \$Bitmap is named by the scan, exit 1, the share shown as ?"
  else
    fail "$name: scan exited $rc: $(cat "$TMP/bm.scan" "$TMP/bm.err" | tr '\n' ' ' | head -c 300)"
  fi
  "$CLI" recover "$served" --to "$TMP/bm.out" --record "$rec" >"$TMP/bm.rec" 2>&1
  rc=$?
  if ((rc == 1)) && grep -q "^incomplete .*could not check whether its clusters were reused" "$TMP/bm.rec"; then
    pass "$name: a file whose clusters \$Bitmap cannot tell about is incomplete, with why"
  else
    fail "$name: recover exited $rc: $(tr '\n' ' ' <"$TMP/bm.rec" | head -c 300)"
  fi
  : >"$rules"
}

echo -n >"$TMP/rules"
if ! faultfs_mount "$FAULTFS" "$TMP/backing" "$MNT" "$TMP/rules"; then
  echo "faultfs cannot mount here (no FUSE?)"
  echo "0 passed, 0 failed, 1 skipped"
  exit 0
fi
for name in c4k c64k; do check_image "$name"; done
check_bitmap
echo "$passed passed, $failed failed"
((failed == 0))
