#!/usr/bin/env bash
# Speed and memory of vantreo-cli against ntfs-3g's ntfsundelete and The Sleuth Kit's fls and
# tsk_recover, on two NTFS images written by ntfs-3g (made once, kept in bench/cache/).
# Not a test: CI does not run it. See bench/README.md.
#
#   bench/run.sh [--build DIR] [--runs N] [--out DIR] [--images small,large] [--remake]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=build
runs=3
out=""
images="small,large"
remake=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --remake) remake=1; shift ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case $build in /*) ;; *) build="$repo/$build" ;; esac
cli="$build/vantreo-cli"
if [ ! -x "$cli" ]; then
  echo "run.sh: $cli not found; build it first, for example:" >&2
  echo "  cmake -S $repo -B $build -DCMAKE_BUILD_TYPE=Release -DVANTREO_GUI=OFF && cmake --build $build -j8 --target vantreo-cli" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (images are made through ntfs-3g mounts)" >&2; exit 2; }

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v ntfsundelete >/dev/null || need+=(ntfs-3g)
command -v tsk_recover >/dev/null || need+=(sleuthkit)
command -v bc >/dev/null || need+=(bc)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

load_start=$(cut -d" " -f1-3 /proc/loadavg)
cache="$here/cache"
mkdir -p "$cache"

# name files folders seed image_MiB big_MiB...
declare -A layout=(
  [small]="50000 50 50 1024 64"
  [large]="200000 200 200 3072 48 96 160 256"
)
for name in ${images//,/ }; do
  [ -n "${layout[$name]:-}" ] || { echo "run.sh: no image called $name" >&2; exit 2; }
  dir="$cache/$name"
  if [ $remake -eq 1 ] || [ ! -f "$dir/stamp" ] || [ "$(cat "$dir/stamp")" != "${layout[$name]}" ]; then
    echo "== making the $name image (once; kept in $dir)" >&2
    # shellcheck disable=SC2086
    "$here/make-image.sh" "$dir" ${layout[$name]}
  fi
done

# Output folders: tmpfs when it has room for four copies of the largest set of deleted files,
# so that every tool writes to the same fast place and the disk's write-back does not decide.
largest=0
for name in ${images//,/ }; do
  b=$(awk -F'\t' '$1 == "gone" { s += $2 } END { printf "%d", s }' "$cache/$name/manifest.tsv")
  [ "$b" -gt "$largest" ] && largest=$b
done
if [ -z "$out" ]; then
  shm_free=$(df -B1 --output=avail /dev/shm 2>/dev/null | tail -1 || echo 0)
  if [ "${shm_free:-0}" -gt $((largest * 5 + (2 << 30))) ]; then out=/dev/shm/vantreo-bench
  else out="$cache/out"; fi
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
out_fs=$(df --output=fstype "$out" | tail -1)

timing="$out/.time"
# measure LABEL PREPARE COMMAND...: runs COMMAND once to warm up (its output kept in $out/.stdout),
# then $runs times with standard output to /dev/null; PREPARE (a shell snippet) runs untimed
# before each run. Sets BEST and MED (shortest and median wall seconds, from the clock around the
# command) and RSS (the largest maximum resident set size of the timed runs, KiB, /usr/bin/time).
measure() {
  local label=$1 prepare=$2; shift 2
  local times=() rss=0 i t0 t1 m rc sink
  for ((i = 0; i <= runs; i++)); do
    eval "$prepare"
    sink=/dev/null; [ "$i" -eq 0 ] && sink="$out/.stdout"
    rc=0
    t0=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$timing" "$@" > "$sink" 2> "$out/.stderr" || rc=$?
    t1=$(date +%s%N)
    if [ "$rc" -ne 0 ] && [ "$i" -eq 0 ]; then
      echo "    ($label exited with $rc: $(tail -1 "$out/.stderr" | tr -d '\r' | cut -c1-150))" >&2
    fi
    m=$(tail -1 "$timing")
    if [ "$i" -gt 0 ]; then
      times+=("$(echo "scale=3; ($t1 - $t0) / 1000000000" | bc | sed 's/^\./0./')")
      [ "$m" -gt "$rss" ] && rss=$m
    fi
  done
  BEST=$(printf "%s\n" "${times[@]}" | sort -g | head -1)
  MED=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  RSS=$rss
  printf '  %-30s %8.3f s best, %8.3f s median  %8d KiB   runs: %s\n' "$label" "$BEST" "$MED" "$RSS" "${times[*]}" >&2
}

# check DIR EXPECTED_SHA256: compares every file under DIR by base name with the checksums
# recorded when the image was made. Sets GOOD, BAD, MISSING.
check() {
  local dir=$1 want=$2
  (cd "$dir" && find . -type f -print0 | xargs -0 -r -P 8 -n 512 sha256sum) | sed 's#  .*/#  #' | sort -k2 > "$out/.got"
  read -r GOOD BAD MISSING < <(awk 'NR == FNR { want[$2] = $1; next }
      ($2 in want) { if (want[$2] == $1) good++; else bad++; seen[$2] = 1 }
      END { for (n in want) if (!(n in seen)) missing++; printf "%d %d %d\n", good, bad, missing }' "$want" "$out/.got")
}

ratio() { echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'; }

declare -A T M R  # T[image.tool] best seconds, M[image.tool] median seconds, R[image.tool] RSS KiB
declare -A OK   # OK[image.tool] "yes"/"no (...)"
declare -A INFO

for name in ${images//,/ }; do
  dir="$cache/$name"
  img="$dir/volume.img"
  want="$dir/gone.sha256"
  records=$("$cli" info "$img" | awk -F': *' '/^File records/ { print $2 }')
  deleted=$(wc -l < "$want")
  bytes=$(awk -F'\t' '$1 == "gone" { s += $2 } END { printf "%d", s }' "$dir/manifest.tsv")
  INFO[$name]="$records file records, $deleted deleted files, $((bytes >> 20)) MiB deleted, image $(($(stat -c %s "$img") >> 20)) MiB"
  echo "== $name: ${INFO[$name]}" >&2
  cat "$img" > /dev/null  # into the page cache

  echo " scan (output to /dev/null; the lines each printed:)" >&2
  measure "vantreo-cli scan" "" "$cli" scan "$img"
  T[$name.vscan]=$BEST M[$name.vscan]=$MED R[$name.vscan]=$RSS
  echo "    vantreo-cli listed $(($(wc -l < "$out/.stdout") - 1))" >&2
  measure "vantreo-cli scan --no-paths" "" "$cli" scan --no-paths "$img"
  T[$name.vflat]=$BEST M[$name.vflat]=$MED R[$name.vflat]=$RSS
  measure "ntfsundelete --scan" "" ntfsundelete --scan "$img"
  T[$name.nscan]=$BEST M[$name.nscan]=$MED R[$name.nscan]=$RSS
  echo "    ntfsundelete listed $(awk '$NF != "<none>" && $1 ~ /^[0-9]+$/' "$out/.stdout" | wc -l) named (of $(grep -c '^[0-9]' "$out/.stdout") records shown)" >&2
  measure "fls -rd" "" fls -rd "$img"
  T[$name.fls]=$BEST M[$name.fls]=$MED R[$name.fls]=$RSS
  echo "    fls listed $(wc -l < "$out/.stdout") entries" >&2

  echo " recover every deleted file (into $out, $out_fs)" >&2
  rec="$out/$name"
  mkdir -p "$rec"
  measure "vantreo-cli recover" "rm -rf '$rec/v'" "$cli" recover "$img" --filter '*' --to "$rec/v"
  T[$name.vrec]=$BEST M[$name.vrec]=$MED R[$name.vrec]=$RSS
  check "$rec/v" "$want"; OK[$name.vrec]="$GOOD good, $BAD wrong, $MISSING missing"
  echo "    ${OK[$name.vrec]}" >&2
  # -T: cut files to their size (without it, non-resident files come out padded to whole clusters).
  measure "ntfsundelete --undelete -T" "rm -rf '$rec/n'; mkdir '$rec/n'" \
    ntfsundelete --undelete --match '*' --truncate --destination "$rec/n" "$img"
  T[$name.nrec]=$BEST M[$name.nrec]=$MED R[$name.nrec]=$RSS
  check "$rec/n" "$want"; OK[$name.nrec]="$GOOD good, $BAD wrong, $MISSING missing"
  echo "    ${OK[$name.nrec]}" >&2
  measure "tsk_recover" "rm -rf '$rec/t'" tsk_recover "$img" "$rec/t"
  T[$name.trec]=$BEST M[$name.trec]=$MED R[$name.trec]=$RSS
  check "$rec/t" "$want"; OK[$name.trec]="$GOOD good, $BAD wrong, $MISSING missing"
  echo "    ${OK[$name.trec]}" >&2
  measure "cp -r (of vantreo's output)" "rm -rf '$rec/c'" cp -r "$rec/v" "$rec/c"
  T[$name.cp]=$BEST M[$name.cp]=$MED R[$name.cp]=$RSS
  rm -rf "$rec/v" "$rec/c" "$rec/n" "$rec/t"
  # The folders made again, as tsk_recover does: against it and against cp -r of the tree.
  measure "vantreo-cli recover --keep-folders" "rm -rf '$rec/k'" \
    "$cli" recover "$img" --filter '*' --keep-folders --to "$rec/k"
  T[$name.vkeep]=$BEST M[$name.vkeep]=$MED R[$name.vkeep]=$RSS
  check "$rec/k" "$want"; OK[$name.vkeep]="$GOOD good, $BAD wrong, $MISSING missing"
  echo "    ${OK[$name.vkeep]}, in $(find "$rec/k" -type d | wc -l) folders" >&2
  measure "cp -r (of the folders' tree)" "rm -rf '$rec/ck'" cp -r "$rec/k" "$rec/ck"
  T[$name.cpk]=$BEST M[$name.cpk]=$MED R[$name.cpk]=$RSS
  rm -rf "$rec"  # tmpfs is memory: leave nothing behind
done

# The reference for recovery: the faster peer whose every file has the right bytes.
pick_reference() {
  local name=$1 best="" t
  for tool in nrec trec; do
    case ${OK[$name.$tool]} in *" 0 wrong, 0 missing") ;; *) continue ;; esac
    t=${T[$name.$tool]}
    if [ -z "$best" ] || [ "$(echo "$t < ${T[$name.$best]}" | bc)" -eq 1 ]; then best=$tool; fi
  done
  echo "$best"
}
declare -A toolname=([vscan]="vantreo-cli scan" [vflat]="vantreo-cli scan --no-paths" [nscan]="ntfsundelete --scan" [fls]="fls -rd"
  [vrec]="vantreo-cli recover --filter '*'" [nrec]="ntfsundelete --undelete --match '*' -T"
  [trec]="tsk_recover" [cp]="cp -r of the recovered folder"
  [vkeep]="vantreo-cli recover --filter '*' --keep-folders" [cpk]="cp -r of the recovered tree")
yesno() { [ "$(echo "$1" | bc -l)" -eq 1 ] && echo "met" || echo "MISSED"; }

md="$here/results.md"
{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB,"
  echo "Linux $(uname -r), $(ntfs-3g --version 2>&1 | head -1), $(fls -V 2>&1 | head -1);"
  echo "\`vantreo-cli\` from \`${build#"$repo"/}\`, the repository being at commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo "Warm page cache: each command runs once untimed, then $runs timed runs: the shortest and the median"
  echo "are shown, and the ratios use the shortest (other work on the machine only ever adds time). Memory is"
  echo "the largest maximum resident set size of those runs (\`/usr/bin/time\`). Recovered files are"
  echo "written to \`$out\` ($out_fs). Load average at the start (other work on the machine): $load_start."
  for name in ${images//,/ }; do
    ref=$(pick_reference "$name")
    echo
    echo "## $name image: ${INFO[$name]}"
    echo
    echo "| command | best (s) | median (s) | peak RSS (MiB) | files right |"
    echo "|---|---:|---:|---:|---|"
    for tool in vscan vflat nscan fls vrec nrec trec cp vkeep cpk; do
      printf '| `%s` | %.3f | %.3f | %.1f | %s |\n' "${toolname[$tool]}" "${T[$name.$tool]}" "${M[$name.$tool]}" \
        "$(echo "scale=1; ${R[$name.$tool]} / 1024" | bc)" "${OK[$name.$tool]:-}"
    done
    echo
    v=${T[$name.vscan]}
    echo "| ratio | value | goal |"
    echo "|---|---:|---|"
    s=$(ratio "${T[$name.nscan]}" "$v")
    echo "| scan speed-up vs ntfsundelete --scan | ${s}× | ≥ 10×: $(yesno "$s >= 10") |"
    echo "| scan speed-up vs fls -rd | $(ratio "${T[$name.fls]}" "$v")× | |"
    echo "| scan time with folder paths / without (\`--no-paths\`) | $(ratio "$v" "${T[$name.vflat]}") | |"
    if [ -n "$ref" ]; then
      s=$(ratio "${T[$name.$ref]}" "${T[$name.vrec]}")
      echo "| recovery speed-up vs ${toolname[$ref]} (faster peer with right bytes) | ${s}× | ≥ 1.5×: $(yesno "$s >= 1.5") |"
    else
      echo "| recovery speed-up | no peer gave every file right | |"
    fi
    s=$(ratio "${T[$name.vrec]}" "${T[$name.cp]}")
    echo "| vantreo-cli recover time / cp -r time | $s | ≤ 1.3: $(yesno "$s <= 1.3") |"
    echo "| recover --keep-folders speed-up vs tsk_recover (both rebuild the folders) | $(ratio "${T[$name.trec]}" "${T[$name.vkeep]}")× | |"
    echo "| recover --keep-folders time / cp -r of the tree | $(ratio "${T[$name.vkeep]}" "${T[$name.cpk]}") | |"
  done
  if [[ ,$images, == *,small,* && ,$images, == *,large,* ]]; then
    echo
    echo "## Memory as the volume grows"
    echo
    echo "| vantreo-cli | small image | large image | large / small |"
    echo "|---|---:|---:|---:|"
    for tool in vscan vrec; do
      echo "| ${toolname[$tool]%% --*} peak RSS (MiB) | $(echo "scale=1; ${R[small.$tool]} / 1024" | bc) | $(echo "scale=1; ${R[large.$tool]} / 1024" | bc) | $(ratio "${R[large.$tool]}" "${R[small.$tool]}") |"
    done
  fi
} > "$md"
echo >&2
cat "$md"
rm -f "$timing" "$out/.stdout" "$out/.stderr" "$out/.got"
