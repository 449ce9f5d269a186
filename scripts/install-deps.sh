#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and try Pictorelle.
# Skips everything already present; needs root (or sudo) only when something is missing.
#
# Usage: scripts/install-deps.sh [--build]
#   --build  only what building the program, the batch driver and the Debian package needs
#   (none)   everything: also the tests, fonts, HEIC decoder, virtual display, fuzzing and the
#            Windows cross build
set -euo pipefail

BUILD_PACKAGES=(
  cmake g++ make pkg-config ninja-build ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libvips-dev libheif-dev libde265-dev
  libwebp-dev libfreetype-dev libexif-dev libjpeg-dev zlib1g-dev
  libfontconfig-dev libharfbuzz-dev
  # the X11 clipboard reader
  libxcb1-dev
  # cpack's Debian generator: dpkg-shlibdeps for the dependencies, file to find the binaries
  dpkg-dev file
)

TEST_PACKAGES=(
  libvips-tools libheif1 libde265-0 libx265-199
  libgtest-dev libgmock-dev libbenchmark-dev
  imagemagick fonts-noto-cjk fonts-ipafont-gothic fonts-ipafont-mincho qt6-translations-l10n
  # an outline font with emoji and symbols, for stamp texts the Japanese fonts lack
  fonts-symbola
  xvfb xauth x11-apps xclip xdotool openbox python3-xlib
  libimage-exiftool-perl webp
  # real photos for the reduced-decode quality test
  lomiri-wallpapers-20.04
  desktop-file-utils appstream
  # fuzz targets: clang with the libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine64
)

case "${1:-}" in
  --build) PACKAGES=("${BUILD_PACKAGES[@]}") ;;
  "") PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 [--build]" >&2
    exit 2
    ;;
esac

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
