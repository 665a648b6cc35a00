#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Vantreo need.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libcli11-dev nlohmann-json3-dev libssl-dev
  # image formats, each optional at build time
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev libafflib-dev
  qt6-base-dev fonts-liberation
  # tests: GoogleTest, the fuzzer's clang, and the tools that make and read NTFS images
  libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev
  # the style checks
  clang-tidy-14 clang-format-14
  ntfs-3g sleuthkit fdisk attr jq openssl tzdata libxml2-utils python3
  # the Unicode data the table of format characters is checked against
  unicode-data
  # the tools that write those formats, and ddrescue for images of failing disks
  ewf-tools qemu-utils afflib-tools gddrescue
  # a FUSE file system of the tests' own fails chosen reads and writes
  libfuse3-dev fuse3
  # the Windows build: mingw-w64 with POSIX threads, GoogleTest's sources, and Wine to run it
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64
  # vantreo.exe's window under Wine: a virtual X server, keys sent to it, screenshots as PNG
  xvfb xdotool x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
