#!/usr/bin/env bash
# Cross-builds the Qt- and libvips-free code for Windows (MinGW-w64) and runs its tests under
# Wine in a prefix of its own, made for this run in a temporary folder and removed afterwards.
# Needs g++-mingw-w64-x86-64-posix and wine64 (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
STARTED=$SECONDS
WIN_BUILD_DIR="${WIN_BUILD_DIR:-build-win}"
JOBS="${JOBS:-$(nproc)}"
RUN_DIR=""

cleanup() {
  if [ -n "$RUN_DIR" ]; then
    WINEPREFIX="$RUN_DIR/prefix" "$WINESERVER" -k 2>/dev/null || true
    chmod -R u+w "$RUN_DIR" 2>/dev/null || true
    rm -rf "$RUN_DIR"
  fi
  echo "test-windows: $((SECONDS - STARTED)) s (cross build and Wine run)"
}
trap cleanup EXIT

cmake -S tests/windows -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$WIN_BUILD_DIR" -j "$JOBS"
TESTS="$(cd "$WIN_BUILD_DIR" && pwd)/pictorelle_windows_tests.exe"

# Debian installs the loader outside PATH.
WINE="$(command -v wine64 || true)"
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
WINESERVER="$(command -v wineserver || true)"
[ -n "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

RUN_DIR="$(mktemp -d /tmp/pictorelle-wine.XXXXXX)"

export WINEPREFIX="$RUN_DIR/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Gecko or Mono installers, and no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A folder that takes no new file, holding one file, for the writer's read-only test. Root passes
# permission bits, so for root the folder becomes a read-only mount in a mount namespace of the
# test's own; where that is not allowed the test reports itself skipped.
READONLY="$RUN_DIR/readonly"
mkdir -p "$READONLY"
echo "existing" >"$READONLY/existing.webp"
export PICTORELLE_READONLY_DIR="$READONLY"

run_tests='"$1" "$2" --gtest_brief=1; rc=$?; "$3" -k 2>/dev/null; exit $rc'
if [ "$(id -u)" -eq 0 ]; then
  if unshare --mount --propagation private true 2>/dev/null; then
    unshare --mount --propagation private sh -c \
      'mount --bind "$4" "$4" && mount -o remount,bind,ro "$4" || exit 97; '"$run_tests" \
      sh "$WINE" "$TESTS" "$WINESERVER" "$READONLY"
  else
    unset PICTORELLE_READONLY_DIR
    sh -c "$run_tests" sh "$WINE" "$TESTS" "$WINESERVER"
  fi
else
  chmod a-w "$READONLY"
  sh -c "$run_tests" sh "$WINE" "$TESTS" "$WINESERVER"
fi
