#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and try Pictorelle.
# Skips everything already present; needs root (or sudo) only when something is missing.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config ninja-build ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libvips-dev libvips-tools libheif-dev libheif1 libde265-0 libx265-199
  libwebp-dev libfreetype-dev libexif-dev libjpeg-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick fonts-noto-cjk fonts-ipafont-gothic fonts-ipafont-mincho
  libfontconfig-dev libharfbuzz-dev
  xvfb xauth x11-apps xclip xdotool openbox python3-xlib
  libimage-exiftool-perl webp
  # real photos for the reduced-decode quality test
  lomiri-wallpapers-20.04
  desktop-file-utils appstream dpkg-dev file
  # fuzz targets: clang with the libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
