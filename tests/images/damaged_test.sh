#!/usr/bin/env bash
# Reads the damaged images of make_damaged.sh with vantreo-cli: every deleted file the damage left
# must come back byte-exact under its path and nothing else, the damage must be told once on
# standard error, and the exit codes must say when files may be missing. Where The Sleuth Kit
# reads the damaged image, paths and bytes are held against it too.
# Usage: damaged_test.sh BUILD_DIR FIXTURE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
FIX=$(readlink -f "$2")
for t in jq fls icat sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: apt-get install jq sleuthkit coreutils" >&2; exit 2; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

passed=0 failed=0
pass() { passed=$((passed + 1)); [[ -n ${DAMAGED_VERBOSE:-} ]] && echo "pass $name: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL $name: $*"; }
check() {
  local condition=$1
  shift
  if eval "$condition"; then pass "$*"; else fail "$*"; fi
}

# name  boot copy  records from $MFTMirr  exit of scan and recover  what else stderr must say
CASES=(
  "boot512  backup   -      0  -"
  "boot4k   backup   -      0  -"
  "part     backup   -      0  -"
  "mft16    primary  0,1,2,3  1  \$Bitmap cannot be read"
  "mid128   primary  -      1  records in use have no valid header"
)

for spec in "${CASES[@]}"; do
  read -r name copy mirrored want said <<<"$spec"
  said=${said//\\/}
  img=$FIX/$name.img
  if [[ ! -f $img ]]; then fail "no $img"; continue; fi
  declare -A d=()
  while IFS='=' read -r k v; do d[$k]=$v; done <"$FIX/$name.damage"
  src=("$img")

  # info: which boot sector, which records came from $MFTMirr.
  json=$("$CLI" info --json "${src[@]}" 2>"$TMP/info.err")
  check '[[ $(jq -r .bootSector <<<"$json") == "$copy" ]]' "info says the $copy boot sector was used"
  check '[[ $(jq -r .sectorSize <<<"$json") == "${d[sectorSize]}" ]]' "info gives ${d[sectorSize]}-byte sectors"
  got=$(jq -r '.mirroredRecords | if length == 0 then "-" else map(tostring) | join(",") end' <<<"$json")
  check '[[ $got == "$mirrored" ]]' "records from \$MFTMirr: $got, want $mirrored"

  # scan: the rows, the notice once, the records named.
  "$CLI" scan --json "${src[@]}" >"$TMP/scan.json" 2>"$TMP/scan.err"
  rc=$?
  check '((rc == want))' "scan exits $rc, want $want"
  notices=$(grep -c -e 'read with the backup boot sector' -e 'read from \$MFTMirr' "$TMP/scan.err")
  # Once for the backup boot sector; once for each of records 0 and 3, which opening reads.
  expected=0
  [[ $copy == backup ]] && expected=1
  [[ $mirrored != - ]] && expected=2
  check '((notices == expected))' "scan tells of the copies used $notices times, want $expected"
  [[ $said != - ]] && check 'grep -q -- "$said" "$TMP/scan.err"' "scan says \"$said\""
  named=$(sed -n 's/.*record \([0-9]*\) is in use by .*/\1/p' "$TMP/scan.err" | paste -sd ' ')
  check '[[ $named == "${d[inUse]}" ]]' "scan names the files' records in use among the ${d[count]} zeroed"

  # recover: every deleted file the disk still holds, under its path, byte-exact; nothing else.
  out=$TMP/out-$name
  "$CLI" recover "${src[@]}" --filter '*' --keep-folders --to "$out" >"$TMP/recover.out" 2>"$TMP/recover.err"
  rc=$?
  check '((rc == want))' "recover exits $rc, want $want"
  # recover names the records as the scan does.
  named=$(sed -n 's/.*record \([0-9]*\) is in use by .*/\1/p' "$TMP/recover.err" | paste -sd ' ')
  check '[[ $named == "${d[inUse]}" ]]' "recover names the files' records in use among the ${d[count]} zeroed as scan does"
  awk -F'\t' 'NR > 1 && $2 == "deleted" && $3 == "file" { print $6 "\t" $5 }' "$FIX/$name.truth" | sort >"$TMP/want"
  (cd "$out" 2>/dev/null && find . -type f -print0 | xargs -0r sha256sum) |
    awk '{ h = $1; sub(/^[0-9a-f]+  \./, ""); print $0 "\t" h }' | sort >"$TMP/got"
  check 'cmp -s "$TMP/want" "$TMP/got"' "the $(wc -l <"$TMP/want") deleted files it holds come back as made," \
    "and nothing else: missing [$(comm -23 "$TMP/want" "$TMP/got" | cut -f1 | paste -sd ' ')]" \
    "extra [$(comm -13 "$TMP/want" "$TMP/got" | cut -f1 | paste -sd ' ')]"
  # With $Bitmap lost, whether clusters were reused cannot be checked: the files come out, marked so.
  if [[ $name == mft16 ]]; then
    check '! grep -v -e "^recovered " -e "could not check whether its clusters were reused" "$TMP/recover.out" | grep -q .' \
      "recover marks only the unchecked reuse"
  else
    check '! grep -v "^recovered " "$TMP/recover.out" | grep -q .' "recover calls every file recovered"
  fi

  # The Sleuth Kit, where it reads the damaged volume: the same deleted files, paths and bytes.
  if [[ ${d[tsk]} == yes ]]; then
    # fls also lists records with no name left (OrphanFile-N): not files anyone can name.
    fls -rdp "$img" 2>/dev/null | awk -F'\t' '{ split($1, h, " "); if (h[1] !~ /\/r$/) next
        id = h[3]; sub(/:$/, "", id); split(id, f, "-"); if (f[1] + 0 >= 16 && $2 !~ /^\$OrphanFiles\/OrphanFile-/) print f[1] "\t/" $2 }' |
      sort >"$TMP/fls"
    jq -r '[.record, .path] | @tsv' "$TMP/scan.json" | sort >"$TMP/mine"
    check 'cmp -s "$TMP/fls" "$TMP/mine"' "the scan lists what fls -rdp lists"
    bad=0
    while IFS=$'\t' read -r rec path; do
      cmp -s "$out$path" <(icat "$img" "$rec" 2>/dev/null) || bad=$((bad + 1))
    done <"$TMP/fls"
    check '((bad == 0))' "recovered bytes match icat ($bad differ)"
  fi
  unset d
done
# Disks whose partition table is gone: the search finds every volume (an unaligned one too, and one
# known only by its backup boot sector), --partition N reads the Nth found, and each gives back
# every deleted file it holds under its path, byte-exact, and nothing else; --offset reads one
# where it starts.
for name in mbr2 gpt2 gpt4k; do
  img=$FIX/$name.img
  if [[ ! -f $img ]]; then fail "no $img"; continue; fi
  declare -A d=()
  while IFS='=' read -r k v; do d[$k]=$v; done <"$FIX/$name.damage"
  read -r -a vols <<<"${d[volumes]}"
  json=$("$CLI" info --json "$img" 2>"$TMP/info.err")
  rc=$?
  check '((rc == 0))' "info lists what the search found (exit $rc)"
  got=$(jq -r '.search.volumes[] | "\(.offset):\(.length):\(.bootSector)"' <<<"$json" | paste -sd ' ')
  check '[[ $got == "${d[volumes]}" ]]' "the search finds [${d[volumes]}], got [$got]"
  got=$(jq -r '[.search.volumes[] | .volumeName, .ntfsVersion, .sectorSize] | map(tostring) | join(" ")' <<<"$json")
  want=$(for ((n = 1; n <= ${#vols[@]}; ++n)); do printf 'volume-%s 3.1 %s ' "$n" "${d[sectorSize]}"; done)
  check '[[ "$got " == "$want" ]]' "each found volume's label, version and sector size: $got"
  "$CLI" scan "$img" >/dev/null 2>"$TMP/scan.err"
  rc=$?
  check '((rc == 2)) && grep -q "pick one with --partition N" "$TMP/scan.err"' \
    "scan without --partition asks for one of the volumes found (exit $rc)"
  for ((n = 1; n <= ${#vols[@]}; ++n)); do
    out=$TMP/out-$name-$n
    "$CLI" recover "$img" --partition "$n" --filter '*' --keep-folders --to "$out" >"$TMP/recover.out" 2>"$TMP/recover.err"
    rc=$?
    check '((rc == 0))' "volume $n: recover exits $rc, want 0"
    check 'grep -q "read volume $n of ${#vols[@]} found, at byte ${vols[n - 1]%%:*}" "$TMP/recover.err"' \
      "volume $n: recover says which found volume it reads"
    awk -F'\t' -v n="$n" 'NR > 1 && $7 == n && $2 == "deleted" && $3 == "file" { print $6 "\t" $5 }' \
      "$FIX/$name.truth" | sort >"$TMP/want"
    (cd "$out" 2>/dev/null && find . -type f -print0 | xargs -0r sha256sum) |
      awk '{ h = $1; sub(/^[0-9a-f]+  \./, ""); print $0 "\t" h }' | sort >"$TMP/got"
    check '[[ -s $TMP/want ]] && cmp -s "$TMP/want" "$TMP/got"' \
      "volume $n: the $(wc -l <"$TMP/want") deleted files it holds come back as made, and nothing else:" \
      "missing [$(comm -23 "$TMP/want" "$TMP/got" | cut -f1 | paste -sd ' ')]" \
      "extra [$(comm -13 "$TMP/want" "$TMP/got" | cut -f1 | paste -sd ' ')]"
    check '! grep -v "^recovered " "$TMP/recover.out" | grep -q .' "volume $n: recover calls every file recovered"
  done
  # The last volume at its byte offset, as The Sleuth Kit's -o reads it: the same rows.
  last=${vols[${#vols[@]} - 1]}
  "$CLI" scan --json --partition "${#vols[@]}" "$img" >"$TMP/by-number.json" 2>/dev/null
  "$CLI" scan --json --offset "${last%%:*}" "$img" >"$TMP/by-offset.json" 2>"$TMP/offset.err"
  rc=$?
  check '((rc == 0)) && [[ -s $TMP/by-offset.json ]] && cmp -s "$TMP/by-number.json" "$TMP/by-offset.json"' \
    "scan --offset ${last%%:*} lists what --partition ${#vols[@]} lists (exit $rc)"
  check '[[ ! -s $TMP/offset.err ]]' "scan --offset searches nothing and says nothing"
  # A volume whose first sector is gone has no size to read at its offset: the search is named.
  for v in "${vols[@]}"; do
    [[ $v == *:backup ]] || continue
    "$CLI" scan --offset "${v%%:*}" "$img" >/dev/null 2>"$TMP/offset.err"
    rc=$?
    check '((rc == 2)) && grep -q -- "--search finds a volume by its backup boot sector" "$TMP/offset.err"' \
      "scan --offset ${v%%:*} of a volume without its boot sector points to --search (exit $rc)"
  done
  unset d
done
# Sectors that cannot be read (the kernel's EIO, through faultfs): the search passes over them,
# counts them, and finds the volume whose first sector is among them by its backup.
name=gpt2-eio
FAULTFS=$(readlink -f "$1")/tests/faultfs/faultfs
if [[ -f $FIX/gpt2.img && -x $FAULTFS && -c /dev/fuse ]]; then
  # shellcheck source=../faultfs/faultfs.sh
  source "$(dirname "$(readlink -f "$0")")/../faultfs/faultfs.sh"
  mkdir -p "$TMP/backing" "$TMP/mnt"
  ln "$FIX/gpt2.img" "$TMP/backing/gpt2.img" 2>/dev/null || cp "$FIX/gpt2.img" "$TMP/backing/gpt2.img"
  # A MiB between the volumes, and the second volume's boot sector.
  printf 'read gpt2.img 9437184 1048576 5\nread gpt2.img 11534336 512 5\n' >"$TMP/rules"
  if faultfs_mount "$FAULTFS" "$TMP/backing" "$TMP/mnt" "$TMP/rules"; then
    trap 'faultfs_umount "$TMP/mnt"; rm -rf "$TMP"' EXIT
    json=$("$CLI" info --json "$TMP/mnt/gpt2.img" 2>/dev/null)
    got=$(jq -r '[.search.volumes[] | "\(.offset):\(.bootSector)"] + [.search.unreadableBytes | tostring] | join(" ")' <<<"$json")
    check '[[ $got == "1048576:both 11534336:backup 1114112" ]]' \
      "the search finds both volumes past unreadable sectors, the second by its backup, and counts them: $got"
    faultfs_umount "$TMP/mnt"
  else
    fail "faultfs does not mount"
  fi
fi
# --search where a table is left: the volume is found, through its backup boot sector, and its
# table entry named.
name=part-search
if [[ -f $FIX/part.img ]]; then
  json=$("$CLI" info --json --search "$FIX/part.img" 2>/dev/null)
  got=$(jq -r '.search.volumes[] | "\(.offset) \(.bootSector) \(.tableEntry)"' <<<"$json" | paste -sd ,)
  check '[[ $got == "1048576 backup 1" ]]' "info --search finds the partition's volume by its backup, entry 1: $got"
  check '[[ $(jq -r .bootSector <<<"$json") == backup ]]' "and reads it as the only one found"
fi
# A quick format over the volume: scan --deep lists the old generation's files, deleted and live
# then, under their old paths; recover --deep brings back every one the disk still holds,
# byte-exact, and calls nothing else recovered.
for name in quick quick64k; do
  img=$FIX/$name.img
  if [[ ! -f $img ]]; then fail "no $img"; continue; fi
  # The new volume's deleted file, in /new, is the one file of its $MFT.
  fresh=$(awk -F'\t' 'NR > 1 && $3 == "file" && $2 == "deleted" && $6 ~ /^\/new\// { print $6 }' "$FIX/$name.truth")
  "$CLI" scan --json "$img" >"$TMP/scan.json" 2>/dev/null
  check '[[ $(jq -r .path "$TMP/scan.json") == "$fresh" ]]' "without --deep only the new volume's deleted files are listed"
  "$CLI" scan --deep --json "$img" >"$TMP/scan.json" 2>"$TMP/scan.err"
  rc=$?
  check '((rc == 0))' "scan --deep exits $rc, want 0"
  check '[[ -z $(jq -r "select((.found == \"mft\") != (.path | startswith(\"/new/\"))) | .path" "$TMP/scan.json") ]]' \
    "the new volume's file is found in \$MFT, every other row outside it"
  # The path the disk still holds: below the deepest folder whose record the format took, the
  # file lies in the orphan folder.
  held() { # AWK-PRINT: each file the disk holds, as the expression prints it
    awk -F'\t' 'NR > 1 && $3 == "dir" && $2 == "lost" { lost[$6] = 1 }
      NR > 1 && $3 == "file" && $2 != "lost" && $2 != "new" { n++; f[n] = $0 }
      END { for (i = 1; i <= n; ++i) { split(f[i], c, "\t"); p = c[6]; best = ""
          for (d in lost) if (index(p, d "/") == 1 && length(d) > length(best)) best = d
          if (best != "") p = "/$OrphanFiles" substr(p, length(best) + 1)
          print '"$1"' } }' "$FIX/$name.truth" | sort
  }
  # Every file the disk holds is listed with its path and whether it was live; lost ones may be too.
  held 'p "\t" (c[2] == "live" ? "true" : "false")' >"$TMP/want"
  jq -r '[.path, .inUse] | @tsv' "$TMP/scan.json" | sort >"$TMP/listed"
  check '[[ -z $(comm -23 "$TMP/want" "$TMP/listed") ]]' "scan --deep lists each file held, live or not:" \
    "missing [$(comm -23 "$TMP/want" "$TMP/listed" | cut -f1 | paste -sd ' ')]"
  out=$TMP/out-$name
  "$CLI" recover --deep "$img" --filter '*' --keep-folders --to "$out" >"$TMP/recover.out" 2>"$TMP/recover.err"
  rc=$?
  want=0
  grep -v -q "^recovered " "$TMP/recover.out" && want=1
  check '((rc == want))' "recover --deep exits $rc, want $want"
  held 'p "\t" c[5]' >"$TMP/want"
  sed -n 's/^recovered  *[0-9]*  .* -> \(.*\) ([0-9]* bytes.*/\1/p' "$TMP/recover.out" |
    while IFS= read -r f; do printf '/%s\t%s\n' "$f" "$(sha256sum <"$out/$f" | cut -c1-64)"; done | sort >"$TMP/got"
  check 'cmp -s "$TMP/want" "$TMP/got"' "the $(wc -l <"$TMP/want") files it holds are called recovered and come back as made," \
    "and nothing else: missing [$(comm -23 "$TMP/want" "$TMP/got" | cut -f1 | paste -sd ' ')]" \
    "extra [$(comm -13 "$TMP/want" "$TMP/got" | cut -f1 | paste -sd ' ')]"
done

# A copy of a deleted file's record put into a free cluster, whole or changed: --deep=volume lists
# it only when it is sound and not the record the current $MFT holds (same number and sequence).
name=copies
if [[ -f $FIX/mid128.img ]]; then
  img=$TMP/copies.img
  rec=$(awk -F'\t' 'NR > 1 && $2 == "deleted" && $3 == "file" && $6 ~ /^\/root-/ { print $1; exit }' "$FIX/mid128.truth")
  file=$(awk -F'\t' -v r="$rec" '$1 == r { n = split($6, p, "/"); print p[n] }' "$FIX/mid128.truth")
  free=$(blkls -l -A "$FIX/mid128.img" | awk -F'|' 'NR > 3 { last = $1 } END { print last }')
  # change  offset  bytes              rows outside $MFT
  for spec in "none      0   -         0" \
    "sequence  16  \\x09\\x00  1" \
    "torn      510 \\x55\\x55  0"; do
    read -r change offset bytes want <<<"$spec"
    cp "$FIX/mid128.img" "$img"
    icat "$img" 0 | dd bs=1024 skip="$rec" count=1 status=none >"$TMP/record"
    [[ $bytes != - ]] && printf "$bytes" | dd of="$TMP/record" bs=1 seek="$offset" conv=notrunc status=none
    dd if="$TMP/record" of="$img" bs=4096 seek="$free" conv=notrunc status=none
    "$CLI" scan --deep=volume --json "$img" >"$TMP/scan.json" 2>/dev/null
    got=$(jq -r 'select(.found == "outside") | "\(.record) \(.path)"' "$TMP/scan.json")
    expect=""
    ((want)) && expect="$rec /$file" # its folder is the root, record 5 in every generation
    check '[[ $got == "$expect" ]]' "a copy of record $rec, $change changed: listed outside [$got], want [$expect]"
  done
fi

# Both boot sectors sound but different (here the backup's serial number): the primary is used,
# and info shows both.
name=disagree
if [[ -f $FIX/mid128.img ]]; then
  img=$TMP/disagree.img
  cp "$FIX/mid128.img" "$img"
  size=$(stat -c %s "$img")
  printf '\x11\x22\x33\x44' | dd of="$img" bs=1 seek=$((size - 512 + 0x48)) conv=notrunc status=none
  json=$("$CLI" info --json "$img" 2>"$TMP/info.err")
  check '[[ $(jq -r .bootSector <<<"$json") == primary ]]' "the primary boot sector is used"
  check '[[ $(jq -r ".primaryBoot.serialNumber != .backupBoot.serialNumber and .primaryBoot.mftOffset == .backupBoot.mftOffset" <<<"$json") == true ]]' \
    "info --json shows both boot sectors"
  check '"$CLI" info "$img" 2>/dev/null | grep -q "the backup at byte $((size - 512)) differs"' "info says the backup differs"
  check '[[ ! -s $TMP/info.err ]]' "nothing is said on standard error: no copy was used"
fi
echo "damaged images: $passed passed, $failed failed"
((failed == 0))
