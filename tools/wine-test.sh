#!/usr/bin/env bash
# vantreo-cli.exe under Wine gives what the Linux build gives, on every fixture image: info,
# scan --json, recover --keep-folders --streams and cat of the listed files print the same (line
# ends aside) and exit alike; the recovered files have the same bytes and modification times, under
# the names Windows takes (a ':' of a stream's file and the rest Windows refuses become '_').
# Usage: wine-test.sh LINUX_BUILD WINDOWS_BUILD FIXTURE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8 TZ=Europe/Rome WINEDEBUG=-all

[[ $# -eq 3 ]] || { echo "usage: $0 LINUX_BUILD WINDOWS_BUILD FIXTURE_DIR" >&2; exit 2; }
LINUX=$(readlink -f "$1")/vantreo-cli
WINDOWS=$(readlink -f "$2")/vantreo-cli.exe
FIX=$(readlink -f "$3")
export WINEPREFIX=${WINEPREFIX:-$(readlink -f "$2")/wineprefix}
passed=0 failed=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

[[ -x $LINUX && -f $WINDOWS ]] || { echo "FAIL no $LINUX or $WINDOWS"; exit 1; }
command -v wine >/dev/null || { echo "FAIL no wine"; exit 1; }
shopt -s nullglob
images=("$FIX"/*.img)
((${#images[@]})) || { echo "FAIL no images in $FIX"; exit 1; }
[[ -d $WINEPREFIX ]] || wineboot -i >/dev/null 2>&1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Each side runs in a folder of its own holding a link to the image, so that both are given, and
# print, the same relative names.
linux() { (cd "$TMP/linux" && "$LINUX" "$@"); }
windows() { (cd "$TMP/windows" && wine "$WINDOWS" "$@"); }
mkdir -p "$TMP/linux" "$TMP/windows"

# The names Windows takes, worked out here on their own (a second opinion on FileNameRules):
# one component at a time.
windows_names() {
  python3 -c '
import re, sys
devices = {"CON", "PRN", "AUX", "NUL"} | {p + str(i) for p in ("COM", "LPT") for i in range(1, 10)}
def component(c):
    c = re.sub(r"[\\:*?\"<>|]", "_", c)
    if c.endswith((".", " ")): c = c[:-1] + "_"
    if c.split(".")[0].rstrip(" ").upper() in devices: c = "_" + c
    return c
def path(p): return "/".join(component(c) for c in p.split("/"))
for line in sys.stdin:
    line = line.rstrip("\n")
    if sys.argv[1] == "paths":
        print(path(line))
    else:  # report lines: what follows " -> " names a file in the folder
        m = re.match(r"^(.* -> )(.*?)( \(.*\))$", line)
        print(m.group(1) + path(m.group(2)) + m.group(3) if m else line)
' "$1"
}

# Path, size and modification time (to the 100 ns that Windows keeps) of every file under a folder.
listing() { (cd "$1" && find . -type f -printf '%P\t%s\t%T@\n' | sort | awk -F'\t' '{ printf "%s\t%s\t%.7f\n", $1, $2, $3 }'); }

# same WHAT FILE_LINUX FILE_WINDOWS: equal but for CR before LF.
same() {
  if diff -q <(tr -d '\r' <"$2") <(tr -d '\r' <"$3") >/dev/null; then return 0; fi
  fail "$1: $(diff <(tr -d '\r' <"$2") <(tr -d '\r' <"$3") | head -4 | tr '\n' ' ')"
  return 1
}

# check NAME LABEL [VOLUME OPTIONS]: one volume of one image, both sides alike.
check() {
  local name=$1 base=$2 ok=1 command args records r lrc wrc lpath wpath
  shift 2
  for command in "info" "info --json" "scan --json --streams"; do
    read -ra args <<<"$command"
    linux "${args[0]}" "$name" "${args[@]:1}" "$@" >"$TMP/l.out" 2>"$TMP/l.err"; lrc=$?
    windows "${args[0]}" "$name" "${args[@]:1}" "$@" >"$TMP/w.out" 2>"$TMP/w.err"; wrc=$?
    [[ $lrc == "$wrc" ]] || { fail "$base $command: exit $lrc on Linux, $wrc under Wine"; ok=0; continue; }
    same "$base $command (output)" "$TMP/l.out" "$TMP/w.out" || ok=0
    same "$base $command (messages)" "$TMP/l.err" "$TMP/w.err" || ok=0
  done
  # cat of every file the scan lists (a handful of the largest volumes' are enough): byte-exact.
  records=$(linux scan "$name" --json "$@" 2>/dev/null | jq -r '.record' | head -40)
  for r in $records; do
    linux cat "$name" "$r" "$@" >"$TMP/l.cat" 2>/dev/null; lrc=$?
    windows cat "$name" "$r" "$@" >"$TMP/w.cat" 2>"$TMP/w.err"; wrc=$?
    if [[ $lrc != "$wrc" ]] || ! cmp -s "$TMP/l.cat" "$TMP/w.cat"; then
      fail "$base cat $r: exit $lrc/$wrc, $(stat -c %s "$TMP/l.cat") and $(stat -c %s "$TMP/w.cat") bytes: $(tail -1 "$TMP/w.err")"; ok=0
    fi
  done
  rm -rf "$TMP/linux/out" "$TMP/windows/out"
  linux recover "$name" --filter '*' --keep-folders --streams --to out "$@" >"$TMP/l.out" 2>"$TMP/l.err"; lrc=$?
  windows recover "$name" --filter '*' --keep-folders --streams --to out "$@" >"$TMP/w.out" 2>"$TMP/w.err"; wrc=$?
  mkdir -p "$TMP/linux/out" "$TMP/windows/out"
  if [[ $lrc != "$wrc" ]]; then
    fail "$base recover: exit $lrc on Linux, $wrc under Wine"; ok=0
  else
    windows_names report <"$TMP/l.out" >"$TMP/l.mapped"
    same "$base recover (report)" "$TMP/l.mapped" "$TMP/w.out" || ok=0
    listing "$TMP/linux/out" | awk -F'\t' '{ print $1 }' | windows_names paths >"$TMP/l.names"
    listing "$TMP/linux/out" | cut -f2- | paste "$TMP/l.names" - >"$TMP/l.list"
    listing "$TMP/windows/out" >"$TMP/w.list"
    if ! diff -q <(sort "$TMP/l.list") <(sort "$TMP/w.list") >/dev/null; then
      fail "$base recover (names, sizes, times): $(diff <(sort "$TMP/l.list") <(sort "$TMP/w.list") | head -4 | tr '\n' ' ')"; ok=0
    else
      while IFS=$'\t' read -r lpath _; do
        wpath=$(windows_names paths <<<"$lpath")
        cmp -s "$TMP/linux/out/$lpath" "$TMP/windows/out/$wpath" || { fail "$base recover: $lpath differs"; ok=0; break; }
      done < <(listing "$TMP/linux/out")
    fi
  fi
  ((ok)) && pass "$base: info, scan, $(wc -w <<<"$records") cat, recover of $(grep -c . "$TMP/l.out") files alike"
}

for img in "${images[@]}"; do
  name=$(basename "$img")
  ln -sf "$img" "$TMP/linux/$name"
  ln -sf "$img" "$TMP/windows/$name"
  # A disk whose volumes were found by searching it is checked volume by volume.
  found=$(linux info "$name" --json 2>/dev/null | jq -r '.search.volumes | length' 2>/dev/null)
  if ((${found:-0} > 1)); then
    for ((n = 1; n <= found; n++)); do check "$name" "${name%.img} volume $n" --partition "$n"; done
  else
    check "$name" "${name%.img}"
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
