#!/usr/bin/env bash
# Reads every fixture image with vantreo-cli and holds the result against the manifests
# and The Sleuth Kit (icat, fsstat). Usage: oracle_test.sh BUILD_DIR FIXTURE_DIR
# Needs bash, coreutils, jq and sleuthkit; openssl, when present, hashes the 4 GiB files faster.
set -uo pipefail
export LC_ALL=C.UTF-8

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
FIX=$(readlink -f "$2")
for t in jq icat fsstat timeout; do
  command -v "$t" >/dev/null || { echo "missing $t: apt-get install jq sleuthkit coreutils" >&2; exit 2; }
done
if [[ ! -x $CLI ]]; then echo "FAIL no $CLI"; echo "0 passed, 1 failed"; exit 1; fi
shopt -s nullglob
infos=("$FIX"/*.info)
if ((${#infos[@]} == 0)); then echo "FAIL no images in $FIX"; echo "0 passed, 1 failed"; exit 1; fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

sha() { if command -v openssl >/dev/null; then openssl dgst -sha256 -r | cut -c1-64; else sha256sum | cut -c1-64; fi; }

# Each image writes its verdicts to its own file: "pass|fail|note TEXT".
check_image() {
  local img=$1 name out
  name=$(basename "$img" .img)
  out=$TMP/$name.out
  : >"$out"
  pass() { echo "pass $name: $*" >>"$out"; }
  fail() { echo "fail $name: $*" >>"$out"; }
  note() { echo "note $name: $*" >>"$out"; }
  declare -A info
  local k v
  while IFS='=' read -r k v; do info[$k]=$v; done <"$FIX/$name.info"
  local tsk=${info[tsk]}

  # Geometry: vantreo-cli against what the script read back, and against fsstat.
  local json rc
  json=$(timeout 60 "$CLI" info --json "$img" 2>/dev/null); rc=$?
  if ((rc != 0)) || ! jq -e . >/dev/null 2>&1 <<<"$json"; then
    fail "info --json exited $rc or printed no JSON"
  else
    declare -A got
    for k in sectorSize clusterSize fileRecordSize indexBlockSize mftOffset ntfsVersion recordCount volumeName; do
      got[$k]=$(jq -r --arg k "$k" 'if has($k) then .[$k] | tostring else "(missing)" end' <<<"$json")
    done
    local bad=
    for k in "${!got[@]}"; do [[ ${got[$k]} == "${info[$k]}" ]] || bad+=" $k=${got[$k]} (want ${info[$k]})"; done
    if [[ -z $bad ]]; then pass "info matches .info"; else fail "info differs from .info:$bad"; fi
    if [[ $tsk == yes ]]; then
      local fs ver
      fs=$(fsstat "$img")
      f() { sed -n "s/^$1: *//p" <<<"$fs" | head -n1; }
      case $(f Version) in "Windows XP") ver=3.1 ;; "Windows 2000") ver=3.0 ;; *) ver="$(f Version)" ;; esac
      declare -A tskv=(
        [sectorSize]=$(f 'Sector Size') [clusterSize]=$(f 'Cluster Size')
        [fileRecordSize]=$(f 'Size of MFT Entries' | cut -d' ' -f1)
        [indexBlockSize]=$(f 'Size of Index Records' | cut -d' ' -f1)
        [mftOffset]=$(($(f 'First Cluster of MFT') * $(f 'Cluster Size')))
        [recordCount]=$(f Range | sed 's/.* - //') [volumeName]=$(f 'Volume Name') [ntfsVersion]=$ver)
      bad=
      for k in "${!tskv[@]}"; do [[ ${got[$k]} == "${tskv[$k]}" ]] || bad+=" $k=${got[$k]} (fsstat ${tskv[$k]})"; done
      if [[ -z $bad ]]; then pass "info matches fsstat"; else fail "info differs from fsstat:$bad"; fi
    fi
  fi
  [[ $tsk == yes ]] || note "The Sleuth Kit cannot read ${info[clusterSize]}-byte clusters; data checked against the manifest only"

  [[ $tsk == yes ]] && check_paths

  # Data: every file's unnamed stream.
  local rec state kind size want mtime fname
  while IFS=$'\t' read -r rec state kind size want mtime fname; do
    [[ $rec == record || $kind == dir* ]] && continue
    local what="$state record $rec ($kind, $fname)"
    if [[ ,$kind, == *,encrypted,* ]]; then
      timeout 60 "$CLI" cat "$img" "$rec" >/dev/null 2>&1; rc=$?
      if ((rc == 1)); then pass "$what refused"; else fail "$what: cat exited $rc, want 1 (refused)"; fi
      continue
    fi
    # The two 4 GiB files go side by side; hashing them is the slow part.
    if [[ $kind == big-sparse* ]]; then check_data "$rec" "$kind" "$want" "$what" &
    else check_data "$rec" "$kind" "$want" "$what"; fi
  done <"$FIX/$name.manifest"
  wait
}

# Paths and named streams of the deleted files against `fls -rdp` ("TYPE * INODE-TYPE-ID:<tab>PATH"),
# the streams' bytes against icat of the same attribute. fls also lists files with no name left
# (OrphanFile-N), records below 16 and encrypted files; those are left out.
check_paths() {
  local base=$TMP/$name.paths rc
  timeout 120 "$CLI" scan --json --streams "$img" >"$base.json" 2>/dev/null; rc=$?
  if ((rc != 0)); then fail "scan --json --streams exited $rc"; return; fi
  # Left out on both sides: encrypted files, and damaged ones (The Sleuth Kit refuses a record
  # whose size passes its allocation).
  awk -F'\t' 'NR > 1 && $3 ~ /(^|,)(encrypted|damaged)(,|$)/ { print $1 }' "$FIX/$name.manifest" >"$base.sealed"
  fls -rdp "$img" 2>/dev/null | awk -F'\t' 'FILENAME == ARGV[1] { s[$1] = 1; next }
      { split($1, h, " "); if (h[1] !~ /\/r$/) next; id = h[3]; sub(/:$/, "", id); split(id, f, "-")
        if (f[1] + 0 < 16 || (f[1] in s) || $2 ~ /^\$OrphanFiles\/OrphanFile-/) next
        print f[1] "\t/" $2 "\t" id }' "$base.sealed" - | sort -u >"$base.fls"
  jq -r '[.record, (.path + (if .stream then ":" + .stream else "" end))] | @tsv' "$base.json" |
    awk -F'\t' 'FILENAME == ARGV[1] { s[$1] = 1; next } !($1 in s)' "$base.sealed" - | sort -u >"$base.mine"
  if cmp -s "$base.mine" <(cut -f1,2 "$base.fls"); then pass "paths and streams match fls -rdp"
  else fail "paths differ from fls -rdp: mine only [$(comm -23 "$base.mine" <(cut -f1,2 "$base.fls") | paste -sd ';')]," \
    "fls only [$(comm -13 "$base.mine" <(cut -f1,2 "$base.fls") | paste -sd ';')]"; fi
  local bad
  bad=$(jq -r 'select(.orphan != (.path | startswith("/$OrphanFiles/"))) | .path' "$base.json" | head -n 3 | paste -sd ';')
  if [[ -z $bad ]]; then pass "orphan flags follow the orphan folder"; else fail "orphan flag wrong for $bad"; fi
  # Each named stream, recovered beside its file, against icat of its attribute.
  local rec path id sdir=$TMP/$name.streams.d n=0
  while IFS=$'\t' read -r rec path id; do
    [[ $path == *:* ]] || continue
    rm -rf "$sdir"
    timeout 60 "$CLI" recover "$img" --to "$sdir" --record "$rec" --streams >/dev/null 2>&1
    local file="$sdir/$(basename "$path")"
    if [[ -f $file ]] && cmp -s "$file" <(icat "$img" "$id"); then n=$((n + 1))
    else fail "stream $path of record $rec: recovered bytes differ from icat $id"; fi
  done <"$base.fls"
  ((n > 0)) && pass "$n named streams recovered as icat reads them"
  rm -rf "$sdir"
}

# One pass over vantreo-cli's output: hashed for the manifest, compared byte for byte with icat.
check_data() {
  local rec=$1 kind=$2 want=$3 what=$4 base=$TMP/$name.$rec rc same=1 mine
  if [[ ,$kind, == *,damaged,* ]]; then
    # Sizes out of bounds (The Sleuth Kit refuses the record): no more than the runs map comes
    # out, at once, and cat says the record is damaged.
    mine=$({ timeout 60 "$CLI" cat "$img" "$rec" 2>"$base.err"; echo $? >"$base.rc"; } | sha)
    rc=$(cat "$base.rc")
    if ((rc == 1)) && [[ $mine == "$want" ]] && grep -q 'damaged record' "$base.err"; then pass "$what: the mapped bytes, reported damaged"
    else fail "$what: cat exited $rc, $( [[ $mine == "$want" ]] && echo right || echo wrong) bytes: $(head -c 200 "$base.err")"; fi
    return
  fi
  if [[ $tsk == yes ]]; then
    { timeout 600 "$CLI" cat "$img" "$rec" 2>/dev/null; echo $? >"$base.rc"; } |
      tee -p >(sha >"$base.h~"; mv "$base.h~" "$base.h") |
      cmp -s - <(timeout 600 icat "$img" "$rec" 2>/dev/null) && same=0
  else
    { timeout 600 "$CLI" cat "$img" "$rec" 2>/dev/null; echo $? >"$base.rc"; } |
      sha >"$base.h~"
    mv "$base.h~" "$base.h"
  fi
  local n=0
  until [[ -f $base.h ]] || ((++n > 3000)); do sleep 0.02; done # the hash runs on after tee
  rc=$(cat "$base.rc") mine=$(cat "$base.h" 2>/dev/null)
  if [[ ,$kind, == *,taken,* || ,$kind, == *,reclaimed,* ]]; then
    # Other files wrote over some of its clusters: cat reads them as they are now, as icat does.
    if ((rc == 0 && same == 0)); then pass "$what: the clusters as they are now, as icat reads them"
    else fail "$what: cat exited $rc, bytes $( ((same == 0)) && echo match || echo differ from) icat's"; fi
    return
  fi
  if [[ ,$kind, == *,extents-unlisted,* ]]; then
    # Only the first extent is reachable through the record: all the bytes or a refusal, never a short copy.
    if ((rc == 1)) || [[ $rc == 0 && $mine == "$want" ]]; then pass "$what"
    else fail "$what: cat exited $rc with bytes that are not the file's"; fi
    return
  fi
  if ((rc != 0)); then fail "$what: cat exited $rc"; return; fi
  # Nothing is written after the deletions, so the manifest holds every file's true bytes.
  if [[ $mine != "$want" ]]; then
    if ((same == 0)); then fail "$what: bytes match icat but not the manifest"
    elif [[ $tsk == yes ]]; then fail "$what: bytes differ from the manifest and from icat"
    else fail "$what: bytes differ from the manifest"; fi
  elif [[ $tsk == no ]] || ((same == 0)); then
    pass "$what"
  else
    fail "$what: matches the manifest but icat reads other bytes (fixture problem?)"
  fi
}

# Exit codes: 0 done, 1 record or stream unreadable, 2 bad arguments, cannot open, not NTFS.
check_exit_codes() {
  local out=$TMP/~exit.out img=$FIX/c4k.img count
  [[ -f $img ]] || img=${infos[0]%.info}.img
  count=$(sed -n 's/^recordCount=//p' "${img%.img}.info")
  : >"$out"
  expect() { # WANT WHAT ARGS...
    local want=$1 what=$2 rc
    shift 2
    timeout 60 "$CLI" "$@" >/dev/null 2>&1; rc=$?
    if ((rc == want)); then echo "pass exit codes: $what" >>"$out"
    else echo "fail exit codes: $what exited $rc, want $want" >>"$out"; fi
  }
  expect 2 "cat past the last record" cat "$img" $((count + 1000))
  expect 2 "cat of a missing image" cat "$FIX/no-such.img" 64
  expect 2 "info of a file that is not NTFS" info --json "${img%.img}.manifest"
  expect 2 "cat with a record that is not a number" cat "$img" sixty-four
  expect 2 "no arguments"
}

start=$SECONDS
check_exit_codes &
for i in "${infos[@]}"; do check_image "${i%.info}.img" & done
wait

passed=0 failed=0
for f in "$TMP"/*.out; do
  grep -E '^(fail|note) ' "$f" | sed 's/^fail /FAIL /; s/^note /NOTE /'
  [[ -n ${ORACLE_VERBOSE:-} ]] && grep '^pass ' "$f"
  passed=$((passed + $(grep -c '^pass ' "$f"))) failed=$((failed + $(grep -c '^fail ' "$f")))
done
echo "oracle: ${#infos[@]} images in $((SECONDS - start)) s"
echo "$passed passed, $failed failed"
((failed == 0))
