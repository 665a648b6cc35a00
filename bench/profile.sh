#!/usr/bin/env bash
# Where vantreo-cli spends its time: perf samples of `scan` and `recover --filter '*'` on one of
# the benchmark's images (made by run.sh first), shown as the functions with the largest share,
# counting what they call (inclusive) and on their own (self).
#
#   bench/profile.sh [--build DIR] [--image small|large]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=build image=small
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --image) image=$2; shift 2 ;;
    *) echo "profile.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case $build in /*) ;; *) build="$repo/$build" ;; esac
cli="$build/vantreo-cli"
img="$here/cache/$image/volume.img"
[ -x "$cli" ] || { echo "profile.sh: no $cli" >&2; exit 2; }
[ -f "$img" ] || { echo "profile.sh: no $img: run bench/run.sh --images $image first" >&2; exit 2; }
command -v perf >/dev/null || { echo "profile.sh: needs perf (apt-get install linux-perf)" >&2; exit 2; }

work=$(mktemp -d /dev/shm/vantreo-profile.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$img" > /dev/null

show() {  # show TITLE PERF_DATA
  echo "== $1: inclusive (the function and what it calls), vantreo's own code and the system calls"
  perf report -i "$2" --stdio --children --sort symbol --percent-limit 3 2>/dev/null |
    grep -E '^ +[0-9]' | grep -E 'ntfs::|recovery::|os::|cli::|tz|stat|open|close|write|pread|printf|utime|unlink|fsync' |
    awk '{ $NF = ""; $(NF-1) = ""; print }' | head -30
  echo "== $1: self"
  perf report -i "$2" --stdio --no-children --sort symbol --percent-limit 1.5 2>/dev/null |
    grep -E '^ +[0-9]' | awk '{ $NF = ""; $(NF-1) = ""; print }' | head -20
  echo
}

"$cli" scan "$img" > /dev/null 2>&1  # warm
perf record -q -F 2000 --call-graph dwarf,16384 -o "$work/scan.data" "$cli" scan "$img" > /dev/null 2>&1
show "scan ($image image)" "$work/scan.data"
perf record -q -F 1000 --call-graph dwarf,16384 -o "$work/recover.data" \
  "$cli" recover "$img" --filter '*' --to "$work/out" > /dev/null 2>&1 || true
show "recover ($image image)" "$work/recover.data"
