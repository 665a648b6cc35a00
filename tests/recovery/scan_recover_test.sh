#!/usr/bin/env bash
# Scan and recovery end to end on the fixture images. For each image:
#   - `vantreo-cli scan --json` lists exactly the deleted files of the manifest that the scan
#     rules select, with their names, sizes, times and a free share of 100 (nothing is written
#     to an image after its deletions);
#   - The Sleuth Kit (`fls -rd`) and ntfs-3g (`ntfsundelete --scan`) see the same deleted files,
#     once the differences in what they list are allowed for (each is noted where it is made);
#   - `recover --filter '*'` into a fresh folder gives every listed file's bytes and mtime.
# Usage: scan_recover_test.sh BUILD_DIR FIXTURE_DIR
# Needs bash, coreutils, jq, sleuthkit (fls, istat) and ntfs-3g (ntfsundelete).
set -uo pipefail
export LC_ALL=C.UTF-8 TZ=UTC # times compare as UTC text

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
FIX=$(readlink -f "$2")
for t in jq fls istat ntfsundelete sha256sum; do
  command -v "$t" >/dev/null || { echo "missing $t: apt-get install jq sleuthkit ntfs-3g" >&2; exit 2; }
done

# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2
note() { echo "note $*"; }
finish() { echo "$passed passed, $failed failed"; ((failed == 0)); exit; }

[[ -x $CLI ]] || { fail "no $CLI"; finish; }
shopt -s nullglob
manifests=("$FIX"/*.manifest)
((${#manifests[@]})) || { fail "no images in $FIX"; finish; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

sha() { if command -v openssl >/dev/null; then openssl dgst -sha256 -r | cut -c1-64; else sha256sum | cut -c1-64; fi; }
# Lines of A not in B, as "record name" for the messages.
only_in() { comm -23 "$1" "$2" | tr '\t' ' ' | paste -sd ';' -; }

check_image() {
  local img=$1 name w
  name=$(basename "$img" .img)
  w=$TMP/$name
  mkdir -p "$w"
  local tsk
  tsk=$(sed -n 's/^tsk=//p' "$FIX/$name.info" 2>/dev/null)

  # What the scan must list: deleted, not a directory, not encrypted (compressed files are decoded),
  # record 16 or above, with a name still on disk. A deleted file whose names sat in
  # extension records can lose them with those records (ntfs-3g empties them on deletion);
  # istat tells whether a $FILE_NAME is left.
  : >"$w/expected"
  local rec state kind size hash mtime fname
  while IFS=$'\t' read -r rec state kind size hash mtime fname; do
    [[ $state == deleted && ${kind%%,*} != dir && ,$kind, != *,encrypted,* ]] || continue
    ((rec >= 16)) || continue
    if [[ $kind == *attrlist* && $tsk == yes ]] && ! istat "$img" "$rec" 2>/dev/null | grep -q '^Type: \$FILE_NAME'; then
      note "$name: record $rec ($fname) has no name left on disk; not expected in the list"
      continue
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$rec" "$fname" "$size" "$hash" "$mtime" "$kind" >>"$w/expected"
  done < <(tail -n +2 "$FIX/$name.manifest")
  sort "$w/expected" -o "$w/expected"
  cut -f1,2 "$w/expected" >"$w/expected.names"
  local count
  count=$(wc -l <"$w/expected")

  # ---- scan
  local rc
  "$CLI" scan --json "$img" >"$w/scan.json" 2>"$w/scan.err"; rc=$?
  if ((rc != 0)) || ! jq -e . "$w/scan.json" >/dev/null 2>&1; then
    fail "$name: scan --json exited $rc or printed something that is not JSON: $(head -c 300 "$w/scan.err")"
    return
  fi
  jq -r '[.record, .name, (.size // "null"), .modified, .recoverable] | @tsv' "$w/scan.json" | sort >"$w/scan"
  # The rows whose sizes their records cannot back, as the JSON flags them.
  jq -r 'select(.damaged != null) | .record' "$w/scan.json" | sort -n >"$w/scan.damaged"
  awk -F'\t' '$6 ~ /(^|,)damaged(,|$)/ { print $1 }' "$w/expected" | sort -n >"$w/expected.damaged"
  if cmp -s "$w/scan.damaged" "$w/expected.damaged"; then
    [[ -s $w/expected.damaged ]] && pass "$name: the rows of damaged records, and only those, are flagged damaged"
  else
    fail "$name: scan flags [$(tr '\n' ' ' <"$w/scan.damaged")] damaged, want [$(tr '\n' ' ' <"$w/expected.damaged")]"
  fi
  cut -f1,2 "$w/scan" >"$w/scan.names"
  if cmp -s "$w/scan.names" "$w/expected.names"; then
    pass "$name: scan lists exactly the $count deleted files the rules select"
  else
    fail "$name: scan lists [$(only_in "$w/scan.names" "$w/expected.names")] beyond the manifest" \
      "and misses [$(only_in "$w/expected.names" "$w/scan.names")]"
  fi
  local bad="" srec sname ssize smod sfree
  while IFS=$'\t' read -r srec sname ssize smod sfree; do
    IFS=$'\t' read -r _ _ size _ mtime kind < <(awk -F'\t' -v r="$srec" '$1 == r' "$w/expected")
    [[ -n ${size:-} ]] || continue
    local want
    want=$(date -u -d "@$mtime" +%Y-%m-%dT%H:%M:%S+00:00)
    [[ $ssize == "$size" ]] || bad+=" $srec size $ssize (want $size);"
    [[ $smod == "$want" ]] || bad+=" $srec modified $smod (want $want);"
    # A deleted file whose clusters another file took since has lost that share.
    if [[ $kind == *taken* || $kind == *reclaimed* ]]; then
      ((sfree < 100)) || bad+=" $srec recoverable $sfree (want below 100: other files took clusters);"
    else
      [[ $sfree == 100 ]] || bad+=" $srec recoverable $sfree (want 100);"
    fi
    size=
  done <"$w/scan"
  if [[ -z $bad ]]; then pass "$name: rows carry the manifest's sizes and times, all clusters free"
  else fail "$name: rows differ:$bad"; fi

  # ---- scan --limit: the first rows of the whole scan, in both forms, whatever lies past the cut
  # (here, files that lost clusters to later ones).
  "$CLI" scan "$img" >"$w/scan.table" 2>/dev/null
  local n lbad=""
  for n in 1 $((count - 1)); do
    ((n >= 1 && n < count)) || continue
    "$CLI" scan --json --limit "$n" "$img" >"$w/limit.json" 2>"$w/limit.err" || lbad+=" --json --limit $n exited $?: $(tail -1 "$w/limit.err");"
    cmp -s "$w/limit.json" <(head -n "$n" "$w/scan.json") || lbad+=" --json --limit $n is not the first $n rows;"
    "$CLI" scan --limit "$n" "$img" >"$w/limit.table" 2>"$w/limit.err" || lbad+=" --limit $n exited $?: $(tail -1 "$w/limit.err");"
    cmp -s "$w/limit.table" <(head -n "$((n + 1))" "$w/scan.table") || lbad+=" --limit $n is not the first $n rows;"
  done
  if [[ -z $lbad ]]; then pass "$name: scan --limit gives the first rows of the whole scan"
  else fail "$name:$lbad"; fi

  # ---- ntfsundelete --scan: "Inode Flags %age Date Time Size Filename" under a dashed line.
  # It also lists directories (flag D), records with no name ("<none>": unused records and
  # files whose names are gone), and encrypted files (third flag E); those
  # are left out. Its size column is that of the last $DATA, a named stream's for a file that
  # has one, so sizes are not compared; its date is local time to the minute. It gives
  # compressed files 0 %, so their shares are not compared either.
  if ntfsundelete --scan "$img" >"$w/nu.out" 2>"$w/nu.err"; then
    awk '/^-----/ { on = 1; next } on && NF == 0 { on = 0 } on && NF >= 7 {
           rec = $1; flags = $2; pct = $3; when = $4 "T" $5
           name = $0; for (i = 1; i <= 6; i++) sub(/^[^ ]+ +/, "", name)
           if (substr(flags, 1, 1) != "F" || substr(flags, 3, 1) ~ /E/ || name == "<none>" || rec + 0 < 16) next
           sub(/%$/, "", pct); printf "%s\t%s\t%s\t%s\n", rec, name, pct, when }' "$w/nu.out" | sort >"$w/nu"
    cut -f1,2 "$w/nu" >"$w/nu.names"
    if cmp -s "$w/nu.names" "$w/scan.names"; then
      pass "$name: ntfsundelete lists the same deleted files"
    else
      fail "$name: ntfsundelete lists [$(only_in "$w/nu.names" "$w/scan.names")] that scan does not," \
        "and not [$(only_in "$w/scan.names" "$w/nu.names")]"
    fi
    bad=""
    local nrec nname npct nwhen
    while IFS=$'\t' read -r nrec nname npct nwhen; do
      IFS=$'\t' read -r _ _ _ smod sfree < <(awk -F'\t' -v r="$nrec" '$1 == r' "$w/scan")
      [[ -n ${smod:-} ]] || continue
      # ntfsundelete reads $Bitmap alone: clusters a later deleted file took look free to it.
      # Nor does it bound a damaged record's allocation by its runs.
      [[ $npct == "$sfree" ]] || awk -F'\t' -v r="$nrec" '$1 == r && $6 ~ /compressed|reclaimed|damaged/ { f = 1 } END { exit !f }' "$w/expected" ||
        bad+=" $nrec $npct% (scan $sfree);"
      [[ $nwhen == "${smod:0:16}" ]] || bad+=" $nrec $nwhen (scan $smod);"
      smod=
    done <"$w/nu"
    if [[ -z $bad ]]; then pass "$name: ntfsundelete agrees on free shares and times"
    else fail "$name: ntfsundelete differs:$bad"; fi
  else
    fail "$name: ntfsundelete --scan failed: $(head -c 300 "$w/nu.err")"
  fi

  # ---- fls -rd -p: "TYPE * INODE[-TYPE-ID]:<tab>PATH". It also lists directories (d), named
  # streams as "path:stream" entries of the same record, records with no name left as
  # $OrphanFiles/OrphanFile-N, and encrypted files (which the manifest shows);
  # those are left out, and a file is compared by its record and last path component.
  if [[ $tsk == yes ]]; then
    if fls -rd -p "$img" >"$w/fls.out" 2>"$w/fls.err"; then
      awk -F'\t' '{ h = $1; p = $2; split(h, a, " "); type = a[1]; id = a[3]; sub(/[-:(].*/, "", id)
                    if (type !~ /\/r$/ || p ~ /^\$OrphanFiles\/OrphanFile-/ || id + 0 < 16) next
                    n = split(p, parts, "/"); base = parts[n]
                    if (base ~ /:/) next
                    printf "%s\t%s\n", id, base }' "$w/fls.out" | sort -u -k1,1 >"$w/fls.all"
      # Encrypted files, by the manifest.
      # Damaged records too: The Sleuth Kit refuses a record whose size passes its allocation.
      awk -F'\t' 'NR > 1 && ($3 ~ /(^|,)(encrypted|damaged)(,|$)/) { print $1 }' "$FIX/$name.manifest" | sort >"$w/sealed"
      awk -F'\t' 'FILENAME == ARGV[1] { s[$1] = 1; next } !($1 in s)' "$w/sealed" "$w/fls.all" >"$w/fls.names"
      awk -F'\t' 'FILENAME == ARGV[1] { s[$1] = 1; next } !($1 in s)' "$w/sealed" "$w/scan.names" >"$w/scan.names.tsk"
      if cmp -s "$w/fls.names" "$w/scan.names.tsk"; then
        pass "$name: fls lists the same deleted files"
      else
        fail "$name: fls lists [$(only_in "$w/fls.names" "$w/scan.names.tsk")] that scan does not," \
          "and not [$(only_in "$w/scan.names.tsk" "$w/fls.names")]"
      fi
    else
      fail "$name: fls -rd failed: $(head -c 300 "$w/fls.err")"
    fi
  else
    note "$name: The Sleuth Kit cannot read this image; fls not compared"
  fi

  # ---- recover every listed file into a fresh folder
  local out=$w/out
  "$CLI" recover "$img" --to "$out" --filter '*' >"$w/recover.out" 2>"$w/recover.err"; rc=$?
  # A deleted file whose later extents ntfs-3g unlisted can only come back as far as its first
  # extent reaches: it must be reported incomplete or failed, never as recovered with other bytes.
  local partial
  partial=$(awk -F'\t' '$6 ~ /extents-unlisted|taken|reclaimed|damaged/ { print $1 }' "$w/expected")
  if ((rc != 0)) && ! [[ $rc == 1 && -n $partial ]]; then
    fail "$name: recover exited $rc: $(grep -v '^recovered' "$w/recover.out" | head -c 400) $(head -c 300 "$w/recover.err")"
  fi
  # "recovered   REC  NAME -> FILE (N bytes)"
  sed -n 's/^recovered  *\([0-9][0-9]*\)  \(.*\) -> \(.*\) ([0-9]* bytes)$/\1\t\3/p' "$w/recover.out" | sort >"$w/recovered"
  # "incomplete  REC  NAME -> FILE (N bytes overwritten, written as zeros: WHY...)"
  sed -n 's/^incomplete  *\([0-9][0-9]*\)  \(.*\) -> \(.*\) ([0-9]* bytes overwritten, .*$/\1\t\3/p' "$w/recover.out" |
    sort >"$w/overwritten"
  # "incomplete  REC  NAME -> FILE (damaged record: WHY, N of M bytes copied)"
  sed -n 's/^incomplete  *\([0-9][0-9]*\)  \(.*\) -> \(.*\) (damaged record: .*$/\1\t\3/p' "$w/recover.out" |
    sort >"$w/damaged"
  bad=""
  local rfile got gotTime
  while IFS=$'\t' read -r rec fname size hash mtime kind; do
    rfile=$(awk -F'\t' -v r="$rec" '$1 == r { print $2 }' "$w/recovered")
    # Clusters other files took come back as zeros, reported; the manifest's hash is of that.
    if [[ $kind == *taken* || $kind == *reclaimed* ]]; then
      rfile=$(awk -F'\t' -v r="$rec" '$1 == r { print $2 }' "$w/overwritten")
      [[ -n $rfile ]] || { bad+=" $rec ($fname) not reported incomplete with bytes overwritten;"; continue; }
    fi
    # A damaged record gives what its runs map, at once, reported; the manifest's hash is of that.
    if [[ $kind == *damaged* ]]; then
      rfile=$(awk -F'\t' -v r="$rec" '$1 == r { print $2 }' "$w/damaged")
      [[ -n $rfile ]] || { bad+=" $rec ($fname) not reported incomplete as damaged;"; continue; }
    fi
    if [[ $kind == *extents-unlisted* ]]; then
      if [[ -n $rfile && $(sha <"$out/$rfile") != "$hash" ]]; then bad+=" $rec ($fname) recovered with other bytes;"; fi
      if [[ -z $rfile ]] && ! grep -Eq "^(incomplete|failed) +$rec " "$w/recover.out"; then bad+=" $rec ($fname) not reported;"; fi
      continue
    fi
    if [[ -z $rfile || ! -f $out/$rfile ]]; then bad+=" $rec ($fname) not recovered;"; continue; fi
    got=$(sha <"$out/$rfile")
    gotTime=$(stat -c %Y "$out/$rfile")
    [[ $got == "$hash" ]] || bad+=" $rec ($fname) bytes differ;"
    [[ $gotTime == "$mtime" ]] || bad+=" $rec ($fname) mtime $gotTime (want $mtime);"
  done <"$w/expected"
  local files
  files=$(find "$out" -mindepth 1 2>/dev/null | wc -l)
  local made
  made=$((count - $(grep -Ec '^failed ' "$w/recover.out")))
  ((files == made)) || bad+=" the folder holds $files entries, not $made;"
  if [[ -z $bad ]]; then pass "$name: recover gives back the $count files' bytes and times"
  else fail "$name: recover:$bad"; fi
  rm -rf "$out" # the big image's file takes 4 GiB

  # ---- recover --keep-folders: each file at its scanned path beneath the folder
  [[ $(stat -c %s "$img") -lt $((1 << 30)) ]] || return
  "$CLI" recover "$img" --to "$out" --filter '*' --keep-folders >"$w/keep.out" 2>"$w/keep.err"
  bad=""
  local path
  while IFS=$'\t' read -r rec path; do
    IFS=$'\t' read -r _ fname size hash mtime kind < <(awk -F'\t' -v r="$rec" '$1 == r' "$w/expected")
    [[ -n ${hash:-} && $kind != *extents-unlisted* ]] || continue
    if [[ ! -f $out/${path#/} ]]; then bad+=" $rec not at $path;"
    elif [[ $(sha <"$out/${path#/}") != "$hash" ]]; then bad+=" $rec ($path) bytes differ;"; fi
    hash=
  done < <(jq -r '[.record, .path] | @tsv' "$w/scan.json")
  if [[ -z $bad ]]; then pass "$name: recover --keep-folders puts every file at its path"
  else fail "$name: recover --keep-folders:$bad"; fi
  rm -rf "$out"
}

for m in "${manifests[@]}"; do
  img=${m%.manifest}.img
  if [[ ! -f $img ]]; then fail "$(basename "$m"): no image beside it"; continue; fi
  check_image "$img"
done
finish
