#!/usr/bin/env bash
# vantreo-cli's reports against The Sleuth Kit and the files themselves, on the fixture images:
#   dfxml      scan --dfxml parses (xmllint) and says what scan --json says; its byte runs are
#              fiwalk's, on the volume and inside a partitioned disk image (image offsets)
#   bodyfile   scan --bodyfile gives fls -m's lines for the deleted files; mactime reads it
#   hashes     recover --hashes: report line, --json and --dfxml equal sha256sum and md5sum
#   from       recover --from recovers exactly the rows given; a changed record or a row that is
#              no scan row is refused
#   zeroed     a file whose clusters were zeroed (as TRIM does) is recovered, and marked
#   encrypted  BitLocker and LUKS volumes are named, with what to do, exit 2
#   names      names with markup, controls, newlines and '|' keep both reports whole
# Usage: reports_test.sh BUILD_DIR FIXTURE_DIR   (root for the names' volume, made with ntfs-3g)
set -uo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
FIX=$(readlink -f "$2")

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2
finish() { echo "$passed passed, $failed failed"; ((failed == 0)); exit; }

TMP=$(mktemp -d /var/tmp/vantreo-reports-test.XXXXXX)
trap 'umount "$TMP/names" 2>/dev/null; [[ -n ${KEEP:-} ]] || rm -rf "$TMP"' EXIT
NS=http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML
# xpath over a DFXML file, its namespace bound to d:
xp() { xmllint --xpath "$2" --nsclean - <<<"$(sed "s|xmlns='$NS'||" "$1")" 2>/dev/null; }

# Deleted files' runs as "record offset fs_offset len" lines, sorted: of a DFXML file's
# fileobjects that have them (fiwalk writes sparse runs with no offsets).
runs() {
  xmllint --format "$1" | awk '
    /<fileobject/ {inode=""; unalloc=0; name=""}
    /<filename>/ {gsub(/.*<filename>|<\/filename>.*/, ""); name=$0}
    /<inode>/ {gsub(/[^0-9]/, ""); inode=$0}
    /<unalloc>1/ {unalloc=1}
    /<byte_run / && unalloc && name !~ /:/ && $0 ~ /img_offset/ {
      match($0, /file_offset=.[0-9]+/); fo=substr($0, RSTART+13, RLENGTH-13)
      match($0, /img_offset=.[0-9]+/); io=substr($0, RSTART+12, RLENGTH-12)
      match($0, / len=.[0-9]+/); ln=substr($0, RSTART+6, RLENGTH-6)
      print inode, fo, io, ln
    }' | sort -n
}
# True when `ours` and `theirs` give the same runs for every record both name, and name some
# in common (The Sleuth Kit leaves out records it finds damaged).
same_runs() {
  local both
  both=$(comm -12 <(echo "$1" | awk '{print $1}' | sort -u) <(echo "$2" | awk '{print $1}' | sort -u))
  [[ -n $both ]] || return 1
  local keep='NR == FNR {want[$1] = 1; next} want[$1]'
  [[ $(awk "$keep" <(echo "$both") <(echo "$1")) == "$(awk "$keep" <(echo "$both") <(echo "$2"))" ]]
}

# ---- dfxml and bodyfile, against fiwalk and fls, on every small fixture
images=()
for f in "$FIX"/*.img; do [[ $(stat -c %s "$f") -le 100000000 ]] && images+=("$f"); done
((${#images[@]} > 0)) || { fail "no fixture images in $FIX"; finish; }
for img in "${images[@]}"; do
  n=$(basename "$img" .img)
  "$CLI" scan --json --streams "$img" >"$TMP/$n.json"
  "$CLI" scan --dfxml --streams "$img" >"$TMP/$n.xml"; rc=$?
  if ((rc != 0)) || ! xmllint --noout "$TMP/$n.xml" 2>"$TMP/$n.xmlerr"; then
    fail "$n: scan --dfxml (exit $rc) does not parse: $(head -c 300 "$TMP/$n.xmlerr")"; continue
  fi
  # Every row, and its values, as the JSON gives them.
  want=$(jq -r '[.record, .sequence, (.path | ltrimstr("/")) + (if .stream then ":" + .stream else "" end),
                 (.size // "-"), (.modified | sub("\\+00:00$"; "Z")), .recoverable] | @tsv' "$TMP/$n.json")
  got=$(xmllint --format "$TMP/$n.xml" | awk '
    /<fileobject>/ {r=s=f=z=m=share=""; z="-"}
    /<inode>/ {gsub(/ *<\/?inode>/, ""); r=$0}
    /<seq>/ {gsub(/ *<\/?seq>/, ""); s=$0}
    /<filename>/ {gsub(/ *<\/?filename>/, ""); f=$0}
    /<filesize>/ {gsub(/ *<\/?filesize>/, ""); z=$0}
    /<mtime>/ {gsub(/ *<\/?mtime>/, ""); m=$0}
    /<vantreo:recoverable>/ {gsub(/ *<\/?vantreo:recoverable>/, ""); share=$0}
    /<\/fileobject>/ {print r "\t" s "\t" f "\t" z "\t" m "\t" share}')
  got=$(printf '%s\n' "$got" | sed 's/&amp;/\&/g; s/&lt;/</g; s/&gt;/>/g; s/&apos;/'"'"'/g; s/&quot;/"/g')
  [[ $want == "$got" ]] || { diff <(echo "$want") <(echo "$got") | head -5; }
  check "$n: scan --dfxml lists every row with the record, sequence, path, size, time and share of scan --json" \
    test "$want" == "$got"
  # fls -m's lines of the deleted files' data ($DATA, not $FILE_NAME), all fields but UID.
  # Records with no name (fls's OrphanFile-N) are never listed.
  fls -m / -r -d "$img" 2>/dev/null | grep -v '(\$FILE_NAME)' | grep -- '-128-' | grep -v '|/\$OrphanFiles/OrphanFile-[0-9]* (deleted)|' |
    awk -F'|' -v OFS='|' '{$5="0"; print}' | sort >"$TMP/$n.fls"
  if [[ ! -s $TMP/$n.fls ]]; then
    echo "SKIP $n: The Sleuth Kit does not read this volume"
    continue
  fi
  # fiwalk's runs of the same deleted files (it lists live files too, which are not ours).
  fiwalk -f -X "$TMP/$n.fiwalk.xml" "$img" >/dev/null 2>&1
  check "$n: the deleted files' byte runs are fiwalk's" same_runs "$(runs "$TMP/$n.xml")" "$(runs "$TMP/$n.fiwalk.xml")"
  "$CLI" scan --bodyfile --streams "$img" | sort >"$TMP/$n.body"
  # Our lines of the files fls lists: the very lines fls writes.
  ours=$(awk -F'|' 'NR == FNR {listed[$3] = 1; next} listed[$3]' "$TMP/$n.fls" "$TMP/$n.body")
  [[ $ours == "$(cat "$TMP/$n.fls")" ]] || diff <(echo "$ours") "$TMP/$n.fls" | head -5
  check "$n: the bodyfile's lines are fls -m's" test "$ours" == "$(cat "$TMP/$n.fls")"
done

# mactime reads the bodyfile: one timeline row per time, the deleted mark kept.
img=$FIX/c4k.img
"$CLI" scan --bodyfile "$img" >"$TMP/body"
mactime -b "$TMP/body" -d -y >"$TMP/timeline" 2>"$TMP/mactime.err"
check "mactime reads the bodyfile and keeps the deleted mark" \
  bash -c '[[ -s "$3" && ! -s "$1" ]] && [[ $(grep -c "(deleted)" "$2") -ge $(wc -l <"$3") ]]' _ "$TMP/mactime.err" "$TMP/timeline" "$TMP/body"

# ---- image offsets: the volume inside a partitioned disk image
disk=$TMP/disk.img
truncate -s $(( $(stat -c %s "$img") + 2 * 1048576 )) "$disk"
echo 'start=2048, type=7' | sfdisk -q "$disk" >/dev/null 2>&1
dd if="$img" of="$disk" bs=1M seek=1 conv=notrunc status=none
"$CLI" scan --dfxml "$disk" >"$TMP/disk.xml"
fiwalk -f -X "$TMP/disk.fiwalk.xml" "$disk" >/dev/null 2>&1
check "a partition's byte runs carry the image offsets fiwalk gives" \
  same_runs "$(runs "$TMP/disk.xml")" "$(runs "$TMP/disk.fiwalk.xml")"
check "the partition's offset is the volume's" grep -q "<partition_offset>1048576<" "$TMP/disk.xml"

# ---- hashes: report lines, JSON, DFXML
out=$TMP/hashed
"$CLI" recover "$img" --filter '*' --to "$out" --hashes sha256,md5 >"$TMP/lines" 2>/dev/null
"$CLI" recover "$img" --filter '*' --to "$TMP/hashed-json" --hashes sha256,md5 --json --dfxml "$TMP/recovered.xml" \
  >"$TMP/recovered.json" 2>/dev/null
bad=0 files=0
while read -r record sha md5 path; do
  files=$((files + 1))
  [[ $sha == "$(sha256sum <"$path" | cut -c1-64)" && $md5 == "$(md5sum <"$path" | cut -c1-32)" ]] || bad=$((bad + 1))
  grep -q "^recovered *$record .*, sha256 $sha, md5 $md5" "$TMP/lines" || bad=$((bad + 1))
  [[ $(xp "$TMP/recovered.xml" "string(//fileobject[inode=$record]/hashdigest[@type='sha256'])") == "$sha" ]] ||
    bad=$((bad + 1))
done < <(jq -r 'select(.outcome == "recovered") | [.record, .hashes.sha256, .hashes.md5, .path] | @tsv' \
  "$TMP/recovered.json")
check "hashes in the report lines, JSON and DFXML are sha256sum's and md5sum's of the $files files" \
  test "$bad" -eq 0 -a "$files" -gt 3
check "the recovery's DFXML parses" xmllint --noout "$TMP/recovered.xml"
"$CLI" scan --json "$img" | jq -r '[.record, (.path | ltrimstr("/"))] | @tsv' | sort >"$TMP/paths"
check "the recovery's DFXML names each file by its path on the volume, without --keep-folders" \
  test "$(cat "$TMP/paths")" == "$(xmllint --format "$TMP/recovered.xml" | awk '
    /<filename>/ {gsub(/ *<\/?filename>/, ""); f=$0} /<inode>/ {gsub(/ *<\/?inode>/, ""); print $0 "\t" f}' | sort)"
check "the recovery's DFXML gives the scan's byte runs" same_runs "$(runs "$TMP/recovered.xml")" "$(runs "$TMP/c4k.xml")"

# ---- from: exactly the rows left in the file
"$CLI" scan --json "$img" >"$TMP/all.json"
sed -n '1p;3p' "$TMP/all.json" >"$TMP/pick.json"
"$CLI" recover "$img" --from "$TMP/pick.json" --to "$TMP/picked" --json >"$TMP/picked.json" 2>/dev/null; rc=$?
check "recover --from recovers the rows given and nothing else" \
  bash -c '[[ $1 -eq 0 ]] && [[ $(jq -r .record "$2" | sort) == $(jq -r .record "$3" | sort) ]] &&
           [[ $(ls "$4" | wc -l) -eq 2 ]]' _ $rc "$TMP/pick.json" "$TMP/picked.json" "$TMP/picked"
jq -c '.sequence += 1' "$TMP/pick.json" | head -1 >"$TMP/stale.json"
"$CLI" recover "$img" --from "$TMP/stale.json" --to "$TMP/stale" >"$TMP/stale.out" 2>/dev/null; rc=$?
check "a row whose record's sequence number changed is refused, exit 1" \
  bash -c '[[ $1 -eq 1 ]] && grep -q "^failed .*sequence number changed" "$2" && [[ -z $(ls "$3") ]]' _ $rc \
  "$TMP/stale.out" "$TMP/stale"
jq -c 'del(.sequence)' "$TMP/pick.json" >"$TMP/old.json"
"$CLI" recover "$img" --from "$TMP/old.json" --to "$TMP/old" 2>"$TMP/old.err"; rc=$?
check "a line that is no scan row is refused before anything is made, exit 2" \
  bash -c '[[ $1 -eq 2 && ! -e "$2" ]] && grep -q "line 1: no \"sequence\"" "$3"' _ $rc "$TMP/old" "$TMP/old.err"

# ---- zeroed: every cluster of a deleted file cleared, as TRIM leaves it
cp "$img" "$TMP/trimmed.img"
target=$(jq -r 'select(.size > 8192 and .recoverable == 100) | .record' "$TMP/all.json" | head -1)
xp "$TMP/c4k.xml" "//fileobject[inode=$target]/byte_runs/byte_run" | grep -Eo "img_offset=.[0-9]+. len=.[0-9]+" |
  tr -dc "0-9 \n" | while read -r at length; do
    dd if=/dev/zero of="$TMP/trimmed.img" bs=1 seek="$at" count="$length" conv=notrunc status=none
  done
"$CLI" recover "$TMP/trimmed.img" --filter '*' --to "$TMP/trim" --json >"$TMP/trim.json" 2>/dev/null; rc=$?
"$CLI" recover "$TMP/trimmed.img" --record "$target" --to "$TMP/trim-line" >"$TMP/trim.line" 2>/dev/null
check "a file read back all zeros is recovered and marked zeroed, the others not; exit 0" \
  bash -c '[[ $1 -eq 0 ]] && [[ $(jq -r "select(.zeroed) | .record" "$2") == "$3" ]] &&
           [[ $(jq -r "select(.record == $3) | .outcome" "$2") == recovered ]] &&
           grep -q "every cluster read back as zeros" "$4"' _ $rc "$TMP/trim.json" "$target" "$TMP/trim.line"

# ---- encrypted volumes
cp "$img" "$TMP/bitlocker.img"
printf -- '-FVE-FS-' | dd of="$TMP/bitlocker.img" bs=1 seek=3 conv=notrunc status=none
cp "$img" "$TMP/luks.img"
printf 'LUKS\xba\xbe' | dd of="$TMP/luks.img" bs=1 seek=0 conv=notrunc status=none
cp "$disk" "$TMP/bitlocker-disk.img"
printf -- '-FVE-FS-' | dd of="$TMP/bitlocker-disk.img" bs=1 seek=$((1048576 + 3)) conv=notrunc status=none
for c in "bitlocker.img:BitLocker volume.*dislocker.*bdemount" "luks.img:LUKS container.*cryptsetup" \
         "bitlocker-disk.img:partition 1 is a BitLocker volume"; do
  file=${c%%:*} want=${c#*:}
  for cmd in info scan "recover --filter * --to $TMP/never"; do
    set -f
    # shellcheck disable=SC2086
    "$CLI" $cmd "$TMP/$file" >/dev/null 2>"$TMP/enc.err"; rc=$?
    set +f
    check "$file: $cmd names the encryption and what to do, exit 2" \
      bash -c '[[ $1 -eq 2 ]] && grep -Eq "$2" "$3" && ! grep -q "not an NTFS volume" "$3"' _ $rc "$want" "$TMP/enc.err"
  done
done
check "nothing was made for an encrypted source" test ! -e "$TMP/never"

# ---- names that would break a report: markup, controls, a newline, the body file's '|'
if [[ $(id -u) -eq 0 && -c /dev/fuse ]]; then
  names=$TMP/names.img mnt=$TMP/names
  truncate -s 16M "$names"
  mkntfs -q -F -f "$names" >/dev/null 2>&1
  mkdir "$mnt"
  ntfs-3g "$names" "$mnt"
  for n in "a&b<c>'d\"e.txt" $'esc\e[2J.txt' $'two\nlines.txt' 'pipe|name.txt' 'plain.txt'; do
    echo "$n" >"$mnt/$n"
  done
  rm -f "$mnt"/*
  umount "$mnt"
  "$CLI" scan --dfxml "$names" >"$TMP/names.xml"
  check "names: the DFXML parses" xmllint --noout "$TMP/names.xml"
  check "names: markup in a name comes back as it is stored" \
    test "$(xp "$TMP/names.xml" "string(//fileobject[starts-with(filename, 'a&')]/filename)")" == "a&b<c>'d\"e.txt"
  "$CLI" scan --bodyfile "$names" >"$TMP/names.body"
  check "names: one body file line of 11 fields per file" \
    bash -c '[[ $(wc -l <"$1") -eq 5 ]] && [[ $(awk -F"|" "NF != 11" "$1" | wc -l) -eq 0 ]]' _ "$TMP/names.body"
  check "names: mactime reads every line" \
    bash -c '[[ $(mactime -b "$1" -d 2>&1 | grep -c "(deleted)") -eq 5 ]]' _ "$TMP/names.body"
else
  echo "SKIP names: making the volume needs root and /dev/fuse (ntfs-3g)"
fi
finish
