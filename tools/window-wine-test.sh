#!/usr/bin/env bash
# vantreo.exe under Wine on a virtual X server, walked by keyboard as a user would, in English and
# in Italian: the filter box's Enter searches, Tab reaches the list, Home and Shift+End select
# every row, Tab reaches Recover, Space opens the Save dialog (its title says the language), the
# typed path is confirmed, the result message is answered, Escape closes the window. Then once by
# mouse: Search, two rows by click and Shift+click, Recover. The files recovered must have the
# bytes the image's manifest gives its deleted files. Screenshots of each step go to SHOTS_DIR.
# Usage: window-wine-test.sh WINDOWS_BUILD FIXTURE_DIR SHOTS_DIR
set -uo pipefail
export WINEDEBUG=-all TZ=UTC

[[ $# -eq 3 ]] || { echo "usage: $0 WINDOWS_BUILD FIXTURE_DIR SHOTS_DIR" >&2; exit 2; }
EXE=$(readlink -f "$1")/vantreo.exe
FIX=$(readlink -f "$2")
SHOTS=$(mkdir -p "$3" && readlink -f "$3")
IMAGE=c4k
# A prefix of its own: Wine's desktop keeps the display (or none) of the first program of a
# prefix, and the other Windows tests run without one.
WINEPREFIX=$(readlink -f "$1")/wineprefix-x11
export WINEPREFIX WINEDLLOVERRIDES=mscoree,mshtml=
passed=0 failed=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

for tool in wine Xvfb xdotool xwd xwdtopnm pnmtopng pnmcut sha256sum; do
  command -v "$tool" >/dev/null || { echo "FAIL no $tool"; exit 1; }
done
[[ -f $EXE ]] || { echo "FAIL no $EXE"; exit 1; }
[[ -f $FIX/$IMAGE.img && -f $FIX/$IMAGE.manifest ]] || { echo "FAIL no $IMAGE.img in $FIX"; exit 1; }
[[ -d $WINEPREFIX ]] || wineboot -i >/dev/null 2>&1

TMP=$(mktemp -d)
xvfb=""
program=""
cleanup() {
  [[ -n $program ]] && kill "$program" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

# A display of its own: the server picks a free number and says which.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$TMP/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $TMP/display ]] && break; sleep 0.1; done
[[ -s $TMP/display ]] || { echo "FAIL Xvfb did not start"; exit 1; }
DISPLAY=:$(head -1 "$TMP/display")
export DISPLAY

# windows NAME COUNT: waits (up to 60 s) until COUNT windows carry exactly NAME.
windows() {
  for _ in $(seq 600); do
    (($(xdotool search --name "^$1\$" 2>/dev/null | wc -l) >= $2)) && return 0
    sleep 0.1
  done
  return 1
}
# main: the id of the main window, the widest of those captioned "Vantreo" (a message box has
# the same caption).
main() {
  local id best="" widest=0
  for id in $(xdotool search --name '^Vantreo$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)"
    ((WIDTH > widest)) && { widest=$WIDTH; best=$id; }
  done
  echo "$best"
}
# box: the id of a message box over the main window, if there is one.
box() {
  local id
  for id in $(xdotool search --name '^Vantreo$' 2>/dev/null); do
    [[ $id != "$(main)" ]] && { echo "$id"; return; }
  done
}
# shot FILE: the main window as the screen shows it.
shot() {
  eval "$(xdotool getwindowgeometry --shell "$(main)")"
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" |
    pnmtopng >"$1" 2>/dev/null
}
# keys WINDOW KEY...: the keys to a window (its id, or the title of the only one), given the X
# focus first, since no window manager hands it over.
keys() {
  local id=$1
  [[ $id =~ ^[0-9]+$ ]] || id=$(xdotool search --name "^$1\$" 2>/dev/null | tail -1)
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --delay 150 "$@"
}

# What the scan must list, in record order: the deleted files that are neither folders nor
# compressed.
awk -F'\t' '$2 == "deleted" && $3 !~ /dir|compressed/ { print $5 "  " $7 }' "$FIX/$IMAGE.manifest" >"$TMP/listed"
ln -s "$FIX/$IMAGE.img" "$TMP/$IMAGE.img"

# click DX DY: a mouse click at a point of the main window given in the template's dialog units
# (304 x 289 for the whole client area).
click() {
  local id
  id=$(main)
  xdotool windowfocus --sync "$id" 2>/dev/null
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove --sync $((X + $1 * WIDTH / 304)) $((Y + $2 * HEIGHT / 289)) click 1
  sleep 0.3
}

# pixel DX DY: the colour ("R G B") of the main window at a point given in dialog units.
pixel() {
  eval "$(xdotool getwindowgeometry --shell "$(main)")"
  xwd -root -silent | xwdtopnm 2>/dev/null |
    pnmcut -left $((X + $1 * WIDTH / 304)) -top $((Y + $2 * HEIGHT / 289)) -width 1 -height 1 |
    pnmtoplainpnm | tail -n +4 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}
# search ACTION...: runs ACTION (a key or a click on Search) until the scan has shown its end on
# the progress bar. The first input a new window gets can come before Wine has made it active,
# and is then lost; the scan of the fixture takes well under a second.
search() {
  local before
  before=$(pixel 242 111)
  for _ in 1 2 3; do
    "$@"
    for _ in $(seq 40); do
      sleep 0.2
      [[ $(pixel 242 111) != "$before" ]] && { sleep 1; return 0; }
    done
  done
  return 1
}

for run in en it en-mouse; do
  lang=${run%-mouse}
  if [[ $lang == it ]]; then
    locale=it_IT.UTF-8 title="Seleziona la cartella dove recuperare i file"
  else
    locale=en_US.UTF-8 title="Select the directory where to save the files"
  fi
  out=$TMP/out-$run
  mkdir -p "$out"
  (cd "$TMP" && LC_ALL=$locale LANG=$locale exec wine "$EXE" "$IMAGE.img") >"$TMP/wine-$run.log" 2>&1 &
  program=$!
  ok=1
  if ! windows Vantreo 1; then
    fail "$run: the window did not open"; kill "$program"; program=""; continue
  fi
  sleep 1
  if [[ $run == *-mouse ]]; then
    # The same by mouse: Search, the first row, Shift and the second row, Recover.
    search click 266 62 || fail "$run: Search did not search"
    click 100 134
    xdotool keydown shift
    click 100 142
    xdotool keyup shift
    shot "$SHOTS/win32-$run-2-selected.png"
    click 265 92
    head -2 "$TMP/listed" | sort -k2 >"$TMP/expected-$run"
  else
    shot "$SHOTS/win32-$run-1-open.png"
    # Step 2: Enter in the filter box searches with "*.*".
    search keys "$(main)" Return || fail "$run: Enter did not search"
    # Step 3: the list by Tab (Search, the drive box, the list), every row, then Recover by Tab
    # (the filter box, Search, Recover) and Space.
    keys "$(main)" Tab Tab Home shift+End
    sleep 1
    shot "$SHOTS/win32-$run-2-selected.png"
    keys "$(main)" Tab Tab Tab space
    sort -k2 "$TMP/listed" >"$TMP/expected-$run"
  fi
  if ! windows "$title" 1; then
    fail "$run: no Save dialog titled \"$title\""; ok=0
  else
    sleep 1
    keys "$title" ctrl+a
    xdotool type --delay 20 "Z:${out//\//\\}\\output.txt"
    keys "$title" Return
    # The result message: a second window captioned with the application's name.
    if windows Vantreo 2; then
      sleep 2
      xwd -id "$(box)" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$SHOTS/win32-$run-3-result.png" 2>/dev/null
      keys "$(box)" Return
      sleep 1
      shot "$SHOTS/win32-$run-4-recovered.png"
    else
      fail "$run: no result message"; ok=0
    fi
  fi
  keys "$(main)" Escape
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program" 2>/dev/null; then
    fail "$run: Escape did not close the window"; ok=0; kill "$program"
  fi
  wait "$program" 2>/dev/null
  program=""
  ((ok)) || continue
  (cd "$out" && find . -type f -printf '%P\n' | sort | while read -r name; do sha256sum "$name"; done) |
    sort -k2 >"$TMP/got-$run"
  how=keyboard
  [[ $run == *-mouse ]] && how=mouse
  if diff -q "$TMP/expected-$run" "$TMP/got-$run" >/dev/null; then
    pass "$lang: $(wc -l <"$TMP/expected-$run") files selected and recovered by $how, byte-exact"
  else
    fail "$run: recovered files differ: $(diff "$TMP/expected-$run" "$TMP/got-$run" | head -6 | tr '\n' ' ')"
  fi
done
# An image that holds no NTFS: the window says so, then that no drive is left, and closes with 1.
head -c 1048576 /dev/zero >"$TMP/zeros.img"
(cd "$TMP" && LC_ALL=en_US.UTF-8 exec wine "$EXE" zeros.img) >"$TMP/wine-refused.log" 2>&1 &
program=$!
said=0
for _ in 1 2; do
  windows Vantreo 2 || break
  sleep 1
  keys "$(box)" End
  sleep 0.5
  keys "$(box)" Return
  said=$((said + 1))
  sleep 1
done
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill "$program" 2>/dev/null
wait "$program"
rc=$?
program=""
if ((said == 2 && rc == 1)); then
  pass "an image without NTFS: two messages, then the window closes with exit 1"
else
  fail "an image without NTFS: $said messages, exit $rc"
fi
echo "$passed passed, $failed failed"
((failed == 0))
