# Sourced by test scripts: mounts faultfs for the script's life.
#   faultfs_mount PROGRAM BACKING_DIR MOUNTPOINT RULES_FILE   (returns 1 when FUSE cannot mount)
#   faultfs_umount MOUNTPOINT

faultfs_mount() {
  local program=$1 backing=$2 mnt=$3 rules=$4
  [ -e "$rules" ] || : >"$rules"
  "$program" "$backing" "$mnt" "$rules" &
  local i
  for i in $(seq 1 500); do
    mountpoint -q "$mnt" && return 0
    kill -0 $! 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

faultfs_umount() {
  fusermount3 -u -z "$1" 2>/dev/null || true
}
