# Sourced by the scripts that make NTFS images with ntfs-3g (sh or bash): one way to mount an
# image, wait for the mount, unmount it with the image written back, and clean up on any exit.
#   ntfs3g_scratch                   a fresh mount point in $NTFS3G_MNT, released and removed on exit
#   ntfs3g_mount IMAGE [OPTIONS]     mounts IMAGE on $NTFS3G_MNT (ntfs-3g -o OPTIONS) and waits for it
#   ntfs3g_umount                    unmounts, then waits for the driver: only then is the image final
#   ntfs3g_release                   on the way out after a failure or a signal: never hangs on the driver
# $NTFS3G_LOG, when set, collects the driver's messages. Mounting needs root; below root, sudo.

ntfs3g_as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

ntfs3g_mount() {
  # The driver converts names in the caller's locale; sudo would drop it.
  ntfs3g_as_root env ${LC_ALL:+LC_ALL="$LC_ALL"} ntfs-3g -o "no_detach${2:+,$2}" "$1" "$NTFS3G_MNT" \
    >>"${NTFS3G_LOG:-/dev/null}" 2>&1 &
  NTFS3G_PID=$!
  ntfs3g_tries=0
  while [ "$ntfs3g_tries" -lt 500 ]; do
    mountpoint -q "$NTFS3G_MNT" && return 0
    kill -0 "$NTFS3G_PID" 2>/dev/null || break
    sleep 0.02
    ntfs3g_tries=$((ntfs3g_tries + 1))
  done
  echo "ntfs-3g did not mount $1" >&2
  [ -n "${NTFS3G_LOG:-}" ] && cat "$NTFS3G_LOG" >&2
  return 1
}

ntfs3g_umount() {
  ntfs3g_as_root umount "$NTFS3G_MNT"
  wait "$NTFS3G_PID"
  NTFS3G_PID=
}

ntfs3g_release() {
  [ -n "${NTFS3G_PID:-}" ] || return 0
  ntfs3g_as_root umount "$NTFS3G_MNT" 2>/dev/null || ntfs3g_as_root umount -l "$NTFS3G_MNT" 2>/dev/null
  ntfs3g_tries=0
  while [ "$ntfs3g_tries" -lt 100 ] && kill -0 "$NTFS3G_PID" 2>/dev/null; do
    sleep 0.05
    ntfs3g_tries=$((ntfs3g_tries + 1))
  done
  kill "$NTFS3G_PID" 2>/dev/null
  wait "$NTFS3G_PID" 2>/dev/null
  NTFS3G_PID=
  return 0
}

ntfs3g_scratch() {
  NTFS3G_MNT=$(mktemp -d)
  NTFS3G_PID=
  trap 'ntfs3g_release; rmdir "$NTFS3G_MNT" 2>/dev/null' EXIT
  trap 'exit 130' INT TERM
}
