#!/usr/bin/env bash
# Speed, memory and bytes read of vantreo-cli against ntfs-3g's ntfsundelete and The Sleuth Kit's
# fls and tsk_recover, on NTFS images written by ntfs-3g (made once, kept in bench/cache/).
# Not a test: CI does not run it. See bench/README.md.
#
#   bench/run.sh [--build DIR] [--runs N] [--out DIR] [--out-fs tmpfs|ext4] [--images small,large,huge]
#                [--jobs N] [--cold] [--remake]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=build
runs=3
out=""
out_fs_wanted=tmpfs
images="small,large"
jobs=$(( $(nproc) < 16 ? $(nproc) : 16 ))  # the parallel cp's writers: as many as vantreo-cli's workers
jobs_given=0
cold=0
remake=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --out-fs) out_fs_wanted=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --jobs) jobs=$2; jobs_given=1; shift 2 ;;
    --cold) cold=1; shift ;;
    --remake) remake=1; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
case $out_fs_wanted in tmpfs|ext4) ;; *) echo "run.sh: --out-fs is tmpfs or ext4" >&2; exit 2 ;; esac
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
command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
if [ ${#need[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

load_start=$(cut -d" " -f1-3 /proc/loadavg)
cache="$here/cache"
mkdir -p "$cache"

# name: files folders seed image_MiB big_MiB...
declare -A layout=(
  [small]="50000 50 50 1024 64"
  [large]="200000 200 200 3072 48 96 160 256"
  [huge]="1000000 1000 1000 12288 48 96 160 256"
)
# Commands measured on each image. On the huge one fls and tsk_recover would take many minutes a
# run, and four copies of its deleted files do not fit in this machine's memory beside the image.
# The recoveries go in two groups, each cleared away before the next: flat (vantreo-cli against
# ntfsundelete, cp -r and the parallel cp), then the folders made again (vantreo-cli --keep-folders
# against tsk_recover, which makes them too, and cp -r and the parallel cp of the tree). The
# parallel cp, $jobs writers of the same files, is near the floor: what just writing them costs.
declare -A scan_tools=([small]="vscan vflat nscan fls" [large]="vscan vflat nscan fls" [huge]="vscan vflat nscan")
declare -A flat_tools=([small]="vrec nrec cp pcp" [large]="vrec nrec cp pcp" [huge]="vrec cp")
declare -A tree_tools=([small]="vkeep trec cpk pcpk" [large]="vkeep trec cpk pcpk" [huge]="vkeep cpk")
# Cold, the scan's floor is reading $MFT from the disk: dd of its extents beside it.
if [ $cold -eq 1 ]; then for name in "${!scan_tools[@]}"; do scan_tools[$name]+=" mftdd"; done; fi
for name in ${images//,/ }; do
  [ -n "${layout[$name]:-}" ] || { echo "run.sh: no image called $name" >&2; exit 2; }
  dir="$cache/$name"
  if [ $remake -eq 1 ] || [ ! -f "$dir/stamp" ] || [ "$(cat "$dir/stamp")" != "${layout[$name]}" ]; then
    echo "== making the $name image (once; kept in $dir)" >&2
    # shellcheck disable=SC2086
    "$here/make-image.sh" "$dir" ${layout[$name]}
  fi
done

# Output folders: tmpfs when it has room for the copies of the largest set of deleted files, so
# that every tool writes to the same fast place; or a fresh ext4 file system on a loop device,
# where every tool also brings its files to storage (vantreo-cli does itself; the others and
# cp -r are followed by sync).
largest=0 largest_files=0
for name in ${images//,/ }; do
  b=$(awk -F'\t' '$1 == "gone" { s += $2 } END { printf "%.0f", s }' "$cache/$name/manifest.tsv")
  [ "$b" -gt "$largest" ] && largest=$b
  f=$(wc -l < "$cache/$name/gone.sha256")
  [ "$f" -gt "$largest_files" ] && largest_files=$f
done
mnt_ext4=""
own_out=""
# Cold, the copies read vantreo-cli's result from here, on the disk: the output folder may be
# tmpfs, which dropping the page cache leaves in memory, while vantreo-cli reads the volume from disk.
stage="$cache/cold-src.$$"
cleanup() {
  if [ -n "$mnt_ext4" ]; then umount "$mnt_ext4" 2>/dev/null || true; rmdir "$mnt_ext4" 2>/dev/null || true; fi
  if [ -n "$own_out" ]; then rm -rf "$own_out"; fi
  rm -rf "$stage"
}
trap cleanup EXIT
if [ "$out_fs_wanted" = ext4 ]; then
  fsimg="$cache/out-ext4.img"
  rm -f "$fsimg"
  truncate -s $(( (largest * 5 + (2 << 30)) >> 20 ))M "$fsimg"
  # Four copies of every deleted file at once, plus their folders: the default of one inode per
  # 16 KiB runs out before the space does on a volume of small files.
  mkfs.ext4 -q -F -N $(( largest_files * 5 + 65536 )) "$fsimg"
  mnt_ext4=$(mktemp -d)
  mount -o loop "$fsimg" "$mnt_ext4"
  out="$mnt_ext4"
elif [ -z "$out" ]; then
  shm_free=$(df -B1 --output=avail /dev/shm 2>/dev/null | tail -1 || echo 0)
  # A folder of this run's own: two runs at once must not share their timing files.
  if [ "${shm_free:-0}" -gt $((largest * 3 + (2 << 30))) ]; then out=/dev/shm/vantreo-bench.$$
  else out="$cache/out.$$"; fi
  own_out=$out
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
out_fs=$(df --output=fstype "$out" | tail -1)
# The prefix that brings a peer's files to storage after it, on ext4.
sync_after=()
[ "$out_fs_wanted" = ext4 ] && sync_after=(sh -c '"$@" && sync' _)
# vantreo-cli picks its workers itself (one per core, at most 16), unless --jobs is given here.
jobs_option=()
[ $jobs_given -eq 1 ] && jobs_option=(--jobs "$jobs")

timing="$out/.time"
io() { awk -v k="$1" '$1 == k ":" { print $2 }' /proc/$$/io; }
# cpu_ticks: the machine's CPU time so far and the part of it the host gave to others (steal), in ticks.
cpu_ticks() { awk '$1 == "cpu" { print $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9, $9 }' /proc/stat; }
# run_once LABEL PREPARE SINK COMMAND...: PREPARE (a shell snippet) untimed, then COMMAND with its
# standard output to SINK. Sets SECS (wall seconds), KIB (maximum resident set size, KiB), READ
# (bytes it read through read calls: rchar), DISK (bytes it made the kernel fetch from storage),
# and CPU and STOLE (the machine's CPU ticks meanwhile, and those of them stolen by the host).
# A finished child's I/O counts are added to its parent's, so this shell's own counts, before and
# after, measure the command.
run_once() {
  local label=$1 prepare=$2 sink=$3; shift 3
  local t0 t1 r0 r1 d0 d1 c0 c1 s0 s1 rc=0
  eval "$prepare"
  if [ $cold -eq 1 ]; then sync; echo 3 > /proc/sys/vm/drop_caches; fi
  r0=$(io rchar); d0=$(io read_bytes)
  read -r c0 s0 < <(cpu_ticks)
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$timing" "$@" > "$sink" 2> "$out/.stderr" || rc=$?
  t1=$(date +%s%N)
  read -r c1 s1 < <(cpu_ticks)
  r1=$(io rchar); d1=$(io read_bytes)
  if [ "$rc" -ne 0 ]; then
    echo "    ($label exited with $rc: $(tail -1 "$out/.stderr" | tr -d '\r' | cut -c1-150))" >&2
  fi
  SECS=$(echo "scale=3; ($t1 - $t0) / 1000000000" | bc | sed 's/^\./0./')
  KIB=$(tail -1 "$timing")
  READ=$((r1 - r0)); DISK=$((d1 - d0))
  CPU=$((c1 - c0)); STOLE=$((s1 - s0))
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
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
mib() { echo "scale=1; $1 / 1048576" | bc | sed 's/^\./0./'; }

declare -A TIMES RSS READS DISKS OK INFO RECOVERED LINES MFTBYTES TICKS STOLEN
# steal IMAGE TOOL: the share of the machine's CPU time that the host took during TOOL's timed runs.
steal() { [ "${TICKS[$1.$2]:-0}" -gt 0 ] && echo "$(( 100 * STOLEN[$1.$2] / TICKS[$1.$2] ))" || echo "-"; }
declare -A toolname=([vscan]="vantreo-cli scan" [vflat]="vantreo-cli scan --no-paths" [nscan]="ntfsundelete --scan"
  [fls]="fls -rd" [vrec]="vantreo-cli recover --filter '*'" [nrec]="ntfsundelete --undelete --match '*' -T"
  [trec]="tsk_recover" [cp]="cp -r of the recovered folder"
  [vkeep]="vantreo-cli recover --filter '*' --keep-folders" [cpk]="cp -r of the recovered tree"
  [pcp]="parallel cp ($jobs writers) of the recovered folder" [pcpk]="parallel cp ($jobs writers) of the recovered tree"
  [mftdd]="dd of \$MFT's extents (bs=4M)")
# The folder each copy copies, in $rec (warm) or in $stage (cold).
declare -A copied=([cp]=vrec [pcp]=vrec [cpk]=vkeep [pcpk]=vkeep)
# pcopy SRC DEST JOBS: SRC's files copied into DEST by JOBS cp at once, 256 files each (fewer cp
# starts, and still many batches to share); the folders are made first, so that no two writers
# race to make one.
# shellcheck disable=SC2016
pcopy='mkdir -p "$2" && cd "$1" && find . -mindepth 1 -type d -print0 | (cd "$2" && xargs -0 -r mkdir -p) &&
  find . -type f -print0 | xargs -0 -r -P "$3" -n 256 cp --parents -t "$2"'

# tool_command IMAGE TOOL: the command line of TOOL on IMAGE's volume, writing into $rec.
tool_command() {
  local img=$1 tool=$2 from=${rec:-}
  [ $cold -eq 1 ] && from=$stage
  case $tool in
    vscan) CMD=("$cli" scan "$img") ;;
    vflat) CMD=("$cli" scan --no-paths "$img") ;;
    nscan) CMD=(ntfsundelete --scan "$img") ;;
    fls) CMD=(fls -rd "$img") ;;
    vrec) CMD=("$cli" recover "$img" --filter '*' "${jobs_option[@]}" --to "$rec/vrec") ;;
    # -T: cut files to their size (without it, non-resident files come out padded to whole clusters).
    nrec) CMD=("${sync_after[@]}" ntfsundelete --undelete --match '*' --truncate --destination "$rec/nrec" "$img") ;;
    trec) CMD=("${sync_after[@]}" tsk_recover "$img" "$rec/trec") ;;
    cp) CMD=("${sync_after[@]}" cp -r "$from/vrec" "$rec/cp") ;;
    pcp) CMD=("${sync_after[@]}" sh -c "$pcopy" _ "$from/vrec" "$rec/pcp" "$jobs") ;;
    vkeep) CMD=("$cli" recover "$img" --filter '*' --keep-folders "${jobs_option[@]}" --to "$rec/vkeep") ;;
    cpk) CMD=("${sync_after[@]}" cp -r "$from/vkeep" "$rec/cpk") ;;
    pcpk) CMD=("${sync_after[@]}" sh -c "$pcopy" _ "$from/vkeep" "$rec/pcpk" "$jobs") ;;
    mftdd) CMD=(sh "$out/.mftdd.$(basename "$(dirname "$img")")") ;;
  esac
  case $tool in
    nrec) PREP="rm -rf '$rec/nrec'; mkdir '$rec/nrec'" ;;
    vrec|trec|vkeep) PREP="rm -rf '$rec/$tool'" ;;
    # Cold, the result just made is copied to the disk here, before run_once drops the cache.
    cp|cpk|pcp|pcpk) PREP="rm -rf '$rec/$tool'"
      [ $cold -eq 0 ] || PREP+="; rm -rf '$stage'; mkdir -p '$stage'; cp -r '$rec/${copied[$tool]}' '$stage/'" ;;
    *) PREP="" ;;
  esac
}
# paired IMAGE TOOLS...: one untimed warm-up of each tool, then $runs rounds in which each tool
# runs once, one after another, so that every round's ratios compare runs made under the same
# load. Fills TIMES (the rounds' seconds), RSS (largest), READS and DISKS (of the last round),
# TICKS and STOLEN (summed over the rounds).
paired() {
  local name=$1; shift
  local img="$cache/$name/volume.img" round tool
  for ((round = 0; round <= runs; round++)); do
    for tool in "$@"; do
      tool_command "$img" "$tool"
      if [ "$round" -eq 0 ]; then
        run_once "$tool" "$PREP" "$out/.stdout.$tool" "${CMD[@]}"
        LINES[$name.$tool]=$(wc -l < "$out/.stdout.$tool")
        rm -f "$out/.stdout.$tool"
        continue
      fi
      run_once "$tool" "$PREP" /dev/null "${CMD[@]}"
      TIMES[$name.$tool]="${TIMES[$name.$tool]:-} $SECS"
      [ "$KIB" -gt "${RSS[$name.$tool]:-0}" ] && RSS[$name.$tool]=$KIB
      READS[$name.$tool]=$READ DISKS[$name.$tool]=$DISK
      TICKS[$name.$tool]=$(( ${TICKS[$name.$tool]:-0} + CPU )) STOLEN[$name.$tool]=$(( ${STOLEN[$name.$tool]:-0} + STOLE ))
    done
  done
  for tool in "$@"; do
    # shellcheck disable=SC2086
    printf '  %-30s median %8.3f s  %8d KiB  read %8s MiB   runs:%s\n' "${toolname[$tool]}" \
      "$(median ${TIMES[$name.$tool]})" "${RSS[$name.$tool]}" "$(mib "${READS[$name.$tool]}")" "${TIMES[$name.$tool]}" >&2
  done
}
# pair_ratio IMAGE NUMERATOR DENOMINATOR: the median over the rounds of NUMERATOR's time over
# DENOMINATOR's time in the same round.
pair_ratio() {
  local -a a b r=()
  read -r -a a <<< "${TIMES[$1.$2]}"
  read -r -a b <<< "${TIMES[$1.$3]}"
  local i
  for ((i = 0; i < ${#a[@]}; i++)); do r+=("$(echo "scale=4; ${a[$i]} / ${b[$i]}" | bc -l)"); done
  printf '%.2f' "$(median "${r[@]}")"
}

for name in ${images//,/ }; do
  dir="$cache/$name"
  img="$dir/volume.img"
  want="$dir/gone.sha256"
  volinfo=$("$cli" info "$img")
  records=$(awk -F': *' '/^File records/ { print $2 }' <<< "$volinfo")
  MFTBYTES[$name]=$(( records * $(awk -F': *' '/^File record size/ { print $2 }' <<< "$volinfo") ))
  deleted=$(wc -l < "$want")
  RECOVERED[$name]=$(awk -F'\t' '$1 == "gone" { s += $2 } END { printf "%.0f", s }' "$dir/manifest.tsv")
  INFO[$name]="$records file records, $deleted deleted files, $((RECOVERED[$name] >> 20)) MiB deleted, image $(($(stat -c %s "$img") >> 20)) MiB"
  echo "== $name: ${INFO[$name]}" >&2
  [ $cold -eq 1 ] || cat "$img" > /dev/null  # into the page cache
  if [[ " ${scan_tools[$name]} " == *" mftdd "* ]]; then
    # $MFT's runs as The Sleuth Kit sees them, each read with dd in large blocks.
    cs=$(awk -F': *' '/^Cluster size/ { print $2 }' <<< "$volinfo")
    istat -r "$img" 0 | awk '/^Type: \$DATA/ { d = 1; next } /^Type:/ { d = 0 }
        d && /Starting address/ { gsub(/,/, ""); print $3, $5 }' |
      while read -r start length; do
        echo "dd if='$img' of=/dev/null bs=4M iflag=skip_bytes,count_bytes skip=$((start * cs)) count=$((length * cs)) status=none"
      done > "$out/.mftdd.$name"
    echo "  \$MFT: $(wc -l < "$out/.mftdd.$name") extents" >&2
  fi

  echo " scan (output to /dev/null)" >&2
  # shellcheck disable=SC2086
  paired "$name" ${scan_tools[$name]}
  echo " recover every deleted file (into $out, $out_fs)" >&2
  rec="$out/$name"
  mkdir -p "$rec"
  for group in "${flat_tools[$name]}" "${tree_tools[$name]}"; do
    # shellcheck disable=SC2086
    paired "$name" $group
    for tool in $group; do
      case $tool in cp|cpk) continue ;; esac
      check "$rec/$tool" "$want"; OK[$name.$tool]="$GOOD good, $BAD wrong, $MISSING missing"
      echo "    ${toolname[$tool]}: ${OK[$name.$tool]}" >&2
    done
    rm -rf "${rec:?}"/* "$stage"
  done
  rm -rf "$rec"  # tmpfs is memory: leave nothing behind
done

yesno() { [ "$(echo "$1" | bc -l)" -eq 1 ] && echo "met" || echo "MISSED"; }
state="warm page cache (the image read once first)"
[ $cold -eq 1 ] && state="cold page cache (dropped before every run; \`cp -r\` and the parallel cp read vantreo-cli's result
from a copy of it on the disk, in \`bench/cache\` ($(df --output=fstype "$cache" | tail -1)), made before the cache is dropped)"

md="$here/results.md"
# Sections written by hand from other measurements stay at the end.
kept=$(sed -n '/^## Write-back/,$p' "$md" 2>/dev/null || true)
{
  echo "# Benchmark results"
  echo
  echo "Made by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB,"
  echo "Linux $(uname -r), $(ntfs-3g --version 2>&1 | head -1), $(fls -V 2>&1 | head -1);"
  echo "\`vantreo-cli\` from \`${build#"$repo"/}\`, the repository being at commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)."
  echo "$state. Each command runs once untimed, then in $runs rounds every command of a group runs once,"
  echo "one after another; times are the median of the rounds, and each ratio is the median of that"
  echo "ratio over the rounds (paired runs), so load from other work on the machine falls on both sides."
  echo "Memory is the largest maximum resident set size (\`/usr/bin/time\`); bytes read are the bytes the"
  echo "command read through read calls (rchar of \`/proc/PID/io\`). Steal is the share of the machine's CPU"
  echo "time (all cores) that its host gave to other work during the command's timed runs (\`/proc/stat\`):"
  echo "on a virtual machine, time in which its cores were not its own. Recovered files are written to"
  echo "\`$out\` ($out_fs)$([ "$out_fs_wanted" = ext4 ] && echo ", every peer and copy followed by \`sync\`"). vantreo-cli recovers with \`${jobs_option[*]:-its default workers}\`."
  echo "Load average at the start (other work on the machine): $load_start."
  for name in ${images//,/ }; do
    echo
    echo "## $name image: ${INFO[$name]}"
    echo
    echo "| command | median (s) | peak RSS (MiB) | read (MiB) | steal (%) | lines / files right |"
    echo "|---|---:|---:|---:|---:|---|"
    for tool in ${scan_tools[$name]} ${flat_tools[$name]} ${tree_tools[$name]}; do
      # shellcheck disable=SC2086
      printf '| `%s` | %.3f | %.1f | %s | %s | %s |\n' "${toolname[$tool]}" "$(median ${TIMES[$name.$tool]})" \
        "$(echo "scale=1; ${RSS[$name.$tool]} / 1024" | bc)" "$(mib "${READS[$name.$tool]}")" "$(steal "$name" "$tool")" \
        "${OK[$name.$tool]:-$(case $tool in cp|cpk) ;; *) echo "${LINES[$name.$tool]} lines" ;; esac)}"
    done
    echo
    echo "| ratio (median of paired runs) | value | goal |"
    echo "|---|---:|---|"
    s=$(pair_ratio "$name" nscan vscan)
    goal=$([ "$name" = small ] && echo 10 || echo 20)
    # The goal against ntfsundelete is for a warm cache; cold, the scan is held to dd's time.
    if [ $cold -eq 1 ]; then echo "| scan speed-up vs ntfsundelete --scan | ${s}× | |"
    else echo "| scan speed-up vs ntfsundelete --scan | ${s}× | ≥ ${goal}×: $(yesno "$s >= $goal") |"; fi
    [[ " ${scan_tools[$name]} " == *" fls "* ]] && echo "| scan speed-up vs fls -rd | $(pair_ratio "$name" fls vscan)× | |"
    if [[ " ${scan_tools[$name]} " == *" mftdd "* ]]; then
      s=$(pair_ratio "$name" vscan mftdd)
      echo "| scan time / dd time of \$MFT's extents | $s | ≤ 1.5: $(yesno "$s <= 1.5") |"
    fi
    echo "| scan time with folder paths / without (\`--no-paths\`) | $(pair_ratio "$name" vscan vflat) | |"
    if [[ " ${tree_tools[$name]} " == *" trec "* ]]; then
      s=$(pair_ratio "$name" vkeep trec)
      echo "| recover --keep-folders time / tsk_recover time (both make the folders) | $s | ≤ 0.33: $(yesno "$s <= 0.33") |"
    fi
    s=$(pair_ratio "$name" vkeep cpk)
    echo "| recover --keep-folders time / cp -r time of the tree | $s | ≤ 0.5: $(yesno "$s <= 0.5") |"
    if [[ " ${tree_tools[$name]} " == *" pcpk "* ]]; then
      s=$(pair_ratio "$name" vkeep pcpk)
      echo "| recover --keep-folders time / parallel cp time of the tree | $s | ≤ 1.2: $(yesno "$s <= 1.2") |"
    fi
    [[ " ${flat_tools[$name]} " == *" nrec "* ]] && echo "| recover time / ntfsundelete --undelete time | $(pair_ratio "$name" vrec nrec) | |"
    s=$(pair_ratio "$name" vrec cp)
    echo "| recover time / cp -r time | $s | ≤ 0.5: $(yesno "$s <= 0.5") |"
    if [[ " ${flat_tools[$name]} " == *" pcp "* ]]; then
      s=$(pair_ratio "$name" vrec pcp)
      echo "| recover time / parallel cp time | $s | ≤ 1.2: $(yesno "$s <= 1.2") |"
    fi
    read_all=${READS[$name.vrec]} scanned=${READS[$name.vscan]} got=${RECOVERED[$name]}
    s=$(ratio "$read_all" "$got")
    echo "| bytes read by recover / bytes recovered | ${s} ($(mib "$read_all") / $(mib "$got") MiB) | |"
    s=$(ratio "$((read_all - scanned))" "$got")
    echo "| the same less what a scan reads (\$MFT and \$Bitmap, $(mib "$scanned") MiB) | ${s} | |"
    # recover passes over the records twice: a scan of the whole volume for the clusters deleted
    # files claim, then the records of the files it copies. A scan from a cold cache reads $MFT
    # twice through read calls, once from the disk ahead of the workers and once from the cache.
    s=$(ratio "$((read_all - scanned - MFTBYTES[$name]))" "$got")
    echo "| the same less both passes over the records: what copying the files read | ${s} | ≤ 1.1: $(yesno "$s <= 1.1") |"
  done
  names=(${images//,/ })
  if [ ${#names[@]} -gt 1 ]; then
    echo
    echo "## Growth with the volume"
    echo
    printf '| vantreo-cli |'; for name in "${names[@]}"; do printf ' %s |' "$(echo "${INFO[$name]}" | cut -d' ' -f1)"; done; echo
    printf '|---|'; for name in "${names[@]}"; do printf -- '---:|'; done; echo
    for row in "vscan time" "vscan rss" "nscan time" "vrec time" "vrec rss" "vkeep time" "vkeep rss"; do
      set -- $row
      label="${toolname[$1]} $([ "$2" = time ] && echo "median (s)" || echo "peak RSS (MiB)")"
      printf '| %s |' "$label"
      for name in "${names[@]}"; do
        # shellcheck disable=SC2086
        if [ "$2" = time ]; then printf ' %.3f |' "$(median ${TIMES[$name.$1]})"
        else printf ' %.1f |' "$(echo "scale=1; ${RSS[$name.$1]} / 1024" | bc)"; fi
      done
      echo
    done
    printf '| vantreo-cli scan µs per record |'
    for name in "${names[@]}"; do
      r=$(echo "${INFO[$name]}" | cut -d' ' -f1)
      # shellcheck disable=SC2086
      printf ' %.2f |' "$(echo "scale=4; $(median ${TIMES[$name.vscan]}) * 1000000 / $r" | bc)"
    done
    echo
  fi
  [ -n "$kept" ] && printf '\n%s\n' "$kept"
} > "$md"
echo >&2
cat "$md"
rm -f "$timing" "$out/.stderr" "$out/.got" "$out"/.mftdd.*
