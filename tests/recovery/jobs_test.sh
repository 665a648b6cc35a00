#!/usr/bin/env bash
# recover --filter '*' on many workers gives what one worker gives, on every fixture image: the
# same report lines in the same order, the same exit code, and the same files (names, folders,
# bytes, modification times): flat into an empty folder, and with --keep-folders --streams into
# one that already holds some of the names.
# Usage: jobs_test.sh BUILD_DIR FIXTURE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8 TZ=UTC

[[ $# -eq 2 ]] || { echo "usage: $0 BUILD_DIR FIXTURE_DIR" >&2; exit 2; }
CLI=$(readlink -f "$1")/vantreo-cli
FIX=$(readlink -f "$2")
# shellcheck source=../lib.sh
source "$(dirname "$(readlink -f "$0")")/../lib.sh" || exit 2

[[ -x $CLI ]] || { echo "FAIL no $CLI"; exit 1; }
shopt -s nullglob
images=("$FIX"/*.img)
((${#images[@]})) || { echo "FAIL no images in $FIX"; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Every file under a folder: path, size and mtime; the bytes are compared tree against tree, each
# file read once (big.img's sparse file is 4.3 GB).
listing() { (cd "$1" && find . -type f -printf '%P\t%s\t%T@\n' | sort); }

# run IMG DIR JOBS OPTIONS...: the report lines and the exit code into DIR.out / DIR.rc
run() {
  local img=$1 dir=$2 jobs=$3; shift 3
  "$CLI" recover "$img" --filter '*' --jobs "$jobs" "$@" --to "$dir" >"$dir.out" 2>"$dir.err"
  echo $? >"$dir.rc"
}

for img in "${images[@]}"; do
  name=$(basename "$img" .img)
  for mode in flat folders; do
    opts=()
    [[ $mode == folders ]] && opts=(--keep-folders --streams)
    w=$TMP/$name-$mode
    mkdir -p "$w"
    for jobs in 1 8; do
      mkdir -p "$w/$jobs"
      # Names the volume's files may take, there before the run: each run must number around them alike.
      [[ $mode == folders ]] && head -20 "$FIX/$name.manifest" | awk -F'\t' '{ n = $NF; sub(/.*\//, "", n); if (n != "") print n }' |
        while read -r f; do [[ $f == */* || -z $f ]] || { echo old >"$w/$jobs/$f"; touch -d @1000000000 "$w/$jobs/$f"; }; done
      run "$img" "$w/$jobs" "$jobs" "${opts[@]}"
    done
    what="$name ($mode)"
    if ! cmp -s "$w/1.rc" "$w/8.rc"; then fail "$what: exit code $(cat "$w/1.rc") with one worker, $(cat "$w/8.rc") with eight"; continue; fi
    if ! diff -q "$w/1.out" "$w/8.out" >/dev/null; then fail "$what: reports differ: $(diff "$w/1.out" "$w/8.out" | head -4 | tr '\n' ' ')"; continue; fi
    if ! diff -q <(listing "$w/1") <(listing "$w/8") >/dev/null; then
      fail "$what: files differ: $(diff <(listing "$w/1") <(listing "$w/8") | head -4 | tr '\n' ' ')"; continue
    fi
    if ! diff -rq "$w/1" "$w/8" >"$w.diff"; then fail "$what: bytes differ: $(head -4 "$w.diff" | tr '\n' ' ')"; continue; fi
    pass "$what: $(grep -c . "$w/1.out") report lines, exit $(cat "$w/1.rc"), the same with eight workers"
  done
done
echo "$passed passed, $failed failed"
((failed == 0))
