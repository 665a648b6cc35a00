#!/usr/bin/env bash
# A failing disk imaged by GNU ddrescue, read with its mapfile: faultfs fails chosen sectors of a
# fixture volume (two deleted files' clusters and one file record), ddrescue images it, and
# vantreo-cli takes the bytes the map does not give as finished as unreadable.
#   scan        the files there are marked unread, the lost record is named
#   recover     no file that touches unread bytes is reported recovered; the rest are whole;
#               cat says why its bytes are zeros
#   domain      --domain-out lists what the files need: ddrescue retrying only that, over the
#               healed disk, makes every file whole
#   strict      a mapfile that is not ddrescue's is refused with its line
# Usage: rescue_test.sh BUILD_DIR FIXTURE_DIR      (root and /dev/fuse for faultfs)
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
BUILD=$(readlink -f "$1")
FIX=$(readlink -f "$2")
CLI=$BUILD/vantreo-cli
FAULTFS=$BUILD/tests/faultfs/faultfs
HERE=$(dirname "$(readlink -f "$0")")
source "$HERE/../faultfs/faultfs.sh"

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2

[[ -x $CLI ]] || { fail "no $CLI"; finish; }
for t in ddrescue istat jq sha256sum; do
  command -v "$t" >/dev/null || { fail "missing $t: run tools/install-deps.sh"; finish; }
done

TMP=$(mktemp -d /var/tmp/vantreo-rescue.XXXXXX)
FFS=$TMP/ffs
cleanup() {
  mountpoint -q "$FFS" && faultfs_umount "$FFS"
  [[ -n ${KEEP:-} ]] || rm -rf "$TMP"
}
trap cleanup EXIT

# ---- strict: the mapfile's faults, each on its line
src=$FIX/c4k.img
good=$'# Mapfile. Created by GNU ddrescue version 1.27\n# current_pos  current_status  current_pass\n0x00000000     +               1\n#      pos        size  status\n'
cases=(
  "5|block line|${good}0x0 0x1000 + extra"
  "1|no status line|# only a comment"
  "1|unknown current status|0x0 X 1"
  "6|not start where|${good}0x0 0x1000 +"$'\n'"0x2000 0x1000 +"
  "5|unknown status|${good}0x0 0x1000 x"
  "5|positive number|${good}0x0 0 +"
  "5|not a number|${good}zero 0x1000 +"
)
for c in "${cases[@]}"; do
  IFS='|' read -r line word text <<<"$c"
  # the text spans lines: take it whole from the case
  text=${c#*|*|}
  printf '%s\n' "$text" >"$TMP/bad.map"
  out=$("$CLI" scan --mapfile "$TMP/bad.map" "$src" 2>&1 >/dev/null); rc=$?
  if ((rc == 2)) && grep -q "bad\.map: line $line: .*$word" <<<"$out"; then pass "strict: line $line, $word"
  else fail "strict: want line $line ($word), exit $rc: $out"; fi
done

# ---- a failing disk and its ddrescue image
[[ $(id -u) -eq 0 && -c /dev/fuse && -x $FAULTFS ]] || { skip "faultfs needs root and /dev/fuse"; finish; }
mkdir -p "$TMP/back" "$FFS"
cp "$src" "$TMP/back/disk.img"
clusters() { istat "$src" "$1" | sed -n '/^Type: \$DATA (128-/,/^Type:/p' | grep -E '^[0-9 ]+$' | tr -s ' ' '\n' | grep .; }
cluster=$(sed -n 's/^clusterSize=//p' "$FIX/c4k.info")
record=$(sed -n 's/^fileRecordSize=//p' "$FIX/c4k.info")
mft=$(sed -n 's/^mftOffset=//p' "$FIX/c4k.info")
rec() { jq -r --arg n "$1" 'select(.name == $n) | .record' "$TMP/raw.json"; }
"$CLI" scan --json "$src" >"$TMP/raw.json"
lost=$(rec lost.bin) frag=$(rec frag-del.bin) gone=$(rec b.bin)
# lost.bin's second cluster, a run of frag-del.bin's, and b.bin's file record
c1=$(clusters "$lost" | sed -n 2p) c2=$(clusters "$frag" | sed -n 10p)
{
  echo "read disk.img $((c1 * cluster)) 512 5"
  echo "read disk.img $((c2 * cluster + 1024)) 5000 5"
  echo "read disk.img $((mft + gone * record)) $record 5"
} >"$TMP/rules"
faultfs_mount "$FAULTFS" "$TMP/back" "$FFS" "$TMP/rules" || { skip "faultfs does not mount"; finish; }
ddrescue -q -r1 "$FFS/disk.img" "$TMP/rescued.img" "$TMP/rescued.map" 2>/dev/null
bad=$(grep -cE '^0x[0-9A-Fa-f]+ +0x[0-9A-Fa-f]+ +-' "$TMP/rescued.map")
check "ddrescue left bad-sector blocks in its map ($bad)" test "$bad" -ge 3

out=$TMP/scan.json
"$CLI" scan --json --mapfile "$TMP/rescued.map" "$TMP/rescued.img" >"$out" 2>"$TMP/scan.err"; rc=$?
check "scan: exit 1, the record in an unread range named" \
  test $rc -eq 1 -a -n "$(grep "record $gone cannot be read" "$TMP/scan.err")"
unread=$(jq -r 'select(.unread) | .record' "$out" | sort -n | paste -sd,)
want=$(printf '%s\n' "$lost" "$frag" | sort -n | paste -sd,)
check "scan: the files touching unread bytes are marked unread ($unread, want $want)" test "$unread" = "$want"
check "scan: the record in an unread range is not listed" test -z "$(jq -r --arg r "$gone" 'select(.record == ($r | tonumber))' "$out")"

"$CLI" recover --mapfile "$TMP/rescued.map" "$TMP/rescued.img" --to "$TMP/out" --filter '*' >"$TMP/rec.txt" 2>&1; rc=$?
check "recover: exit 1" test $rc -eq 1
check "recover: no file touching unread bytes is reported recovered" \
  test -z "$(grep -E "^recovered +($lost|$frag) " "$TMP/rec.txt")"
check "recover: both are incomplete, not read by the imager" \
  test "$(grep -cE "^incomplete +($lost|$frag) .*not read by the imager" "$TMP/rec.txt")" -eq 2
wrong=0 whole=0
while IFS=$'\t' read -r r state kind size sha mtime name; do
  [[ $state == deleted && $kind != dir* && $r != "$lost" && $r != "$frag" && $r != "$gone" ]] || continue
  f=$TMP/out/$name
  if [[ -f $f && $(sha256sum <"$f" | cut -c1-64) == "$sha" ]]; then whole=$((whole + 1)); else wrong=$((wrong + 1)); fi
done <"$FIX/c4k.manifest"
check "recover: the other $whole deleted files are whole" test $wrong -eq 0 -a $whole -gt 0
err=$("$CLI" cat --mapfile "$TMP/rescued.map" "$TMP/rescued.img" "$lost" 2>&1 >/dev/null); rc=$?
check "cat: exit 1, the zeros said to be the imager's" test $rc -eq 1 -a -n "$(grep 'not read by the imager' <<<"$err")"
# Without the map, the imager's zeros would pass for the files' bytes.
"$CLI" recover "$TMP/rescued.img" --to "$TMP/nomap" --record "$lost" >"$TMP/nomap.txt" 2>&1
check "without --mapfile the zeros pass as recovered (why the map is needed)" grep -q "^recovered" "$TMP/nomap.txt"

# ---- the domain: what the listed files need, retried over the healed disk
# One file's domain is its clusters as The Sleuth Kit lists them; a --limit leaves out the rows it cuts.
"$CLI" scan --filter lost.bin --domain-out "$TMP/one.map" "$src" >/dev/null 2>&1
mine=$(grep -v '^#' "$TMP/one.map" | while read -r pos size st; do
  [[ $st == + ]] && for ((i = pos / cluster; i < (pos + size) / cluster; i++)); do echo $i; done
done | paste -sd' ')
check "domain: one file's clusters, as istat lists them ($mine)" test "$mine" = "$(clusters "$lost" | paste -sd' ')"
"$CLI" scan --limit 1 --domain-out "$TMP/limit.map" "$src" >/dev/null 2>&1
check "domain: rows cut by --limit are left out" test -z "$(awk '$3 == "+"' "$TMP/limit.map")"
"$CLI" scan --json --mapfile "$TMP/rescued.map" --domain-out "$TMP/domain.map" "$TMP/rescued.img" >/dev/null 2>&1
check "domain: written, every unread block the files need inside it" test -s "$TMP/domain.map"
: >"$TMP/rules"
ddrescue -q -r1 --domain-mapfile="$TMP/domain.map" "$FFS/disk.img" "$TMP/rescued.img" "$TMP/rescued.map" 2>/dev/null
check "domain: ddrescue takes it (exit 0)" test $? -eq 0
rm -rf "$TMP/out2"
"$CLI" recover --mapfile "$TMP/rescued.map" "$TMP/rescued.img" --to "$TMP/out2" --filter '*' >"$TMP/rec2.txt" 2>&1; rc=$?
check "domain: after the retry every file is recovered, the lost record too (exit $rc)" \
  test $rc -eq 0 -a -z "$(grep -E '^(incomplete|failed)' "$TMP/rec2.txt")" -a -n "$(grep -E "^recovered +$gone " "$TMP/rec2.txt")"
check "domain: the retried files are whole" \
  test "$(sha256sum <"$TMP/out2/frag-del.bin" | cut -c1-64)" = "$(awk -F'\t' -v r="$frag" '$1 == r { print $5 }' "$FIX/c4k.manifest")"
# Every bad block lay in what the files need, so the domain held them all.
left=$(grep -cE '^0x[0-9A-Fa-f]+ +0x[0-9A-Fa-f]+ +[-?*/]' "$TMP/rescued.map")
check "domain: no block is left unread" test "$left" -eq 0

finish
